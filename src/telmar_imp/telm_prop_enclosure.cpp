// Storage enclosures: the boxes that answered the bus-parameters read, their drives, SEPs and
// expanders, strings, paths, backplane interface, location and UBM backplane.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "pavl_bytes.h"
#include "ppavl_debug.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_drive_decode.h"
#include "telm_log.h"
#include "telm_private.h"
#include "telm_private_utils.h"
#include "telm_records.h"

namespace {

// Answers questions about storage enclosures from the sense-bus-parameters copy kept in each
// enclosure record. Each public getter takes the data-area lock and resolves the enclosure through
// Enclosure, which checks the range, loads the records and tests the present bit. It then hands
// the copy to a telmar helper that decodes drives, paths, names and backplane fields without
// further controller reads. Device walks keep no state: each enumerator takes the previous number
// and returns the next one, or an invalid number at the end. String getters clear the caller's
// buffer once the buffer checks pass, so any later failure leaves an empty string.
constexpr size_t kPathEntries = 8;
// Width of one path's slot in sLongConnectorName; the name of path p starts at byte p * 8.
constexpr size_t kLongNameLength = 8;
// Width of one path's slot in sMultiPathPort, the short port name used when no long name is found.
constexpr size_t kPortNameLength = 2;
// Capacity of the SEP and expander device-number lists; a reply's count is clamped to it.
constexpr size_t kDeviceListEntries = 16;

// Trimmed text of a fixed-width field into `out` (already zeroed, `size` bytes).
void TrimmedInto(const char* field, size_t width, char* out, size_t size) {
    // Converts only when there is room for at least one character and a terminator. Passing size -
    // 1 keeps the last byte of the pre-zeroed buffer as the terminator.
    if (size > 1) {
        __VK_ConvertCharBufferToString(field, width, out, size - 1, kTrue, kTrue, kTrue, kTrue, ' ');
    }
}

std::string_view PortName(const CDA_SENSE_BUS_PARAMETERS& se, VK_BYTE path, bool long_names,
                          char (&text)[16]) {
    // Zeroed first so that an empty field, or a skipped long-name read, leaves text[0] at 0 and
    // triggers the fallback.
    std::memset(text, 0, sizeof(text));
    if (long_names) {
        TrimmedInto(se.sLongConnectorName + path * kLongNameLength, kLongNameLength, text, sizeof(text));
    }
    if (text[0] == '\0') {
        TrimmedInto(se.sMultiPathPort + path * kPortNameLength, kPortNameLength, text, sizeof(text));
    }
    if (std::strcmp(text, "??") == 0) {
        return "Unknown";
    }
    return text;
}

// Gives the path's box number as decimal text. Three digits plus the terminator fit in text[4] for
// any byte value, and 0xFF reads as "Unknown".
std::string_view BoxName(const CDA_SENSE_BUS_PARAMETERS& se, VK_BYTE path, char (&text)[4]) {
    const VK_BYTE box = se.bMultiPathBox[path];
    if (box == 0xFF) {
        return "Unknown";
    }
    std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(box));
    return text;
}

} // namespace

namespace telmar {

// Returns the entry after `previous` in a device-number list, or 0xFFFF at the end; 0xFFFF as
// `previous` starts the walk. Example with 40, 41, 40, 42: the start gives 40, then 41. After 41
// the second 40 is skipped because it is already listed, so 42 comes next. After 42 the list ends
// and 0xFFFF comes back.
VK_WORD NextInDeviceList(const VK_WORD (&list)[16], VK_BYTE count, VK_WORD previous) {
    // Clamps the reply's count to the list's 16 slots, so a larger count never reads past the
    // array.
    const size_t n = std::min<size_t>(count, kDeviceListEntries);
    const VK_WORD* const begin = list;
    const VK_WORD* const end = list + n;
    // A walk goes on from where its number is first listed.
    const VK_WORD* from = previous == 0xFFFF ? begin : std::find(begin, end, previous);
    // A `previous` that is not in the list ends the walk instead of restarting it.
    if (from == end) {
        return 0xFFFF;
    }
    if (previous != 0xFFFF) {
        ++from;
    }
    // A number listed twice is visited at its first place only: a reply that repeats one (40, 41, 40)
    // would otherwise send a caller's walk round for ever. Device number 0 ends a list.
    for (const VK_WORD* p = from; p < end && *p != 0; ++p) {
        if (std::find(begin, p, *p) == p) {
            return *p;
        }
    }
    return 0xFFFF;
}

// Scans the enclosure's installed-drive bitmap for the next set bit above `previous`. The cast
// makes previous + 1 wrap to 0 when previous is 0xFFFF, so that value starts the scan at drive 0.
// The result is a drive number, or kInvalidPDNumber when no set bit remains below the map's bit
// count.
VK_WORD NextInstalledDrive(const CDA_SENSE_BUS_PARAMETERS& se, VK_WORD previous) {
    size_t bits = 0;
    const pavlin::ByteView map = EnclosureInstalledMap(se, &bits);
    for (size_t pd = static_cast<VK_WORD>(previous + 1); pd < bits; ++pd) {
        if (MapBit(map.data(), map.size(), pd)) {
            return static_cast<VK_WORD>(pd);
        }
    }
    return kInvalidPDNumber;
}

// Counts the set bits over the same bit range that NextInstalledDrive walks, so the count and the
// walk agree.
VK_WORD InstalledDriveCount(const CDA_SENSE_BUS_PARAMETERS& se) {
    size_t bits = 0;
    const pavlin::ByteView map = EnclosureInstalledMap(se, &bits);
    VK_WORD count = 0;
    for (size_t pd = 0; pd < bits; ++pd) {
        count = static_cast<VK_WORD>(count + (MapBit(map.data(), map.size(), pd) ? 1 : 0));
    }
    return count;
}

// Decodes only the first SEP's device type. Codes 1 to 3 name the SGPIO and SSP variants, 4 and 5
// are vendor-specific, 6 and 7 are UBM and 10 is VPP. No SEPs, or any other code, reads as
// unknown.
VK_BYTE BackplaneInterfaceType(const CDA_SENSE_BUS_PARAMETERS& se) {
    if (se.bSEPCount == 0) {
        return kStorageEnclosureBackplaneInterfaceTypeUnknown;
    }
    switch (se.bSEPDeviceTypes[0]) {
        case 0:
            return kStorageEnclosureBackplaneInterfaceTypeNone;
        case 1:
            return kStorageEnclosureBackplaneInterfaceTypeDirectSGPIO;
        case 2:
            return kStorageEnclosureBackplaneInterfaceTypeSGPIOOverSMP;
        case 3:
            return kStorageEnclosureBackplaneInterfaceTypeSSP;
        case 4:
        case 5:
            return kStorageEnclosureBackplaneInterfaceTypeVendorSpecific;
        case 6:
        case 7:
            return kStorageEnclosureBackplaneInterfaceTypeUBM;
        case 10:
            return kStorageEnclosureBackplaneInterfaceTypeVPP;
        default:
            return kStorageEnclosureBackplaneInterfaceTypeUnknown;
    }
}

// Bit 0x2 is tested before bit 0x1, so flags 0x3 report internal; with neither bit set the
// location is unknown.
VK_BYTE EnclosureLocation(const CDA_SENSE_BUS_PARAMETERS& se) {
    if (se.wConnectionFlags & 0x2) {
        return kGetStorageEnclosureLocationInternal;
    }
    return (se.wConnectionFlags & 0x1) ? kGetStorageEnclosureLocationExternal
                                       : kGetStorageEnclosureLocationUnknown;
}

// Counts the paths that any of the four per-path bitmaps mentions. Example: present 0x03, failure
// 0x00, active 0x01 and connector 0x03 OR to 0x03, which gives 2 paths.
VK_BYTE EnclosurePathCount(const CDA_SENSE_BUS_PARAMETERS& se) {
    const VK_BYTE any =
        se.bRedundantPathPresentMap | se.bRedundantPathFailureMap | se.bActivePathMap | se.bConnectorMap;
    return static_cast<VK_BYTE>(__VK_PopCount(any));
}

// Puts the failure map in the high byte and the active map in the low byte, then sets the active
// path's own bit when its number is below 8. Example: failure 0x02, active map 0x01 and active
// number 2 give 0x0205. The out parameter tells the caller when the number was skipped.
VK_WORD EnclosurePathInfo(const CDA_SENSE_BUS_PARAMETERS& se, bool* active_out_of_range) {
    VK_WORD info = static_cast<VK_WORD>(se.bRedundantPathFailureMap << 8 | se.bActivePathMap);
    *active_out_of_range = se.bActivePathNumber >= kPathEntries;
    if (!*active_out_of_range) {
        info = static_cast<VK_WORD>(info | 1u << se.bActivePathNumber);
    }
    return info;
}

// Writes the path's name as port:box, port only or box only, chosen by `type`. False means nothing
// was written: the index is beyond the path count or the 8 slots, or the buffer is under 25, 9 or
// 8 bytes for the three types. snprintf truncates to `size` and always terminates.
bool EnclosurePathName(const CDA_SENSE_BUS_PARAMETERS& se, VK_BYTE path_index, VK_BYTE type, bool long_names,
                       char* out, size_t size) {
    size_t minimum = 0;
    switch (type) {
        case kStorageEnclosurePathNameComplete:
            minimum = 25;
            break;
        case kStorageEnclosurePathNamePort:
            minimum = 9;
            break;
        case kStorageEnclosurePathNameBox:
            minimum = 8;
            break;
        default:
            break;
    }
    if (path_index >= EnclosurePathCount(se) || path_index >= kPathEntries || size < minimum) {
        return false;
    }
    // Formatted straight into the caller's buffer: nothing here allocates.
    char port_text[16];
    char box_text[4];
    std::string_view port, box;
    switch (type) {
        case kStorageEnclosurePathNameComplete:
            port = PortName(se, path_index, long_names, port_text);
            box = BoxName(se, path_index, box_text);
            std::snprintf(out, size, "%.*s:%.*s", static_cast<int>(port.size()), port.data(),
                          static_cast<int>(box.size()), box.data());
            break;
        case kStorageEnclosurePathNamePort:
            port = PortName(se, path_index, long_names, port_text);
            std::snprintf(out, size, "%.*s", static_cast<int>(port.size()), port.data());
            break;
        case kStorageEnclosurePathNameBox:
            box = BoxName(se, path_index, box_text);
            std::snprintf(out, size, "%.*s", static_cast<int>(box.size()), box.data());
            break;
        default:
            return true;
    }
    return true;
}

// Formats the UBM image version as major.minor, padding the minor to two digits when it is below
// 10: 3 and 5 give "3.05", 3 and 12 give "3.12". Returns false and writes nothing when the buffer
// is under the minimum length.
bool UBMVersionText(const CDA_SENSE_BUS_PARAMETERS& se, char* out, size_t size) {
    if (size < kMinGetUBMBackplaneVersionBufferLength) {
        return false;
    }
    const unsigned minor = se.ubmBackplaneInfo.bImageVersionMinor;
    std::snprintf(out, size, "%u.%s%u", static_cast<unsigned>(se.ubmBackplaneInfo.bImageVersionMajor),
                  minor < 10 ? "0" : "", minor);
    return true;
}

} // namespace telmar

namespace {

// The enclosure's compact copy when the number is in range, the records load and the box exists.
const CDA_SENSE_BUS_PARAMETERS* Enclosure(PCDA cda, VK_WORD se_number) {
    // A null area or an out-of-range number is rejected before the load request, so a bad number
    // issues no record load.
    if (cda == nullptr || se_number >= kMaxStorageEnclosuresSupported ||
        !VK_RequestStorageEnclosureInfo(cda)) {
        return nullptr;
    }
    const StorageEnclosureRecord& record = _VK_CDA(cda)->se_record_list[se_number];
    // Bit 0x1 of the record flags marks an enclosure that answered; an absent one gives null even
    // though its slot is in range.
    return (record.flags & 0x1) ? &record.sense_bus_parameters_buffer : nullptr;
}

// Every UBM-only getter is gated on this, which uses the same first-SEP decode as the backplane
// interface type.
bool IsUBM(const CDA_SENSE_BUS_PARAMETERS& se) {
    return telmar::BackplaneInterfaceType(se) == kStorageEnclosureBackplaneInterfaceTypeUBM;
}

// The SEPs of the controller whose identify record names the enclosure's box; under the caller's lock.
VK_WORD __VK_EnumerateStorageEnclosureSEPsWithMatchingBoxNumber(PCDA cda, const CDA_SENSE_BUS_PARAMETERS& se,
                                                                VK_WORD sep_number) {
    // Starts from the controller's first SEP. For a continued walk it skips each SEP the
    // controller enumerator yields up to and including `sep_number`. It then returns the next SEP
    // whose identify record carries the enclosure's box number, passing over SEPs whose identify
    // read fails.
    VK_WORD sep = VK_EnumerateControllerSEPs(cda, kInvalidSEPNumber);
    if (sep_number != kInvalidSEPNumber) {
        while (sep != kInvalidSEPNumber && sep <= sep_number) {
            sep = VK_EnumerateControllerSEPs(cda, sep);
        }
    }
    for (; sep != kInvalidSEPNumber; sep = VK_EnumerateControllerSEPs(cda, sep)) {
        if (VK_RequestIdentifyPhysicalDriveBuffer(cda, sep) &&
            _VK_CDA(cda)->pd_record_list[sep].identify_physical_drive_buffer.bPhysicalBox ==
                se.bPhysicalBox) {
            return sep;
        }
    }
    return kInvalidSEPNumber;
}

// Counts by running the box-matching walk to its end, so each step repeats the controller SEP walk
// from the start.
VK_WORD __VK_GetStorageEnclosureSEPsWithMatchingBoxNumberCount(PCDA cda, const CDA_SENSE_BUS_PARAMETERS& se) {
    VK_WORD count = 0;
    for (VK_WORD sep = __VK_EnumerateStorageEnclosureSEPsWithMatchingBoxNumber(cda, se, kInvalidSEPNumber);
         sep != kInvalidSEPNumber;
         sep = __VK_EnumerateStorageEnclosureSEPsWithMatchingBoxNumber(cda, se, sep)) {
        ++count;
    }
    return count;
}

// The string rule of the identity getters over an enclosure field: soft assertions for a missing or
// short buffer, a zeroed buffer, and the trimmed text only when the buffer is larger than the field.
char* EnclosureString(PCDA cda, VK_WORD se_number, char* buffer, size_t buffer_size, const char* function,
                      size_t limit, const char* (*field)(const CDA_SENSE_BUS_PARAMETERS&), size_t width,
                      bool trimmed, bool needs_ubm) {
    // A missing or too-small buffer is reported against the public getter's name. Execution
    // continues past the assertion, and the checks below handle the buffer.
    if (buffer == nullptr) {
        TELM_SOFT_ASSERT_AT(function, __LINE__, "buffer != NULL", "NULL buffer\n");
    } else if (buffer_size <= limit) {
        TELM_SOFT_ASSERT_AT(function, __LINE__, "buffer_size > %zu", "Buffer too small (%zu)\n", limit,
                            buffer_size);
    }
    // A zero-sized buffer cannot hold even a terminator, so it is returned untouched.
    if (buffer == nullptr || buffer_size == 0) {
        return buffer;
    }
    // Cleared before the lock and the lookup, so every later early return hands back an empty
    // string.
    std::memset(buffer, 0, buffer_size);
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    // A buffer of `limit` bytes or fewer stays empty even though it was cleared. So does a non-UBM
    // enclosure when the field is UBM-only.
    if (se == nullptr || buffer_size <= limit || (needs_ubm && !IsUBM(*se))) {
        return buffer;
    }
    if (trimmed) {
        TrimmedInto(field(*se), width, buffer, buffer_size);
    } else {
        // Untrimmed fields are copied raw, at most size - 1 bytes, so the last byte of the cleared
        // buffer stays a terminator.
        std::memcpy(buffer, field(*se), std::min(width, buffer_size - 1));
    }
    return buffer;
}

} // namespace

// Walks the enclosure records above `se_number` for the next present one. The cast makes se_number
// + 1 wrap to 0 for 0xFFFF, so that value starts the walk at enclosure 0.
VK_WORD VK_EnumerateControllerStorageEnclosures(PCDA cda, VK_WORD se_number) {
    if (cda == nullptr) {
        return kInvalidSENumber;
    }
    CDALock guard(cda);
    if (!VK_RequestStorageEnclosureInfo(cda)) {
        return kInvalidSENumber;
    }
    const _CDA* c = _VK_CDA(cda);
    for (VK_WORD se = static_cast<VK_WORD>(se_number + 1); se < kMaxStorageEnclosuresSupported; ++se) {
        if (c->se_record_list[se].flags & 0x1) {
            return se;
        }
    }
    return kInvalidSENumber;
}

VK_WORD VK_EnumerateStorageEnclosurePhysicalDrives(PCDA cda, VK_WORD se_number, VK_WORD pd_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    return se ? telmar::NextInstalledDrive(*se, pd_number) : kInvalidPDNumber;
}

VK_WORD VK_EnumerateStorageEnclosureSEPs(PCDA cda, VK_WORD se_number, VK_WORD sep_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    if (se == nullptr) {
        return kInvalidSEPNumber;
    }
    // A zero SEP count is logged. The SEPs are then found by matching each controller SEP's box
    // number with the enclosure's.
    if (se->bSEPCount == 0) {
        TELM_SOFT_ASSERT("sep_count > 0", "Zero SEP count for enclosure %u\n",
                         static_cast<unsigned>(se_number));
        return __VK_EnumerateStorageEnclosureSEPsWithMatchingBoxNumber(cda, *se, sep_number);
    }
    return telmar::NextInDeviceList(se->wSEPDeviceNumbers, se->bSEPCount, sep_number);
}

VK_WORD VK_EnumerateStorageEnclosureExpanders(PCDA cda, VK_WORD se_number, VK_WORD expander_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    return se ? telmar::NextInDeviceList(se->wExpanderDeviceNumbers, se->bExpanderCount, expander_number)
              : kInvalidExpanderNumber;
}

VK_WORD _VK_GetStorageEnclosureBayCount(PCDA cda, VK_WORD se_number) {
    if (cda == nullptr || se_number >= kMaxStorageEnclosuresSupported) {
        return 0;
    }
    CDALock guard(cda);
    // Without the existence test: an empty box still reports its bays.
    return VK_RequestStorageEnclosureInfo(cda)
               ? _VK_CDA(cda)->se_record_list[se_number].sense_bus_parameters_buffer.bBayCount
               : VK_WORD{0};
}

VK_WORD _VK_GetStorageEnclosurePhysicalDriveCount(PCDA cda, VK_WORD se_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    return se ? telmar::InstalledDriveCount(*se) : VK_WORD{0};
}

VK_WORD _VK_GetStorageEnclosureSEPCount(PCDA cda, VK_WORD se_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    if (se == nullptr) {
        return 0;
    }
    // Uses the same fallback as the SEP enumerator, so the count equals the number of steps that
    // walk takes.
    return se->bSEPCount != 0 ? se->bSEPCount
                              : __VK_GetStorageEnclosureSEPsWithMatchingBoxNumberCount(cda, *se);
}

VK_WORD _VK_GetStorageEnclosureExpanderCount(PCDA cda, VK_WORD se_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    return se ? se->bExpanderCount : VK_WORD{0};
}

// Dispatches on the device kind; an unknown kind counts 0.
VK_WORD VK_GetStorageEnclosureDeviceCount(PCDA cda, VK_WORD se_number, VK_BYTE dev_type) {
    switch (dev_type) {
        case kSEDeviceTypeBay:
            return _VK_GetStorageEnclosureBayCount(cda, se_number);
        case kSEDeviceTypePhysicalDrive:
            return _VK_GetStorageEnclosurePhysicalDriveCount(cda, se_number);
        case kSEDeviceTypeSEP:
            return _VK_GetStorageEnclosureSEPCount(cda, se_number);
        case kSEDeviceTypeExpander:
            return _VK_GetStorageEnclosureExpanderCount(cda, se_number);
        default:
            return 0;
    }
}

// Finds the drive in a bay by walking the installed drives and reading each one's identify record.
// The first drive whose bay number matches wins, and drives whose identify read fails are passed
// over.
VK_WORD VK_GetStorageEnclosurePDNumber(PCDA cda, VK_WORD se_number, VK_WORD bay_number) {
    if (cda == nullptr || se_number >= kMaxStorageEnclosuresSupported) {
        return kInvalidPDNumber;
    }
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    if (se == nullptr) {
        return kInvalidPDNumber;
    }
    for (VK_WORD pd = telmar::NextInstalledDrive(*se, kInvalidPDNumber); pd != kInvalidPDNumber;
         pd = telmar::NextInstalledDrive(*se, pd)) {
        if (VK_RequestIdentifyPhysicalDriveBuffer(cda, pd) &&
            _VK_CDA(cda)->pd_record_list[pd].identify_physical_drive_buffer.bPhysicalBay == bay_number) {
            return pd;
        }
    }
    return kInvalidPDNumber;
}

char* VK_GetStorageEnclosureVendorID(PCDA cda, VK_WORD se_number, char* vendor_id, size_t buffer_size) {
    {
        // The inquiry-validity check runs under its own short lock scope; EnclosureString then
        // takes the lock again to copy the field.
        CDALock guard(cda);
        const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
        if (se != nullptr && se->bInquiryValid == 0) {
            TELM_SOFT_ASSERT("bInquiryValid", "Invalid inquiry data for enclosure %u\n",
                             static_cast<unsigned>(se_number));
        }
    }
    // The buffer must be larger than 8 bytes, and the vendor field is trimmed.
    return EnclosureString(
        cda, se_number, vendor_id, buffer_size, __func__, 8,
        [](const CDA_SENSE_BUS_PARAMETERS& s) {
            return reinterpret_cast<const char*>(s.boxInquiryData.sVendorID);
        },
        sizeof(BOX_INQUIRY_DATA::sVendorID), true, false);
}

char* VK_GetStorageEnclosureProductID(PCDA cda, VK_WORD se_number, char* product_id, size_t buffer_size) {
    {
        CDALock guard(cda);
        const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
        if (se != nullptr && se->bInquiryValid == 0) {
            TELM_SOFT_ASSERT("bInquiryValid", "Invalid inquiry data for enclosure %u\n",
                             static_cast<unsigned>(se_number));
        }
    }
    // The buffer must be larger than 16 bytes, and the product field is trimmed.
    return EnclosureString(
        cda, se_number, product_id, buffer_size, __func__, 16,
        [](const CDA_SENSE_BUS_PARAMETERS& s) {
            return reinterpret_cast<const char*>(s.boxInquiryData.sProductID);
        },
        sizeof(BOX_INQUIRY_DATA::sProductID), true, false);
}

char* VK_GetStorageEnclosureSerialNumber(PCDA cda, VK_WORD se_number, char* serial_number,
                                         size_t buffer_size) {
    // The serial number needs a buffer larger than 40 bytes and is trimmed like the inquiry
    // fields.
    return EnclosureString(
        cda, se_number, serial_number, buffer_size, __func__, 40,
        [](const CDA_SENSE_BUS_PARAMETERS& s) { return static_cast<const char*>(s.sChassisSerialNumber); },
        sizeof(CDA_SENSE_BUS_PARAMETERS::sChassisSerialNumber), true, false);
}

VK_BYTE VK_GetStorageEnclosurePathCount(PCDA cda, VK_WORD se_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    return se ? telmar::EnclosurePathCount(*se) : VK_BYTE{0};
}

char* VK_GetStorageEnclosurePathName(PCDA cda, VK_WORD se_number, VK_BYTE path_index, VK_BYTE type,
                                     char* path_name_buffer, size_t buffer_size) {
    // A null or empty buffer returns at once. Any other buffer is cleared, so an absent enclosure
    // or a refused path leaves an empty string.
    if (path_name_buffer == nullptr || buffer_size == 0) {
        TELM_SOFT_ASSERT("path_name_buffer != NULL && buffer_size > 0", "No buffer\n");
        return path_name_buffer;
    }
    std::memset(path_name_buffer, 0, buffer_size);
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    if (se != nullptr) {
        // Long connector names are tried only when the controller reports support for them.
        telmar::EnclosurePathName(*se, path_index, type,
                                  VK_ControllerSupportsLongConnectorNames(cda) != kFalse, path_name_buffer,
                                  buffer_size);
    }
    return path_name_buffer;
}

VK_WORD VK_GetStorageEnclosurePathInfo(PCDA cda, VK_WORD se_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    if (se == nullptr) {
        return 0;
    }
    bool out_of_range = false;
    const VK_WORD info = telmar::EnclosurePathInfo(*se, &out_of_range);
    // An active path number of 8 or more is logged, but the two bitmaps are still returned.
    if (out_of_range) {
        TELM_SOFT_ASSERT("active_path_index < 8", "Invalid active path index (%u) for enclosure %u\n",
                         static_cast<unsigned>(se->bActivePathNumber), static_cast<unsigned>(se_number));
    }
    return info;
}

VK_BYTE VK_GetStorageEnclosureBackplaneInterfaceType(PCDA cda, VK_WORD se_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    return se ? telmar::BackplaneInterfaceType(*se) : VK_BYTE{kStorageEnclosureBackplaneInterfaceTypeUnknown};
}

VK_BYTE VK_GetStorageEnclosureLocation(PCDA cda, VK_WORD se_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    return se ? telmar::EnclosureLocation(*se) : VK_BYTE{kGetStorageEnclosureLocationInvalidSENumber};
}

VK_DWORD VK_GetUBMBackplaneManagerDeviceCode(PCDA cda, VK_WORD se_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    // Non-UBM enclosures and absent ones both give the invalid device code.
    return se && IsUBM(*se) ? se->ubmBackplaneInfo.dwManagerDeviceCode
                            : kUBMBackplaneManagerDeviceCodeInvalid;
}

VK_WORD VK_GetUBMBackplanePCIVendorID(PCDA cda, VK_WORD se_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    return se && IsUBM(*se) ? se->ubmBackplaneInfo.wPCIVendorID : VK_WORD{0};
}

VK_BYTE VK_GetUBMBackplaneNumber(PCDA cda, VK_WORD se_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    if (se == nullptr) {
        return kGetUBMBackplaneNumberInvalidSENumber;
    }
    // For a UBM backplane, the number reported is the enclosure's physical box number.
    return IsUBM(*se) ? se->bPhysicalBox : VK_BYTE{kGetUBMBackplaneNumberNotUBMBackplane};
}

VK_DWORD VK_GetUBMBackplaneVersionNumber(PCDA cda, VK_WORD se_number) {
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    if (se == nullptr) {
        return kGetUBMBackplaneVersionNumberInvalidSENumber;
    }
    if (!IsUBM(*se)) {
        return kGetUBMBackplaneVersionNumberNotUBMBackplane;
    }
    // Major in the high byte and minor in the low byte: 3 and 5 give 0x0305.
    return static_cast<VK_DWORD>(se->ubmBackplaneInfo.bImageVersionMajor) << 8 |
           se->ubmBackplaneInfo.bImageVersionMinor;
}

char* VK_GetUBMBackplaneProductString(PCDA cda, VK_WORD se_number, char* product_string, size_t buffer_size) {
    // The product string is trimmed, needs a buffer larger than 32 bytes and is returned only for
    // UBM backplanes.
    return EnclosureString(
        cda, se_number, product_string, buffer_size, __func__, 32,
        [](const CDA_SENSE_BUS_PARAMETERS& s) {
            return static_cast<const char*>(s.ubmBackplaneInfo.sProductString);
        },
        sizeof(UBM_BACKPLANE_INFO::sProductString), true, true);
}

char* VK_GetUBMBackplanePartNumber(PCDA cda, VK_WORD se_number, char* part_number, size_t buffer_size) {
    // The part number is copied untrimmed, so any padding stays in the text.
    return EnclosureString(
        cda, se_number, part_number, buffer_size, __func__, 32,
        [](const CDA_SENSE_BUS_PARAMETERS& s) {
            return static_cast<const char*>(s.ubmBackplaneInfo.sPartNumber);
        },
        sizeof(UBM_BACKPLANE_INFO::sPartNumber), false, true);
}

char* VK_GetUBMBackplaneVersion(PCDA cda, VK_WORD se_number, char* ubm_version_buffer, size_t buffer_size) {
    if (ubm_version_buffer == nullptr) {
        TELM_SOFT_ASSERT("ubm_version_buffer != NULL", "NULL buffer\n");
    } else if (buffer_size < kMinGetUBMBackplaneVersionBufferLength) {
        TELM_SOFT_ASSERT("buffer_size >= 8", "Buffer too small (%zu)\n", buffer_size);
    }
    if (ubm_version_buffer == nullptr || buffer_size == 0) {
        return ubm_version_buffer;
    }
    std::memset(ubm_version_buffer, 0, buffer_size);
    CDALock guard(cda);
    const CDA_SENSE_BUS_PARAMETERS* se = Enclosure(cda, se_number);
    // A non-UBM or absent enclosure, or a buffer below the minimum that UBMVersionText refuses,
    // leaves the cleared buffer empty.
    if (se != nullptr && IsUBM(*se)) {
        telmar::UBMVersionText(*se, ubm_version_buffer, buffer_size);
    }
    return ubm_version_buffer;
}
