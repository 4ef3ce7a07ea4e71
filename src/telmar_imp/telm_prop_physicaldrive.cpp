// Physical devices: enumeration, identity, sizes, temperatures and the LUN list; how a device is
// attached (PHYs, link rates, paths, location text) and the controller connector it hangs off. Then
// the drive's flag set, wear, carrier, sanitize lock, erase state, statistics and boot eligibility.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_debug.h"
#include "ppavl_platform.h"
#include "ppavl_reportluns.h"
#include "ptelm_cda.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "ptelm_utils.h"
#include "telm_cda_internal.h"
#include "telm_cda_write_rule.h"
#include "telm_common.h"
#include "telm_drive_decode.h"
#include "telm_records.h"
#include "telm_passthrough.h"
#include "telm_private.h"
#include "telm_private_utils.h"
#include "telm_log.h"

// Answers questions about a controller's physical devices using the cached IDENTIFY PHYSICAL DRIVE
// record at pd_record_list[n], plus the controller's IDENTIFY, its subsystem parameters and the
// array configuration where a value needs them. Most public functions take the CDA lock, load the
// buffers they need through the VK_Request calls, and only then read the record; a failed load
// gives the function's own fallback (0, 0xFF, an invalid index or number, or an empty zeroed
// string). A few readers fetch a fresh identify copy or issue a BMIC read and leave the cache
// alone. Helpers in anonymous namespaces do bounded string building, connector matching and
// identity-string rendering. The static asserts fix the size and offsets of the LUN list layout
// handed to callers, so a change to those structures stops the build.
static_assert(sizeof(PHYSICAL_DRIVE_LUN_INFO) == 112);
static_assert(offsetof(PHYSICAL_DRIVE_LUN_INFO, wwid) == 1);
static_assert(offsetof(PHYSICAL_DRIVE_LUN_INFO, wwid_str) == 21);
static_assert(offsetof(PHYSICAL_DRIVE_LUN_INFO, unique_volume_id) == 62);
static_assert(offsetof(PHYSICAL_DRIVE_LUN_INFO, total_size_in_bytes) == 96);
static_assert(offsetof(PHYSICAL_DRIVE_LUN_INFO, total_size_in_blocks) == 104);
static_assert(sizeof(PHYSICAL_DRIVE_LUN_INFO_LIST) == 16);
static_assert(offsetof(PHYSICAL_DRIVE_LUN_INFO_LIST, lun_info) == 8);

namespace {

// These are the capacities of fixed tables in the identify and subsystem records: eight ports per
// side, eight-character long names, eight paths, 256 per-PHY entries and four connector-info
// entries. Loops clamp device-reported counts to these values so that a large count cannot index
// past a table.
constexpr size_t kPortTableEntries = 8;
constexpr size_t kLongNameLength = 8;
constexpr size_t kPathCount = 8;
constexpr size_t kPhyTableEntries = 256;
constexpr size_t kConnectorInfoEntries = 4;
constexpr VK_DWORD kConnectorNumbersValid = 0x100000; // IDENTIFY dwYetMoreControllerFlags
constexpr VK_DWORD kPerConnectorNumbers = 0x1000;     // IDENTIFY dwExtraControllerFlags
// ByNumber trusts per-connector numbers only when the controller's IDENTIFY structure is strictly
// longer than this many bytes.
constexpr VK_DWORD kMinimumFixedLength = 286;
constexpr VK_WORD kSolidStateFlag = 0x20;        // wExtraDeviceFlags
constexpr VK_BYTE kExternalConnectorFlag = 0x10; // bMoreDeviceFlags

// There is no range check here; callers such as Identify prove n is in range and the record is
// loaded before reading it.
const CDA_PHYSICAL_DRIVE_STATUS& Record(PCDA cda, VK_WORD n) {
    return _VK_CDA(cda)->pd_record_list[n].identify_physical_drive_buffer;
}

// The cached identify record, or nullptr when it cannot be loaded. The caller holds the lock.
const CDA_PHYSICAL_DRIVE_STATUS* Identify(PCDA cda, VK_WORD n) {
    // The range test runs before the request, so an out-of-range number never reaches the identify
    // request or the record table.
    if (cda == nullptr || n >= kMaxPhysicalDrivesSupported ||
        !VK_RequestIdentifyPhysicalDriveBuffer(cda, n)) {
        return nullptr;
    }
    return &Record(cda, n);
}

// Device numbers the controller can have: below its maximum and below the table's 384.
size_t DeviceLimit(PCDA cda) {
    // Example: a controller reporting 40 devices gives 40, while one reporting more than the table
    // holds is held to the table size.
    return std::min<size_t>(_VK_CDA(cda)->identify_controller_buffer.wMaximumPhysicalDevicesSupported,
                            kMaxPhysicalDrivesSupported);
}

// Number below the controller's maximum with IDENTIFY CONTROLLER at hand.
bool WithinController(PCDA cda, VK_WORD n) {
    // The table-size test runs first, and the identify-controller request must succeed before
    // DeviceLimit reads the controller buffer.
    return n < kMaxPhysicalDrivesSupported && VK_RequestIdentifyControllerBuffer(cda) && n < DeviceLimit(cda);
}

// The PHY count as far as the 256-entry per-PHY tables go.
size_t PhyEntries(const CDA_PHYSICAL_DRIVE_STATUS& pd) {
    // Indexing the per-PHY arrays with a value at or above this result would go past their end.
    return std::min<size_t>(pd.wPHYCount, kPhyTableEntries);
}

// A stored count of 0 reads as a single-LUN drive, so this result is always at least 1.
VK_BYTE LunCount(const CDA_PHYSICAL_DRIVE_STATUS& pd) {
    return pd.bMultiLUNDeviceLUNCount == 0 ? 1 : pd.bMultiLUNDeviceLUNCount;
}

// The extra LUN entries kept for the drive: LUNs 1 to count - 1 of a drive of 2 to 4 LUNs whose
// entries were read; none otherwise.
size_t ExtraLunEntries(const PhysicalDriveRecord& record) {
    // Example: a count of 3 with entries present gives 2, for LUNs 1 and 2 stored at
    // additional_lun_info[0] and [1]. A count of 1 or 5, or a null entry pointer, gives 0.
    const VK_BYTE luns = LunCount(record.identify_physical_drive_buffer);
    if (record.additional_lun_info == nullptr || luns < 2 || luns > kMaxPhysicalDriveLunsSupported) {
        return 0;
    }
    return luns - 1u;
}

// Significant bytes of a WWID: trailing zero bytes dropped, at least 8.
size_t SignificantWwidBytes(const VK_BYTE* wwid, size_t size) {
    // Example: a 20-byte WWID whose last 8 bytes are zero yields 12. An all-zero WWID still yields
    // 8, so at least 16 hex digits are always printed.
    size_t n = size;
    while (n > 0 && wwid[n - 1] == 0) {
        --n;
    }
    return std::max<size_t>(n, 8);
}

// Appends text to a NUL-terminated buffer, never past its size.
void Append(char* buffer, size_t size, const char* text) {
    // strnlen stops at size, so a buffer with no terminator counts as full and is left untouched.
    const size_t used = strnlen(buffer, size);
    // There must be room for at least one character plus the terminator; otherwise nothing is
    // written.
    if (used + 1 >= size) {
        return;
    }
    // At most the remaining space minus one byte is copied, so long text is cut short and the
    // terminator always fits.
    const size_t length = strnlen(text, size - used - 1);
    std::memcpy(buffer + used, text, length);
    buffer[used + length] = '\0';
}

// A box or bay number, or "Unknown" for 0xFF.
void AppendNumber(char* buffer, size_t size, VK_BYTE value) {
    if (value == 0xFF) {
        Append(buffer, size, "Unknown");
        return;
    }
    // Writes up to three decimal digits without printf. The zero-initialized array ends the string
    // right after the last digit. Examples: 205 gives '2','0','5', 42 skips the hundreds digit,
    // and 7 gives one digit.
    char text[4] = {};
    size_t digits = 0;
    if (value >= 100) {
        text[digits++] = static_cast<char>('0' + value / 100);
    }
    if (value >= 10) {
        // value / 10 % 10 takes the tens digit: for 205, 205 / 10 is 20 and 20 % 10 is 0.
        text[digits++] = static_cast<char>('0' + value / 10 % 10);
    }
    text[digits] = static_cast<char>('0' + value % 10);
    Append(buffer, size, text);
}

// A fixed-width name with blanks trimmed, into `out` (at least width + 1 bytes).
void TrimmedName(const char* field, size_t width, char* out, size_t out_size) {
    // out is cleared first, so a field made only of blanks leaves an empty string. LocationPort
    // relies on that empty result to fall back to the short port. Passing out_size - 1 keeps the
    // final byte as terminator.
    std::memset(out, 0, out_size);
    __VK_ConvertCharBufferToString(field, width, out, out_size - 1, kTrue, kTrue, kTrue, kTrue, ' ');
}

// A port name as shown: "??" reads "Unknown".
void AppendPort(char* buffer, size_t size, const char* port) {
    // The two-question-mark name is shown as Unknown, matching how a box or bay of 0xFF is shown.
    Append(buffer, size, std::strcmp(port, "??") == 0 ? "Unknown" : port);
}

} // namespace

namespace {

// Connector counts as the port tables can hold them.
void PortCounts(const SUBSYSTEM_PARAMETERS& s, size_t* internal, size_t* external) {
    *internal = s.bInternalPortCount < kPortTableEntries ? s.bInternalPortCount : kPortTableEntries;
    *external = s.bExternalPortCount < kPortTableEntries ? s.bExternalPortCount : kPortTableEntries;
}

// Returns the combined connector index whose name matches the drive's. Internal connectors take
// indexes 0 to internal - 1 and external ones follow. Example: with 2 internal and 3 external
// ports, a match on external entry 1 returns 3. The controller's capabilities choose one
// comparison for every connector; the first match wins, and no match gives kInvalidConnectorIndex.
VK_WORD ByName(PCDA cda, const SUBSYSTEM_PARAMETERS& s, const CDA_PHYSICAL_DRIVE_STATUS& pd) {
    size_t internal = 0, external = 0;
    PortCounts(s, &internal, &external);
    const bool long_box = VK_ControllerSupportsLongBoxConnectorName(cda) != kFalse;
    // Long box names take precedence, so long connector names are compared only when the box-name
    // mode is off.
    const bool long_names = !long_box && VK_ControllerSupportsLongConnectorNames(cda) != kFalse;
    // t walks internal entries first and then external ones; i is the position within the side
    // being examined.
    for (size_t t = 0; t < internal + external; ++t) {
        const bool inside = t < internal;
        const size_t i = inside ? t : t - internal;
        const char* long_name = inside ? s.longConnectorNameInternal[i] : s.longConnectorNameExternal[i];
        bool match = false;
        if (long_box) {
            match = std::memcmp(pd.bLongBoxConnectorName, long_name, kLongNameLength) == 0;
        } else if (long_names) {
            // A path number past the eight names matches nothing.
            match = pd.bActivePathNumber < 8 &&
                    std::memcmp(pd.sLongConnectorName + pd.bActivePathNumber * kLongNameLength, long_name,
                                kLongNameLength) == 0;
        } else {
            // The whole fixed sPhysicalPort field is compared, padding included, so both sides
            // must be padded the same way to match.
            const PHYSICAL_PORT_INFO& port = inside ? s.internalPortInfo[i] : s.externalPortInfo[i];
            match = std::memcmp(pd.sPhysicalPort, port.sPhysicalPort, sizeof(port.sPhysicalPort)) == 0;
        }
        if (match) {
            return static_cast<VK_WORD>(t);
        }
    }
    return kInvalidConnectorIndex;
}

// Fallback for when no name matched. It looks up the connector number of the drive's active path
// in the additional port tables. All of the capability gates below must pass, or the numbers are
// not used at all.
VK_WORD ByNumber(const _CDA* c, VK_WORD pd_number, const CDA_PHYSICAL_DRIVE_STATUS& pd) {
    const IDENTIFY_CONTROLLER& id = c->identify_controller_buffer;
    // All four conditions are required: the validity bit, a structure long enough to carry the
    // numbers, firmware feature version 5 or later, and the per-connector flag.
    if (!(id.dwYetMoreControllerFlags & kConnectorNumbersValid) ||
        id.dwFixedStructureLength <= kMinimumFixedLength || c->controller_firmware_feature_version <= 4 ||
        !(id.dwExtraControllerFlags & kPerConnectorNumbers)) {
        return kInvalidConnectorIndex;
    }
    // bConnectorInfo has four entries, so an active path number of 4 or more cannot be looked up.
    if (pd.bActivePathNumber > 3) {
        TELM_SOFT_ASSERT_AT("VK_GetConnectorIndexOfPhysicalDrive", __LINE__,
                            "PD_IDENT_BUFFER->bActivePathNumber < 4",
                            "Active path index (%u) out of range for pd %u\n",
                            static_cast<unsigned>(pd.bActivePathNumber), static_cast<unsigned>(pd_number));
        return kInvalidConnectorIndex;
    }
    // The connector number is matched by value against each port and is not used as an index.
    const VK_BYTE number = pd.bConnectorInfo[pd.bActivePathNumber];
    const SUBSYSTEM_PARAMETERS& s = c->sense_subsystem_parameters_buffer;
    size_t internal = 0, external = 0;
    PortCounts(s, &internal, &external);
    // The combined index follows the same internal-then-external order as ByName, so both matchers
    // return indexes from one numbering.
    for (size_t t = 0; t < internal + external; ++t) {
        const ADDITIONAL_PHYSICAL_PORT_INFO& port =
            t < internal ? s.additionalInternalPortInfo[t] : s.additionalExternalPortInfo[t - internal];
        if (port.bConnectionNumber == number) {
            return static_cast<VK_WORD>(t);
        }
    }
    return kInvalidConnectorIndex;
}

} // namespace

// Takes the lock and needs three buffers loaded before either matcher runs. Name matching goes
// first, and the number lookup runs only when the name search finds nothing.
VK_WORD VK_GetConnectorIndexOfPhysicalDrive(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kInvalidConnectorIndex;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number) || !VK_RequestIdentifyControllerBuffer(cda) ||
        !VK_RequestSenseSubsystemParametersBuffer(cda)) {
        return kInvalidConnectorIndex;
    }
    const _CDA* c = _VK_CDA(cda);
    const CDA_PHYSICAL_DRIVE_STATUS& pd = c->pd_record_list[pd_number].identify_physical_drive_buffer;
    const VK_WORD by_name = ByName(cda, c->sense_subsystem_parameters_buffer, pd);
    return by_name != kInvalidConnectorIndex ? by_name : ByNumber(c, pd_number, pd);
}

// This is an alias; it returns exactly what VK_GetConnectorIndexOfPhysicalDrive returns.
VK_WORD VK_GetPhysicalDriveConnectorIndex(PCDA cda, VK_WORD pd_number) {
    return VK_GetConnectorIndexOfPhysicalDrive(cda, pd_number);
}

VK_BOOL _VK_IsPhysicalDriveSupportedForConfig(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    // && binds tighter than ?:, so kTrue needs both a loaded record and bQRBSupport equal to 0.
    // The record is read only after the request succeeds.
    return VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number) &&
                   _VK_CDA(cda)->pd_record_list[pd_number].identify_physical_drive_buffer.bQRBSupport == 0
               ? kTrue
               : kFalse;
}

// ---- Enumeration and configuration facts ------------------------------------------------------------

VK_WORD VK_EnumerateControllerPhysicalDrives(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kInvalidPDNumber;
    }
    CDALock guard(cda);
    // A drive is there by IDENTIFY's present map, whether or not the array model can be built.
    if (!telmar::RequestDevicePresence(cda)) {
        return kInvalidPDNumber;
    }
    const _CDA* c = _VK_CDA(cda);
    // _VK_PDRecordsToScan may lower the controller limit further; no record at or past its result
    // is examined.
    const size_t limit = _VK_PDRecordsToScan(c, DeviceLimit(cda));
    // The scan starts just after pd_number. The cast to VK_WORD wraps 0xFFFF + 1 to 0, so a start
    // of 0xFFFF begins at the first record. Callers walk all drives by feeding each answer back in
    // until kInvalidPDNumber returns.
    for (size_t p = static_cast<VK_WORD>(pd_number + 1); p < limit; ++p) {
        if (c->pd_record_list[p].flags & kPDRecordDrive) {
            return static_cast<VK_WORD>(p);
        }
    }
    return kInvalidPDNumber;
}

// Uses the same walk as VK_EnumerateControllerPhysicalDrives, but over records flagged non-disk
// and filtered to one device type. 0xFFFF marks the end.
VK_WORD telmar::NextNonDiskDevice(PCDA cda, VK_WORD number, VK_BYTE device_type) {
    if (cda == nullptr) {
        return 0xFFFF;
    }
    CDALock guard(cda);
    if (!telmar::RequestDevicePresence(cda)) {
        return 0xFFFF;
    }
    const _CDA* c = _VK_CDA(cda);
    const size_t limit = _VK_PDRecordsToScan(c, DeviceLimit(cda));
    for (size_t n = static_cast<VK_WORD>(number + 1); n < limit; ++n) {
        // The flag test comes first, so VK_PhysicalDeviceType is asked only about non-disk
        // records.
        if ((c->pd_record_list[n].flags & kPDRecordNonDisk) &&
            VK_PhysicalDeviceType(cda, static_cast<VK_WORD>(n)) == device_type) {
            return static_cast<VK_WORD>(n);
        }
    }
    return 0xFFFF;
}

// Returns the first array, in FOREACH_ARRAY_OF_TYPE order, that telmar::ArrayHoldsDrive reports as
// holding the drive. A drive that belongs to no array gives kInvalidArrayNumber.
VK_WORD VK_GetPhysicalDriveArray(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kInvalidArrayNumber;
    }
    CDALock guard(cda);
    VK_WORD array = kInvalidArrayNumber;
    FOREACH_ARRAY_OF_TYPE(cda, kArrayTypeAny, array) {
        if (telmar::ArrayHoldsDrive(cda, array, pd_number)) {
            return array;
        }
    }
    return kInvalidArrayNumber;
}

VK_WORD VK_GetPhysicalDeviceStorageEnclosureNumber(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kInvalidSENumber;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    // bBoxIndex is returned as stored, with no check against the enclosures the controller lists.
    return pd != nullptr ? pd->bBoxIndex : kInvalidSENumber;
}

// Builds a bit set from the identify record and the record flags. Both the identify record and the
// array configuration must load, or the answer is 0.
VK_DWORD VK_GetPhysicalDriveBasicInfo(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    if (pd == nullptr || !VK_RequestArrayConfigurationInformation(cda)) {
        return 0;
    }
    const VK_WORD flags = _VK_CDA(cda)->pd_record_list[pd_number].flags;
    VK_DWORD info = 0;
    // Only device types 1, 2, 9 and 10 set a type bit; any other value leaves every type bit
    // clear.
    switch (pd->bDeviceType) {
        case 2:
            info |= kPhysicalDriveTypeSAS;
            break;
        case 1:
            info |= kPhysicalDriveTypeSATA;
            break;
        case 9:
            info |= kPhysicalDriveTypeNVMe;
            break;
        case 10:
            info |= kPhysicalDriveTypeUnknown;
            break;
        default:
            break;
    }
    // NVMe always counts as solid state. Otherwise an RPM of 1 counts as solid state only together
    // with the solid-state flag. Example: dwRPM 1 without the flag on a present drive falls to the
    // HDD branch.
    if ((info & kPhysicalDriveTypeNVMe) || (pd->dwRPM == 1 && (pd->wExtraDeviceFlags & kSolidStateFlag))) {
        info |= kPhysicalDriveTypeSSD;
    } else if (pd->dwRPM != 0 || (flags & kPDRecordPresent)) {
        info |= kPhysicalDriveTypeHDD;
        // The recording bits are tested in order and only the first set one is reported, and only
        // for drives classed as HDD.
        if (pd->dwMiscDriveFlags & 0x800) {
            info |= kPhysicalDriveRecordingSMRHA;
        } else if (pd->dwMiscDriveFlags & 0x1000) {
            info |= kPhysicalDriveRecordingSMRHM;
        } else if (pd->dwMiscDriveFlags & 0x2000) {
            info |= kPhysicalDriveRecordingSMRDM;
        }
    }
    // More than one LUN is reported as multi-actuator; a count of 0 or 1 is not.
    if (pd->bMultiLUNDeviceLUNCount > 1) {
        info |= kPhysicalDriveIsMultiActuator;
    }
    if (flags & kPDRecordPresent) {
        info |= kPhysicalDriveIsPresent;
    }
    if (flags & kPDRecordBootConnector) {
        info |= kPhysicalDriveOnBootConnector;
    }
    if (flags & kPDRecordInstalled) {
        info |= kPhysicalDriveIsInstalled;
    }
    return info;
}

VK_BYTE VK_GetPhysicalDriveUsageInfo(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // Identify also range-checks pd_number before the configuration entry of that record is
    // indexed.
    if (!VK_RequestArrayConfigurationInformation(cda) || Identify(cda, pd_number) == nullptr) {
        return 0;
    }
    return _VK_CDA(cda)->pd_record_list[pd_number].pd_config_information.config_usage_info;
}

// size_type picks a base value from the record and a per-LUN term; the byte variants then scale
// the block total by the logical block size.
VK_QWORD VK_GetPhysicalDriveSize(PCDA cda, VK_WORD pd_number, VK_BYTE size_type) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    if (pd == nullptr) {
        return 0;
    }
    const PhysicalDriveRecord& record = _VK_CDA(cda)->pd_record_list[pd_number];
    const PhysicalDriveConfigInformation& config = record.pd_config_information;
    VK_QWORD blocks = 0;
    // This is a plain function pointer; the captureless lambdas below convert to it implicitly.
    VK_QWORD (*extra)(const PhysicalDriveLunInfo&) = nullptr;
    switch (size_type) {
        case kPhysicalDriveSizeTotalBlocks:
        case kPhysicalDriveSizeTotalBytes:
            blocks = config.total_size_blocks;
            extra = [](const PhysicalDriveLunInfo& l) -> VK_QWORD { return l.total_size_blocks; };
            break;
        case kPhysicalDriveSizeUsableBlocks:
        case kPhysicalDriveSizeUsableBytes:
            blocks = config.usable_size_blocks;
            extra = [](const PhysicalDriveLunInfo& l) -> VK_QWORD {
                // A LUN's usable size is its total minus its reserved blocks, floored at 0 when
                // the reserved count is not smaller.
                return l.total_size_blocks > l.reserved_blocks ? l.total_size_blocks - l.reserved_blocks : 0;
            };
            break;
        case kPhysicalDriveReservedSizeBlocks:
        case kPhysicalDriveReservedSizeBytes:
            // Unlike the two totals above, the base reserved count comes from the identify record
            // rather than the configuration.
            blocks = pd->dwReservedBlocks;
            extra = [](const PhysicalDriveLunInfo& l) -> VK_QWORD { return l.reserved_blocks; };
            break;
        case kPhysicalDriveBlockSizeBytes:
            // Block sizes return at once; extra LUNs do not add to them.
            return config.logical_block_size_bytes;
        case kPhysicalDriveNativeBlockSizeBytes:
            return config.physical_block_size_bytes;
        default:
            return 0;
    }
    // Only LUN entries marked valid add to the total. Example: a base of 1000 blocks plus one
    // valid extra LUN of 1000 blocks gives 2000 blocks, or 1024000 bytes with 512-byte logical
    // blocks.
    const size_t entries = ExtraLunEntries(record);
    for (size_t k = 0; k < entries; ++k) {
        if (record.additional_lun_info[k].is_valid == 1) {
            blocks = telmar::SaturatingAdd(blocks, extra(record.additional_lun_info[k]));
        }
    }
    // Sizes saturate at the largest count, as every other byte size does, rather than wrap.
    if (size_type == kPhysicalDriveSizeTotalBytes || size_type == kPhysicalDriveSizeUsableBytes ||
        size_type == kPhysicalDriveReservedSizeBytes) {
        return telmar::SaturatingMul(blocks, config.logical_block_size_bytes);
    }
    return blocks;
}

// ---- Identity strings, unique id and WWID -----------------------------------------------------------

namespace {

// Unique volume id of a device as hex text: all 16 bytes for an NVMe drive whose bytes 8-15 are
// neither all zero nor all blanks, else the first 8. The caller holds the lock.
void __VK_GetPhysicalDriveUniqueVolumeIDHexString(PCDA cda, VK_WORD pd_number, char* destination,
                                                  size_t destination_size, const VK_BYTE* vol_id_source,
                                                  size_t vol_id_source_size) {
    // When either pointer is null, nothing is written, not even a terminator.
    if (destination == nullptr || vol_id_source == nullptr) {
        return;
    }
    // A source shorter than 8 bytes prints only the bytes it has.
    size_t bytes = std::min<size_t>(8, vol_id_source_size);
    // VK_GetPhysicalDriveBasicInfo supplies the drive type; only NVMe drives may print the second
    // eight bytes.
    if (VK_GetPhysicalDriveBasicInfo(cda, pd_number) & kPhysicalDriveTypeNVMe) {
        if (vol_id_source_size < 16) {
            TELM_SOFT_ASSERT("vol_id_source_size >= 16", "Unique volume id source too small for NVMe pd\n");
        } else {
            const VK_BYTE* tail = vol_id_source + 8;
            const bool zeros = std::all_of(tail, tail + 8, [](VK_BYTE b) { return b == 0; });
            const bool blanks = std::all_of(tail, tail + 8, [](VK_BYTE b) { return b == 0x20; });
            // Example: if bytes 8 to 15 are all 0x20, the output stays at 8 bytes, 16 hex digits.
            // One differing byte among them makes it 16 bytes, 32 digits.
            if (!zeros && !blanks) {
                bytes = 16;
            }
        }
    }
    VK_ConvertBufferToHexStringSafe(destination, destination_size, vol_id_source, bytes);
}

// Selects how StringGetter renders a field: as trimmed text, as hex over the full width, or as hex
// under the NVMe length rule.
enum class Form { kText, kBootHex, kUniqueHex };

// Each row describes one identity string: where its field starts in CDA_PHYSICAL_DRIVE_STATUS, how
// many bytes it spans, and the size the caller's buffer must exceed.
struct StringMember {
    const char* name;
    size_t offset; // in the compact identify copy
    size_t width;
    size_t limit; // the buffer must be larger than this
    Form form;
};

#define PD_FIELD(field) offsetof(CDA_PHYSICAL_DRIVE_STATUS, field)
// For text rows the limit equals the field width, so a larger buffer holds every character plus
// the terminator. For hex rows the limit is twice the 16-byte width, one digit pair per byte.
constexpr StringMember kModel{"model", PD_FIELD(sFullLengthDeviceModel), 48, 48, Form::kText};
constexpr StringMember kSerial{"serial number", PD_FIELD(sDriveSerialNumber), 40, 40, Form::kText};
constexpr StringMember kFirmware{"firmware version", PD_FIELD(sDriveFirmwareRevision), 8, 8, Form::kText};
constexpr StringMember kMinFirmware{"min firmware version", PD_FIELD(sMinimumGoodFirmwareRevision), 8, 8,
                                    Form::kText};
// Vendor and product are both cut from the full-length model field: vendor is its first 8 bytes
// and product the 40 bytes after them.
constexpr StringMember kVendor{"vendor id", PD_FIELD(sFullLengthDeviceModel), 8, 8, Form::kText};
constexpr StringMember kProduct{"product id", PD_FIELD(sFullLengthDeviceModel) + 8, 40, 40, Form::kText};
// The boot and unique IDs read the same 16 bytes; only the unique form can shorten to 8 bytes, for
// drives that are not NVMe or have a blank second half.
constexpr StringMember kBootId{"boot volume id", PD_FIELD(bDeviceUniqueID), 16, 32, Form::kBootHex};
constexpr StringMember kUniqueId{"unique volume id", PD_FIELD(bDeviceUniqueID), 16, 32, Form::kUniqueHex};
#undef PD_FIELD

// Shared body of the identity getters. The buffer is zeroed before any record read, so every
// failure after that returns an empty string rather than stale text. A null or too-small buffer
// raises a soft assertion.
char* StringGetter(PCDA cda, VK_WORD pd_number, char* buffer, size_t buffer_size, const StringMember& m,
                   const char* function) {
    if (buffer == nullptr) {
        TELM_SOFT_ASSERT_AT(function, __LINE__, "buffer != NULL", "Destination for pd %s NULL\n", m.name);
    }
    // A buffer that is too small is asserted here but still zeroed below, so the caller gets an
    // empty string instead of a truncated field.
    if (buffer_size <= m.limit) {
        TELM_SOFT_ASSERT_AT(function, __LINE__, "buffer_size > %zu",
                            "Destination for pd %s too small (%zu)\n", m.limit, m.name, buffer_size);
    }
    if (buffer == nullptr || buffer_size == 0) {
        return buffer;
    }
    std::memset(buffer, 0, buffer_size);
    if (cda == nullptr) {
        return buffer;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    if (pd == nullptr || buffer_size <= m.limit) {
        return buffer;
    }
    // m.offset is an offsetof into the identify record, so the field is reached by byte arithmetic
    // from the start of the record.
    const auto* field = reinterpret_cast<const char*>(pd) + m.offset;
    const auto* bytes = reinterpret_cast<const VK_BYTE*>(field);
    switch (m.form) {
        case Form::kText:
            // Passing buffer_size - 1 keeps the last byte as the terminator that the memset
            // already placed.
            __VK_ConvertCharBufferToString(field, m.width, buffer, buffer_size - 1, kTrue, kTrue, kTrue,
                                           kTrue, ' ');
            break;
        case Form::kBootHex:
            VK_ConvertBufferToHexStringSafe(buffer, buffer_size, bytes, m.width);
            break;
        case Form::kUniqueHex:
            __VK_GetPhysicalDriveUniqueVolumeIDHexString(cda, pd_number, buffer, buffer_size, bytes, m.width);
            break;
    }
    return buffer;
}

} // namespace

char* VK_GetPhysicalDriveModel(PCDA cda, VK_WORD pd_number, char* buffer, size_t buffer_size) {
    return StringGetter(cda, pd_number, buffer, buffer_size, kModel, __func__);
}
char* VK_GetPhysicalDriveSerialNumber(PCDA cda, VK_WORD pd_number, char* buffer, size_t buffer_size) {
    return StringGetter(cda, pd_number, buffer, buffer_size, kSerial, __func__);
}
char* VK_GetPhysicalDriveFirmwareVersion(PCDA cda, VK_WORD pd_number, char* buffer, size_t buffer_size) {
    return StringGetter(cda, pd_number, buffer, buffer_size, kFirmware, __func__);
}
char* VK_GetPhysicalDriveMinFirmwareVersion(PCDA cda, VK_WORD pd_number, char* buffer, size_t buffer_size) {
    return StringGetter(cda, pd_number, buffer, buffer_size, kMinFirmware, __func__);
}
char* VK_GetPhysicalDriveVendorID(PCDA cda, VK_WORD pd_number, char* buffer, size_t buffer_size) {
    return StringGetter(cda, pd_number, buffer, buffer_size, kVendor, __func__);
}
char* VK_GetPhysicalDriveProductID(PCDA cda, VK_WORD pd_number, char* buffer, size_t buffer_size) {
    return StringGetter(cda, pd_number, buffer, buffer_size, kProduct, __func__);
}
char* VK_GetPhysicalDriveBootVolumeID(PCDA cda, VK_WORD pd_number, char* buffer, size_t buffer_size) {
    return StringGetter(cda, pd_number, buffer, buffer_size, kBootId, __func__);
}
char* VK_GetPhysicalDriveUniqueVolumeID(PCDA cda, VK_WORD pd_number, char* buffer, size_t buffer_size) {
    return StringGetter(cda, pd_number, buffer, buffer_size, kUniqueId, __func__);
}

// Writes the raw WWID bytes, or, when convert_to_string is set, the significant bytes as hex text.
// The output is zeroed first, so any failure after that point leaves zeros.
char* VK_GetPhysicalDriveWWID(PCDA cda, VK_WORD pd_number, void* wwid_buffer, size_t buffer_size,
                              VK_BOOL convert_to_string) {
    auto* out = static_cast<char*>(wwid_buffer);
    if (out == nullptr) {
        TELM_SOFT_ASSERT("wwid_buffer != NULL", "Destination for pd WWID NULL\n");
        return nullptr;
    }
    if (buffer_size == 0) {
        return out;
    }
    std::memset(out, 0, buffer_size);
    if (cda == nullptr) {
        return out;
    }
    CDALock guard(cda);
    // The number is checked against the controller's own maximum here, which is stricter than the
    // table-size check inside Identify.
    if (!WithinController(cda, pd_number) || !VK_RequestArrayConfigurationInformation(cda)) {
        return out;
    }
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    if (pd == nullptr) {
        return out;
    }
    if (convert_to_string) {
        const size_t bytes = SignificantWwidBytes(pd->bWWID, sizeof(pd->bWWID));
        // The string needs two hex digits per byte plus a terminator. Example: 8 significant bytes
        // need a buffer of at least 17.
        if (2 * bytes >= buffer_size) {
            TELM_SOFT_ASSERT("buffer_size > 2 * wwid_length",
                             "Destination for pd WWID string too small (%zu, %zu bytes significant)\n",
                             buffer_size, bytes);
            return out;
        }
        VK_ConvertBufferToHexStringSafe(out, buffer_size, pd->bWWID, bytes);
    } else {
        // A short raw buffer is asserted but still filled as far as it goes, because the copy
        // stops at buffer_size.
        if (buffer_size < sizeof(pd->bWWID)) {
            TELM_SOFT_ASSERT("buffer_size >= kMinGetPhysicalDriveWWIDBufferLength",
                             "Destination for pd WWID too small\n");
        }
        std::memcpy(out, pd->bWWID, std::min(buffer_size, sizeof(pd->bWWID)));
    }
    return out;
}

// ---- Temperatures and speed -------------------------------------------------------------------------

VK_BYTE VK_GetPhysicalDriveCurrentTemperature(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    // Reads the cached record; here and in the maximum getter, 0 means no answer.
    return pd != nullptr ? pd->bCurrentTemperature : 0;
}

VK_BYTE VK_GetPhysicalDriveMaximumTemperature(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    return pd != nullptr ? pd->bMaximumTemperature : 0;
}

VK_BYTE VK_GetPhysicalDriveTemperatureThreshold(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        // The threshold answers 0xFF instead of 0 when nothing can be read.
        return 0xFF;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    return pd != nullptr ? pd->bTemperatureThreshold : 0xFF;
}

// A fresh read: the cached record is neither used nor refreshed, and no lock is taken.
VK_WORD VK_GetPhysicalDriveTemperatureInfo(PCDA cda, VK_WORD pd_number) {
    // The range is checked here because this path does not go through Identify.
    if (cda == nullptr || pd_number >= kMaxPhysicalDrivesSupported) {
        return 0;
    }
    // The zeroed reply is freed when the scope ends. value_or(0) covers any offset the view cannot
    // reach.
    pavlin::TrackedBuffer reply = PN_TRACKED_ZEROED(sizeof(PHYSICAL_DRIVE_STATUS));
    if (!reply || !VK_GetIdentifyPhysicalDriveBuffer(cda, pd_number,
                                                     reinterpret_cast<PHYSICAL_DRIVE_STATUS*>(reply.get()))) {
        return 0;
    }
    const pavlin::ByteView view(reply.get(), reply.size());
    const VK_BYTE current = view.u8(offsetof(PHYSICAL_DRIVE_STATUS, bCurrentTemperature)).value_or(0);
    const VK_BYTE maximum = view.u8(offsetof(PHYSICAL_DRIVE_STATUS, bMaximumTemperature)).value_or(0);
    // The maximum goes in the high byte and the current value in the low byte. Example: maximum 45
    // and current 30 give 0x2D1E.
    return static_cast<VK_WORD>(maximum << 8 | current);
}

VK_DWORD VK_GetPhysicalDriveRotationalSpeed(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    // RPM values of 0 and 1 report no speed, as does any device type above 2.
    if (pd == nullptr || pd->dwRPM < 2 || pd->bDeviceType > 2) {
        return 0;
    }
    // Rounded to the nearest hundred without wrapping; a speed too close to the top rounds down.
    const VK_QWORD rounded = (VK_QWORD{pd->dwRPM} + 50) / 100 * 100;
    // Examples: 7190 becomes 7200, and 10049 becomes 10000.
    return rounded <= 0xFFFFFFFFu ? static_cast<VK_DWORD>(rounded) : pd->dwRPM / 100 * 100;
}

// ---- LUN list and PCI identifiers -------------------------------------------------------------------

namespace {

// Fills one LUN slot with its sizes, the raw WWID, hex text over the WWID's significant bytes, and
// the unique volume ID under the same NVMe length rule that VK_GetPhysicalDriveUniqueVolumeID
// uses.
void FillLunSlot(PCDA cda, VK_WORD pd_number, PHYSICAL_DRIVE_LUN_INFO& slot, VK_BYTE lun, VK_QWORD blocks,
                 VK_WORD block_size, const VK_BYTE (&wwid)[20], const VK_BYTE (&unique_id)[16]) {
    slot.lun_number = lun;
    slot.total_size_in_blocks = blocks;
    slot.total_size_in_bytes = blocks * block_size;
    std::memcpy(slot.wwid, wwid, sizeof(slot.wwid));
    VK_ConvertBufferToHexStringSafe(slot.wwid_str, sizeof(slot.wwid_str), wwid,
                                    SignificantWwidBytes(wwid, sizeof(wwid)));
    __VK_GetPhysicalDriveUniqueVolumeIDHexString(cda, pd_number, slot.unique_volume_id,
                                                 sizeof(slot.unique_volume_id), unique_id, sizeof(unique_id));
}

} // namespace

// Returns one allocation holding the list header followed by one slot per LUN; lun_info points
// into that same block. The output pointer is set to null before any later failure return, so
// callers never see a stale list.
VK_BYTE VK_GetPhysicalDriveLunInfo(PCDA cda, VK_WORD pd_number,
                                   PHYSICAL_DRIVE_LUN_INFO_LIST** pd_lun_info_list) {
    if (pd_lun_info_list == nullptr) {
        return kGetPhysicalDriveLunInfoInvalidArgument;
    }
    *pd_lun_info_list = nullptr;
    if (cda == nullptr) {
        return kGetPhysicalDriveLunInfoFailed;
    }
    CDALock guard(cda);
    if (!WithinController(cda, pd_number)) {
        return kGetPhysicalDriveLunInfoFailed;
    }
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    if (pd == nullptr) {
        return kGetPhysicalDriveLunInfoFailed;
    }
    const PhysicalDriveRecord& record = _VK_CDA(cda)->pd_record_list[pd_number];
    const VK_BYTE luns = LunCount(*pd);
    // The block is sized by the drive's LUN count, which is at least 1, and zero-filled so unused
    // slots read as empty.
    pavlin::TrackedBuffer block =
        PN_TRACKED_ZEROED(sizeof(PHYSICAL_DRIVE_LUN_INFO_LIST) + luns * sizeof(PHYSICAL_DRIVE_LUN_INFO));
    if (!block) {
        return kGetPhysicalDriveLunInfoOutOfMemory;
    }
    auto* list = reinterpret_cast<PHYSICAL_DRIVE_LUN_INFO_LIST*>(block.get());
    list->lun_info =
        reinterpret_cast<PHYSICAL_DRIVE_LUN_INFO*>(block.get() + sizeof(PHYSICAL_DRIVE_LUN_INFO_LIST));
    // LUN 0 always comes from the main identify record and configuration, and count starts at 1 to
    // include it.
    list->count = 1;
    FillLunSlot(cda, pd_number, list->lun_info[0], 0, record.pd_config_information.total_size_blocks,
                pd->wBlockSize, pd->bWWID, pd->bDeviceUniqueID);
    // Only the entries the loader kept: LUNs 1 to n - 1 of a drive of 2 to 4 LUNs. Other slots stay zeroed.
    const size_t entries = ExtraLunEntries(record);
    // Slot k holds LUN k, so an invalid entry leaves a gap. Example: with 4 LUNs and LUN 2
    // invalid, slots 0, 1 and 3 are filled, slot 2 stays zero, and count is 3.
    for (size_t k = 1; k <= entries; ++k) {
        const PhysicalDriveLunInfo& entry = record.additional_lun_info[k - 1];
        if (entry.is_valid != 1) {
            continue;
        }
        FillLunSlot(cda, pd_number, list->lun_info[k], static_cast<VK_BYTE>(k), entry.total_size_blocks,
                    pd->wBlockSize, entry.wwid, entry.device_unique_id);
        ++list->count;
    }
    *pd_lun_info_list = reinterpret_cast<PHYSICAL_DRIVE_LUN_INFO_LIST*>(block.release());
    return kGetPhysicalDriveLunInfoSuccess;
}

// Only NVMe drives on a controller with NVMe support answer. Any other drive, an unknown selector
// or a failed load gives 0.
VK_DWORD VK_GetPhysicalDrivePCIValue(PCDA cda, VK_WORD pd_number, VK_BYTE pci_value) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (!WithinController(cda, pd_number)) {
        return 0;
    }
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    if (pd == nullptr || !VK_ControllerSupportsNVMe(cda) ||
        !(VK_GetPhysicalDriveBasicInfo(cda, pd_number) & kPhysicalDriveTypeNVMe)) {
        return 0;
    }
    switch (pci_value) {
        case kPCIVendorDeviceID:
            // The stored 16-bit ID is placed in the upper half of the returned value and the lower
            // half stays 0.
            return VK_DWORD{pd->wPCIVendorID} << 16;
        case kPCISubsystemVendorDeviceID:
            return VK_DWORD{pd->wPCISSVendorID} << 16;
        default:
            return 0;
    }
}

// ---- Host descriptor --------------------------------------------------------------------------------

namespace {

// A list answers a number its report lacks with a copy of the controller's own type and address:
// commands sent with it would reach the controller, not the device.
bool NamesDevice(DeviceDescriptor item, DeviceDescriptor controller) {
    VK_WORD item_type = 0;
    VK_WORD controller_type = 0;
    // An item whose type cannot be read is rejected, but a controller whose type cannot be read
    // lets the item through.
    if (PN_GetDeviceSystemProperty(item, kDevicePropertyDeviceType, &item_type, sizeof(item_type)) != 0) {
        return false;
    }
    return PN_GetDeviceSystemProperty(controller, kDevicePropertyDeviceType, &controller_type,
                                      sizeof(controller_type)) != 0 ||
           item_type != controller_type;
}

} // namespace

// Returns the descriptor held in the device's record, creating and storing one through create_list
// when none is held yet. The returned pointer stays owned by the record.
DeviceDescriptor _VK_GetRecordDeviceDescriptor(PCDA cda, VK_WORD number,
                                               DeviceDescriptorList (*create_list)(DeviceDescriptor, VK_WORD*,
                                                                                   VK_WORD)) {
    if (cda == nullptr || number >= kMaxPhysicalDrivesSupported || create_list == nullptr) {
        return nullptr;
    }
    _CDA* c = _VK_CDA(cda);
    // One list of every device serves all later lookups; a device it lacks is asked for alone. A
    // descriptor the record already holds (from such a lookup while the list could not be read)
    // answers as it is: another thread may be using it.
    VK_RequestPhysicalDriveDescriptors(cda);
    // This is checked after the bulk request, so a descriptor that request placed in the record is
    // returned as is.
    if (c->pd_record_list[number].physical_drive_handle != nullptr) {
        return c->pd_record_list[number].physical_drive_handle;
    }
    VK_WORD numbers[1] = {number};
    // Only the one requested number is asked for.
    DeviceDescriptorList list = create_list(c->controller_handle, numbers, 1);
    if (list == nullptr) {
        return nullptr;
    }
    DeviceDescriptor answer = nullptr;
    DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
    if (it != nullptr && !PN_IsDeviceListIteratorEnd(it)) {
        DeviceDescriptor item = PN_GetDeviceListItemAt(it);
        // A size of 0 means the item has nothing to copy, so no answer is produced.
        const size_t size = item != nullptr ? PN_GetDeviceDescriptorSize(item) : 0;
        if (size != 0 && NamesDevice(item, c->controller_handle)) {
            // A descriptor this record handed over earlier is taken back first; a fresh copy is
            // made only when there is none.
            answer = telmar::write_rule::TakeBack(c, telmar::write_rule::HandleRecord::kPhysicalDevice,
                                                  number, item);
            if (answer == nullptr) {
                pavlin::TrackedBuffer copy = PN_TRACKED_BUFFER(size);
                if (copy) {
                    // The item belongs to the list destroyed below, so the record must hold its
                    // own copy.
                    std::memcpy(copy.get(), item, size);
                    answer = copy.release();
                }
            }
            if (answer != nullptr) {
                // Storing it through _VK_PDRecordForWrite lets the next call return it from the
                // record without another list.
                _VK_PDRecordForWrite(c, number).physical_drive_handle = answer;
            }
        }
    }
    // The iterator and list are destroyed on every path past their creation; answer never points
    // into either.
    PN_DestroyDeviceListIterator(it);
    PN_DestroyDeviceDescriptorList(list);
    return answer;
}

// Locks, then resolves through the shared record lookup using the physical-drive list builder. A
// failure is asserted and returned as nullptr.
void* VK_GetPhysicalDriveDescriptor(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return nullptr;
    }
    CDALock guard(cda);
    DeviceDescriptor answer =
        _VK_GetRecordDeviceDescriptor(cda, pd_number, PN_CreatePhysicalDriveDescriptorList);
    if (answer == nullptr) {
        TELM_SOFT_ASSERT("pd_descriptor != NULL", "Unable to get descriptor for pd number: %d\n",
                         static_cast<int>(pd_number));
    }
    return answer;
}

telmar::OwnedDeviceDescriptor telmar::CopyPhysicalDeviceDescriptor(PCDA cda, VK_WORD device_number) {
    if (cda == nullptr) {
        return {};
    }
    CDALock guard(cda);
    DeviceDescriptor held = VK_GetPhysicalDriveDescriptor(cda, device_number);
    // The result is a separate copy owned by the OwnedDeviceDescriptor; the descriptor held in the
    // record is left in place.
    return OwnedDeviceDescriptor(held != nullptr ? PN_CopyDeviceDescriptor(held) : nullptr);
}

// ---- PHYs and link rates ----------------------------------------------------------------------------

VK_WORD VK_GetPhysicalDevicePHYCount(PCDA cda, VK_WORD dev_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    // The raw PHY count is returned, even when it is past the 256-entry tables that the other
    // readers clamp to.
    return pd != nullptr ? pd->wPHYCount : 0;
}

VK_DWORD VK_GetPhysicalDeviceControllerPhyNumbers(PCDA cda, VK_WORD dev_number) {
    if (cda == nullptr) {
        return 0xFFFFFFFF;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    if (pd == nullptr) {
        return 0xFFFFFFFF;
    }
    // 0xFFFF in either half means no PHY bit was set.
    VK_DWORD first = 0xFFFF, last = 0xFFFF;
    for (VK_DWORD bit = 0; bit < 8 * sizeof(pd->bControllerPHYMap); ++bit) {
        if ((pd->bControllerPHYMap[bit / 8] >> (bit % 8)) & 1) {
            if (first == 0xFFFF) {
                first = bit;
            }
            last = bit;
        }
    }
    // The last PHY goes in the high 16 bits and the first in the low 16. Example: bits 2 through 5
    // set give 0x00050002, and an empty map gives 0xFFFFFFFF.
    return last << 16 | first;
}

namespace {

// A code counts as a rate only within the 1G to 24G range; anything outside it is treated as no
// usable rate.
bool ValidRate(VK_BYTE code) {
    return code >= kPhyRate1G && code <= kPhyRate24G;
}

} // namespace

VK_DWORD VK_GetPhysicalDevicePhyLinkRate(PCDA cda, VK_WORD dev_number, VK_WORD phy_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    if (pd == nullptr) {
        return 0;
    }
    // A count past the 256-entry tables is read as far as they go.
    const size_t count = PhyEntries(*pd);
    VK_BYTE logical = 0, physical = 0, maximum = 0;
    // For any PHY, each of the three rates is taken on its own from the first PHY where it is
    // valid, so the rates may come from different PHYs. Example: if PHY 0 has an invalid logical
    // code but a valid physical one and PHY 1 a valid logical one, logical comes from PHY 1 and
    // physical from PHY 0.
    if (phy_number == kAnyPhyNumber) {
        for (size_t p = 0; p < count; ++p) {
            if (!ValidRate(logical)) {
                logical = pd->bNegotiatedLogicalLinkRate[p];
            }
            if (!ValidRate(physical)) {
                physical = pd->bNegotiatedPhysicalLinkRate[p];
            }
            if (!ValidRate(maximum)) {
                maximum = pd->bMaxLinkRate[p];
            }
        }
    } else if (phy_number < count) {
        logical = pd->bNegotiatedLogicalLinkRate[phy_number];
        physical = pd->bNegotiatedPhysicalLinkRate[phy_number];
        maximum = pd->bMaxLinkRate[phy_number];
    } else {
        TELM_SOFT_ASSERT("phy_number < phy_count", "Invalid phy number (%u) for pd %u\n",
                         static_cast<unsigned>(phy_number), static_cast<unsigned>(dev_number));
    }
    // The format field tells the caller whether to read the rate codes as NVMe or SAS codes.
    const VK_DWORD format = (VK_GetPhysicalDriveBasicInfo(cda, dev_number) & kPhysicalDriveTypeNVMe)
                                ? kPhyInfoFormatNVMe
                                : kPhyInfoFormatSAS;
    return VK_DWORD{physical} << kPhyNegotiatedPhysicalLinkRateOffset |
           VK_DWORD{logical} << kPhyNegotiatedLogicalLinkRateOffset |
           VK_DWORD{maximum} << kPhyMaxLinkRateOffset | format << kPhyInfoFormatOffset;
}

// Requires mixed-mode support. Returns the stored connector byte itself, untranslated, and looks
// only at the first four PHYs.
VK_WORD VK_GetPhysicalDevicePhyConnectorIndex(PCDA cda, VK_WORD dev_number, VK_WORD phy_number) {
    if (cda == nullptr) {
        return kInvalidConnectorIndex;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsMixedMode(cda)) {
        return kInvalidConnectorIndex;
    }
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    if (pd == nullptr) {
        return kInvalidConnectorIndex;
    }
    const size_t entries = std::min<size_t>(pd->wPHYCount, kConnectorInfoEntries);
    // kInvalidPhyNumber asks for the first PHY that has a connector; entries of 0xFF mean that PHY
    // has none.
    if (phy_number == kInvalidPhyNumber) {
        for (size_t p = 0; p < entries; ++p) {
            if (pd->bConnectorInfo[p] != 0xFF) {
                return pd->bConnectorInfo[p];
            }
        }
        return kInvalidConnectorIndex;
    }
    if (phy_number < entries && pd->bConnectorInfo[phy_number] != 0xFF) {
        return pd->bConnectorInfo[phy_number];
    }
    return kInvalidConnectorIndex;
}

VK_BYTE VK_GetPhysicalDevicePhyMap(PCDA cda, VK_WORD dev_number, VK_BYTE map_type) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    if (pd == nullptr) {
        return 0;
    }
    switch (map_type) {
        case kActivePathMap:
            if (pd->bActivePathNumber > 7) {
                // The active bit would lie outside the byte: only the map is reported.
                TELM_SOFT_ASSERT(
                    "active_path_index < 8", "Invalid active path index (%u) in identify for pd %u\n",
                    static_cast<unsigned>(pd->bActivePathNumber), static_cast<unsigned>(dev_number));
                return pd->bActivePathMap;
            }
            // The active path's bit is added to the map. Example: active path 2 and map 0x01 give
            // 0x05.
            return static_cast<VK_BYTE>(1u << pd->bActivePathNumber | pd->bActivePathMap);
        case kPathPresentMap:
            // The present paths are the redundant-path present map combined with the connector
            // map.
            return static_cast<VK_BYTE>(pd->bRedundantPathPresentMap | pd->bConnectorMap);
        case kPathFailureMap:
            return pd->bRedundantPathFailureMap;
        default:
            TELM_FUNC_LOG(1, "Invalid map_type parameter.\n");
            return 0;
    }
}

VK_BYTE _VK_GetPhysicalDevicePhyConnectedDeviceType(PCDA cda, VK_WORD dev_number, VK_WORD phy_number) {
    if (cda == nullptr) {
        return 0xFF;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    if (pd == nullptr) {
        return 0xFF;
    }
    if (phy_number >= PhyEntries(*pd)) {
        TELM_SOFT_ASSERT("phy_number < phy_count", "Invalid phy number parameter\n");
        return 0xFF;
    }
    const VK_BYTE type = pd->bPHYConnectedDeviceType[phy_number];
    // Types above 9 are reported as 0xFF, the same value a failed lookup returns.
    return type <= 9 ? type : 0xFF;
}

// ---- Paths ------------------------------------------------------------------------------------------

VK_BYTE VK_GetPhysicalDevicePathCount(PCDA cda, VK_WORD dev_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    if (pd == nullptr) {
        return 0;
    }
    // A path counts once if its bit is set in any of the four maps. Example: present 0x03, failure
    // 0x02, active 0x01 and connector 0x00 give the union 0x03, which is 2 paths.
    const unsigned any =
        pd->bRedundantPathPresentMap | pd->bRedundantPathFailureMap | pd->bActivePathMap | pd->bConnectorMap;
    return static_cast<VK_BYTE>(__builtin_popcount(any & 0xFF));
}

VK_WORD VK_GetPhysicalDevicePathInfo(PCDA cda, VK_WORD dev_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    if (pd == nullptr) {
        return 0;
    }
    unsigned active = pd->bActivePathMap;
    if (pd->bActivePathNumber > 7) {
        TELM_SOFT_ASSERT("active_path_index < 8", "Invalid active path index (%u) in identify for pd %u\n",
                         static_cast<unsigned>(pd->bActivePathNumber), static_cast<unsigned>(dev_number));
    } else {
        active |= 1u << pd->bActivePathNumber;
    }
    // The failure map goes in the high byte and the active paths in the low byte. Example: failure
    // 0x02, active map 0x00 and active path 1 give 0x0202.
    return static_cast<VK_WORD>(unsigned{pd->bRedundantPathFailureMap} << 8 | (active & 0xFF));
}

VK_BOOL VK_PhysicalDeviceIsMultiPath(PCDA cda, VK_WORD dev_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    if (pd == nullptr) {
        return kFalse;
    }
    // A path is usable if it is present and not failed, and two or more usable paths make the
    // device multipath. Example: present 0x07 with failure 0x04 leaves 0x03, two paths, so the
    // answer is kTrue.
    const unsigned usable = pd->bRedundantPathPresentMap & ~unsigned{pd->bRedundantPathFailureMap} & 0xFF;
    return __builtin_popcount(usable) > 1 ? kTrue : kFalse;
}

// ---- Location and path names ------------------------------------------------------------------------

namespace {

// Smallest buffer for a location or path-name selector; 0 for a selector the device has not.
size_t LocationMinimum(VK_BYTE type, bool drive) {
    // A complete name needs 25 bytes for a drive, which also gets a bay part, and 17 for other
    // devices. A bay selector on a device that is not a drive is refused with 0.
    switch (type) {
        case kPhysicalDriveLocationComplete:
            return drive ? 25 : 17;
        case kPhysicalDriveLocationPort:
            return 9;
        case kPhysicalDriveLocationBox:
            return 8;
        case kPhysicalDriveLocationBay:
            return drive ? 8 : 0;
        default:
            return 0;
    }
}

// A device counts as a drive if its type says so, or if its loaded record carries the drive flag.
bool IsDrive(PCDA cda, VK_WORD dev_number) {
    return VK_PhysicalDeviceType(cda, dev_number) == kPhysicalDeviceTypeDrive ||
           (Identify(cda, dev_number) != nullptr &&
            (_VK_CDA(cda)->pd_record_list[dev_number].flags & kPDRecordDrive));
}

// The device's port name for its location: the long box connector name, else the long connector name of
// the active path, else the short port. The caller holds the lock.
void LocationPort(PCDA cda, VK_WORD dev_number, const CDA_PHYSICAL_DRIVE_STATUS& pd, char* port,
                  size_t size) {
    // The port is cleared so that an empty result can be detected and the short port tried
    // instead.
    std::memset(port, 0, size);
    // The priority order is the same one ByName uses: long box name, then the long name of the
    // active path, then the short port.
    if (VK_ControllerSupportsLongBoxConnectorName(cda)) {
        TrimmedName(pd.bLongBoxConnectorName, kLongNameLength, port, size);
    } else if (VK_ControllerSupportsLongConnectorNames(cda)) {
        if (pd.bActivePathNumber < kPathCount) {
            TrimmedName(pd.sLongConnectorName + pd.bActivePathNumber * kLongNameLength, kLongNameLength, port,
                        size);
        } else {
            // Eight names only: an active path past them falls back to the short port.
            TELM_SOFT_ASSERT_AT("VK_GetPhysicalDriveLocation", __LINE__, "active_path_index < 8",
                                "Invalid active path index (%u) in identify for pd %u\n",
                                static_cast<unsigned>(pd.bActivePathNumber),
                                static_cast<unsigned>(dev_number));
        }
    }
    // Any earlier step that left the name empty, including a long name made only of blanks, falls
    // back to the short physical port.
    if (port[0] == '\0') {
        TrimmedName(pd.sPhysicalPort, sizeof(pd.sPhysicalPort), port, size);
    }
}

} // namespace

// Builds port, box and bay text for the selector; the complete form joins them with colons.
// Example: port AB in box 2, bay 14 gives AB:2:14, and devices that are not drives get no bay
// part. An unknown selector, a short buffer or a failed load leaves the buffer zeroed.
char* VK_GetPhysicalDriveLocation(PCDA cda, VK_WORD dev_number, VK_BYTE type, char* location_buffer,
                                  size_t buffer_size) {
    if (location_buffer == nullptr) {
        TELM_SOFT_ASSERT("location_buffer != NULL", "Destination for pd location NULL\n");
        return nullptr;
    }
    if (buffer_size == 0) {
        return location_buffer;
    }
    std::memset(location_buffer, 0, buffer_size);
    if (cda == nullptr) {
        return location_buffer;
    }
    CDALock guard(cda);
    // Whether the device is a drive decides both the minimum buffer size and whether a bay is
    // written.
    const bool drive = IsDrive(cda, dev_number);
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    const size_t minimum = LocationMinimum(type, drive);
    if (pd == nullptr || minimum == 0 || buffer_size < minimum) {
        return location_buffer;
    }
    if (type == kPhysicalDriveLocationComplete || type == kPhysicalDriveLocationPort) {
        char port[kLongNameLength + 1];
        LocationPort(cda, dev_number, *pd, port, sizeof(port));
        AppendPort(location_buffer, buffer_size, port);
    }
    if (type == kPhysicalDriveLocationComplete) {
        Append(location_buffer, buffer_size, ":");
    }
    if (type == kPhysicalDriveLocationComplete || type == kPhysicalDriveLocationBox) {
        // A box of 0xFF prints as Unknown.
        AppendNumber(location_buffer, buffer_size, pd->bPhysicalBox);
    }
    if (drive && type == kPhysicalDriveLocationComplete) {
        Append(location_buffer, buffer_size, ":");
    }
    if (drive && (type == kPhysicalDriveLocationComplete || type == kPhysicalDriveLocationBay)) {
        AppendNumber(location_buffer, buffer_size, pd->bPhysicalBay);
    }
    return location_buffer;
}

// Works like VK_GetPhysicalDriveLocation, but for one path: the port and box come from that path's
// own entries and the bay from the device.
char* VK_GetPhysicalDevicePathName(PCDA cda, VK_WORD dev_number, VK_BYTE path_index, VK_BYTE type,
                                   char* path_name_buffer, size_t buffer_size) {
    if (path_name_buffer == nullptr || buffer_size == 0) {
        TELM_SOFT_ASSERT("path_name_buffer && buffer_size > 0", "Invalid buffer for device path\n");
        return path_name_buffer;
    }
    std::memset(path_name_buffer, 0, buffer_size);
    if (cda == nullptr) {
        return path_name_buffer;
    }
    CDALock guard(cda);
    // Here only the device type decides whether a bay is written; the record flag that IsDrive
    // also accepts is not consulted.
    const bool drive = VK_PhysicalDeviceType(cda, dev_number) == kPhysicalDeviceTypeDrive;
    // Box and bay selectors, and any unrecognised selector, need 8 bytes.
    size_t minimum = 8;
    if (type == kPhysicalDevicePathNameComplete) {
        minimum = drive ? 25 : 17;
    } else if (type == kPhysicalDevicePathNamePort) {
        minimum = 9;
    }
    // path_index must name one of the counted paths, and after the load it must also be below
    // eight, the size of the per-path tables.
    if (path_index >= VK_GetPhysicalDevicePathCount(cda, dev_number) || buffer_size < minimum) {
        return path_name_buffer;
    }
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    if (pd == nullptr || path_index >= kPathCount) {
        return path_name_buffer;
    }
    if (type == kPhysicalDevicePathNameComplete || type == kPhysicalDevicePathNamePort) {
        char port[kLongNameLength + 1] = {};
        // Long names, when supported, take eight bytes per path; an empty one falls back to the
        // two-character multipath port.
        if (VK_ControllerSupportsLongConnectorNames(cda)) {
            TrimmedName(pd->sLongConnectorName + path_index * kLongNameLength, kLongNameLength, port,
                        sizeof(port));
        }
        if (port[0] == '\0') {
            TrimmedName(pd->sMultiPathPort + path_index * 2, 2, port, sizeof(port));
        }
        AppendPort(path_name_buffer, buffer_size, port);
    }
    if (type == kPhysicalDevicePathNameComplete) {
        Append(path_name_buffer, buffer_size, ":");
    }
    if (type == kPhysicalDevicePathNameComplete || type == kPhysicalDevicePathNameBox) {
        AppendNumber(path_name_buffer, buffer_size, pd->bMultiPathBox[path_index]);
    }
    if (drive && type == kPhysicalDevicePathNameComplete) {
        Append(path_name_buffer, buffer_size, ":");
    }
    if (drive && (type == kPhysicalDevicePathNameComplete || type == kPhysicalDevicePathNameBay)) {
        // The bay written is the device's own, whichever path is named.
        AppendNumber(path_name_buffer, buffer_size, pd->bPhysicalBay);
    }
    return path_name_buffer;
}

// ---- Connectors -------------------------------------------------------------------------------------

VK_WORD VK_EnumeratePhysicalDriveConnectors(PCDA cda, VK_WORD pd_number, VK_WORD connector_index) {
    // Walks the connector indexes of a drive's four connector entries. Pass kInvalidConnectorIndex
    // to get the first one, then each answer to get the next; kInvalidConnectorIndex ends the
    // walk.
    if (cda == nullptr) {
        return kInvalidConnectorIndex;
    }
    CDALock guard(cda);
    if (!WithinController(cda, pd_number)) {
        return kInvalidConnectorIndex;
    }
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, pd_number);
    if (pd == nullptr) {
        return kInvalidConnectorIndex;
    }
    VK_WORD indexes[kConnectorInfoEntries];
    for (size_t e = 0; e < kConnectorInfoEntries; ++e) {
        // Connector numbers are translated to indexes up front so that the caller's index can be
        // found among them.
        indexes[e] = pd->bConnectorInfo[e] == 0xFF
                         ? kInvalidConnectorIndex
                         : _VK_GetConnectorIndexFromNumber(cda, pd->bConnectorInfo[e]);
    }
    size_t start = 0;
    // The walk resumes after the first entry equal to the given index; an index the drive does not
    // have ends the walk.
    if (connector_index != kInvalidConnectorIndex) {
        const auto at = std::find(std::begin(indexes), std::end(indexes), connector_index);
        if (at == std::end(indexes)) {
            return kInvalidConnectorIndex;
        }
        start = static_cast<size_t>(at - std::begin(indexes)) + 1;
    }
    for (size_t e = start; e < kConnectorInfoEntries; ++e) {
        // Entries equal to the given index are skipped, so a repeated index is not returned twice
        // in a row. Example: with indexes 3, 3, 5 and one unused entry, the answer after 3 is 5.
        if (pd->bConnectorInfo[e] != 0xFF && indexes[e] != connector_index) {
            return indexes[e];
        }
    }
    return kInvalidConnectorIndex;
}

VK_BYTE VK_GetPhysicalDeviceConnectorLocation(PCDA cda, VK_WORD dev_number) {
    if (cda == nullptr) {
        return kPhysicalDeviceConnectorLocationUnknown;
    }
    CDALock guard(cda);
    if (!WithinController(cda, dev_number)) {
        return kPhysicalDeviceConnectorLocationUnknown;
    }
    const CDA_PHYSICAL_DRIVE_STATUS* pd = Identify(cda, dev_number);
    if (pd == nullptr) {
        return kPhysicalDeviceConnectorLocationUnknown;
    }
    // Only the external-connector flag is consulted; a loaded record without it reads as internal.
    return (pd->bMoreDeviceFlags & kExternalConnectorFlag) ? kPhysicalDeviceConnectorLocationExternal
                                                           : kPhysicalDeviceConnectorLocationInternal;
}

// ---- Flag set, wear, carrier, sanitize lock, erase state and drive statistics ---------------------

namespace {

using pavlin::ByteView;

constexpr VK_WORD kOfflineForErase = 0x0010; // wExtraDeviceFlags
using telmar::kErasePercentUnknown;

// Reads the cached record without a range check. Callers reach it only after an identify request
// or a support check has succeeded for that number.
const CDA_PHYSICAL_DRIVE_STATUS& DriveRecord(PCDA cda, VK_WORD pd_number) {
    return _VK_CDA(cda)->pd_record_list[pd_number].identify_physical_drive_buffer;
}

// MNP statistics reply (BMIC 0xA0, 512 bytes): offsets of the fields the record takes.
constexpr VK_DWORD kMNPStatisticsSize = 512;
// This is the number of bytes requested from the OEM extended drive data read and handed to the
// caller.
constexpr size_t kOEMExtendedDataSize = 64;

} // namespace

// Returns a VK_malloc'd copy of the drive's flag set. Callers test it with
// VK_IsPhysicalDriveFlagSet and release it with VK_DestroyPhysicalDriveFlagsInfo.
void* VK_GetPhysicalDriveFlagsInfo(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return nullptr;
    }
    // The buffer is allocated before locking and freed again if the record cannot load.
    auto* flag_info = static_cast<VK_BYTE*>(VK_malloc(telmar::kDriveFlagSetSize));
    if (flag_info == nullptr) {
        TELM_SOFT_ASSERT("flag_info != ((void *)0)", "Failed to alloc memory for flags of pd\n");
        return nullptr;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        VK_free(flag_info);
        return nullptr;
    }
    // The set is filled on the stack from the record while the lock is held, then copied out
    // whole.
    VK_BYTE set[telmar::kDriveFlagSetSize];
    telmar::FillDriveFlagSet(DriveRecord(cda, pd_number), set);
    std::memcpy(flag_info, set, sizeof(set));
    return flag_info;
}

VK_BOOL VK_IsPhysicalDriveFlagSet(void* pd_flags_info, VK_BYTE drive_flag) {
    // Flags at or past PDF_LastValidFlag, and a null set, read as not set.
    if (pd_flags_info == nullptr || drive_flag >= PDF_LastValidFlag) {
        return kFalse;
    }
    const auto* set = static_cast<const VK_BYTE*>(pd_flags_info);
    // There is one bit per flag, eight to a byte, lowest bit first. Example: flag 11 is bit 3 of
    // byte 1.
    return (set[drive_flag / 8] >> (drive_flag % 8)) & 1 ? kTrue : kFalse;
}

// A null pointer is ignored; anything else must come from VK_GetPhysicalDriveFlagsInfo, since it
// goes back to VK_free.
void VK_DestroyPhysicalDriveFlagsInfo(void* pd_flags_info) {
    if (pd_flags_info != nullptr) {
        VK_free(pd_flags_info);
    }
}

VK_WORD VK_GetPhysicalDrivePowerOnHours(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // Wear-gauge support is required; without it the hours read as 0.
    if (!_VK_PhysicalDriveSupportsWearGauge(cda, pd_number) ||
        !VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return 0;
    }
    return DriveRecord(cda, pd_number).wPowerOnHours;
}

VK_WORD VK_GetPhysicalDriveUtilization(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        // 0xFFFF, not 0, means no reading is available.
        return 0xFFFF;
    }
    CDALock guard(cda);
    if (!_VK_PhysicalDriveSupportsWearGauge(cda, pd_number) ||
        !VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return 0xFFFF;
    }
    // Example: a raw value of 4567 gives 45, and any value with bit 15 set gives 100.
    const VK_WORD used = DriveRecord(cda, pd_number).wPercentEnduranceUsed;
    // Bit 15: worn past the scale.
    return (used & 0x8000) ? VK_WORD{100} : static_cast<VK_WORD>(used / 100);
}

VK_BYTE VK_GetPhysicalDriveCarrierAuthentication(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kPhysicalDriveCarrierFailed;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsCarrierAuthentication(cda) ||
        !VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return kPhysicalDriveCarrierFailed;
    }
    // Codes above 2 are reported as failed, just like a controller without carrier authentication.
    switch (DriveRecord(cda, pd_number).bVeskCarrierAuthentication) {
        case 0:
            return kPhysicalDriveCarrierNotApplicable;
        case 1:
            return kPhysicalDriveCarrierOK;
        case 2:
            return kPhysicalDriveCarrierNoCommunication;
        default:
            return kPhysicalDriveCarrierFailed;
    }
}

VK_BYTE VK_GetPhysicalDriveCarrierApplicationVersion(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr || pd_number >= kMaxPhysicalDrivesSupported) {
        return 0;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return 0;
    }
    const CDA_PHYSICAL_DRIVE_STATUS& pd = DriveRecord(cda, pd_number);
    // The version counts only for an authenticated carrier; every other carrier state returns 0.
    return pd.bVeskCarrierAuthentication == 1 ? pd.bVeskCarrierApplicationVersion : 0;
}

VK_BYTE VK_GetPhysicalDriveSanitizeLock(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr || pd_number >= kMaxPhysicalDrivesSupported) {
        return kPhysicalDriveSanitizeLockUnknown;
    }
    CDALock guard(cda);
    // The drive number must also be below the controller's own maximum, and only the low byte of
    // the support answer is tested.
    if (!VK_RequestIdentifyControllerBuffer(cda) ||
        pd_number >= _VK_CDA(cda)->identify_controller_buffer.wMaximumPhysicalDevicesSupported ||
        (VK_ControllerSupportsSanitizeLock(cda) & 0xFF) == 0 ||
        !VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return kPhysicalDriveSanitizeLockUnknown;
    }
    // The lock state is bits 2 to 5 of bSanitizePolicy. Example: 0x24 shifted right by 2 is 0x09,
    // which the mask keeps as 0x09.
    return static_cast<VK_BYTE>((DriveRecord(cda, pd_number).bSanitizePolicy >> 2) & 0x0F);
}

void VK_RefreshDriveEraseInfo(PCDA cda) {
    if (cda == nullptr) {
        return;
    }
    CDALock guard(cda);
    // This only clears the valid-erase-status bit in the buffer flags; no read happens here.
    _VK_CDA(cda)->flags[kCDAFlagsBuffers] &= ~kCDAValidEraseStatus;
}

VK_DWORD __VK_CalcPhysicalDriveEraseInfo(PCDA cda, VK_WORD pd_number, VK_WORD* pd_erase_status_list) {
    if (cda == nullptr || pd_erase_status_list == nullptr || pd_number >= kMaxPhysicalDrivesSupported) {
        return 0;
    }
    // Decodes one entry of a list the caller supplies; this function takes no lock of its own.
    return telmar::DecodeEraseEntry(pd_erase_status_list[pd_number]);
}

VK_DWORD VK_GetPhysicalDriveEraseInfo(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr || pd_number >= kMaxPhysicalDrivesSupported) {
        return 0;
    }
    CDALock guard(cda);
    // Only a drive flagged offline for erase has erase info, and the erase status buffer is loaded
    // only after that flag check passes.
    if (!VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number) ||
        !(DriveRecord(cda, pd_number).wExtraDeviceFlags & kOfflineForErase) ||
        !VK_RequestEraseStatusBuffer(cda)) {
        return 0;
    }
    return __VK_CalcPhysicalDriveEraseInfo(cda, pd_number, _VK_CDA(cda)->pd_erase_status_list);
}

VK_BYTE VK_GetPhysicalDriveEraseProgressLive(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr || pd_number >= kMaxPhysicalDrivesSupported) {
        return kErasePercentUnknown;
    }
    CDALock guard(cda);
    // A fresh identify read is used, so the offline-for-erase test reflects the drive now rather
    // than the cached record.
    const pavlin::TrackedBuffer identify = PN_TRACKED_ZEROED(sizeof(PHYSICAL_DRIVE_STATUS));
    if (!identify || !VK_GetIdentifyPhysicalDriveBuffer(
                         cda, pd_number, reinterpret_cast<PHYSICAL_DRIVE_STATUS*>(identify.get()))) {
        return kErasePercentUnknown;
    }
    const VK_WORD extra = ByteView(identify.get(), identify.size())
                              .le16(offsetof(PHYSICAL_DRIVE_STATUS, wExtraDeviceFlags))
                              .value_or(0);
    if (!(extra & kOfflineForErase)) {
        return kErasePercentUnknown;
    }
    // Reads the erase status for this one drive.
    const pavlin::TrackedBuffer reply = telmar::ReadEraseStatus(cda, pd_number);
    if (!reply) {
        return kErasePercentUnknown;
    }
    // Every failure above returns kErasePercentUnknown; only this step produces a percentage.
    return telmar::EraseProgressFromReply(ByteView(reply.get(), reply.size()), pd_number);
}

void* VK_GetPhysicalDriveOEMExtendedData(PCDA cda, VK_WORD pd_number, VK_BYTE* data_type) {
    if (cda == nullptr || data_type == nullptr) {
        return nullptr;
    }
    CDALock guard(cda);
    if (!VK_PhysicalDriveSupportsOEMExtendedDriveData(cda, pd_number)) {
        return nullptr;
    }
    pavlin::TrackedBuffer data = PN_TRACKED_ZEROED(kOEMExtendedDataSize);
    if (!data) {
        return nullptr;
    }
    const VK_BYTE oem_id = DriveRecord(cda, pd_number).bOEMID;
    // The low byte of the drive number goes into the top byte of the detail word, with the OEM id
    // in its low byte; the high byte of the number goes in the word argument. Example: drive
    // 0x0103 with OEM id 5 gives detail 0x03000005 and word 0x0100.
    const VK_DWORD detail = static_cast<VK_DWORD>(pd_number & 0xFF) << 24 | oem_id;
    if (!_VK_BMICHelperReadBuffer(_VK_CDA(cda)->controller_handle, BMIC_OEM_EXTENDED_DRIVE_DATA, detail,
                                  static_cast<VK_WORD>(pd_number & 0xFF00), data.get(),
                                  static_cast<VK_DWORD>(data.size()))) {
        return nullptr;
    }
    *data_type = oem_id;
    return data.release();
}

// The checks run in a fixed order, so the return code names the first one that fails: null output,
// number out of range, null cda, record not loaded, not a stamped drive, a status that does not
// allow statistics, then a failed read.
VK_BYTE VK_GetPhysicalDriveMNPStatistics(PCDA cda, VK_WORD pd_number, MNP_STATISTICS* mnp_statistics) {
    if (mnp_statistics == nullptr) {
        return kGetPhysicalDriveMNPStatisticsInvalidInput;
    }
    if (pd_number >= kMaxPhysicalDrivesSupported) {
        return kGetPhysicalDriveMNPStatisticsUnsupportedPD;
    }
    if (cda == nullptr) {
        return kGetPhysicalDriveMNPStatisticsFailed;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return kGetPhysicalDriveMNPStatisticsFailed;
    }
    if (VK_PhysicalDeviceType(cda, pd_number) != kPhysicalDeviceTypeDrive ||
        DriveRecord(cda, pd_number).bDriveStamped == 0) {
        return kGetPhysicalDriveMNPStatisticsUnsupportedPD;
    }
    if (!telmar::StatusAllowsStatistics(VK_GetPhysicalDriveStatusInfo(cda, pd_number))) {
        return kGetPhysicalDriveMNPStatisticsNotOKState;
    }
    // The 512-byte reply lives on the stack and is zeroed before the read.
    VK_BYTE reply[kMNPStatisticsSize] = {};
    if (!_VK_BMICHelperReadBuffer(_VK_CDA(cda)->controller_handle, BMIC_SENSE_MNP_STATISTICS,
                                  telmar::MNPStatisticsDetail(pd_number), telmar::MNPStatisticsLun(pd_number),
                                  reply, sizeof(reply))) {
        return kGetPhysicalDriveMNPStatisticsFailed;
    }
    // Decoding reads through a bounded view of the reply.
    telmar::DecodeMNPStatistics(ByteView(reply, sizeof(reply)), *mnp_statistics);
    return kGetPhysicalDriveMNPStatisticsSuccess;
}

VK_WORD VK_GetPhysicalDriveMNPStatistic(PCDA cda, VK_WORD pd_number, VK_BYTE /*type*/) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number);
    return 0;
}

// ---- Bootable drives ------------------------------------------------------------------------------

VK_BOOL __VK_CheckBootPhysicalDrive(PCDA cda, VK_WORD pd_number) {
    // A drive qualifies only if its status has both the exposed-to-OS bit and bit 0 set, the
    // erasing-offline bit is clear, and its boot volume ID differs from the all-zero hex text.
    if (cda == nullptr || pd_number == kInvalidPDNumber) {
        return kFalse;
    }
    CDALock guard(cda);
    const VK_DWORD status = VK_GetPhysicalDriveStatusInfo(cda, pd_number);
    // 33 bytes holds 32 hex digits for the 16 ID bytes plus a terminator, which exceeds kBootId's
    // limit of 32.
    char boot_id[33];
    VK_GetPhysicalDriveBootVolumeID(cda, pd_number, boot_id, sizeof(boot_id));
    return (status & kPhysicalDriveStatusExposedToOS) && (status & 0x1) &&
                   !(status & kPhysicalDriveStatusErasingOffline) &&
                   std::strcmp(boot_id, "00000000000000000000000000000000") != 0
               ? kTrue
               : kFalse;
}

// Requires mixed-mode support reported as exactly 1. Continues the drive walk from pd_number and
// returns the next drive that passes __VK_CheckBootPhysicalDrive, so callers iterate by feeding
// each answer back in until kInvalidPDNumber.
VK_WORD VK_EnumerateControllerBootablePhysicalDrives(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kInvalidPDNumber;
    }
    CDALock guard(cda);
    if (VK_ControllerSupportsMixedMode(cda) != 1) {
        return kInvalidPDNumber;
    }
    for (VK_WORD next = VK_EnumerateControllerPhysicalDrives(cda, pd_number); next != kInvalidPDNumber;
         next = VK_EnumerateControllerPhysicalDrives(cda, next)) {
        if (__VK_CheckBootPhysicalDrive(cda, next)) {
            return next;
        }
    }
    return kInvalidPDNumber;
}
