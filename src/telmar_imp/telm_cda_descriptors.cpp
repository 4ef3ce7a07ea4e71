// Host descriptors of the controller's devices, kept in their records, and the matching of the host's
// block volumes to logical and physical drives.
#include <algorithm>
#include <cstring>

#include "ppavl_debug.h"
#include "ppavl_discovery.h"
#include "ppavl_info.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_commands.h"
#include "ptelm_properties.h"
#include "ptelm_utils.h"
#include "telm_cda_internal.h"
#include "telm_cda_write_rule.h"
#include "telm_log.h"
#include "telm_private_utils.h"

using pavlin::ByteView;

namespace {

// The device number property is read as a little-endian 16-bit number, and a property of any other
// size is skipped.
constexpr VK_WORD kPhysicalDeviceNumberSize = 2;
constexpr VK_WORD kLogicalDriveVolumeIdSize = kMinGetLogicalDriveUniqueVolumeIDBufferLength; // 33
constexpr VK_WORD kWWIDTextSize = kMinGetPhysicalDriveWWIDStringLength;                      // 41
constexpr size_t kModelSize = kMinGetPhysicalDriveModelBufferLength;                         // 49
constexpr size_t kSerialSize = kMinGetPhysicalDriveSerialNumberBufferLength;                 // 41
// Caps how many matching host volumes one physical drive reports. The returned array has exactly
// this many slots, so further matches are ignored.
constexpr size_t kMaxVolumesPerPhysicalDrive = 4;
// The VPD unit serial number page is asked for at this length and decoded from the same
// zero-filled buffer.
constexpr VK_WORD kVPDUnitSerialNumberReplySize = 255;
// In the VPD page 0x80 reply, the byte at this offset gives the serial's length, and the serial
// text starts at the next offset.
constexpr size_t kVPDSerialLengthOffset = 3;
constexpr size_t kVPDSerialOffset = 4;

// Walks a descriptor list; a NULL list walks nothing.
class ListWalk {
public:
    // A NULL list creates no iterator, so done() is true at once. item() and next() must then not
    // be called.
    explicit ListWalk(DeviceDescriptorList list)
        : it_(list != nullptr ? PN_CreateDeviceListIterator(list) : nullptr) {}
    // Only an iterator this walk created is destroyed.
    ~ListWalk() {
        if (it_ != nullptr) {
            PN_DestroyDeviceListIterator(it_);
        }
    }
    // Copying is forbidden because two walks would destroy the same iterator.
    ListWalk(const ListWalk&) = delete;
    ListWalk& operator=(const ListWalk&) = delete;

    bool done() const { return it_ == nullptr || PN_IsDeviceListIteratorEnd(it_); }
    // Valid only while done() is false. Callers that keep the descriptor take their own
    // PN_CopyDeviceDescriptor of it.
    DeviceDescriptor item() const { return PN_GetDeviceListItemAt(it_); }
    void next() { PN_MoveDeviceListIteratorNext(it_); }

private:
    DeviceDescriptorListIterator it_;
};

// A list the walk owns.
struct OwnedList {
    // May be NULL when the platform created no list, and the destructor then does nothing.
    DeviceDescriptorList list;
    ~OwnedList() {
        if (list != nullptr) {
            PN_DestroyDeviceDescriptorList(list);
        }
    }
};

// A text property read into a buffer one byte larger than the reader's size, so it always ends;
// a property longer than `size` reads as empty.
template <size_t N> void ReadTextProperty(DeviceDescriptor descriptor, VK_BYTE id, char (&text)[N]) {
    // At least one text byte and one terminator are needed, so the reader's size N - 1 is never
    // zero.
    static_assert(N > 1);
    std::memset(text, 0, N);
    // The reader gets N - 1 bytes, so the last byte stays NUL. Any failure, including a property
    // that is too long, is wiped back to an empty string.
    if (PN_GetDeviceSystemProperty(descriptor, id, text, N - 1) != 0) {
        std::memset(text, 0, N);
    }
}

// `built` must be NUL-terminated, while `wanted` is bounded by `wanted_size`. Example: built "AB"
// and wanted "AB" followed by zeros with size 33 give strnlen 2 == 2 and equal bytes, so true.
// Wanted "ABC" gives 3 != 2, so false. An empty `wanted` never matches a built text, because a
// built text is never empty.
bool TextEquals(const char* built, const char* wanted, size_t wanted_size) {
    const size_t n = std::strlen(built);
    return strnlen(wanted, wanted_size) == n && std::memcmp(built, wanted, n) == 0;
}

} // namespace

namespace telmar {

VolumeIdText BuildVolumeIdText(ByteView property, size_t buffer_size, char (&text)[kVolumeIdTextSize]) {
    std::memset(text, 0, sizeof(text));
    // Bytes past kVolumeIdPropertyReadSize are never looked at, which keeps hex output within
    // kVolumeIdTextSize.
    const ByteView read = property.first(kVolumeIdPropertyReadSize);
    // A letter with nothing after it identifies nothing, whatever the format.
    if (read.size() < 2) {
        return VolumeIdText::kNone;
    }
    const ByteView id = read.from(1);
    switch (*read.u8(0)) {
        case 'B': {
            // Each byte becomes two hex characters plus a final NUL. Example: buffer_size 41 gives
            // (41 - 1) / 2 = 20 bytes, which is 40 characters and fits 41. A buffer_size of 0
            // converts nothing and ends as kNone.
            const size_t count = std::min(buffer_size == 0 ? 0 : (buffer_size - 1) / 2, id.size());
            if (count > 0) {
                VK_ConvertBufferToHexStringSafe(text, sizeof(text), id.data(), count);
            }
            break;
        }
        case 'S': {
            // `read` includes the format letter, so count - 1 never exceeds the identifier's
            // bytes. Example: a 10-byte property with buffer_size 33 gives count 10 and copies 9
            // characters, while buffer_size 5 copies 4.
            const size_t count = std::min(read.size(), buffer_size);
            if (count > 1) {
                id.copy_text(0, count - 1, text, sizeof(text));
            }
            break;
        }
        default:
            return VolumeIdText::kUnsupportedFormat;
    }
    // An 'S' identifier that starts with NUL copies nothing and reports kNone, the same as a
    // missing identifier.
    return text[0] != '\0' ? VolumeIdText::kBuilt : VolumeIdText::kNone;
}

void DecodeVPDUnitSerialNumber(ByteView page, char* serial, size_t serial_size) {
    if (serial == nullptr || serial_size == 0) {
        return;
    }
    // Zeroing first means every early return leaves an empty serial.
    std::memset(serial, 0, serial_size);
    // A page too short to hold the length byte reads as length 0, giving an empty serial.
    const size_t stated = page.u8(kVPDSerialLengthOffset).value_or(0);
    // Example: stated 20 with serial_size 41 takes 20 bytes, and stated 60 takes 40, so one byte
    // is always left for the terminator.
    const ByteView field = page.from(kVPDSerialOffset).first(std::min(stated, serial_size - 1));
    if (field.empty()) {
        return;
    }
    // The field is shorter than the text buffer, so the trimmed copy always ends.
    __VK_ConvertCharBufferToString(reinterpret_cast<const char*>(field.data()), field.size(), serial,
                                   serial_size, kTrue, kTrue, kTrue, kTrue, ' ');
}

} // namespace telmar

// Builds each logical drive record's descriptor once per data area, under the lock. It needs
// identify and array configuration, and the model bit is kept as the answer.
VK_BOOL VK_RequestLogicalDriveDescriptors(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    VK_DWORD& model = c->flags[kCDAFlagsModel];
    if (!(model & kCDAModelLDDescriptors) && VK_RequestIdentifyControllerBuffer(cda) &&
        VK_RequestArrayConfigurationInformation(cda)) {
        // The count the model expects is data drives plus cache drives, which the enumeration
        // below must match.
        const size_t n = size_t{c->data_ld_count} + c->cache_ld_count;
        // Existing logical drive handles are cleared before the list is rebuilt.
        __VK_ClearLogicalDriveHandles(cda);
        VK_WORD numbers[kMaxLogicalDrivesSupported] = {};
        size_t count = 0;
        // Every enumerated number is counted, even past the array's capacity, so a longer walk
        // shows up as a mismatch rather than being cut short.
        for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber); ld != kInvalidLDNumber;
             ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
            if (count < n && count < kMaxLogicalDrivesSupported) {
                numbers[count] = ld;
            }
            ++count;
        }
        // When there are no drives or the counts disagree, no list is requested and `listed` stays
        // true. The bit is then set without descriptors, and later calls do not ask again.
        bool listed = true;
        // Descriptors pair with drives by position, so the walk must agree with the model's count.
        if (n > 0 && count == n && n <= kMaxLogicalDrivesSupported) {
            const OwnedList list{
                PN_CreateLogicalDeviceDescriptorList(c->controller_handle, numbers, static_cast<VK_WORD>(n))};
            ListWalk walk(list.list);
            // The list names every number asked for once the report was read: an empty one means the
            // report was not, and the next request asks the controller again.
            listed = !walk.done();
            // Enumeration order is paired with list order, and the loop stops at whichever runs
            // out first.
            for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber);
                 ld != kInvalidLDNumber && !walk.done();
                 ld = VK_EnumerateControllerLogicalDrives(cda, ld), walk.next()) {
                // A descriptor that TakeBack returns is stored as is. Otherwise the record gets
                // its own copy, because the list and its items are destroyed when `list` leaves
                // this block.
                DeviceDescriptor kept = telmar::write_rule::TakeBack(
                    c, telmar::write_rule::HandleRecord::kLogicalDrive, ld, walk.item());
                _VK_LDRecordForWrite(c, ld).logical_drive_handle =
                    kept != nullptr ? kept : PN_CopyDeviceDescriptor(walk.item());
            }
        }
        if (listed) {
            model |= kCDAModelLDDescriptors;
        }
    }
    return (model & kCDAModelLDDescriptors) ? kTrue : kFalse;
}

// Fills each physical drive record's descriptor once per data area, under the lock. Only identify
// is needed, and the model bit is kept as the answer.
VK_BOOL VK_RequestPhysicalDriveDescriptors(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    VK_DWORD& model = c->flags[kCDAFlagsModel];
    if (!(model & kCDAModelPDDescriptors) && VK_RequestIdentifyControllerBuffer(cda)) {
        // Only clearing the records frees a descriptor: one a lookup stored while the list could not
        // be read may be in another thread's hands, and the list's own for that number is the same.
        const OwnedList list{PN_CreateAllPhysicalDeviceDescriptorList(c->controller_handle)};
        // A report that could not be read gives an empty list, which is not kept as the answer: the
        // next request asks the controller again (one report each time on a controller without
        // devices, which nothing asks a drive descriptor of).
        const bool listed = !ListWalk(list.list).done();
        // A fresh walk is used, because the one that decided `listed` was destroyed after that
        // single check.
        for (ListWalk walk(list.list); !walk.done(); walk.next()) {
            const DeviceDescriptor descriptor = walk.item();
            VK_BYTE number_bytes[kPhysicalDeviceNumberSize] = {};
            // A descriptor whose number property is missing, unreadable or not exactly 2 bytes is
            // skipped, and its record is left untouched.
            if (PN_GetDeviceSystemPropertySize(descriptor, kDevicePropertyDeviceNumber) !=
                    kPhysicalDeviceNumberSize ||
                PN_GetDeviceSystemProperty(descriptor, kDevicePropertyDeviceNumber, number_bytes,
                                           sizeof(number_bytes)) != 0) {
                continue;
            }
            const VK_WORD pd_number =
                ByteView(number_bytes, sizeof(number_bytes)).le16(0).value_or(kInvalidDeviceNumber);
            // Numbers past the record table are logged and skipped. kInvalidDeviceNumber from a
            // short read lands here too, when it is not below the limit.
            if (pd_number >= kMaxPhysicalDrivesSupported) {
                TELM_LOG(1, "Invalid PD descriptor for pd:%u\n", pd_number);
                continue;
            }
            PhysicalDriveRecord& record = _VK_PDRecordForWrite(c, pd_number);
            // A record that already holds a descriptor keeps it, so the first descriptor listed
            // for a duplicated number wins.
            if (record.physical_drive_handle != nullptr) {
                continue;
            }
            DeviceDescriptor kept = telmar::write_rule::TakeBack(
                c, telmar::write_rule::HandleRecord::kPhysicalDevice, pd_number, descriptor);
            record.physical_drive_handle = kept != nullptr ? kept : PN_CopyDeviceDescriptor(descriptor);
            // A failed copy leaves the record NULL and only soft-asserts. The model bit may still
            // be set below.
            if (record.physical_drive_handle == nullptr) {
                TELM_SOFT_ASSERT("descriptor_copy != NULL", "Failed to allocate descriptor for pd:%u\n",
                                 pd_number);
            }
        }
        if (listed) {
            model |= kCDAModelPDDescriptors;
        }
    }
    return (model & kCDAModelPDDescriptors) ? kTrue : kFalse;
}

// Creates a new list on each call without keeping it in the data area. It is NULL for a NULL data
// area.
DeviceDescriptorList VK_RequestStorageVolumeDescriptorList(PCDA cda) {
    if (cda == nullptr) {
        return nullptr;
    }
    CDALock guard(cda);
    return PN_CreateStorageVolumeDeviceDescriptorList(_VK_CDA(cda)->controller_handle);
}

VK_BOOL __VK_CheckStorageVolumeUniqueIdMatch(PCDA cda, DeviceDescriptor storage_vol_descriptor,
                                             const char* unique_vol_id,
                                             const VK_WORD unique_vol_id_buffer_size) {
    (void)cda;
    if (storage_vol_descriptor == nullptr || unique_vol_id == nullptr) {
        return kFalse;
    }
    // The property's size limits how many of the read bytes are judged.
    const VK_WORD sv_descriptor_unique_id_size =
        PN_GetDeviceSystemPropertySize(storage_vol_descriptor, kDevicePropertyUniqueVolumeID);
    // A property larger than the caller's text buffer is only reported, and the comparison still
    // goes ahead.
    if (sv_descriptor_unique_id_size > unique_vol_id_buffer_size) {
        TELM_SOFT_ASSERT("unique_vol_id_buffer_size >= sv_descriptor_unique_id_size",
                         "Destination for storage volume unique ID not large enough\n");
    }
    VK_BYTE property[telmar::kVolumeIdPropertyReadSize];
    // Only a result of 1 from the property read ends the check as no match.
    if (PN_GetDeviceSystemProperty(storage_vol_descriptor, kDevicePropertyUniqueVolumeID, property,
                                   sizeof(property)) == 1) {
        return kFalse;
    }
    // A property too long for the read leaves the buffer zeroed: its letter reads as unsupported.
    const ByteView read(property, std::min<size_t>(sv_descriptor_unique_id_size, sizeof(property)));
    char text[telmar::kVolumeIdTextSize];
    switch (telmar::BuildVolumeIdText(read, unique_vol_id_buffer_size, text)) {
        case telmar::VolumeIdText::kUnsupportedFormat:
            TELM_LOG(1, "Unsupported StorageVolume unique id format\n");
            return kFalse;
        case telmar::VolumeIdText::kNone:
            return kFalse;
        case telmar::VolumeIdText::kBuilt:
            break;
    }
    // A match needs the built text and the caller's identifier to be exactly equal, not just share
    // a prefix.
    return TextEquals(text, unique_vol_id, unique_vol_id_buffer_size) ? kTrue : kFalse;
}

// Every LUN's WWID must match this one volume. A list with count 0 yields kTrue, but the physical
// drive lookup calls this only with more than one LUN.
VK_BOOL __VK_CheckStorageVolumeMultiLUNUniqueIdMatch(PCDA cda, DeviceDescriptor storage_vol_descriptor,
                                                     PHYSICAL_DRIVE_LUN_INFO_LIST* p_lun_info_list,
                                                     const VK_WORD unique_vol_id_buffer_size) {
    if (p_lun_info_list == nullptr) {
        return kFalse;
    }
    for (size_t i = 0; i < p_lun_info_list->count; ++i) {
        if (!__VK_CheckStorageVolumeUniqueIdMatch(cda, storage_vol_descriptor,
                                                  p_lun_info_list->lun_info[i].wwid_str,
                                                  unique_vol_id_buffer_size)) {
            return kFalse;
        }
    }
    return kTrue;
}

// Returns a new copy of the first host volume whose unique id equals the logical drive's, or NULL.
DeviceDescriptor VK_RequestStorageVolumeDescriptorForLogicalDrive(PCDA cda,
                                                                  DeviceDescriptorList sv_descriptor_list,
                                                                  VK_WORD ld_number) {
    if (cda == nullptr) {
        return nullptr;
    }
    CDALock guard(cda);
    char unique_vol_id[kLogicalDriveVolumeIdSize] = {};
    // The buffer starts zeroed. If the getter leaves it empty, no volume can match, because a
    // built id is never empty.
    VK_GetLogicalDriveUniqueVolumeID(cda, ld_number, unique_vol_id, sizeof(unique_vol_id));
    for (ListWalk walk(sv_descriptor_list); !walk.done(); walk.next()) {
        if (__VK_CheckStorageVolumeUniqueIdMatch(cda, walk.item(), unique_vol_id,
                                                 kLogicalDriveVolumeIdSize)) {
            return PN_CopyDeviceDescriptor(walk.item());
        }
    }
    return nullptr;
}

// Returns an array of up to kMaxVolumesPerPhysicalDrive copied descriptors, with the count in
// `*storage_vol_count`, or NULL with the count 0.
DeviceDescriptor* VK_RequestStorageVolumeDescriptorForPhysicalDrive(PCDA cda,
                                                                    DeviceDescriptorList sv_descriptor_list,
                                                                    VK_WORD pd_number,
                                                                    VK_WORD* storage_vol_count) {
    // The count is cleared before any other check, so every later NULL return also reports 0.
    if (storage_vol_count == nullptr) {
        return nullptr;
    }
    *storage_vol_count = 0;
    if (cda == nullptr) {
        return nullptr;
    }
    // The slot array is zeroed and owned by `slots`. It is freed on every early return and handed
    // over only when something was found.
    pavlin::TrackedBuffer slots = PN_TRACKED_ZEROED(kMaxVolumesPerPhysicalDrive * sizeof(DeviceDescriptor));
    if (!slots) {
        return nullptr;
    }
    auto* volumes = reinterpret_cast<DeviceDescriptor*>(slots.get());
    CDALock guard(cda);

    // The VPD page gives a second serial that a volume may match when the controller's serial
    // number does not.
    char vpd_serial[kSerialSize] = {};
    {
        VK_BYTE page[kVPDUnitSerialNumberReplySize] = {};
        if (VK_PhysicalDriveVPDPage(cda, pd_number, kPhysicalDriveInquiryUnitSerialNumber, page,
                                    sizeof(page))) {
            telmar::DecodeVPDUnitSerialNumber(ByteView(page, sizeof(page)), vpd_serial, sizeof(vpd_serial));
        }
    }
    char model[kModelSize] = {};
    char serial[kSerialSize] = {};
    VK_GetPhysicalDriveModel(cda, pd_number, model, sizeof(model));
    VK_GetPhysicalDriveSerialNumber(cda, pd_number, serial, sizeof(serial));

    PHYSICAL_DRIVE_LUN_INFO_LIST* lun_list = nullptr;
    // A single-actuator drive is matched by one WWID. A multi-actuator drive whose LUN information
    // cannot be read gets lun_count 0, so only model and serial can match it.
    size_t lun_count = 1;
    char wwid[kWWIDTextSize] = {};
    if (VK_GetPhysicalDriveBasicInfo(cda, pd_number) & kPhysicalDriveIsMultiActuator) {
        lun_count =
            (VK_GetPhysicalDriveLunInfo(cda, pd_number, &lun_list) == kGetPhysicalDriveLunInfoSuccess &&
             lun_list != nullptr)
                ? lun_list->count
                : 0;
    } else {
        VK_GetPhysicalDriveWWID(cda, pd_number, wwid, sizeof(wwid), kTrue);
    }

    VK_WORD found = 0;
    for (ListWalk walk(sv_descriptor_list); !walk.done() && found < kMaxVolumesPerPhysicalDrive;
         walk.next()) {
        const DeviceDescriptor volume = walk.item();
        char volume_model[kModelSize + 1];
        char volume_serial[kSerialSize + 1];
        ReadTextProperty(volume, kDevicePropertyVendorModel, volume_model);
        ReadTextProperty(volume, kDevicePropertySerialNumber, volume_serial);
        // The drive's model must be non-empty and contain the volume's model as a substring. The
        // volume's serial must also equal a non-empty controller serial or a non-empty VPD serial.
        const bool same_drive = model[0] != '\0' && std::strstr(model, volume_model) != nullptr &&
                                ((serial[0] != '\0' && std::strcmp(serial, volume_serial) == 0) ||
                                 (vpd_serial[0] != '\0' && std::strcmp(vpd_serial, volume_serial) == 0));
        const bool matches =
            same_drive ||
            (lun_count == 1 && __VK_CheckStorageVolumeUniqueIdMatch(cda, volume, wwid, kWWIDTextSize)) ||
            (lun_count > 1 &&
             __VK_CheckStorageVolumeMultiLUNUniqueIdMatch(cda, volume, lun_list, kWWIDTextSize));
        if (!matches) {
            continue;
        }
        // A volume whose copy fails is skipped and not counted.
        if (DeviceDescriptor copy = PN_CopyDeviceDescriptor(volume); copy != nullptr) {
            volumes[found++] = copy;
        }
    }
    // The LUN list returned by VK_GetPhysicalDriveLunInfo is freed here with VK_free, and only
    // after the walk that reads its WWIDs.
    if (lun_list != nullptr) {
        VK_free(lun_list);
    }
    if (found == 0) {
        return nullptr;
    }
    *storage_vol_count = found;
    // Ownership of the slot array passes to the caller, filled in its first `found` entries.
    return reinterpret_cast<DeviceDescriptor*>(slots.release());
}
