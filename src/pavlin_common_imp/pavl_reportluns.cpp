// CISS REPORT LOGICAL and PHYSICAL LUNS (extended forms) and the descriptor factories that clone a
// controller's descriptor to address a drive behind it.
#include "pavl_reportluns.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "pavl_descriptor.h"
#include "pavl_tracked.h"
#include "ppavl_commands.h"
#include "ppavl_debug.h"
#include "ppavl_platform.h"

namespace {

constexpr VK_DWORD kPhysicalReportFirstAllocation = 776;
constexpr VK_DWORD kPhysicalReportTimeoutSec = 1000;

// These are the device type values written into clones. A mapped physical type of 5 is compared
// with kDeviceTypeExpander, and PN_CreateAllPhysicalDeviceDescriptorList requires type 1 of its
// controller.
constexpr VK_WORD kDeviceTypeController = 1;
constexpr VK_WORD kDeviceTypeExpander = 5;
constexpr VK_WORD kDeviceTypeLogicalDrive = 9;
constexpr VK_WORD kDeviceTypeRemoteLogicalDrive = 10;
// The device number of a controller; a descriptor of a drive with it would pass for one.
constexpr VK_WORD kNoDeviceNumber = 0xFFFF;

// These flags go into byte 3 of a clone's protocol address, and the LUN fills the 8 bytes from
// offset 4.
constexpr VK_BYTE kAddressFlagsLogical = kProtocolAddressFlagCommands | kProtocolAddressFlagLogical;
constexpr VK_BYTE kAddressFlagsPhysical = kProtocolAddressFlagCommands | kProtocolAddressFlagPhysical;
constexpr size_t kLunAddressOffset = 4; // within the protocol address
constexpr size_t kLunAddressSize = 8;
constexpr VK_BYTE kLogicalVolumeAddressing = 0x40;

// These are raw bDeviceType values from the physical report, matched before any mapping by
// __GetPhysicalDeviceType.
constexpr VK_BYTE kPhysicalDriveTypes[] = {1, 2};
constexpr VK_BYTE kSEPTypes[] = {6};

// Every list factory returns this list even when the report read fails or nothing matches, so only
// allocation failure yields null.
DeviceDescriptorList NewList() {
    auto* list = static_cast<_DescriptorListHeader*>(VK_malloc(sizeof(_DescriptorListHeader)));
    if (list != nullptr) {
        list->first_element = nullptr;
        list->last_element = nullptr;
    }
    return list;
}

// Edits the clone's protocol address in place; a clone without a 16-byte address keeps what it has.
template <typename Edit> void PatchProtocolAddress(DeviceDescriptor clone, Edit edit) {
    VK_BYTE address[kProtocolAddressSize];
    if (PN_GetDeviceSystemProperty(clone, kDevicePropertyProtocolAddress, address, sizeof(address)) != 0) {
        return;
    }
    // The edit works on a local copy that is written back in one call.
    edit(address);
    PN_ChangeDeviceSystemProperty(clone, kDevicePropertyProtocolAddress, address, sizeof(address));
}

void PatchWord(DeviceDescriptor clone, VK_BYTE property_id, VK_WORD value) {
    VK_BYTE bytes[2];
    // Stored little-endian: 0x0102 becomes bytes 02 01.
    pavlin::ByteSpan(bytes, sizeof(bytes)).put_le16(0, value);
    PN_ChangeDeviceSystemProperty(clone, property_id, bytes, sizeof(bytes));
}

void PatchClone(DeviceDescriptor clone, VK_BYTE flags, const VK_BYTE* lun_address, VK_WORD device_type,
                VK_WORD device_number) {
    PatchProtocolAddress(clone, [&](VK_BYTE* address) {
        address[3] = flags;
        std::memcpy(address + kLunAddressOffset, lun_address, kLunAddressSize);
    });
    PatchWord(clone, kDevicePropertyDeviceType, device_type);
    PatchWord(clone, kDevicePropertyDeviceNumber, device_number);
}

// The entries of a report, each read through the view of the bytes actually read.
template <typename Entry> class Report {
public:
    // The entry count is fixed at construction from the bytes actually read, so entry(i) for any i
    // below count() lies inside them.
    explicit Report(pavlin::ByteView bytes)
        : bytes_(bytes), count_(_PN_CISSReportEntryCount(bytes, sizeof(Entry))) {}
    VK_DWORD count() const { return count_; }
    Entry entry(VK_DWORD i) const {
        Entry e{};
        // Entry i starts after the header at i * sizeof(Entry), and e is zeroed first.
        bytes_.copy_to(kCISSReportHeaderSize + static_cast<size_t>(i) * sizeof(Entry), &e, sizeof(e));
        return e;
    }

private:
    pavlin::ByteView bytes_;
    VK_DWORD count_;
};

VK_WORD LogicalEntryNumber(const REPORT_LOGICAL_LUNS_EX_ENTRY& entry) {
    // The number is the first two address bytes, low byte first, matching the layout
    // _PN_InitSingleLogicalDeviceDescriptor writes.
    return *pavlin::ByteView(entry.bDeviceAddress, sizeof(entry.bDeviceAddress)).le16(0);
}

void PatchFromLogicalEntry(DeviceDescriptor clone, const REPORT_LOGICAL_LUNS_EX_ENTRY& entry,
                           VK_WORD number) {
    // Address byte 4 equal to 1 gives the remote logical drive type; any other value gives the
    // local one.
    const VK_WORD type =
        entry.bDeviceAddress[4] == 1 ? kDeviceTypeRemoteLogicalDrive : kDeviceTypeLogicalDrive;
    PatchClone(clone, kAddressFlagsLogical, entry.bDeviceAddress, type, number);
}

} // namespace

VK_DWORD _PN_CISSReportListLength(const VK_BYTE* report, VK_QWORD buffer_size) {
    return pavlin::CISSReportListLength(report, buffer_size);
}

VK_BYTE* _VK_CISS_ReportEx(DeviceDescriptor controller, PSCSIRequest request, VK_DWORD header_length) {
    return pavlin::ReadCISSReportInto(controller, request, header_length);
}

VK_DWORD _PN_CISSReportEntryCount(pavlin::ByteView report, size_t entry_size) {
    // Example: a header announcing 96 bytes, with 48 bytes after the header and 24-byte entries,
    // gives min(96, 48) / 24 = 2. A short read therefore never yields an entry past the data. An
    // unreadable length, a zero entry size or a buffer shorter than the header gives 0.
    const auto announced = report.be32(0);
    if (!announced || entry_size == 0 || report.size() < kCISSReportHeaderSize) {
        return 0;
    }
    const size_t room = report.size() - kCISSReportHeaderSize;
    return static_cast<VK_DWORD>(VK_min(static_cast<size_t>(*announced), room) / entry_size);
}

namespace {

using pavlin::ReadLogicalReport;

pavlin::TrackedBuffer ReadPhysicalReport(DeviceDescriptor controller) {
    static constexpr VK_BYTE kCDB[pavlin::kReportCDBSize] = {0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x08, 0, 0};
    return pavlin::ReadCISSReport(controller, kCDB, kPhysicalReportFirstAllocation,
                                  kPhysicalReportTimeoutSec);
}

} // namespace

VK_BYTE* CISS_Report_LogicalEx(DeviceDescriptor controller) {
    return ReadLogicalReport(controller).release();
}

VK_BYTE* CISS_Report_PhysicalEx(DeviceDescriptor controller) {
    return ReadPhysicalReport(controller).release();
}

VK_WORD __GetPhysicalDeviceType(const CISS_REPORT_PHYSICAL_LUNS_ENTRY* entry) {
    // Example: bDeviceType 2 with bit 0 of bFlags set maps to 3, and without it to 2. Any value
    // outside 0 to 9 maps to 7.
    switch (entry->bDeviceType) {
        case 5:
            return 5;
        case 6:
            return 4;
        case 7:
            return 8;
        case 8:
            return 6;
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 9:
            return (entry->bFlags & 0x01) ? 3 : 2;
        default:
            return 7;
    }
}

VK_WORD __GetPhysicalDeviceNumber(const CISS_REPORT_PHYSICAL_LUNS_ENTRY* entry) {
    const VK_BYTE* a = entry->bDeviceAddress;
    // Type 7 takes byte 0 alone. Otherwise, when the low six bits of byte 3 are zero, the number
    // is ((byte 7 & 0x3F) - 1) * 256 + byte 6, so byte 7 = 0x02 and byte 6 = 3 give 259. Any other
    // address gives 0.
    if (entry->bDeviceType == 7) {
        return a[0];
    }
    if ((a[3] & 0x3F) == 0) {
        return static_cast<VK_WORD>((((a[7] & 0x3F) - 1) * 256) + a[6]);
    }
    return 0;
}

// The address the controller's logical report gives a local logical drive: its number, low byte
// first, and the logical-volume addressing method 0x40 in byte 3. With 0x40 anywhere else the
// controller finds no such LUN, so a drive built from its number alone must look exactly listed.
void _PN_InitSingleLogicalDeviceDescriptor(VK_WORD number, DeviceDescriptor descriptor) {
    // Example: number 0x0102 gives the LUN bytes 02 01 00 40 00 00 00 00.
    VK_BYTE lun[kLunAddressSize] = {};
    lun[0] = static_cast<VK_BYTE>(number);
    lun[1] = static_cast<VK_BYTE>(number >> 8);
    lun[3] = kLogicalVolumeAddressing;
    PatchClone(descriptor, kAddressFlagsLogical, lun, kDeviceTypeLogicalDrive, number);
}

DeviceDescriptor PN_CreateSingleLogicalDeviceDescriptor(DeviceDescriptor controller, VK_WORD number) {
    // Besides 0xFFFF being refused up front, a failed copy of the controller also returns null.
    if (number == kNoDeviceNumber) {
        return nullptr;
    }
    DeviceDescriptor clone = PN_CopyDeviceDescriptor(controller);
    if (clone != nullptr) {
        _PN_InitSingleLogicalDeviceDescriptor(number, clone);
    }
    return clone;
}

DeviceDescriptorList PN_CreateLogicalDeviceDescriptorList(DeviceDescriptor controller, LDNumbersArray numbers,
                                                          VK_WORD count) {
    DeviceDescriptorList list = NewList();
    if (list == nullptr || count == 0 || numbers == nullptr) {
        return list;
    }
    // The report is read once and searched for each requested number. The list keeps the order of
    // numbers, and a clone that cannot be made is skipped, so the list may hold fewer than count
    // entries.
    const pavlin::TrackedBuffer buffer = ReadLogicalReport(controller);
    if (!buffer) {
        return list;
    }
    const Report<REPORT_LOGICAL_LUNS_EX_ENTRY> report(pavlin::ByteView(buffer.get(), buffer.size()));
    for (VK_WORD i = 0; i < count; ++i) {
        DeviceDescriptor clone = PN_CopyDeviceDescriptor(controller);
        if (clone == nullptr) {
            continue;
        }
        const VK_WORD number = numbers[i];
        std::optional<REPORT_LOGICAL_LUNS_EX_ENTRY> found;
        // The first entry with the number wins, and later duplicates are ignored.
        for (VK_DWORD e = 0; e < report.count() && !found; ++e) {
            const auto entry = report.entry(e);
            if (LogicalEntryNumber(entry) == number) {
                found = entry;
            }
        }
        if (found) {
            PatchFromLogicalEntry(clone, *found, number);
        } else {
            // A number the report does not list still gets a descriptor, addressed from the number
            // alone.
            _PN_InitSingleLogicalDeviceDescriptor(number, clone);
        }
        _PN_AddDescriptorToList(list, clone);
    }
    return list;
}

DeviceDescriptorList PN_CreateAllLogicalDeviceDescriptorList(DeviceDescriptor controller) {
    DeviceDescriptorList list = NewList();
    if (list == nullptr) {
        return list;
    }
    const pavlin::TrackedBuffer buffer = ReadLogicalReport(controller);
    if (!buffer) {
        return list;
    }
    const Report<REPORT_LOGICAL_LUNS_EX_ENTRY> report(pavlin::ByteView(buffer.get(), buffer.size()));
    // Makes one clone per reported entry, in report order, each taking its number from the entry
    // itself.
    for (VK_DWORD e = 0; e < report.count(); ++e) {
        DeviceDescriptor clone = PN_CopyDeviceDescriptor(controller);
        if (clone == nullptr) {
            continue;
        }
        const auto entry = report.entry(e);
        PatchFromLogicalEntry(clone, entry, LogicalEntryNumber(entry));
        _PN_AddDescriptorToList(list, clone);
    }
    return list;
}

DeviceDescriptorList PN_CreateAllPhysicalDeviceDescriptorList(DeviceDescriptor controller) {
    DeviceDescriptorList list = NewList();
    if (list == nullptr) {
        return list;
    }
    VK_WORD device_type = 0;
    // Only a descriptor whose type property is the controller type is queried. Any other, or one
    // whose type cannot be read, gets an empty list.
    if (PN_GetDeviceSystemProperty(controller, kDevicePropertyDeviceType, &device_type,
                                   sizeof(device_type)) != 0 ||
        device_type != kDeviceTypeController) {
        return list;
    }
    const pavlin::TrackedBuffer buffer = ReadPhysicalReport(controller);
    if (!buffer) {
        return list;
    }
    const Report<CISS_REPORT_PHYSICAL_LUNS_ENTRY> report(pavlin::ByteView(buffer.get(), buffer.size()));
    for (VK_DWORD e = 0; e < report.count(); ++e) {
        DeviceDescriptor clone = PN_CopyDeviceDescriptor(controller);
        if (clone == nullptr) {
            continue;
        }
        const auto entry = report.entry(e);
        // Every entry is cloned whatever its type, always with the command flag set. The filtered
        // variant below drops that flag for expanders.
        PatchClone(clone, kAddressFlagsPhysical, entry.bDeviceAddress, __GetPhysicalDeviceType(&entry),
                   __GetPhysicalDeviceNumber(&entry));
        _PN_AddDescriptorToList(list, clone);
    }
    return list;
}

DeviceDescriptorList _PN_CreatePhysicalDeviceDescriptorList(DeviceDescriptor controller,
                                                            PDNumbersArray numbers, VK_WORD count,
                                                            const VK_BYTE* device_types, VK_WORD type_count) {
    DeviceDescriptorList list = NewList();
    if (list == nullptr || count == 0 || numbers == nullptr) {
        return list;
    }
    const pavlin::TrackedBuffer buffer = ReadPhysicalReport(controller);
    if (!buffer) {
        return list;
    }
    const Report<CISS_REPORT_PHYSICAL_LUNS_ENTRY> report(pavlin::ByteView(buffer.get(), buffer.size()));
    const auto wanted = [&](VK_BYTE type) {
        // A null type list matches nothing, so every requested number then falls to the unmatched
        // branch.
        return device_types != nullptr &&
               std::find(device_types, device_types + type_count, type) != device_types + type_count;
    };
    for (VK_WORD i = 0; i < count; ++i) {
        DeviceDescriptor clone = PN_CopyDeviceDescriptor(controller);
        if (clone == nullptr) {
            continue;
        }
        const VK_WORD number = numbers[i];
        std::optional<CISS_REPORT_PHYSICAL_LUNS_ENTRY> found;
        for (VK_DWORD e = 0; e < report.count() && !found; ++e) {
            const auto entry = report.entry(e);
            // An entry must pass both the raw type filter and the derived number check to match.
            if (wanted(entry.bDeviceType) && __GetPhysicalDeviceNumber(&entry) == number) {
                found = entry;
            }
        }
        if (found) {
            const VK_WORD type = __GetPhysicalDeviceType(&*found);
            // An expander takes no SCSI commands.
            const VK_BYTE flags =
                type == kDeviceTypeExpander ? kProtocolAddressFlagPhysical : kAddressFlagsPhysical;
            PatchClone(clone, flags, found->bDeviceAddress, type, number);
        } else {
            // Unmatched numbers keep the controller's LUN bytes and device type. Only byte 3 and
            // the number change, and the command flag stays off.
            PatchProtocolAddress(clone, [](VK_BYTE* address) { address[3] = kProtocolAddressFlagPhysical; });
            PatchWord(clone, kDevicePropertyDeviceNumber, number);
        }
        _PN_AddDescriptorToList(list, clone);
    }
    return list;
}

DeviceDescriptorList PN_CreatePhysicalDriveDescriptorList(DeviceDescriptor controller, PDNumbersArray numbers,
                                                          VK_WORD count) {
    // sizeof gives the element count here because the arrays hold single bytes.
    return _PN_CreatePhysicalDeviceDescriptorList(controller, numbers, count, kPhysicalDriveTypes,
                                                  sizeof(kPhysicalDriveTypes));
}

DeviceDescriptorList PN_CreateSEPDescriptorList(DeviceDescriptor controller, SEPNumbersArray numbers,
                                                VK_WORD count) {
    return _PN_CreatePhysicalDeviceDescriptorList(controller, numbers, count, kSEPTypes, sizeof(kSEPTypes));
}
