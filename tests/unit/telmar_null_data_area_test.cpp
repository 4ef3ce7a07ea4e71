// The controller, capability and drive getters with a NULL data area: each answers the value it gives
// when the controller cannot be read, writes no more of the caller's memory than clearing its text
// buffer or out-parameter, and logs nothing. Every other argument is valid, so any difference comes from
// the missing data area alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ppavl_discovery.h"
#include "ptelm_cda.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_drive_decode.h"
#include "telm_private.h"
#include "telm_prop_decode.h"
#include "telmar_log_capture.h"

namespace telmar_null_data_area_test {

namespace {

// Fixed indices shared by the three tables; the drive number 3 feeds every drive getter, so if it
// is changed it must stay a valid drive number, or a fallback could come from the index rather
// than from the null data area.
constexpr VK_WORD kPD = 3;
// Used only by the logical drive boot priority row.
constexpr VK_WORD kLD = 1;
// Sensor index for every temperature sensor getter in the number table.
constexpr VK_WORD kSensor = 0;
// Phy index for the phy link rate, phy connector index and connected device type rows.
constexpr VK_WORD kPhy = 0;

// One getter and its fallback. Both the getter's result and the expected value are widened to
// std::uint64_t, so rows whose getters return bytes, words, flags or signed values can share one
// vector and one EXPECT_EQ.
struct NumberRow {
    // The N macro stringizes the exact call expression, so a failure message names the getter and
    // the arguments that produced the wrong value.
    const char* call;
    // A lambda with no captures that makes the call only when the loop invokes it, so no getter
    // runs while the vector is being built.
    std::function<std::uint64_t()> get;
    // Widened with the same static_cast as the result. For example, the time row's VK_INT64{-1}
    // becomes 2^64-1, which equals a getter result of -1 widened the same way.
    std::uint64_t expected;
};

// clang-format off
#define N(call, expected) \
    NumberRow { #call, [] { return static_cast<std::uint64_t>(call); }, static_cast<std::uint64_t>(expected) }
// clang-format on

TEST(TelmarNullDataArea, NumbersAnswerTheirFallback) {
    // Building this vector only creates lambdas, so it may come before the log capture is
    // constructed. The getters themselves first run inside the loop, after the capture exists.
    const std::vector<NumberRow> rows = {
        // Identity, PCI data and the controller's descriptor.
        N(VK_GetControllerMemorySizeMB(nullptr), 0),
        N(VK_GetControllerFlashSizeMB(nullptr), 0),
        N(VK_GetControllerFirmwareBuildNumber(nullptr), 0),
        N(VK_GetPCIeGen(nullptr), 0),
        N(VK_GetPCIeWidth(nullptr), 0),
        N(VK_GetPCIeNegotiatedSpeed(nullptr), 0),
        N(VK_GetControllerPCIValue(nullptr, kPCIVendorDeviceID), 0),
        N(VK_GetControllerSpinupParameter(nullptr, kSimultaneousSpinupCount), 0),
        N(VK_GetControllerFirmwareComparisonStamp(nullptr), 0),
        N(VK_GetControllerPendingFirmwareComparisonStamp(nullptr), 0),
        N(VK_GetControllerRawWWN(nullptr), 0),
        N(VK_GetControllerPlatformNVRAMRevision(nullptr), kInvalidPlatformNVRAMRevision),
        N(VK_GetControllerNVRAMErrors(nullptr), kControllerNVRAMErrorUnknown),
        N(_VK_GetControllerAdditionalError(nullptr), 0),
        N(_VK_GetControllerLastLockupCode(nullptr), 0),
        N(VK_GetControllerSystemPropertySize(nullptr, 0xFF), 0),
        N(VK_GetControllerSystemPropertySize(nullptr, kDevicePropertyPCILocation), 0),
        // Operating and power modes: no mode word, so no mode matches but the power modes' "invalid".
        N(VK_GetControllerModeInfo(nullptr), 0),
        N(__VK_ControllerCurrentModeIs(nullptr, kControllerModeCurrentRAID), kFalse),
        N(__VK_ControllerPendingModeIs(nullptr, kControllerModePendingRAID), kFalse),
        N(VK_ControllerCurrentModeIsRAID(nullptr), kFalse),
        N(VK_ControllerCurrentModeIsHBA(nullptr), kFalse),
        N(VK_ControllerCurrentModeIsMixed(nullptr), kFalse),
        N(VK_ControllerCurrentModeIsUnknown(nullptr), kFalse),
        N(VK_ControllerPendingModeIsRAID(nullptr), kFalse),
        N(VK_ControllerPendingModeIsHBA(nullptr), kFalse),
        N(VK_ControllerPendingModeIsMixed(nullptr), kFalse),
        N(VK_ControllerPendingModeIsUnknown(nullptr), kFalse),
        N(VK_GetPowerModeInformation(nullptr), 0),
        N(__VK_CurrentPowerModeIs(nullptr, kPowerModeCurrentMax), kFalse),
        N(__VK_PendingPowerModeIs(nullptr, kPowerModePendingMax), kFalse),
        N(__VK_PowerModeWarning(nullptr, kPowerModeWarningTemp), kFalse),
        N(VK_CurrentPowerModeIsInvalid(nullptr), kTrue),
        N(VK_CurrentPowerModeIsMin(nullptr), kFalse),
        N(VK_CurrentPowerModeIsBalanced(nullptr), kFalse),
        N(VK_CurrentPowerModeIsMax(nullptr), kFalse),
        N(VK_PendingPowerModeIsInvalid(nullptr), kTrue),
        N(VK_PendingPowerModeIsMin(nullptr), kFalse),
        N(VK_PendingPowerModeIsBalanced(nullptr), kFalse),
        N(VK_PendingPowerModeIsMax(nullptr), kFalse),
        N(VK_PowerModeWarningRebootRequired(nullptr), kFalse),
        N(VK_PowerModeWarningTemp(nullptr), kFalse),
        N(VK_PowerModeWarningNewMode(nullptr), kFalse),
        N(VK_PowerModeWarningConfigChange(nullptr), kFalse),
        N(VK_PowerModeWarningRebootPower(nullptr), kFalse),
        N(VK_PowerModeWarningRebootPerformance(nullptr), kFalse),
        N(VK_GetControllerSurvivalPowerMode(nullptr), kControllerSurvivalPowerModeInvalid),
        // Temperature sensors and cache.
        N(VK_GetControllerTemperatureSensorCount(nullptr), 0),
        N(VK_GetControllerTemperatureSensorLocation(nullptr, kSensor), 0),
        N(VK_GetControllerTemperatureSensorReading(nullptr, kSensor), 0),
        N(VK_GetControllerTemperatureSensorMaxReading(nullptr, kSensor), 0),
        N(VK_GetControllerTemperatureSensorInfo(nullptr, kSensor, kGetControllerTemperatureSensorReading), 0),
        N(VK_GetControllerTotalCacheSize(nullptr), 0),
        N(VK_GetControllerBatteryBackedCacheSize(nullptr), 0),
        N(VK_GetControllerBackupPowerSourceType(nullptr), kBackupPowerSourceTypeUnknown),
        N(VK_GetControllerBackupPowerSourceCounts(nullptr), 0),
        // Counts and enumeration.
        N(VK_GetControllerDataArrayCount(nullptr), 0),
        N(VK_GetControllerCacheArrayCount(nullptr), 0),
        N(VK_GetControllerOfflineArrayCount(nullptr), 0),
        N(VK_GetControllerTotalArrayCount(nullptr), 0),
        N(VK_GetControllerArrayCount(nullptr, kArrayTypeAny), 0),
        N(VK_GetControllerLogicalDriveCounts(nullptr), 0),
        N(VK_GetControllerConfiguredLogicalDriveCount(nullptr), 0),
        N(VK_GetControllerPhysicalDriveCount(nullptr, kPhysicalDriveTypeAny), 0),
        N(VK_GetControllerUnassignedPhysicalDriveCount(nullptr), 0),
        N(VK_GetControllerDataPhysicalDriveCount(nullptr), 0),
        N(VK_GetControllerCachePhysicalDriveCount(nullptr), 0),
        N(VK_GetControllerSparePhysicalDriveCount(nullptr), 0),
        N(VK_GetControllerHBAPhysicalDriveCount(nullptr), 0),
        N(VK_GetControllerTotalPhysicalDriveCount(nullptr), 0),
        N(VK_EnumerateControllerPhysicalDevices(nullptr, kInvalidDeviceNumber), kInvalidDeviceNumber),
        N(VK_EnumerateControllerAllPhysicalDevices(nullptr, kInvalidDeviceNumber), kInvalidDeviceNumber),
        N(VK_GetControllerPhysicalDeviceCount(nullptr), 0),
        N(VK_PhysicalDeviceType(nullptr, kPD), kPhysicalDeviceTypeUnknown),
        N(VK_IsControllerLUCacheEnabled(nullptr), kFalse),
        N(_VK_ControllerHasSelfEncryptingDrives(nullptr), kFalse),
        // Operating parameters and cache settings.
        N(VK_GetControllerInconsistencyEventNotification(nullptr),
          kControllerInconsistencyEventNotificationNotSupported),
        N(VK_GetControllerNotifyOnAnyBroadcast(nullptr), kControllerNotifyOnAnyBroadcastError),
        N(VK_GetControllerSanitizeLock(nullptr), kControllerSanitizeLockDisabled),
        N(VK_GetControllerOSBootableDriveCount(nullptr), 0),
        N(VK_GetControllerExpanderMaximumAllowableScanDuration(nullptr),
          kGetControllerExpanderScanDurationFailed),
        N(VK_GetControllerExpanderMinimumScanDuration(nullptr), kGetControllerExpanderScanDurationFailed),
        N(VK_GetControllerPCIeOrdering(nullptr), kControllerPCIeOrderingNotSupported),
        N(VK_GetControllerActiveMaxReadRequestSize(nullptr), 0),
        N(VK_GetControllerPendingMaxReadRequestSize(nullptr), 0),
        N(VK_GetControllerMaxPayloadSize(nullptr), 0),
        N(VK_GetControllerPersistentEventLogPolicy(nullptr), kControllerPersistentEventLogPolicyInvalid),
        N(VK_GetControllerUEFIDriverHealthReportingStatus(nullptr), kControllerUEFIDriveHealthReportInvalid),
        N(VK_GetControllerTime(nullptr), VK_INT64{-1}),
        N(VK_GetControllerWaitForCacheRoom(nullptr), kControllerWaitForCacheRoomInvalid),
        N(VK_GetControllerNonBatteryBackedReadCachePercentLimits(nullptr),
          kGetControllerNonBatteryBackedReadCachePercentLimitsInvalid << 8 |
              kGetControllerNonBatteryBackedReadCachePercentLimitsInvalid),
        N(VK_GetControllerOOBInterfaces(nullptr), 0),
        N(VK_GetControllerI2CAddress(nullptr), kUnknownI2CAddress),
        N(VK_GetControllerExpandPriority(nullptr), kControllerExpandPriorityInvalid),
        N(VK_GetControllerRebuildPriority(nullptr), kControllerRebuildPriorityInvalid),
        N(VK_GetControllerRebuildRatePercent(nullptr), kControllerRebuildRatePercentageInvalid),
        N(VK_GetControllerTransformationRatePercent(nullptr), kControllerTransformationRatePercentInvalid),
        N(VK_GetControllerSAM(nullptr), kControllerSAMTypeInvalid),
        N(VK_GetControllerDPO(nullptr), kControllerDPOInvalid),
        N(VK_GetControllerIRP(nullptr), kControllerIRPInvalid),
        N(VK_GetControllerElevatorSort(nullptr), kControllerElevatorSortInvalid),
        N(VK_GetControllerQueueDepth(nullptr), kControllerQueueDepthInvalid),
        N(VK_GetControllerFLS(nullptr), kControllerFLSInvalid),
        N(VK_GetControllerWCBT(nullptr), 0),
        N(VK_GetControllerNBWC(nullptr), kControllerNBWCInvalid),
        // Without a controller no minimum applies: the ratio of the sizes, in steps of 5.
        N(__CalculateReadRatioPercent(nullptr, 24, 100), 25),
        N(VK_GetControllerReadCachePercent(nullptr), kControllerReadCachePercentInvalid),
        N(VK_GetControllerPreviousReadCachePercent(nullptr), kControllerPreviousReadCachePercentInvalid),
        N(VK_GetControllerSSAPriority(nullptr), 0xFFFF),
        N(VK_GetControllerSSARatePercent(nullptr), kControllerSSARatePercentInvalid),
        N(VK_GetControllerPSSCount(nullptr), kControllerPSSCountInvalid),
        N(VK_GetControllerMNPDelay(nullptr), kControllerMNPDelayInvalid),
        N(VK_GetControllerDriveWriteCachePolicy(nullptr, kDriveWriteCacheDriveTypeNVMESSD,
                                                kDriveWriteCacheUsageTypeConfigured),
          kControllerDriveWriteCacheInvalid),
        N(VK_GetControllerDriveWriteCache(nullptr), kControllerDriveWriteCacheInvalid),
        // Boot volumes.
        N(_VK_GetLogicalDriveNumberFromID(nullptr, "600508B1001C0F3A"), 0xFFFF),
        N(_VK_GetPhysicalDriveNumberFromID(nullptr, "600508B1001C0F3A"), 0xFFFF),
        N(_VK_GetRemoteVolumeNumberFromID(nullptr, "600508B1001C0F3A"), 0xFFFF),
        N(VK_GetControllerBootVolumeNumber(nullptr, kBootableVolumePrecedencePrimary,
                                           kBootableVolumeDriveTypeLogical),
          0xFFFF),
        N(VK_GetControllerBootVolumeNumber(nullptr, kBootableVolumePrecedencePrimary,
                                           kBootableVolumeDriveTypeRemote),
          0xFFFF),
        N(VK_GetPhysicalDriveBootPriority(nullptr, kPD), kBootableVolumePrecedenceNone),
        N(VK_GetLogicalDriveBootPriority(nullptr, kLD), kBootableVolumePrecedenceNone),

        // Feature pages and capability predicates: nothing is supported, except PSS, which every
        // controller has.
        N(VK_ControllerFeaturePagesSupported(nullptr), kFalse),
        N(VK_RequestFeaturePages(nullptr), kFalse),
        N(VK_ControllerSupportsPhysicalDriveErase(nullptr), kFalse),
        N(VK_ControllerSupportsEncryption(nullptr), kFalse),
        N(VK_ControllerSupportsSenseExpansionAbility(nullptr), kFalse),
        N(VK_ControllerSupportsDefaultPowerMode(nullptr), kFalse),
        N(VK_ControllerSupportsEncryptionFeatureBreakout(nullptr), kFalse),
        N(VK_ControllerSupportsUEFIKMS(nullptr), kFalse),
        N(VK_ControllerSupportsOnlineFirmwareActivation(nullptr), 0),
        N(VK_ControllerSupportsSEDEncryption(nullptr), 0),
        N(VK_GetControllerConnectorDiscoveryConfigurationSupport(nullptr), 0),
        N(_VK_GetControllerOEMID(nullptr), 0),
        N(VK_ControllerSupportsLUCache(nullptr), 0),
        N(VK_ControllerSupportsPowerModes(nullptr), 0),
        N(VK_ControllerSupportsOPO(nullptr), kFalse),
        N(VK_ControllerSupportsParityRAID(nullptr), kFalse),
        N(VK_ControllerSupportsNWayRAID(nullptr), kFalse),
        N(VK_ControllerSupportsRapidRebuild(nullptr), kFalse),
        N(VK_ControllerSupportsRapidInitialization(nullptr), kFalse),
        N(VK_ControllerSupportsPhysicalDriveSanitize(nullptr), kFalse),
        N(VK_ControllerSupportsLongConnectorNames(nullptr), kFalse),
        N(VK_ControllerSupportsLongBoxConnectorName(nullptr), kFalse),
        N(VK_ControllerSupports2TBDrives(nullptr), kFalse),
        N(VK_ControllerSupportsNBWC(nullptr), kFalse),
        N(VK_ControllerSupportsCarrierAuthentication(nullptr), kFalse),
        N(VK_ControllerSupportsIOBypass(nullptr), kFalse),
        N(VK_ControllerSupportsFLS(nullptr), kFalse),
        N(VK_ControllerSupportsSurvivalPowerMode(nullptr), kFalse),
        N(VK_ControllerSupportsClearConfigurationBMIC(nullptr), kFalse),
        N(VK_ControllerSupportsAutoReplaceSpares(nullptr), kFalse),
        N(VK_ControllerSupportsPredictiveSpareRebuild(nullptr), kFalse),
        N(VK_ControllerSupportsSplitMirrorBackup(nullptr), kFalse),
        N(VK_ControllerSupportsResyncAndRollback(nullptr), kFalse),
        N(VK_ControllerIsSoftwareRAID(nullptr), kFalse),
        N(_VK_ControllerSupportsExtendedDriveMap(nullptr), kFalse),
        N(VK_ControllerSupportsAdvancedCapacityExpansion(nullptr), kFalse),
        N(VK_ControllerSupportsPersistentKeyCache(nullptr), kFalse),
        N(VK_ControllerSupportsKeyManagerConversion(nullptr), kFalse),
        N(VK_ControllerSupportsCacheOperations(nullptr), kFalse),
        N(VK_ControllerSupportsBootConnectors(nullptr), kFalse),
        N(VK_ControllerSupportsBackupPowerSourceInfo(nullptr), kFalse),
        N(VK_ControllerSupportsGreenBackupInfo(nullptr), kFalse),
        N(VK_ControllerSupportsIOAccelAdvancedWrites(nullptr), kFalse),
        N(VK_ControllerSupportsExpanderMinimumScanDuration(nullptr), kFalse),
        N(VK_ControllerSupportsWCBT(nullptr), kFalse),
        N(VK_ControllerSupportsDriveWriteCacheForAllDrives(nullptr), kFalse),
        N(_VK_ControllerSupportsDriveWriteCacheUnchangedPolicy(nullptr), kFalse),
        N(VK_ControllerSupportsFamilyID(nullptr), kFalse),
        N(VK_ControllerSupportsMissingDrives(nullptr), kFalse),
        N(VK_ControllerSupportsNotifyOnAnyBroadcast(nullptr), kFalse),
        N(VK_ControllerSupportsPCIeRelaxedOrdering(nullptr), kFalse),
        N(VK_ControllerSupportsConfigurableLUCacheLineSize(nullptr), kFalse),
        N(VK_ControllerSupportsNVMe(nullptr), kFalse),
        N(VK_ControllerSupportsPreviousCacheRatioSettings(nullptr), kFalse),
        N(VK_ControllerSupportsOFASoftReset(nullptr), kFalse),
        N(VK_ControllerSupportsSED(nullptr), 0),
        N(VK_ControllerSupportsSEDSecurityRefresh(nullptr), kFalse),
        N(VK_ControllerSupportsRebootReasons(nullptr), kFalse),
        N(VK_ControllerSupportsDebugToken(nullptr), kFalse),
        N(_VK_ControllerSupportsFullLengthDeviceModel(nullptr), kFalse),
        N(_VK_ControllerSupportsOEMExtendedDriveData(nullptr), kFalse),
        N(VK_ControllerFlashOnce(nullptr), kFalse),
        N(VK_ControllerSupportsPersistentEventLog(nullptr), kFalse),
        N(_VK_ControllerSupportsUBMProgrammingCapability(nullptr), kFalse),
        N(VK_ControllerSupportsReenablePhysicaldrive(nullptr), kFalse),
        N(VK_ControllerSupportsSettingPersistentEventLogPolicy(nullptr), kFalse),
        N(VK_ControllerSupportsConnectorActivePhyMap(nullptr), kFalse),
        N(VK_ControllerSupportsInconsistencyEventNotification(nullptr), kFalse),
        N(VK_ControllerSupportsHardwareMinorRevision(nullptr), kFalse),
        N(__VK_ControllerSupportsMPSAndMRRS(nullptr), kFalse),
        N(VK_ControllerSupportsSurfaceAnalysisInfo(nullptr), kFalse),
        N(VK_ControllerSupportsUEFIDriverHealthReporting(nullptr), kFalse),
        N(VK_ControllerSupportsAdditionalRAIDInfo(nullptr), 0),
        N(VK_ControllerSupportsWaitForCacheRoom(nullptr), kFalse),
        N(VK_ControllerSupportsDriveWriteCache(nullptr), kFalse),
        N(VK_ControllerSupportsMaxPSSCount(nullptr), 0),
        N(VK_ControllerSupportsSanitizeLock(nullptr), 0),
        N(VK_ControllerSupportsOOBCommands(nullptr), 0),
        N(VK_ControllerSupportsQueueDepth(nullptr), kFalse),
        N(VK_ControllerSupportsDPO(nullptr), kFalse),
        N(VK_ControllerSupportsPSS(nullptr), kTrue),
        N(VK_ControllerSupportsHealArray(nullptr), kFalse),
        N(VK_ControllerSupportsMaxReadRequestSize(nullptr), kFalse),
        N(VK_ControllerSupportsMaxPayloadSize(nullptr), kFalse),
        N(VK_GetControllerSupportFlags(nullptr), 0),
        N(VK_ControllerSupportsLUCacheRAIDPolicy(nullptr, kRAID1, kLUCacheWritePolicyWriteThru), kFalse),
        N(VK_ControllerSupportsPhyRates(nullptr), 0),
        N(__VK_PowerModeSupported(nullptr, kPowerModeMinSupported), kFalse),
        // No power mode at all is what a missing controller offers.
        N(VK_ControllerSupportsPowerModeNone(nullptr), kTrue),
        N(VK_ControllerSupportsPowerModeMin(nullptr), kFalse),
        N(VK_ControllerSupportsPowerModeBalanced(nullptr), kFalse),
        N(VK_ControllerSupportsPowerModeMax(nullptr), kFalse),
        N(VK_ControllerSupportsTransformations(nullptr), 0),
        N(VK_GetControllerTransformationMemorySize(nullptr), 0),
        N(VK_ControllerSupportsRequeryCommand(nullptr), kFalse),
        N(VK_ControllerSupportsEncryptionKeyCache(nullptr), kFalse),
        N(VK_ControllerEncryptionKeyCacheSupport(nullptr), 0),
        N(VK_GetControllerEncryptionEnabledFeatures(nullptr), 0),
        N(VK_ControllerSupportsVeskHBAMode(nullptr), kFalse),
        N(VK_ControllerSupportsMixedMode(nullptr), kFalse),
        N(VK_ControllerSupportsIRP(nullptr), kFalse),
        N(VK_ControllerSupportsRAIDLevel(nullptr, kRAID0), kFalse),
        N(VK_ControllerSupportsMaxSpareDriveCount(nullptr), 0),
        N(VK_ControllerSupportsPCIBusType(nullptr, kPCIe), kFalse),
        N(VK_ControllerSupportsMaxLogicalDriveCount(nullptr), 0),
        N(VK_ControllerSupportsMaxArrayCount(nullptr), 0),
        N(VK_ControllerSupportsMaxPhysicalDriveCount(nullptr), 0),
        N(VK_ControllerSupportsMaxPhysicalDrivesPerLogicalDriveCount(nullptr), 0),
        N(VK_GetMinMaxPDForRAIDLevel(nullptr, kRAID5), 0),
        N(VK_ControllerSupportsPDInterface(nullptr, kPhysicalDriveInterfaceSAS12G), kFalse),
        // Strip sizes: the maxima are unknown, the minima and LU cache sizes their defaults.
        N(_VK_GetControllerMaxStripSizeSupport(nullptr, kControllerStripSizeMaxStripSizeBytes), 0),
        N(_VK_GetControllerMaxStripSizeSupport(nullptr, kControllerStripSizeMaxFullStripeSizeBytes), 0),
        N(_VK_GetControllerMinStripSizeSupport(nullptr, kControllerStripSizeMinStripSizeBytes),
          telmar::decode::kDefaultMinStripSize),
        N(_VK_GetControllerMinStripSizeSupport(nullptr, kControllerStripSizeMinParityStripSizeBytes),
          telmar::decode::kDefaultMinStripSize),
        N(_VK_GetControllerMaxNVMeStripSize(nullptr), 0),
        N(_VK_GetControllerLUCacheStripSizeSupport(nullptr, kControllerStripSizeLUCacheMaxStripSizeBytes),
          telmar::decode::kDefaultLUCacheSize),
        N(_VK_GetControllerLUCacheStripSizeSupport(nullptr, kControllerStripSizeLUCacheMinStripSizeBytes),
          telmar::decode::kDefaultMinStripSize),
        N(VK_GetControllerStripSizeSupport(nullptr, kControllerStripSizeMaxRAID5StripSizeBytes), 0),
        N(VK_GetControllerStripSizeSupport(nullptr, kControllerStripSizeMinNonParityStripSizeBytes),
          telmar::decode::kDefaultMinStripSize),
        N(VK_GetControllerStripSizeSupport(nullptr, kControllerStripSizeMaxNVMeStripSizeBytes), 0),
        N(VK_GetControllerStripSizeSupport(nullptr, kControllerStripSizeLUCacheMaxFullStripeSizeBytes),
          telmar::decode::kDefaultLUCacheSize),
        N(VK_PhysicalDriveSupportsErasePattern(nullptr, kPD), 0),
        N(VK_PhysicalDriveSupportsSanitizeLock(nullptr, kPD), 0),
        N(_VK_PhysicalDriveSupportsWearGauge(nullptr, kPD), kFalse),
        N(VK_PhysicalDriveSupportsOEMExtendedDriveData(nullptr, kPD), kFalse),
        N(_VK_AnyConnectorSupportsOperatingMode(nullptr, kConnectorModeRAID), kFalse),

        // Physical devices.
        N(VK_GetConnectorIndexOfPhysicalDrive(nullptr, kPD), kInvalidConnectorIndex),
        N(VK_GetPhysicalDriveConnectorIndex(nullptr, kPD), kInvalidConnectorIndex),
        N(_VK_IsPhysicalDriveSupportedForConfig(nullptr, kPD), kFalse),
        N(VK_EnumerateControllerPhysicalDrives(nullptr, kInvalidPDNumber), kInvalidPDNumber),
        N(VK_GetPhysicalDriveArray(nullptr, kPD), kInvalidArrayNumber),
        N(VK_GetPhysicalDeviceStorageEnclosureNumber(nullptr, kPD), kInvalidSENumber),
        N(VK_GetPhysicalDriveBasicInfo(nullptr, kPD), 0),
        N(VK_GetPhysicalDriveUsageInfo(nullptr, kPD), 0),
        N(VK_GetPhysicalDriveSize(nullptr, kPD, kPhysicalDriveSizeTotalBytes), 0),
        N(VK_GetPhysicalDriveCurrentTemperature(nullptr, kPD), 0),
        N(VK_GetPhysicalDriveMaximumTemperature(nullptr, kPD), 0),
        N(VK_GetPhysicalDriveTemperatureThreshold(nullptr, kPD), 0xFF),
        N(VK_GetPhysicalDriveTemperatureInfo(nullptr, kPD), 0),
        N(VK_GetPhysicalDriveRotationalSpeed(nullptr, kPD), 0),
        N(VK_GetPhysicalDrivePCIValue(nullptr, kPD, kPCIVendorDeviceID), 0),
        N(VK_GetPhysicalDevicePHYCount(nullptr, kPD), 0),
        N(VK_GetPhysicalDeviceControllerPhyNumbers(nullptr, kPD), 0xFFFFFFFF),
        N(VK_GetPhysicalDevicePhyLinkRate(nullptr, kPD, kPhy), 0),
        N(VK_GetPhysicalDevicePhyConnectorIndex(nullptr, kPD, kPhy), kInvalidConnectorIndex),
        N(VK_GetPhysicalDevicePhyMap(nullptr, kPD, kActivePathMap), 0),
        N(_VK_GetPhysicalDevicePhyConnectedDeviceType(nullptr, kPD, kPhy), 0xFF),
        N(VK_GetPhysicalDevicePathCount(nullptr, kPD), 0),
        N(VK_GetPhysicalDevicePathInfo(nullptr, kPD), 0),
        N(VK_PhysicalDeviceIsMultiPath(nullptr, kPD), kFalse),
        N(VK_EnumeratePhysicalDriveConnectors(nullptr, kPD, kInvalidConnectorIndex), kInvalidConnectorIndex),
        N(VK_GetPhysicalDeviceConnectorLocation(nullptr, kPD), kPhysicalDeviceConnectorLocationUnknown),
        N(VK_GetPhysicalDrivePowerOnHours(nullptr, kPD), 0),
        N(VK_GetPhysicalDriveUtilization(nullptr, kPD), 0xFFFF),
        N(VK_GetPhysicalDriveCarrierAuthentication(nullptr, kPD), kPhysicalDriveCarrierFailed),
        N(VK_GetPhysicalDriveCarrierApplicationVersion(nullptr, kPD), 0),
        N(VK_GetPhysicalDriveSanitizeLock(nullptr, kPD), kPhysicalDriveSanitizeLockUnknown),
        N(VK_GetPhysicalDriveEraseInfo(nullptr, kPD), 0),
        N(VK_GetPhysicalDriveEraseProgressLive(nullptr, kPD), telmar::kErasePercentUnknown),
        N(VK_GetPhysicalDriveMNPStatistic(nullptr, kPD, 0), 0),
        N(VK_EnumerateControllerBootablePhysicalDrives(nullptr, kInvalidPDNumber), kInvalidPDNumber),
    };
    // Created before any row is run, so that anything a getter logs while the rows are evaluated
    // lands in the capture. The result is read afterwards through the static
    // TelmarLogCapture::lines(), not through this object.
    const TelmarLogCapture log;
    // EXPECT_EQ does not stop the test, so every row runs and one run reports each getter whose
    // fallback differs, not just the first one.
    for (const NumberRow& row : rows) {
        // The stringized call is streamed into the failure message. A mismatch then shows both
        // numbers as 64-bit values together with the call that produced them.
        EXPECT_EQ(row.get(), row.expected) << row.call;
    }
    // This call returns nothing to compare, so its only check is the empty log below. It is placed
    // after the loop but still inside the capture's lifetime.
    VK_RefreshDriveEraseInfo(nullptr);
    // The streamed front() is evaluated only when the expectation fails, that is, only when at
    // least one line was captured. A failure then shows the first logged line instead of just
    // saying that the log was not empty.
    EXPECT_TRUE(TelmarLogCapture::lines().empty()) << TelmarLogCapture::lines().front();
}

#undef N

// A text getter called with a buffer of `kText` bytes filled with 'x'.
constexpr size_t kText = 64;

// A text getter, its stringized call and the text it should leave behind. Unlike NumberRow, the
// thunk takes the caller's buffer, so each row writes into a buffer the loop prepared.
struct TextRow {
    const char* call;
    // Whatever pointer type a getter returns converts to const void*. One field therefore fits
    // every row, and EXPECT_EQ compares addresses rather than the text they point at.
    std::function<const void*(char*)> get;
    // A non-null value is compared with the whole buffer: the text first, then zeros out to kText
    // bytes.
    const char* expected; // nullptr: the buffer is left as it was
};

// clang-format off
#define T(call, expected) \
    TextRow { #call, [](char* buffer) -> const void* { return call; }, expected }
// clang-format on

TEST(TelmarNullDataArea, TextGettersReturnTheBufferWithTheirFallbackText) {
    // Each T lambda names its parameter buffer, so the macro's call text, which mentions buffer,
    // binds to the array the loop passes in. kText is both that array's size and the length handed
    // to the getter.
    const std::vector<TextRow> rows = {
        T(VK_GetControllerProductID(nullptr, buffer, kText), ""),
        T(VK_GetControllerFamilyID(nullptr, buffer, kText), ""),
        T(VK_GetControllerVendorID(nullptr, buffer, kText), ""),
        T(VK_GetControllerFirmwareVersion(nullptr, buffer, kText), ""),
        T(VK_GetControllerPendingFirmwareVersion(nullptr, buffer, kText), ""),
        T(VK_GetControllerFirmwareCompileTimeStamp(nullptr, buffer, kText), ""),
        T(VK_GetControllerHardwareRevision(nullptr, buffer, kText), ""),
        // Like an unsupported minor revision: the buffer is not even cleared.
        T(VK_GetControllerHardwareMinorRevision(nullptr, buffer, kText), nullptr),
        T(VK_GetControllerSerialNumber(nullptr, buffer, kText), ""),
        T(VK_GetControllerDriverVersion(nullptr, buffer, kText), ""),
        T(VK_GetControllerWWN(nullptr, buffer, kText), ""),
        T(VK_GetControllerSlotNumber(nullptr, buffer, kText), "UNKNOWN"),
        T(VK_GetControllerPCILocation(nullptr, buffer, kText), "UNKNOWN"),
        T(VK_GetControllerBootVolumeID(nullptr, kBootableVolumePrecedencePrimary, buffer, kText), ""),
        T(VK_GetControllerBootVolumeID(nullptr, kBootableVolumePrecedenceSecondary, buffer, kText), ""),
        T(VK_GetPhysicalDriveModel(nullptr, kPD, buffer, kText), ""),
        T(VK_GetPhysicalDriveSerialNumber(nullptr, kPD, buffer, kText), ""),
        T(VK_GetPhysicalDriveFirmwareVersion(nullptr, kPD, buffer, kText), ""),
        T(VK_GetPhysicalDriveMinFirmwareVersion(nullptr, kPD, buffer, kText), ""),
        T(VK_GetPhysicalDriveVendorID(nullptr, kPD, buffer, kText), ""),
        T(VK_GetPhysicalDriveProductID(nullptr, kPD, buffer, kText), ""),
        T(VK_GetPhysicalDriveBootVolumeID(nullptr, kPD, buffer, kText), ""),
        T(VK_GetPhysicalDriveUniqueVolumeID(nullptr, kPD, buffer, kText), ""),
        T(VK_GetPhysicalDriveWWID(nullptr, kPD, buffer, kText, kTrue), ""),
        T(VK_GetPhysicalDriveWWID(nullptr, kPD, buffer, kText, kFalse), ""),
        T(VK_GetPhysicalDriveLocation(nullptr, kPD, kPhysicalDriveLocationComplete, buffer, kText), ""),
        T(VK_GetPhysicalDevicePathName(nullptr, kPD, 0, kPhysicalDevicePathNameComplete, buffer, kText), ""),
    };
    // Constructed before the first row runs, so that any logging by the text getters, and by the
    // adapter type call after the loop, is captured.
    const TelmarLogCapture log;
    // What a row expecting nullptr must still hold after the call: all 64 bytes still 'x', with
    // not even a terminator written.
    const std::string untouched(kText, 'x');
    // Each row is checked three ways: the returned address, then either the untouched pattern or
    // the fallback text followed by zero padding.
    for (const TextRow& row : rows) {
        // A fresh array for each row, so bytes written by one getter cannot hide or fake another
        // getter's writes.
        char buffer[kText];
        // Filling with 'x' instead of zeros makes every byte a getter writes visible, including a
        // lone terminator or zeros written past the text.
        std::memset(buffer, 'x', sizeof(buffer));
        // Even without a data area, each getter must return the buffer it was given, not a null
        // pointer or a pointer to some other storage.
        EXPECT_EQ(row.get(buffer), buffer) << row.call;
        // Rows whose getter should not touch the buffer at all, such as the hardware minor
        // revision.
        if (row.expected == nullptr) {
            // std::string(buffer, sizeof(buffer)) keeps embedded zero bytes, so all 64 bytes are
            // compared and one stray write anywhere fails the row.
            EXPECT_EQ(std::string(buffer, sizeof(buffer)), untouched) << row.call;
            continue;
        }
        // The fallback text, then nothing but zeros to the end of the buffer.
        std::string expected(row.expected);
        // Pads with zeros to the full 64 bytes. "UNKNOWN" gives its 7 letters followed by 57 zero
        // bytes, and "" gives 64 zeros. A getter that wrote only the text and one terminator would
        // therefore fail, because the 'x' bytes after the terminator would remain.
        expected.resize(kText, '\0');
        // The comparison covers the whole buffer, so it checks the fallback text and the clearing
        // of the rest in one step.
        EXPECT_EQ(std::string(buffer, sizeof(buffer)), expected) << row.call;
    }
    // The adapter type clears the buffer it would have read the product id into.
    char product_id[kText];
    // Same pattern as the table rows, so the clearing checked below cannot be a leftover from an
    // earlier call.
    std::memset(product_id, 'x', sizeof(product_id));
    // Even without a data area, the adapter type is expected to be kAdapterArrayController, not
    // some failure value.
    EXPECT_EQ(VK_GetControllerAdapterType(nullptr, product_id, sizeof(product_id)), kAdapterArrayController);
    // Every one of the 64 bytes must be zero. A cleared buffer passes; a getter that copied any
    // product id text into it would fail.
    EXPECT_EQ(std::string(product_id, sizeof(product_id)), std::string(kText, '\0'));
    // Covers the table rows and the adapter type call: none of them may log anything.
    EXPECT_TRUE(TelmarLogCapture::lines().empty()) << TelmarLogCapture::lines().front();
}

#undef T

// Out-parameters start as this pattern; a getter may clear one (and says which) but never fills it.
constexpr VK_BYTE kPattern = 0xA5;

// A pointer or out-parameter getter. Its answer is a status widened to 64 bits or, for getters
// that return a pointer, that pointer's address through the test's address lambda; clears records
// whether out is expected to start with zero bytes afterwards.
struct OutRow {
    const char* call;
    // Calls the getter with `out` (a patterned block of `kOut` bytes) and returns its answer as a number.
    std::function<std::uint64_t(void* out)> get;
    // For rows that return a pointer, 0 means the getter returned a null pointer.
    std::uint64_t expected;
    // Checked as "the first byte of the block is zero". The OOB configuration and LUN info rows
    // set it; every other row must leave byte 0 at kPattern.
    bool clears; // the getter zeroes `out` first
};

// One block size for every out-parameter. Getters given out without a length write a whole
// structure into it, so it must be at least as large as the largest of them.
constexpr size_t kOut = 512;

// A pointer answer of 0 and an unchanged or cleared block together show that no getter filled
// anything from a missing data area.
TEST(TelmarNullDataArea, PointerAndOutParameterGettersAnswerNothing) {
    // If one of these structures ever grows past 512 bytes, the build fails, so a getter writing a
    // full structure always stays inside the block the test owns.
    static_assert(sizeof(VK_CONTROLLER_MANUFACTURING_DATA) <= kOut && sizeof(MNP_STATISTICS) <= kOut &&
                  sizeof(OOBConfiguration) <= kOut);
    // Turns a returned pointer into a number so that pointer-returning getters fit the uint64_t
    // column; a null pointer becomes 0.
    auto address = [](const void* p) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    };
    // Written out without a macro because each row casts out to a different pointer type before
    // calling its getter.
    const std::vector<OutRow> rows = {
        {"VK_GetControllerSystemProperty(nullptr, kDevicePropertyPCILocation, out, kOut)",
         [](void* out) {
             // With the PCI location property and a null data area, the getter is expected to
             // answer 1 and leave the block untouched.
             return static_cast<std::uint64_t>(
                 VK_GetControllerSystemProperty(nullptr, kDevicePropertyPCILocation, out, kOut));
         },
         1, false},
        {"VK_GetControllerSystemProperty(nullptr, 0xFF, out, kOut)",
         [](void* out) {
             // 0xFF is also the property id passed to the size getter in the number table; here
             // too the answer is 1 and nothing is written.
             return static_cast<std::uint64_t>(VK_GetControllerSystemProperty(nullptr, 0xFF, out, kOut));
         },
         1, false},
        {"VK_GetControllerManufacturingData(nullptr, out)",
         [](void* out) {
             // The block is viewed as the manufacturing data structure; the static_assert above
             // guarantees the structure fits. The expected kFalse comes with no change to the
             // block.
             return static_cast<std::uint64_t>(VK_GetControllerManufacturingData(
                 nullptr, static_cast<VK_CONTROLLER_MANUFACTURING_DATA*>(out)));
         },
         kFalse, false},
        {"VK_GetControllerOEMManufacturingData(nullptr, out, out + 1)",
         [address](void* out) {
             // Both out-parameters point into the same block, the second one byte after the first.
             // A write through either pointer therefore breaks the pattern the loop checks.
             auto* bytes = static_cast<VK_BYTE*>(out);
             // Expected to return a null pointer and to write through neither of the two pointers.
             return address(VK_GetControllerOEMManufacturingData(nullptr, bytes, bytes + 1));
         },
         0, false},
        {"VK_GetControllerTemperatureSensorsInfo(nullptr, out)",
         [address](void* out) {
             // The block is passed as a VK_DWORD array. The getter should return a null pointer
             // and write nothing into it.
             return address(VK_GetControllerTemperatureSensorsInfo(nullptr, static_cast<VK_DWORD*>(out)));
         },
         0, false},
        {"VK_GetControllerActiveOOBConfiguration(nullptr, out)",
         [](void* out) {
             // Expected to report kGetControllerOOBConfigurationFailed and to zero the
             // configuration. The loop then requires a leading run of zeros, with the pattern kept
             // after it.
             return static_cast<std::uint64_t>(
                 VK_GetControllerActiveOOBConfiguration(nullptr, static_cast<OOBConfiguration*>(out)));
         },
         kGetControllerOOBConfigurationFailed, true},
        {"VK_GetControllerPendingOOBConfiguration(nullptr, out)",
         [](void* out) {
             // Same expectation as the active configuration: failure code plus a cleared block.
             return static_cast<std::uint64_t>(
                 VK_GetControllerPendingOOBConfiguration(nullptr, static_cast<OOBConfiguration*>(out)));
         },
         kGetControllerOOBConfigurationFailed, true},
        {"VK_GetPhysicalDriveLunInfo(nullptr, kPD, out)",
         [](void* out) {
             // Here the block holds the caller's out-pointer itself. Clearing means the getter
             // zeros that pointer slot at the start of the block; it must allocate and attach no
             // list.
             return static_cast<std::uint64_t>(
                 VK_GetPhysicalDriveLunInfo(nullptr, kPD, static_cast<PHYSICAL_DRIVE_LUN_INFO_LIST**>(out)));
         },
         kGetPhysicalDriveLunInfoFailed, true},
        {"VK_GetPhysicalDriveDescriptor(nullptr, kPD)",
         [address](void*) { return address(VK_GetPhysicalDriveDescriptor(nullptr, kPD)); }, 0, false},
        {"VK_GetPhysicalDriveFlagsInfo(nullptr, kPD)",
         [address](void*) { return address(VK_GetPhysicalDriveFlagsInfo(nullptr, kPD)); }, 0, false},
        {"VK_GetPhysicalDriveOEMExtendedData(nullptr, kPD, out)",
         [address](void* out) {
             // The OEM extended data getter should return a null pointer and write none of its
             // data into the block.
             return address(VK_GetPhysicalDriveOEMExtendedData(nullptr, kPD, static_cast<VK_BYTE*>(out)));
         },
         0, false},
        {"VK_GetPhysicalDriveMNPStatistics(nullptr, kPD, out)",
         [](void* out) {
             // Reports kGetPhysicalDriveMNPStatisticsFailed and, unlike the OOB configuration
             // getters, must not even zero the statistics structure.
             return static_cast<std::uint64_t>(
                 VK_GetPhysicalDriveMNPStatistics(nullptr, kPD, static_cast<MNP_STATISTICS*>(out)));
         },
         kGetPhysicalDriveMNPStatisticsFailed, false},
    };
    // Constructed before the first row runs, so any logging from the pointer and out-parameter
    // getters ends up in the capture.
    const TelmarLogCapture log;
    // Each row gets a fresh block and runs its own pair of checks: the returned value, then the
    // layout of zero and pattern bytes.
    for (const OutRow& row : rows) {
        // Pointer-aligned, so that the LUN list's out-pointer can live in it.
        alignas(std::max_align_t) VK_BYTE out[kOut];
        // kPattern is nonzero, so a block the getter never touched gives a zero run of length 0.
        // Any zero or other value the getter writes stands out.
        std::memset(out, kPattern, sizeof(out));
        // Compares the widened status or address with the row's expected value, naming the call on
        // failure.
        EXPECT_EQ(row.get(out), row.expected) << row.call;
        // A cleared out-parameter is zero where the getter wrote; the rest of the block keeps its pattern.
        size_t zeroed = 0;
        // Counts the leading zero bytes. For example, if a getter zeros a 24-byte structure,
        // zeroed ends at 24 and bytes 24 to 511 must still be 0xA5.
        while (zeroed < kOut && out[zeroed] == 0) {
            ++zeroed;
        }
        // A clearing row needs at least byte 0 to be zero; any other row needs byte 0 still at the
        // pattern.
        EXPECT_EQ(zeroed > 0, row.clears) << row.call;
        // Every byte after the zero run must still hold the pattern. A nonzero value written
        // anywhere, or a zero written after a pattern byte, fails here.
        for (size_t i = zeroed; i < kOut; ++i) {
            // ASSERT_EQ ends the test at the first wrong byte. A bad block therefore reports once,
            // with its byte offset, instead of up to 512 times; the later rows are not run.
            ASSERT_EQ(out[i], kPattern) << row.call << ": byte " << i;
        }
    }
    // One check after all rows: none of the pointer or out-parameter getters may log anything,
    // even though every one of them was called without a data area.
    EXPECT_TRUE(TelmarLogCapture::lines().empty()) << TelmarLogCapture::lines().front();
}

} // namespace

} // namespace telmar_null_data_area_test
