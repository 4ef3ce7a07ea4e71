// Decoders of the controller's mode and power-mode replies, temperature sensors, manufacturing data
// and cache inventory. Pure functions of the reply's bytes; the getters in telm_prop_controller.cpp
// read the replies and hand them over.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

#include "pavl_bytes.h"
#include "ppavl_debug.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_utils.h"
#include "telm_private.h"
#include "telm_prop_replies.h"

using pavlin::ByteView;

namespace telmar {

namespace {

// These asserts pin each reply structure to the byte offsets the decoders read through offsetof. A
// layout change would otherwise shift every read with no error, because a ByteView read only
// checks that the bytes lie inside the reply.
static_assert(offsetof(IDENTIFY_CONTROLLER, bCurrentControllerMode) == 292);
static_assert(offsetof(CONTROLLER_PARAMETERS, bNVRAMFlags) == 123);
static_assert(sizeof(GET_POWER_MODE) == 17 && offsetof(GET_POWER_MODE, bSelectedSurvivalMode) == 16);
static_assert(sizeof(SENSE_SENSORS_INFO_FIXED) == 12 && sizeof(SENSOR_INFO) == 47);
static_assert(offsetof(SENSOR_INFO, max_since_poweron) == 15 && offsetof(SENSOR_INFO, class_info) == 23);
static_assert(sizeof(DEFAULT_MANUFACTURING_DATA) == 66 &&
              offsetof(DEFAULT_MANUFACTURING_DATA, part_number) == 51);
static_assert(sizeof(VK_CONTROLLER_MANUFACTURING_DATA) == 69);
static_assert(sizeof(CONTROLLER_TEMPERATURE_SENSOR_INFO) == 28 &&
              offsetof(CONTROLLER_TEMPERATURE_SENSOR_INFO, critical_threshold) == 12 &&
              offsetof(CONTROLLER_TEMPERATURE_SENSOR_INFO, sensor_index) == 24);

// This bit of dwYetMoreControllerFlags, together with a fixed structure length of at least
// kExtraFlagsMinimumLength, is what lets dwExtraControllerFlags be read.
// IdentifyExtraFlagsGateOpen checks both.
constexpr VK_DWORD kIdentifyLongFlagsValid = 0x00100000; // dwYetMoreControllerFlags
constexpr VK_DWORD kExtraFlagsMinimumLength = 287;
constexpr VK_DWORD kExtraFlagPerConnectorModes = 0x1000;

// Mode values of GET_POWER_MODE.
constexpr VK_DWORD kPowerModeValueMin = 1;
constexpr VK_DWORD kPowerModeValueBalanced = 2;
constexpr VK_DWORD kPowerModeValueMax = 4;
// Seven warning bits. Shifted left by 4 they land in bits 4 to 10, so even 0x7F << 4 = 0x7F0 still
// fits the 16-bit result.
constexpr VK_DWORD kPowerWarningBits = 0x7F;

constexpr size_t kSensorHeaderSize = sizeof(SENSE_SENSORS_INFO_FIXED);
constexpr size_t kSensorRecordSize = sizeof(SENSOR_INFO);

// A word that lies past the end of the identify reply reads as 0. A short reply therefore fails
// every bit test and every minimum-length test built on this helper.
VK_DWORD IdentifyWord(ByteView identify, size_t offset) {
    return identify.le32(offset).value_or(0);
}

// Offset of sensor record `index`, when the whole record lies in the reply.
std::optional<size_t> SensorRecord(ByteView reply, VK_DWORD index) {
    // A record needs both an index below the reply's own sensor count and all of its bytes inside
    // the reply.
    const VK_DWORD count = SensorCount(reply);
    if (index >= count) {
        return std::nullopt;
    }
    // Records follow the 12-byte header at a 47-byte stride. For example, index 2 starts at 12 + 2
    // * 47 = 106 and needs bytes 106 to 152.
    const size_t offset = kSensorHeaderSize + static_cast<size_t>(index) * kSensorRecordSize;
    if (!reply.has(offset, kSensorRecordSize)) {
        return std::nullopt;
    }
    return offset;
}

} // namespace

// Both conditions must hold. A reply too short to hold either word reads 0 there, so the gate
// stays shut.
bool IdentifyExtraFlagsGateOpen(ByteView identify) {
    return (IdentifyWord(identify, offsetof(IDENTIFY_CONTROLLER, dwYetMoreControllerFlags)) &
            kIdentifyLongFlagsValid) &&
           IdentifyWord(identify, offsetof(IDENTIFY_CONTROLLER, dwFixedStructureLength)) >=
               kExtraFlagsMinimumLength;
}

// The extra flags are trusted only when the gate is open and the feature version is above 4. Only
// then does bit 0x1000 of dwExtraControllerFlags count.
bool IdentifyHasPerConnectorModes(ByteView identify, VK_BYTE feature_version) {
    return IdentifyExtraFlagsGateOpen(identify) && feature_version > 4 &&
           (IdentifyWord(identify, offsetof(IDENTIFY_CONTROLLER, dwExtraControllerFlags)) &
            kExtraFlagPerConnectorModes);
}

// Each mode field sets at most one flag in the result. A value other than 1, 2 or 4, or a field
// missing from the reply, sets none. The low seven warning bits are shifted left by 4, so a
// warning map of 0x05 becomes 0x50.
VK_WORD DecodePowerModeReply(ByteView reply) {
    VK_WORD word = 0;
    switch (reply.le32(offsetof(GET_POWER_MODE, dwPowerModeConfigured)).value_or(0)) {
        case kPowerModeValueMin:
            word |= kPowerModeCurrentMin;
            break;
        case kPowerModeValueBalanced:
            word |= kPowerModeCurrentBalanced;
            break;
        case kPowerModeValueMax:
            word |= kPowerModeCurrentMax;
            break;
        default:
            break;
    }
    switch (reply.le32(offsetof(GET_POWER_MODE, dwPowerModeOperational)).value_or(0)) {
        case kPowerModeValueMin:
            word |= kPowerModePendingMin;
            break;
        case kPowerModeValueBalanced:
            word |= kPowerModePendingBalanced;
            break;
        case kPowerModeValueMax:
            word |= kPowerModePendingMax;
            break;
        default:
            break;
    }
    const VK_DWORD warnings =
        reply.le32(offsetof(GET_POWER_MODE, dwWarningMap)).value_or(0) & kPowerWarningBits;
    return static_cast<VK_WORD>(word | (warnings << 4));
}

// A reply too short to hold the count yields 0, so such a reply has no records.
VK_DWORD SensorCount(ByteView reply) {
    return reply.le32(offsetof(SENSE_SENSORS_INFO_FIXED, number_of_sensors)).value_or(0);
}

// An index out of range and a record cut short both return 0. The caller cannot tell either case
// from a real reading of 0.
VK_DWORD DecodeSensorField(ByteView reply, VK_DWORD sensor_index, SensorField field) {
    const auto record = SensorRecord(reply, sensor_index);
    if (!record) {
        return 0;
    }
    switch (field) {
        case SensorField::kLocation:
            return reply.u8(*record + offsetof(SENSOR_INFO, location)).value_or(0);
        case SensorField::kReading:
            return reply
                .le32(*record + offsetof(SENSOR_INFO, sensor_status) + offsetof(SENSOR_STATUS, reading))
                .value_or(0);
        case SensorField::kMaxReading:
            return reply.le32(*record + offsetof(SENSOR_INFO, max_since_poweron)).value_or(0);
    }
    // Reached only by a SensorField value outside the three cases above.
    return 0;
}

// Returns the number of usable sensors, which can be larger than capacity. Records past capacity
// are counted but not written, so a call with capacity 0 sizes the array. The loop stops at the
// first record that does not fit whole.
size_t DecodeTemperatureSensors(ByteView reply, CONTROLLER_TEMPERATURE_SENSOR_INFO* out, size_t capacity) {
    size_t valid = 0;
    const VK_DWORD count = SensorCount(reply);
    for (VK_DWORD index = 0; index < count; ++index) {
        const auto record = SensorRecord(reply, index);
        if (!record) {
            break; // the records after this one do not fit either
        }
        const VK_BYTE sensor_index = reply.u8(*record + offsetof(SENSOR_STATUS, index)).value_or(0xFF);
        // A slot reading 0xFF, or a byte missing from the reply, is skipped and is not counted.
        if (sensor_index == 0xFF) {
            continue;
        }
        if (valid >= capacity) {
            ++valid;
            continue;
        }
        CONTROLLER_TEMPERATURE_SENSOR_INFO info;
        // The record is zeroed first, so padding and any field not set below start as 0.
        std::memset(&info, 0, sizeof(info));
        // The three thresholds are consecutive 32-bit words starting at class_info: critical at
        // +0, caution at +4 and warning at +8.
        const size_t thresholds = *record + offsetof(SENSOR_INFO, class_info);
        info.location = reply.u8(*record + offsetof(SENSOR_INFO, location)).value_or(0);
        info.current_reading =
            reply.le32(*record + offsetof(SENSOR_INFO, sensor_status) + offsetof(SENSOR_STATUS, reading))
                .value_or(0);
        info.max_reading = reply.le32(*record + offsetof(SENSOR_INFO, max_since_poweron)).value_or(0);
        info.critical_threshold = reply.le32(thresholds).value_or(0);
        info.caution_threshold = reply.le32(thresholds + 4).value_or(0);
        info.warning_threshold = reply.le32(thresholds + 8).value_or(0);
        info.sensor_index = sensor_index;
        out[valid++] = info;
    }
    return valid;
}

void DecodeManufacturingData(ByteView reply, VK_CONTROLLER_MANUFACTURING_DATA* record) {
    // The record starts zeroed, so the byte after each copied text field stays NUL. WWID and
    // wellness_log are copied at full size and keep no terminator.
    std::memset(record, 0, sizeof(*record));
    // Each text field is 15 characters in the reply; the 16th of the record stays the terminator.
    reply.copy_to(offsetof(DEFAULT_MANUFACTURING_DATA, WWID), record->WWID, sizeof(record->WWID));
    reply.copy_to(offsetof(DEFAULT_MANUFACTURING_DATA, serial_number), record->serial_number,
                  sizeof(record->serial_number) - 1);
    reply.copy_to(offsetof(DEFAULT_MANUFACTURING_DATA, spare_part_number), record->spare_part_number,
                  sizeof(record->spare_part_number) - 1);
    reply.copy_to(offsetof(DEFAULT_MANUFACTURING_DATA, wellness_log), record->wellness_log,
                  sizeof(record->wellness_log));
    // A reply too short to hold the revision byte leaves revision at 0.
    record->revision = reply.u8(offsetof(DEFAULT_MANUFACTURING_DATA, revision)).value_or(0);
    reply.copy_to(offsetof(DEFAULT_MANUFACTURING_DATA, part_number), record->part_number,
                  sizeof(record->part_number) - 1);
}

// Returns the total minus the part that is not battery-backed. For example, a total of 2048 with
// 512 not backed gives 1536. A total of 0, or a non-backed size that is not below the total, gives
// 0, so the subtraction never wraps.
VK_WORD DecodeBatteryBackedCacheSize(ByteView cache_status) {
    const VK_WORD total = cache_status.le16(offsetof(CACHE_CONFIG_STATUS, wTotalMemorySize)).value_or(0);
    const VK_WORD not_backed =
        cache_status.le16(offsetof(CACHE_CONFIG_STATUS, wNonBatteryBackedMemorySize)).value_or(0);
    return (total != 0 && not_backed < total) ? static_cast<VK_WORD>(total - not_backed) : 0;
}

// The type is accepted only when the reply's fixed length extends past the field, the byte exists,
// and its value is at most kBackupPowerSourceTypeVeskBattery. Every other case reports
// kBackupPowerSourceTypeUnknown.
VK_BYTE DecodeBackupPowerSourceType(ByteView cache_status) {
    const VK_DWORD fixed_length =
        cache_status.le32(offsetof(CACHE_CONFIG_STATUS, dwFixedStructureLength)).value_or(0);
    const auto type = cache_status.u8(offsetof(CACHE_CONFIG_STATUS, bRequiredBackupPowerType));
    if (fixed_length > offsetof(CACHE_CONFIG_STATUS, bRequiredBackupPowerType) && type &&
        *type <= kBackupPowerSourceTypeVeskBattery) {
        return *type;
    }
    return kBackupPowerSourceTypeUnknown;
}

VK_DWORD DecodeBackupPowerSourceCounts(ByteView cache_status) {
    // Each count has 8 bits in the word: a larger one saturates instead of spilling into its neighbour.
    auto saturate = [](unsigned count) { return static_cast<VK_DWORD>(std::min(count, 255u)); };
    // The total is a 16-bit count and can exceed 255, so it is the value that saturate caps.
    const unsigned total = cache_status.le16(offsetof(CACHE_CONFIG_STATUS, wBatteryCount)).value_or(0);
    // Installed and failed are counted as set bits of 16-bit masks. A mask of 0x0007 counts 3, so
    // these two counts never exceed 16.
    const unsigned installed = static_cast<unsigned>(
        std::popcount(cache_status.le16(offsetof(CACHE_CONFIG_STATUS, wInstalledBatteries)).value_or(0)));
    const unsigned failed = static_cast<unsigned>(
        std::popcount(cache_status.le16(offsetof(CACHE_CONFIG_STATUS, wFailedBatteries)).value_or(0)));
    // The successful-result marker is always ORed in, even when every field read as 0.
    return saturate(failed) << kFailedBackupPowerSourcesShift |
           saturate(installed) << kInstalledBackupPowerSourcesShift | saturate(total) |
           static_cast<VK_DWORD>(kBackupPowerSourceCountsSuccessful) << kBackupPowerSourceResultShift;
}

} // namespace telmar
