// The per-device records of the data area: physical-drive identify copies with their extra LUNs,
// logical-drive configurations, identify, status and LU cache buffers, and the enclosure records.
// Each cached loader checks its number before the lock, reads only while the record's bit is clear,
// into a zeroed destination, and answers with the bit.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

#include "ppavl_debug.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_cda_internal.h"
#include "telm_features.h"
#include "telm_log.h"
#include "telm_records.h"

using pavlin::ByteView;
using pavlin::TrackedBuffer;

namespace {

// Fills the data area's per-device records from controller replies and turns each reply into a
// compact copy. Raw readers zero the caller's buffer and issue one BMIC command. Decoders copy
// fields by offset from a ByteView of the reply into a zeroed copy, and take optional tail fields
// only when the reply's stated length reaches them. Derivers turn a decoded copy into sizes and
// flag bits, and their false answer keeps the loader's valid bit clear so the next call reads
// again. The LU cache sense loader stores one read in both drives of a pair. The enclosure request
// scans boxes until IDENTIFY CONTROLLER's enclosure count is loaded, and on request retries the
// boxes that failed.
constexpr VK_DWORD kLUCacheSubcommandConfiguration = 0;
constexpr VK_DWORD kLUCacheSubcommandStatistics = 1;
// First size asked for a status reply; ReadCompleteStatus asks again with the reply's own total
// length when that is larger.
constexpr VK_DWORD kDefaultLogicalDriveStatusSize = sizeof(LOGICAL_DRIVE_STATUS);
// Sentinel for "no drive to ask", returned by LUCachePartner and tested before any LU cache read.
constexpr VK_DWORD kNoLogicalDrive = 0xFFFF;

// Callers test this before taking the CDA lock, so an out-of-range number is refused without
// touching a record.
bool PDOutOfRange(VK_WORD pd_number) {
    if (pd_number < kMaxPhysicalDrivesSupported) {
        return false;
    }
    TELM_LOG(1, "error: Request for pd out of range");
    return true;
}

bool LDOutOfRange(VK_WORD ld_number) {
    if (ld_number < kMaxLogicalDrivesSupported) {
        return false;
    }
    TELM_LOG(1, "error: Request for ld out of range");
    return true;
}

// Puts the low byte of the drive number in bits 24–31 of the command detail; the high byte goes
// separately in the unit argument as pd_number & 0xFF00. Example: pd 0x0105 gives detail
// 0x05000000 and unit 0x0100.
VK_DWORD PhysicalDriveDetail(VK_WORD pd_number) {
    return static_cast<VK_DWORD>(pd_number & 0xFF) << 24;
}

// Only these device types get the drive and boot-connector bits and an extra-LUN read; any other
// type leaves those bits clear.
bool IsDriveType(VK_BYTE device_type) {
    switch (device_type) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 9:
        case 10:
            return true;
        default:
            return false;
    }
}

// Total blocks of a drive or LUN: the 64-bit count stands in for a saturated 32-bit one only on a
// controller that handles drives past 2 TB.
VK_QWORD TotalBlocks(PCDA cda, ByteView reply) {
    // A reply too short to hold the field reads as 0. 0xFFFFFFFF is taken as saturated and
    // replaced by the 64-bit count only when IDENTIFY CONTROLLER loads and reports 2 TB support;
    // otherwise the 32-bit value is returned as it is.
    const VK_DWORD total = reply.le32(offsetof(PHYSICAL_DRIVE_STATUS, dwTotalBlocks)).value_or(0);
    if (total == 0xFFFFFFFF && VK_RequestIdentifyControllerBuffer(cda) &&
        VK_ControllerSupports2TBDrives(cda)) {
        return reply.le64(offsetof(PHYSICAL_DRIVE_STATUS, qwBIGTotalBlockCount)).value_or(0);
    }
    return total;
}

// The partner of an LU cache pair named by a configuration, or kNoLogicalDrive.
VK_DWORD LUCachePartner(const LOGICAL_DRIVE_CONFIG& config) {
    // No LU cache bits means no pair, and a partner number at or past the drive limit is refused,
    // so the result can always index a logical-drive record.
    if (config.bLUCacheBits == 0 || config.wLUCacheOtherUnitNumber >= kMaxLogicalDrivesSupported) {
        return kNoLogicalDrive;
    }
    return config.wLUCacheOtherUnitNumber;
}

} // namespace

// ---- Decoders -------------------------------------------------------------------------------------

#define COPY_FIELD(reply_type, field)                                                                        \
    reply.copy_to(offsetof(reply_type, field), &out.field, sizeof(out.field))

// Every listed field is copied at its reply offset into the zeroed copy, so fields a short reply
// lacks stay zero.
void telmar::DecodePhysicalDriveStatus(ByteView reply, bool full_length_model,
                                       CDA_PHYSICAL_DRIVE_STATUS& out) {
    std::memset(&out, 0, sizeof(out));
#define PD(field) COPY_FIELD(PHYSICAL_DRIVE_STATUS, field)
    PD(wBlockSize);
    PD(dwTotalBlocks);
    PD(dwReservedBlocks);
    PD(sDriveSerialNumber);
    PD(sDriveFirmwareRevision);
    PD(bDriveStamped);
    PD(bLastFailureReason);
    PD(bDeviceFlags);
    PD(bMoreDeviceFlags);
    PD(bYetMoreDeviceFlags);
    PD(bEvenMoreDeviceFlags);
    PD(sPhysicalPort);
    PD(bPhysicalBox);
    PD(bPhysicalBay);
    PD(dwRPM);
    PD(bDeviceType);
    PD(qwBIGTotalBlockCount);
    PD(bWWID);
    PD(bControllerPHYMap);
    PD(wPHYCount);
    PD(bPHYConnectedDeviceType);
    PD(bBoxIndex);
    PD(bQRBSupport);
    PD(wExtraDeviceFlags);
    PD(bNegotiatedLogicalLinkRate);
    PD(bRedundantPathPresentMap);
    PD(bRedundantPathFailureMap);
    PD(bActivePathNumber);
    PD(sMultiPathPort);
    PD(bMultiPathBox);
    PD(bMultiLUNDeviceLUNCount);
    PD(sMinimumGoodFirmwareRevision);
    PD(bCurrentTemperature);
    PD(bTemperatureThreshold);
    PD(bMaximumTemperature);
    PD(bLogicalBlocksPerPhysicalBlock);
    PD(wPowerOnHours);
    PD(wPercentEnduranceUsed);
    PD(bVeskCarrierAuthentication);
    PD(bVeskCarrierApplicationVersion);
    PD(bSanitizeEraseSupport);
    PD(dwMiscDriveFlags);
    PD(bConnectorMode);
    PD(bConnectorInfo);
    PD(sLongConnectorName);
    PD(bDeviceUniqueID);
    PD(bMaxLinkRate);
    PD(bNegotiatedPhysicalLinkRate);
    PD(bLongBoxConnectorName);
    PD(bActivePathMap);
    PD(bSanitizePolicy);
    PD(bConnectorMap);
    PD(dwDriveFeatureFlags);
    PD(wDriveUnsupportedReason);
    PD(bOEMID);
    PD(wPCIVendorID);
    PD(wPCISSVendorID);
#undef PD
    // With full-length model support the long field is copied whole. Otherwise the short
    // sDriveModel text fills only the start of the same destination, and the rest stays zero.
    if (full_length_model) {
        reply.copy_to(offsetof(PHYSICAL_DRIVE_STATUS, sFullLengthDeviceModel), out.sFullLengthDeviceModel,
                      sizeof(out.sFullLengthDeviceModel));
    } else {
        reply.copy_to(offsetof(PHYSICAL_DRIVE_STATUS, sDriveModel), out.sFullLengthDeviceModel,
                      sizeof(PHYSICAL_DRIVE_STATUS::sDriveModel));
    }
}

// Decodes a status reply whose length may be larger than the fixed struct; the optional maps are
// found by offsets carried in the reply itself.
void telmar::DecodeLogicalDriveStatus(ByteView reply, CDA_LOGICAL_DRIVE_STATUS& out) {
    std::memset(&out, 0, sizeof(out));
#define LD(field) COPY_FIELD(LOGICAL_DRIVE_STATUS, field)
    LD(bUnitStatus);
    LD(wMissingDriveCount);
    LD(dwBlocksLeftToRecover);
    LD(bMediaExchanged);
    LD(bExpandFailure);
    LD(bUnitFlags);
    LD(pbBigReplacementDriveMap);
    LD(bBigDriveRebuilding);
    LD(qwBigBlocksLeftToRecover);
    LD(wExtendedDriveRebuilding);
    LD(bEncryptionFlags);
    LD(bRedundantCablingFlags);
    LD(dwFixedStructureLength);
    // Tail fields are copied only when the reply's fixed length reaches past their offset.
    // Example: a fixed length equal to the offset of bAdditionalEncryptionFlags leaves that field
    // zero.
    if (out.dwFixedStructureLength > offsetof(LOGICAL_DRIVE_STATUS, bAdditionalEncryptionFlags)) {
        LD(bAdditionalEncryptionFlags);
    }
    if (out.dwFixedStructureLength > offsetof(LOGICAL_DRIVE_STATUS, bManagedSEDVolumeFlags)) {
        LD(bManagedSEDVolumeFlags);
    }
#undef LD
    // Drive maps hold one bit per device, capped at kDriveBitmapSize bytes; for example, 256
    // devices give 32 bytes. The rebuild-percentage map holds one byte per device, capped at
    // kMaxPhysicalDrivesSupported. A missing count gives 0 bytes.
    const VK_WORD max_devices =
        reply.le16(offsetof(LOGICAL_DRIVE_STATUS, wMaximumPhysicalDevicesSupported)).value_or(0);
    const size_t map_bytes = std::min<size_t>(kDriveBitmapSize, max_devices / 8);
    // Each row pairs the reply's offset field for one map with the copy's offset field, its array
    // and that array's size, so one loop handles all four maps.
    struct Map {
        size_t reply_offset_field;
        size_t own_offset_field;
        VK_BYTE* destination;
        size_t size;
        size_t bytes;
    };
    const Map maps[] = {
        {offsetof(LOGICAL_DRIVE_STATUS, wOffsetToExtendedDriveFailureMap),
         offsetof(CDA_LOGICAL_DRIVE_STATUS, wOffsetToExtendedDriveFailureMap), out.pbExtendedDriveFailureMap,
         sizeof(out.pbExtendedDriveFailureMap), map_bytes},
        {offsetof(LOGICAL_DRIVE_STATUS, wOffsetToExtendedReplacementDriveMap),
         offsetof(CDA_LOGICAL_DRIVE_STATUS, wOffsetToExtendedReplacementDriveMap),
         out.pbExtendedReplacementDriveMap, sizeof(out.pbExtendedReplacementDriveMap), map_bytes},
        {offsetof(LOGICAL_DRIVE_STATUS, wOffsetToExtendedActiveSpareMap),
         offsetof(CDA_LOGICAL_DRIVE_STATUS, wOffsetToExtendedActiveSpareMap), out.pbExtendedActiveSpareMap,
         sizeof(out.pbExtendedActiveSpareMap), map_bytes},
        {offsetof(LOGICAL_DRIVE_STATUS, wOffsetToDriveRebuildPercentage),
         offsetof(CDA_LOGICAL_DRIVE_STATUS, wOffsetToDriveRebuildPercentage), out.pbDriveRebuildPercentage,
         sizeof(out.pbDriveRebuildPercentage), std::min<size_t>(kMaxPhysicalDrivesSupported, max_devices)},
    };
    for (const Map& m : maps) {
        const VK_WORD offset = reply.le16(m.reply_offset_field).value_or(0);
        // A zero reply offset means the map is absent, and both its offset field and its array
        // stay zero.
        if (offset == 0) {
            continue;
        }
        // The compact copy's own offsets point into itself; a map that does not fit stays clear.
        const auto own = static_cast<VK_WORD>(m.destination - reinterpret_cast<VK_BYTE*>(&out));
        // memcpy at the stored field offset lets the loop set four differently named 16-bit fields
        // through the same code.
        std::memcpy(reinterpret_cast<VK_BYTE*>(&out) + m.own_offset_field, &own, sizeof(own));
        CopyMap(reply, offset, m.bytes, m.destination, m.size);
    }
}

// Returns true only when the reply describes an enclosure: inquiry marked valid, or at least one
// bay or expander. ReadEnclosureBox loads the record only on true.
bool telmar::DecodeBusParameters(ByteView reply, CDA_SENSE_BUS_PARAMETERS& out) {
    std::memset(&out, 0, sizeof(out));
#define BP(field) COPY_FIELD(SENSE_BUS_PARAMETERS, field)
    BP(boxInquiryData);
    BP(bInquiryValid);
    BP(bPhysicalBox);
    BP(alarmData);
    BP(wConnectionFlags);
    BP(pbBigInstalledDriveMap);
    BP(bBayCount);
    BP(bExpanderCount);
    BP(sChassisSerialNumber);
    BP(bSEPCount);
    BP(bSEPDeviceTypes);
    BP(wSEPDeviceNumbers);
    BP(wExpanderDeviceNumbers);
    BP(wMaximumPhysicalDevicesSupported);
    BP(bRedundantPathPresentMap);
    BP(bRedundantPathFailureMap);
    BP(bActivePathNumber);
    BP(sMultiPathPort);
    BP(bMultiPathBox);
    BP(ubmBackplaneInfo);
    const VK_DWORD fixed = reply.le32(offsetof(SENSE_BUS_PARAMETERS, dwFixedStructureLength)).value_or(0);
    // Same tail rule as the status decoder: fields past the reply's fixed length stay zero.
    if (fixed > offsetof(SENSE_BUS_PARAMETERS, sLongConnectorName)) {
        BP(sLongConnectorName);
    }
    if (fixed > offsetof(SENSE_BUS_PARAMETERS, bActivePathMap)) {
        BP(bActivePathMap);
    }
    if (fixed > offsetof(SENSE_BUS_PARAMETERS, bConnectorMap)) {
        BP(bConnectorMap);
    }
#undef BP
    const VK_WORD offset =
        reply.le16(offsetof(SENSE_BUS_PARAMETERS, wOffsetToExtendedInstalledDriveMap)).value_or(0);
    if (offset != 0) {
        // The copy's offset points at its own extended array, wherever the reply kept it.
        out.wOffsetToExtendedInstalledDriveMap =
            offsetof(CDA_SENSE_BUS_PARAMETERS, pbExtendedInstalledDriveMap);
        // Bits per device converted to bytes, with the same kDriveBitmapSize cap as the status
        // maps.
        CopyMap(reply, offset, std::min<size_t>(kDriveBitmapSize, out.wMaximumPhysicalDevicesSupported / 8),
                out.pbExtendedInstalledDriveMap, sizeof(out.pbExtendedInstalledDriveMap));
    }
    return out.bInquiryValid != 0 || out.bBayCount != 0 || out.bExpanderCount != 0;
}

#undef COPY_FIELD

// LUN 0 is the identify copy itself, so only LUNs 1 to n-1 are read, into an array of n-1 entries
// that the record then owns. A count of 0 is treated as 1, and a count past the limit asserts and
// attaches nothing. Example: a count of 3 reads LUN 1 into entry 0 and LUN 2 into entry 1.
void telmar::ReadExtraLuns(PCDA cda, VK_WORD pd_number, PhysicalDriveRecord& record, const char* function,
                           int line) {
    VK_BYTE luns = record.identify_physical_drive_buffer.bMultiLUNDeviceLUNCount;
    if (luns == 0) {
        luns = 1;
    }
    if (luns > kMaxPhysicalDriveLunsSupported) {
        TELM_SOFT_ASSERT_AT(function, line, "num_luns_on_pd <= kMaxPhysicalDriveLunsSupported",
                            "Reported number of LUNs on physical drive > kMaxPhysicalDriveLunsSupported\n");
        return;
    }
    if (luns < 2) {
        return;
    }
    // Zeroed allocation keeps is_valid 0 in each entry whose read fails.
    TrackedBuffer extra = PN_TRACKED_ZEROED(sizeof(PhysicalDriveLunInfo) * (luns - 1u));
    if (!extra) {
        TELM_SOFT_ASSERT_AT(function, line, "additional_lun_info != ((void *)0)",
                            "Failed to allocate memory for extra LUNs on physical drive\n");
        return;
    }
    auto* infos = reinterpret_cast<PhysicalDriveLunInfo*>(extra.get());
    // A failed LUN is only logged; the remaining LUNs are still read and stored.
    for (VK_BYTE lun = 1; lun < luns; ++lun) {
        PhysicalDriveLunInfo info;
        if (__VK_GetPhysicalDriveRecordLunInfo(cda, pd_number, lun, &info)) {
            infos[lun - 1] = info;
            infos[lun - 1].is_valid = 1;
        } else {
            TELM_LOG(1, "Failed to read physical drive %d info for LUN %d", static_cast<int>(pd_number),
                     static_cast<int>(lun));
        }
    }
    // Ownership passes from the tracked buffer to the record.
    record.additional_lun_info = reinterpret_cast<PhysicalDriveLunInfo*>(extra.release());
}

// Sets the drive, boot-connector and connector-mismatch bits and the size fields from the decoded
// identify copy. Types that are not drives return true with the first two bits clear. Returns
// false, with all three bits cleared, when the PageAnswers scope reports a query left unanswered,
// so the loader does not mark the record valid.
bool telmar::DerivePhysicalDriveRecord(PCDA cda, PhysicalDriveRecord& record) {
    record.flags &= static_cast<VK_WORD>(~(kPDRecordDrive | kPDRecordBootConnector));
    const CDA_PHYSICAL_DRIVE_STATUS& id = record.identify_physical_drive_buffer;
    if (!IsDriveType(id.bDeviceType)) {
        return true;
    }
    // The pages are asked only where their answer changes the record: a size past 32 bits, the
    // boot-connector bit.
    const telmar::PageAnswers pages(cda);
    const VK_WORD mode = VK_GetControllerModeInfo(cda);
    // A drive type gets kPDRecordDrive only when bit 0x02 of bDeviceFlags is clear.
    if (!(id.bDeviceFlags & 0x02)) {
        record.flags |= kPDRecordDrive;
    }
    PhysicalDriveConfigInformation& info = record.pd_config_information;
    info.logical_block_size_bytes = id.wBlockSize;
    // A ratio whose physical block would not fit the 16-bit size is not believed.
    const VK_QWORD physical = id.bLogicalBlocksPerPhysicalBlock != 0
                                  ? static_cast<VK_QWORD>(id.wBlockSize)
                                        << (id.bLogicalBlocksPerPhysicalBlock & 0x1F)
                                  : id.wBlockSize;
    info.physical_block_size_bytes = physical <= 0xFFFF ? static_cast<VK_WORD>(physical) : id.wBlockSize;
    info.total_size_blocks = id.dwTotalBlocks;
    // Unlike TotalBlocks, this asks only for 2 TB support and does not request IDENTIFY CONTROLLER
    // first.
    if (id.dwTotalBlocks == 0xFFFFFFFF && VK_ControllerSupports2TBDrives(cda)) {
        info.total_size_blocks = id.qwBIGTotalBlockCount;
    }
    // Reserved blocks are subtracted only when fewer than the total, so the result cannot wrap.
    // Example: 1000 total and 1000 reserved give 0.
    info.usable_size_blocks =
        id.dwReservedBlocks < info.total_size_blocks ? info.total_size_blocks - id.dwReservedBlocks : 0;
    if ((id.dwMiscDriveFlags & 0x8000) && VK_ControllerSupportsBootConnectors(cda)) {
        record.flags |= kPDRecordBootConnector;
    }
    // In HBA mode reserved blocks are ignored. In mixed mode they are ignored only for a drive
    // whose connector mode is HBA, and the connectors are also checked.
    switch (mode & kControllerModeCurrentMask) {
        case kControllerModeCurrentHBA:
            info.usable_size_blocks = info.total_size_blocks;
            break;
        case kControllerModeCurrentMixed:
            if (id.bConnectorMode == kConnectorModeHBA) {
                info.usable_size_blocks = info.total_size_blocks;
            }
            // The mismatch bit is recomputed. It is set when any listed connector reports a
            // current mode different from the drive's; 0xFF entries are skipped, and a connector
            // that cannot be found or read counts as no mismatch.
            if (id.bConnectorMode <= kConnectorModeMixed) {
                record.flags &= static_cast<VK_WORD>(~kPDRecordConnectorModeMismatch);
                for (VK_BYTE number : id.bConnectorInfo) {
                    if (number == 0xFF) {
                        continue;
                    }
                    const VK_WORD index = _VK_GetConnectorIndexFromNumber(cda, number);
                    CONTROLLER_CONNECTOR_INFO connector;
                    if (index != kInvalidConnectorIndex &&
                        VK_GetControllerConnectorInfo(cda, index, &connector) &&
                        connector.current_connector_mode != id.bConnectorMode) {
                        record.flags |= kPDRecordConnectorModeMismatch;
                        break;
                    }
                }
            }
            break;
        default:
            break;
    }
    if (!pages.AllAnswered()) {
        record.flags &=
            static_cast<VK_WORD>(~(kPDRecordDrive | kPDRecordBootConnector | kPDRecordConnectorModeMismatch));
        return false;
    }
    return true;
}

// A configuration with no assigned drives returns true with kLDRecordExists cleared. Otherwise it
// fills the geometry and flag bits, and returns false with the existence and LU cache bits cleared
// when a page query was left unanswered.
bool telmar::DeriveLogicalDriveConfig(PCDA cda, LogicalDriveRecord& record) {
    record.flags &= ~kLDRecordExists;
    const LOGICAL_DRIVE_CONFIG& config = record.sense_config_buffer;
    if (config.wAssignedDrives == 0) {
        return true;
    }
    record.flags |= kLDRecordExists;
    record.flags &= ~(kLDRecordLUCacheBits | kLDRecordUnsupportedConfigVersion);
    // A major version above 20 is flagged but still decoded.
    if (config.bConfigModMajorVer > 20) {
        record.flags |= kLDRecordUnsupportedConfigVersion;
    }
    // The 64-bit volume size replaces a saturated 32-bit one without asking about 2 TB support,
    // unlike the per-drive geometry below.
    record.drive_size_blocks =
        config.dwBlocksOnVolume == 0xFFFFFFFF ? config.qwBigBlocksInLogicalDrive : config.dwBlocksOnVolume;
    record.physical_drive_blocks_per_drive = config.dwBlocksPerDrive;
    record.physical_drive_offset_block = config.data_offset;
    record.block_size_bytes = config.wBlockSize;
    // The pages are asked only where their answer changes the record: geometry past 32 bits, an LU
    // cache pair.
    const telmar::PageAnswers pages(cda);
    // Per-drive block count and data offset each switch to the 64-bit field only when saturated
    // and the controller supports 2 TB drives.
    if ((config.dwBlocksPerDrive == 0xFFFFFFFF || config.data_offset == 0xFFFFFFFF) &&
        VK_ControllerSupports2TBDrives(cda)) {
        if (config.dwBlocksPerDrive == 0xFFFFFFFF) {
            record.physical_drive_blocks_per_drive = config.qwExtendedBlocksPerDrive;
        }
        if (config.data_offset == 0xFFFFFFFF) {
            record.physical_drive_offset_block = config.qwExtendedOffsetToData;
        }
    }
    // The LU cache bit needs both cache bits in the configuration and the controller's LU cache
    // support bit.
    if (config.bLUCacheBits != 0 &&
        (VK_ControllerSupportsLUCache(cda) & kControllerSupportsLUCacheSupported)) {
        record.flags |= kLDRecordLUCacheBits;
    }
    if (!pages.AllAnswered()) {
        record.flags &= ~(kLDRecordExists | kLDRecordLUCacheBits);
        return false;
    }
    return true;
}

namespace {

// Without an extended offset, the map is the legacy array inside the configuration, clipped so it
// never runs past that array's size. With one, the answer of MapAt over the configuration's own
// bytes is returned as it is.
std::optional<ByteView> ConfigMap(const LOGICAL_DRIVE_CONFIG& config, VK_WORD extended_offset,
                                  size_t legacy_offset, size_t map_bytes) {
    const ByteView held(&config, sizeof(config));
    if (extended_offset == 0) {
        return held.sub(legacy_offset, std::min<size_t>(map_bytes, sizeof(config.pbBigDriveAssignmentMap)));
    }
    return telmar::MapAt(held, extended_offset, map_bytes);
}

} // namespace

std::optional<ByteView> telmar::ConfigMemberMap(const LOGICAL_DRIVE_CONFIG& config, size_t map_bytes) {
    return ConfigMap(config, config.wOffsetToExtendedDriveAssignmentMap,
                     offsetof(LOGICAL_DRIVE_CONFIG, pbBigDriveAssignmentMap), map_bytes);
}

std::optional<ByteView> telmar::ConfigSpareMap(const LOGICAL_DRIVE_CONFIG& config, size_t map_bytes) {
    return ConfigMap(config, config.wOffsetToExtendedSpareAssignmentMap,
                     offsetof(LOGICAL_DRIVE_CONFIG, pbBigSpareAssignmentMap), map_bytes);
}

// Returns the extended map when the copy has one, with up to kMaxPhysicalDrivesSupported bits, or
// else the legacy map with at most 128 bits. Example: 256 devices with no extended map give 128
// bits.
ByteView telmar::EnclosureInstalledMap(const CDA_SENSE_BUS_PARAMETERS& enclosure, size_t* bit_count) {
    if (enclosure.wOffsetToExtendedInstalledDriveMap != 0) {
        *bit_count =
            std::min<size_t>(enclosure.wMaximumPhysicalDevicesSupported, kMaxPhysicalDrivesSupported);
        return ByteView(enclosure.pbExtendedInstalledDriveMap, sizeof(enclosure.pbExtendedInstalledDriveMap));
    }
    *bit_count = std::min<size_t>(enclosure.wMaximumPhysicalDevicesSupported, 128);
    return ByteView(enclosure.pbBigInstalledDriveMap, sizeof(enclosure.pbBigInstalledDriveMap));
}

// ---- Raw readers ----------------------------------------------------------------------------------

VK_BOOL VK_GetIdentifyPhysicalDriveBuffer(PCDA cda, VK_WORD pd_number, PHYSICAL_DRIVE_STATUS* buffer) {
    // A null argument returns false before anything is written.
    if (cda == nullptr || buffer == nullptr) {
        return kFalse;
    }
    // Zeroed first so bytes the reply does not cover read as zero.
    std::memset(buffer, 0, sizeof(*buffer));
    return telmar::ReadInto(_VK_CDA(cda), BMIC_IDENTIFY_PHYSICAL_DRIVE, PhysicalDriveDetail(pd_number),
                            pd_number & 0xFF00, buffer, sizeof(*buffer));
}

// The LUN number goes in the low byte of the unit argument beside the drive's high byte. Example:
// pd 0x0105, LUN 2 gives detail 0x05000000 and unit 0x0102.
VK_BOOL __VK_GetPhysicalDriveRecordLunInfo(PCDA cda, VK_WORD pd_number, VK_BYTE lun_number,
                                           PhysicalDriveLunInfo* pd_lun_info) {
    if (pd_lun_info == nullptr) {
        return kFalse;
    }
    // The output is zeroed before the CDA check, so every failure after a non-null output leaves
    // it zero.
    std::memset(pd_lun_info, 0, sizeof(*pd_lun_info));
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    TrackedBuffer reply = PN_TRACKED_ZEROED(sizeof(PHYSICAL_DRIVE_STATUS));
    if (!reply || !telmar::ReadInto(
                      _VK_CDA(cda), BMIC_IDENTIFY_PHYSICAL_DRIVE, PhysicalDriveDetail(pd_number),
                      static_cast<VK_WORD>((pd_number & 0xFF00) | lun_number), reply.get(), reply.size())) {
        return kFalse;
    }
    // Only the size, reserved blocks, WWID and unique ID are kept from the reply; the LUN's other
    // identify fields are dropped.
    const ByteView view(reply.get(), reply.size());
    pd_lun_info->total_size_blocks = TotalBlocks(cda, view);
    pd_lun_info->reserved_blocks = view.le32(offsetof(PHYSICAL_DRIVE_STATUS, dwReservedBlocks)).value_or(0);
    view.copy_to(offsetof(PHYSICAL_DRIVE_STATUS, bWWID), pd_lun_info->wwid, sizeof(pd_lun_info->wwid));
    view.copy_to(offsetof(PHYSICAL_DRIVE_STATUS, bDeviceUniqueID), pd_lun_info->device_unique_id,
                 sizeof(pd_lun_info->device_unique_id));
    return kTrue;
}

VK_BOOL VK_GetSenseConfigurationBuffer(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* buffer) {
    if (cda == nullptr || buffer == nullptr) {
        return kFalse;
    }
    std::memset(buffer, 0, sizeof(*buffer));
    return telmar::ReadStructure(_VK_CDA(cda), BMIC_SENSE_CONFIGURATION, 0, ld_number, *buffer);
}

VK_BOOL VK_GetSenseLogicalDriveStatusBuffer(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_STATUS* buffer) {
    if (cda == nullptr || buffer == nullptr) {
        return kFalse;
    }
    std::memset(buffer, 0, sizeof(*buffer));
    return telmar::ReadStructure(_VK_CDA(cda), BMIC_SENSE_LOGICAL_DRIVE_STATUS, 0, ld_number, *buffer);
}

// Returns a buffer of exactly buffer_size that the caller owns, or null for a zero or too-large
// size, a failed allocation or a failed read. ReadCompleteStatus wraps the pointer back into a
// TrackedBuffer of the same size.
VK_BYTE* __VK_GetSenseLogicalDriveStatusBufferWithSize(PCDA cda, VK_WORD ld_number, VK_DWORD buffer_size) {
    if (cda == nullptr || buffer_size == 0 || buffer_size > telmar::kMaxBMICTransferLength) {
        return nullptr;
    }
    TrackedBuffer buffer = PN_TRACKED_ZEROED(buffer_size);
    if (!buffer) {
        TELM_LOG(1, "Failed to allocate buffer of %u bytes for BMIC_SENSE_LOGICAL_DRIVE_STATUS\n",
                 buffer_size);
        return nullptr;
    }
    if (!telmar::ReadInto(_VK_CDA(cda), BMIC_SENSE_LOGICAL_DRIVE_STATUS, 0, ld_number, buffer.get(),
                          buffer.size(), telmar::TotalOffset<LOGICAL_DRIVE_STATUS>())) {
        return nullptr;
    }
    return buffer.release();
}

namespace {

// The whole status reply with its size, its total never past the bytes held.
TrackedBuffer ReadCompleteStatus(PCDA cda, VK_WORD ld_number) {
    // The offset of the reply's own total-length field, read after each attempt.
    constexpr size_t kTotal = offsetof(LOGICAL_DRIVE_STATUS, dwTotalStructureLength);
    TrackedBuffer status(
        __VK_GetSenseLogicalDriveStatusBufferWithSize(cda, ld_number, kDefaultLogicalDriveStatusSize),
        kDefaultLogicalDriveStatusSize);
    if (!status) {
        return status;
    }
    const VK_DWORD total = ByteView(status.get(), status.size()).le32(kTotal).value_or(0);
    // A total no larger than the first buffer means the first read already holds the whole reply.
    if (total <= kDefaultLogicalDriveStatusSize) {
        return status;
    }
    TELM_LOG(3,
             "LOGICAL_DRIVE_STATUS total structure length (%u bytes) is more than initial buffer size (%u "
             "bytes)\n",
             total, kDefaultLogicalDriveStatusSize);
    // The first buffer is dropped before the larger read; an oversized total then returns it
    // empty, which callers treat as failure.
    status.reset();
    if (total > telmar::kMaxBMICTransferLength) {
        TELM_LOG(1, "Reply of %u bytes for BMIC 0x%02X cannot be requested\n", total,
                 BMIC_SENSE_LOGICAL_DRIVE_STATUS);
        return status;
    }
    status = TrackedBuffer(__VK_GetSenseLogicalDriveStatusBufferWithSize(cda, ld_number, total), total);
    if (status) {
        pavlin::ByteSpan span(status.get(), status.size());
        // When the second reply claims more than was read, its total field is rewritten to the
        // bytes held. Example: asked for 600 bytes and told 700, the field becomes 600, so later
        // decoding stays within the buffer.
        if (span.view().le32(kTotal).value_or(0) > status.size()) {
            TELM_LOG(1, "%s reports %u bytes, only %zu were read\n", "LOGICAL_DRIVE_STATUS",
                     span.view().le32(kTotal).value_or(0), status.size());
            span.put_le32(kTotal, static_cast<VK_DWORD>(status.size()));
        }
    }
    return status;
}

// Fills one cached logical-drive buffer once. The buffer is zeroed before the read so that a
// failed read leaves nothing stale behind; only a good read marks it valid.
template <typename Buffer, typename Read>
VK_BOOL LoadLDRecord(PCDA cda, VK_WORD ld_number, VK_DWORD valid, Buffer LogicalDriveRecord::*field,
                     Read read) {
    // Shared body for the simple cached loaders: `valid` names the record's bit, `field` the
    // buffer to fill, and `read` the call that fills it and reports success.
    if (LDOutOfRange(ld_number) || cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    LogicalDriveRecord& record = _VK_LDRecordForWrite(_VK_CDA(cda), ld_number);
    // With the bit already set, no read happens and true is returned.
    if (!(record.flags & valid)) {
        Buffer& buffer = record.*field;
        std::memset(&buffer, 0, sizeof(buffer));
        if (read(buffer)) {
            record.flags |= valid;
        }
    }
    return (record.flags & valid) ? kTrue : kFalse;
}

} // namespace

// Reads and decodes the status now, writing only `out` and never a record or its valid bit.
bool telmar::ReadLogicalDriveStatusNow(PCDA cda, VK_WORD ld_number, CDA_LOGICAL_DRIVE_STATUS& out) {
    const TrackedBuffer reply = ReadCompleteStatus(cda, ld_number);
    if (!reply) {
        return false;
    }
    std::memset(&out, 0, sizeof(out));
    telmar::DecodeLogicalDriveStatus(ByteView(reply.get(), reply.size()), out);
    return true;
}

// Uncached identify into `out`, with the same model-text rule as the cached loader.
bool telmar::ReadPhysicalDriveIdentityNow(PCDA cda, VK_WORD pd_number, CDA_PHYSICAL_DRIVE_STATUS& out) {
    TrackedBuffer reply = PN_TRACKED_ZEROED(sizeof(PHYSICAL_DRIVE_STATUS));
    if (!reply || !VK_GetIdentifyPhysicalDriveBuffer(cda, pd_number,
                                                     reinterpret_cast<PHYSICAL_DRIVE_STATUS*>(reply.get()))) {
        return false;
    }
    const bool full_length_model =
        telmar::AskAside(cda, [cda] { return _VK_ControllerSupportsFullLengthDeviceModel(cda) != kFalse; });
    std::memset(&out, 0, sizeof(out));
    telmar::DecodePhysicalDriveStatus(ByteView(reply.get(), reply.size()), full_length_model, out);
    return true;
}

// The caller owns the returned buffer; null means the read failed.
VK_BYTE* _VK_GetCompleteSenseLogicalDriveStatusBuffer(PCDA cda, VK_WORD ld_number) {
    return ReadCompleteStatus(cda, ld_number).release();
}

// ---- Cached per-record loaders --------------------------------------------------------------------

VK_BOOL VK_RequestIdentifyPhysicalDriveBuffer(PCDA cda, VK_WORD pd_number) {
    // The range and null checks come before the lock, so a bad number never reaches a record.
    if (PDOutOfRange(pd_number) || cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    PhysicalDriveRecord& record = _VK_PDRecordForWrite(_VK_CDA(cda), pd_number);
    if (!(record.flags & kPDRecordIdentifyValid)) {
        std::memset(&record.identify_physical_drive_buffer, 0, sizeof(record.identify_physical_drive_buffer));
        // The old LUN array is taken out of the record before rereading, so a failed read leaves
        // the record with none.
        pavlin::TrackedPtr<PhysicalDriveLunInfo> previous(std::exchange(record.additional_lun_info, nullptr));
        TrackedBuffer reply = PN_TRACKED_ZEROED(sizeof(PHYSICAL_DRIVE_STATUS));
        if (reply && VK_GetIdentifyPhysicalDriveBuffer(
                         cda, pd_number, reinterpret_cast<PHYSICAL_DRIVE_STATUS*>(reply.get()))) {
            // Unread, the pages leave the 40-byte model text: the same text, cut, not another reading.
            const bool full_length_model = telmar::AskAside(
                cda, [cda] { return _VK_ControllerSupportsFullLengthDeviceModel(cda) != kFalse; });
            telmar::DecodePhysicalDriveStatus(ByteView(reply.get(), reply.size()), full_length_model,
                                              record.identify_physical_drive_buffer);
            // The bit is set only when derivation succeeds; extra LUNs are read only for drive
            // types. On failure the decoded copy stays in place but unmarked, and the next call
            // reads again.
            if (telmar::DerivePhysicalDriveRecord(cda, record)) {
                if (IsDriveType(record.identify_physical_drive_buffer.bDeviceType)) {
                    telmar::ReadExtraLuns(cda, pd_number, record, __func__, __LINE__);
                }
                record.flags |= kPDRecordIdentifyValid;
            }
        }
    }
    return (record.flags & kPDRecordIdentifyValid) ? kTrue : kFalse;
}

// The configuration is read straight into the record, and only a read and a derivation that both
// succeed set the valid bit.
VK_BOOL VK_RequestSenseConfigurationBuffer(PCDA cda, VK_WORD ld_number) {
    if (LDOutOfRange(ld_number) || cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    LogicalDriveRecord& record = _VK_LDRecordForWrite(_VK_CDA(cda), ld_number);
    if (!(record.flags & kLDRecordConfigValid) &&
        VK_GetSenseConfigurationBuffer(cda, ld_number, &record.sense_config_buffer) &&
        telmar::DeriveLogicalDriveConfig(cda, record)) {
        record.flags |= kLDRecordConfigValid;
    }
    return (record.flags & kLDRecordConfigValid) ? kTrue : kFalse;
}

VK_BOOL VK_RequestSenseOriginalConfigurationBuffer(PCDA cda, VK_WORD ld_number) {
    return LoadLDRecord(cda, ld_number, kLDRecordOriginalConfigValid,
                        &LogicalDriveRecord::sense_original_config_buffer, [&](auto& buffer) {
                            return telmar::ReadStructure(_VK_CDA(cda), BMIC_SENSE_ORIGINAL_CONFIGURATION, 0,
                                                         ld_number, buffer);
                        });
}

VK_BOOL VK_RequestIdentifyLogicalDriveBuffer(PCDA cda, VK_WORD ld_number) {
    return LoadLDRecord(cda, ld_number, kLDRecordIdentifyValid,
                        &LogicalDriveRecord::identify_logical_drive_buffer, [&](auto& buffer) {
                            return telmar::ReadStructure(_VK_CDA(cda), BMIC_IDENTIFY_LOGICAL_DRIVE, 0,
                                                         ld_number, buffer);
                        });
}

// Status is read at its full length and decoded into the compact copy held by the record.
VK_BOOL VK_RequestSenseLogicalDriveStatusBuffer(PCDA cda, VK_WORD ld_number) {
    return LoadLDRecord(cda, ld_number, kLDRecordStatusValid,
                        &LogicalDriveRecord::sense_logical_drive_status_buffer, [&](auto& buffer) {
                            const TrackedBuffer reply = ReadCompleteStatus(cda, ld_number);
                            if (!reply) {
                                return false;
                            }
                            telmar::DecodeLogicalDriveStatus(ByteView(reply.get(), reply.size()), buffer);
                            return true;
                        });
}

// Statistics use subcommand 1 of the LU cache info request, the sense loader below subcommand 0.
VK_BOOL VK_RequestLUCacheStatisticsBuffer(PCDA cda, VK_WORD ld_number) {
    return LoadLDRecord(cda, ld_number, kLDRecordLUCacheStatsValid,
                        &LogicalDriveRecord::lu_cache_stats_buffer, [&](auto& buffer) {
                            return _VK_RequestLUCacheInfoBuffer(cda, ld_number, kLUCacheSubcommandStatistics,
                                                                &buffer, sizeof(buffer)) != kFalse;
                        });
}

// Picks the drive to ask. A record already marked as an existing LU cache asks for itself;
// otherwise its configuration names the partner. The answer is stored in both records. Example: ld
// 3 paired with 7 reads 7's configuration, and both 3 and 7 become valid.
VK_BOOL VK_RequestLUCacheSenseBuffer(PCDA cda, VK_WORD ld_number) {
    if (LDOutOfRange(ld_number) || cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    LogicalDriveRecord& record = _VK_LDRecordForWrite(c, ld_number);
    if (record.flags & kLDRecordLUCacheSenseValid) {
        return kTrue;
    }
    VK_DWORD asked = kNoLogicalDrive;
    if ((record.flags & kLDRecordRoleMask) == (kLDRecordExists | kLDRecordRoleLUCache)) {
        asked = ld_number;
    } else if (VK_RequestSenseConfigurationBuffer(cda, ld_number)) {
        asked = LUCachePartner(record.sense_config_buffer);
    }
    // Cleared before the read, so any failure below leaves the buffer zero and the bit clear.
    std::memset(&record.lu_cache_config_buffer, 0, sizeof(record.lu_cache_config_buffer));
    if (asked == kNoLogicalDrive) {
        return kFalse;
    }
    if (!_VK_RequestLUCacheInfoBuffer(cda, static_cast<VK_WORD>(asked), kLUCacheSubcommandConfiguration,
                                      &record.lu_cache_config_buffer,
                                      sizeof(record.lu_cache_config_buffer))) {
        return kFalse;
    }
    // One read answers for both drives of the pair.
    const VK_DWORD partner = VK_RequestSenseConfigurationBuffer(cda, ld_number)
                                 ? LUCachePartner(record.sense_config_buffer)
                                 : kNoLogicalDrive;
    // A partner equal to the drive itself is skipped, because its own record is marked below.
    if (partner != kNoLogicalDrive && partner != ld_number) {
        LogicalDriveRecord& other = _VK_LDRecordForWrite(c, static_cast<VK_WORD>(partner));
        other.lu_cache_config_buffer = record.lu_cache_config_buffer;
        other.flags |= kLDRecordLUCacheSenseValid;
    }
    record.flags |= kLDRecordLUCacheSenseValid;
    return kTrue;
}

namespace {

// Reads box `box` into its record: loaded when it reads as an enclosure, marked failed when the read
// was refused (a box without an enclosure may fail its read too). `reply` is the read's scratch.
void ReadEnclosureBox(_CDA* c, VK_WORD box, const TrackedBuffer& reply) {
    // Both outcome bits and the decoded copy are cleared first, so a reread replaces the box's
    // previous result rather than adding to it.
    _VK_RecordsInUse(c->se_records_in_use, box + 1u);
    StorageEnclosureRecord& record = c->se_record_list[box];
    record.flags &= static_cast<VK_WORD>(~(kSERecordLoaded | kSERecordReadFailed));
    std::memset(&record.sense_bus_parameters_buffer, 0, sizeof(record.sense_bus_parameters_buffer));
    std::memset(reply.get(), 0, reply.size());
    // What a failed read left behind is not an enclosure.
    if (!telmar::ReadInto(c, BMIC_SENSE_BUS_PARAMETERS, box, 0, reply.get(), reply.size(),
                          telmar::TotalOffset<SENSE_BUS_PARAMETERS>())) {
        std::memset(reply.get(), 0, reply.size());
        record.flags |= kSERecordReadFailed;
    }
    const ByteView view(reply.get(), reply.size());
    const VK_DWORD total = view.le32(offsetof(SENSE_BUS_PARAMETERS, dwTotalStructureLength)).value_or(0);
    // An over-long total is only logged; decoding goes on with the bytes held.
    if (total > sizeof(SENSE_BUS_PARAMETERS)) {
        TELM_LOG(2,
                 "Warning! CDA Sense Bus Parameters Buffer not large enough: expecting %llu but was "
                 "%zu\n",
                 static_cast<unsigned long long>(total), sizeof(SENSE_BUS_PARAMETERS));
    }
    if (telmar::DecodeBusParameters(view, record.sense_bus_parameters_buffer)) {
        record.flags |= kSERecordLoaded;
    }
}

// Counts only the records in use, so boxes never read do not count.
size_t EnclosuresLoaded(const _CDA* c) {
    const auto records = std::span(c->se_record_list).first(c->se_records_in_use);
    return static_cast<size_t>(
        std::count_if(records.begin(), records.end(),
                      [](const StorageEnclosureRecord& r) { return (r.flags & kSERecordLoaded) != 0; }));
}

// Short of an enclosure IDENTIFY counts after a read that failed: that read may have been the
// enclosure's. Neither alone says so: a box without an enclosure may fail its read, and an enclosure
// may answer without counting (no inquiry, bays or expanders).
telmar::Enclosures EnclosureReading(const _CDA* c) {
    const auto records = std::span(c->se_record_list).first(c->se_records_in_use);
    const bool failed = std::any_of(records.begin(), records.end(), [](const StorageEnclosureRecord& r) {
        return (r.flags & kSERecordReadFailed) != 0;
    });
    // Example: IDENTIFY reports 2 enclosures, one is loaded and one box failed, giving Short; one
    // loaded and no failures gives Whole.
    return failed && EnclosuresLoaded(c) < c->identify_controller_buffer.bEnclosureCount
               ? telmar::Enclosures::Short
               : telmar::Enclosures::Whole;
}

} // namespace

// Returns Unread for a null CDA, or on a first call whose IDENTIFY CONTROLLER read or allocation
// fails. After the first call, the enclosures are read again only when retry_failed is set and the
// current reading is Short; otherwise the stored reading is returned.
telmar::Enclosures telmar::RequestStorageEnclosures(PCDA cda, bool retry_failed) {
    if (cda == nullptr) {
        return Enclosures::Unread;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    VK_DWORD& valid = telmar::BufferFlags(c);
    const bool first = !(valid & kCDAValidEnclosures);
    if (!first && !(retry_failed && EnclosureReading(c) == Enclosures::Short)) {
        return EnclosureReading(c);
    }
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        TELM_LOG(1, "Identify ctrl failed\n");
        return first ? Enclosures::Unread : Enclosures::Short;
    }
    TrackedBuffer reply = PN_TRACKED_ZEROED(sizeof(SENSE_BUS_PARAMETERS));
    if (!reply) {
        return first ? Enclosures::Unread : Enclosures::Short;
    }
    const VK_BYTE wanted = c->identify_controller_buffer.bEnclosureCount;
    if (first) {
        // Boxes are read from 0 upward until IDENTIFY's count is loaded or the box limit is
        // reached. A count of 0 reads no box and gives Whole. The valid bit is set even when
        // short, so later calls read again only on retry.
        for (VK_WORD box = 0; box < kMaxStorageEnclosuresSupported && EnclosuresLoaded(c) < wanted; ++box) {
            ReadEnclosureBox(c, box, reply);
        }
        valid |= kCDAValidEnclosures;
    } else {
        // Again only the boxes whose read failed, and only until IDENTIFY's count is reached.
        for (VK_WORD box = 0; box < c->se_records_in_use && EnclosuresLoaded(c) < wanted; ++box) {
            if (c->se_record_list[box].flags & kSERecordReadFailed) {
                ReadEnclosureBox(c, box, reply);
            }
        }
    }
    // Short is logged with the loaded and wanted counts, and returned rather than treated as an
    // error.
    const Enclosures reading = EnclosureReading(c);
    if (reading == Enclosures::Short) {
        TELM_LOG(1, "%u of %u enclosures read\n", static_cast<unsigned>(EnclosuresLoaded(c)),
                 unsigned{wanted});
    }
    return reading;
}

// Short counts as success here; only Unread gives false.
VK_BOOL VK_RequestStorageEnclosureInfo(PCDA cda) {
    return telmar::RequestStorageEnclosures(cda, false) != telmar::Enclosures::Unread ? kTrue : kFalse;
}
