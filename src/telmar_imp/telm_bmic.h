// Controller buffer formats: the byte-exact requests and replies of the BMIC commands the controller
// model sends. Little-endian, packed. Offsets that docs/wire-decisions.md fixes are marked there.
#ifndef TELM_BMIC_H
#define TELM_BMIC_H

#include <cstddef>

#include "ppavl_types.h"

// BMIC opcodes of the library's command set.
inline constexpr VK_BYTE BMIC_IDENTIFY_LOGICAL_DRIVE = 0x10;
// These values identify each command; several opcodes serve more than one request. A function or
// sub-function number elsewhere in the request tells those requests apart, as the layouts for
// 0x1E, 0x80, 0xC1, 0xD4, 0xE8 and 0xEE below show. Each constant is one byte, so an opcode of
// 0x100 or more cannot be expressed here.
inline constexpr VK_BYTE BMIC_IDENTIFY_CONTROLLER = 0x11;
inline constexpr VK_BYTE BMIC_SENSE_LOGICAL_DRIVE_STATUS = 0x12;
inline constexpr VK_BYTE BMIC_IDENTIFY_PHYSICAL_DRIVE = 0x15;
// One opcode covers every encryption read. The kEncryptionFunction values further down, placed in
// CDB byte 5, choose which of the ENCRYPTION_* reply layouts comes back.
inline constexpr VK_BYTE BMIC_ENCRYPTION = 0x1E;
inline constexpr VK_BYTE BMIC_READ_LOGICAL_DRIVE = 0x20;
inline constexpr VK_BYTE BMIC_WRITE_LOGICAL_DRIVE = 0x30;
inline constexpr VK_BYTE BMIC_DIAGNOSTICS = 0x42;
inline constexpr VK_BYTE BMIC_I2C_NVRAM_PASSTHROUGH = 0x46;
// Opcodes 0x50, 0x51, 0x54, 0x55 and 0x5E all move the same 652-byte LOGICAL_DRIVE_CONFIG. A
// change to that struct therefore changes the request or reply of all five commands at once.
inline constexpr VK_BYTE BMIC_SENSE_CONFIGURATION = 0x50;
inline constexpr VK_BYTE BMIC_SET_CONFIGURATION = 0x51;
inline constexpr VK_BYTE BMIC_ENABLE_FAILED_TRANSFORMING_LOGICAL_DRIVE = 0x52;
inline constexpr VK_BYTE BMIC_CHANGE_CONFIGURATION = 0x54;
inline constexpr VK_BYTE BMIC_SENSE_ORIGINAL_CONFIGURATION = 0x55;
inline constexpr VK_BYTE BMIC_LABEL_LOGICAL_DRIVE = 0x57;
inline constexpr VK_BYTE BMIC_SENSE_EXPANSION_ABILITY = 0x59;
inline constexpr VK_BYTE BMIC_SENSE_MIRROR_PAIR_INFO = 0x5D;
inline constexpr VK_BYTE BMIC_JOIN_SPLIT_MIRROR = 0x5E;
inline constexpr VK_BYTE BMIC_SET_SURFACE_DELAY = 0x60;
inline constexpr VK_BYTE BMIC_SENSE_FEATURE_PAGES = 0x61;
inline constexpr VK_BYTE BMIC_SET_MNP_DELAY = 0x62;
// 0x63 writes the same 344-byte CONTROLLER_PARAMETERS that 0x64 reads. Any field added or moved
// there changes both directions together.
inline constexpr VK_BYTE BMIC_SET_CONTROLLER_PARAMETERS = 0x63;
inline constexpr VK_BYTE BMIC_SENSE_CONTROLLER_PARAMETERS = 0x64;
inline constexpr VK_BYTE BMIC_SENSE_BUS_PARAMETERS = 0x65;
inline constexpr VK_BYTE BMIC_SENSE_SUBSYSTEM_PARAMETERS = 0x66;
inline constexpr VK_BYTE BMIC_CSMI_PASSTHROUGH = 0x68;
inline constexpr VK_BYTE BMIC_CLEAR_CONFIGURATION = 0x6E;
inline constexpr VK_BYTE BMIC_SENSE_SURFACE_STATUS = 0x70;
inline constexpr VK_BYTE BMIC_SENSE_MNP_STATUS = 0x72;
inline constexpr VK_BYTE BMIC_CONTROLLER_DEBUG_LOG = 0x77;
inline constexpr VK_BYTE BMIC_SENSE_SENSORS = 0x78;
// Sub-function 1 of this opcode returns I2C_INFO. Sub-functions 6 and 5 read and write
// OOB_MESSAGE_INTERFACE, so the opcode alone does not fix the buffer size.
inline constexpr VK_BYTE BMIC_I2C_OOB_CONFIGURATION = 0x80;
inline constexpr VK_BYTE BMIC_MANUFACTURING_DATA = 0x82;
inline constexpr VK_BYTE BMIC_DISCOVERY_CONFIGURATION = 0x83;
inline constexpr VK_BYTE BMIC_OEM_EXTENDED_DRIVE_DATA = 0x84;
inline constexpr VK_BYTE BMIC_PAUSE_BACKGROUND_ACTIVITY = 0x98;
inline constexpr VK_BYTE BMIC_RESUME_BACKGROUND_ACTIVITY = 0x99;
inline constexpr VK_BYTE BMIC_SENSE_MNP_STATISTICS = 0xA0;
inline constexpr VK_BYTE BMIC_SET_CONTROLLER_TIME = 0xA5;
inline constexpr VK_BYTE BMIC_SENSE_BACKUP_POWER_SOURCE = 0xBF;
// 0xC0 writes the CACHE_CONFIG_STATUS that 0xC1 reads with LUN 0. 0xC1 with LUN 1 instead returns
// the LU cache layouts (LU_CACHE_SENSE, LU_CACHE_STATS, LU_CACHE_RAM_INFO), chosen by sub-command
// 0, 1 or 3.
inline constexpr VK_BYTE BMIC_SET_CACHE_CONFIGURATION = 0xC0;
inline constexpr VK_BYTE BMIC_SENSE_CACHE_CONFIGURATION = 0xC1;
inline constexpr VK_BYTE BMIC_RECOVER_CACHE_MODULE = 0xC3;
inline constexpr VK_BYTE BMIC_WRITE_COLLECT_BUFFER = 0xD2;
inline constexpr VK_BYTE BMIC_FREE_COLLECT_BUFFER = 0xD3;
// Functions 1, 2 and 5 of this opcode reply with ONLINE_FIRMWARE_ACTIVATION_RESPONSE and function
// 3 with ONLINE_FIRMWARE_ACTIVATION_STATUS; both are 16 bytes.
inline constexpr VK_BYTE BMIC_ONLINE_FIRMWARE_ACTIVATION = 0xD4;
inline constexpr VK_BYTE BMIC_ENABLE_FAILED_LOGICAL_DRIVE = 0xE0;
inline constexpr VK_BYTE BMIC_SENSE_ERASE_STATUS = 0xE5;
// Reads and writes under this opcode reuse the same small function numbers with different
// meanings. The direction of the transfer, not the number, decides which table below applies.
inline constexpr VK_BYTE BMIC_MANAGED_SED = 0xE8;
// Function 1 returns the 17-byte GET_POWER_MODE and function 3 the 1-byte GET_DEFAULT_POWER_MODE.
inline constexpr VK_BYTE BMIC_POWER_MODE = 0xEE;
inline constexpr VK_BYTE BMIC_ACTIVATE_FIRMWARE = 0xF7;
inline constexpr VK_BYTE BMIC_TOGGLE_ACTIVE_ROM_IMAGE = 0xFC;
inline constexpr VK_BYTE BMIC_VALIDATE_FIRMWARE_IMAGE = 0xFD;

#pragma pack(push, 1)

// BMIC 0x11, 1024 bytes.
typedef struct _IDENTIFY_CONTROLLER {
    // Reserved members are named after the byte offset where they start, so the next field's
    // offset is that number plus the array length. For example, reserved13[27] ends where
    // cMarketingRevision begins: 13 + 27 = 40.
    VK_RESERVED reserved0[5];
    // The revision strings are fixed 4-char fields. A value that fills all four leaves no
    // terminator inside the field, so copy them by length, not as C strings.
    char sShortRAMFirmwareRev[4];
    char sShortROMFirmwareRev[4];
    VK_RESERVED reserved13[27];
    char cMarketingRevision;
    VK_RESERVED reserved41[76];
    VK_BYTE bRAID6Support;
    VK_BYTE pbFeaturesSupported[11];
    VK_RESERVED reserved129[4];
    VK_BYTE bActiveROMStatus;
    VK_BYTE bControllerPostStatus;
    VK_RESERVED reserved135[8];
    // This WORD sits at odd offset 143. Without pack(1) a compiler would move it to 144 and shift
    // every later field. The offset assert further down fails the build if that happens.
    VK_WORD wTotalAvailableMemorySize;
    VK_BYTE bMoreControllerFlags;
    VK_RESERVED reserved146[6];
    VK_WORD wMaximumLogicalDevicesSupported;
    VK_WORD wExtendedLogicalUnitCount;
    VK_WORD wMaximumPhysicalDevicesSupported;
    VK_WORD wMaximumPhysicalDrivesPerLogicalUnit;
    VK_BYTE bEnclosureCount;
    VK_RESERVED reserved161;
    // This field and wOffsetToExtendedNonDiskMap hold byte positions within the reply, not data.
    // The struct names no field at the positions they give, so the maps must be read from the raw
    // buffer.
    VK_WORD wOffsetToExtendedDrivePresentMap;
    VK_RESERVED reserved164[2];
    VK_WORD wOffsetToExtendedNonDiskMap;
    VK_RESERVED reserved168[16];
    VK_DWORD dwYetMoreControllerFlags;
    VK_BYTE bLastLockup;
    VK_BYTE bPCISlot;
    VK_WORD wFirmwareBuildNumber;
    VK_DWORD dwMaximumSafeFullStripeSizeMB;
    VK_DWORD dwTotalStructureLength;
    char sVendorID[8];
    char sProductID[16];
    VK_DWORD dwExtendedLastLockup;
    // The three stripe-size WORDs are contiguous at 228, 230 and 232. wMaximumRAID45StripeSize is
    // pinned at 230 by the asserted neighbours on either side.
    VK_WORD wMaximumRAID01StripeSize;
    VK_WORD wMaximumRAID45StripeSize;
    VK_WORD wMaximumRAID6StripeSize;
    VK_WORD wYetMoreSwappedCableFlags;
    VK_RESERVED reserved236[4];
    VK_DWORD dwFixedStructureLength;
    char sFirmwareCompileTimeStamp[24];
    VK_DWORD dwEvenMoreControllerFlags;
    VK_RESERVED reserved272[10];
    VK_DWORD dwEncryptionStatus;
    VK_DWORD dwExtraControllerFlags;
    VK_BYTE bPCIEGeneration;
    VK_BYTE bPCIEWidth;
    VK_BYTE bCurrentControllerMode;
    // 32 reserved bytes from 293 put sFWTag at 325; the PCI identity WORDs that follow run 365 to
    // 372.
    VK_RESERVED reserved293[32];
    char sFWTag[32];
    VK_DWORD dwSimultaneousSpinupCount;
    VK_DWORD dwDriveSpinupDelay;
    VK_WORD wPCIDeviceID;
    VK_WORD wPCIVendorID;
    VK_WORD wPCISSDeviceID;
    VK_WORD wPCISSVendorID;
    VK_DWORD dwPCIMaxLinkRate;
    VK_DWORD dwPCIMaxLinkWidth;
    VK_RESERVED reserved381[4];
    VK_WORD wMinRAID01StripSize;
    VK_WORD wMinParityStripSize;
    char sFamilyID[32];
    VK_RESERVED reserved421[32];
    VK_WORD wExtendedPCISlot;
    char sPendingFirmwareVersion[32];
    // The pending and current comparison stamps are adjacent 32-bit values at 487 and 491. They
    // are read as raw numbers, not strings.
    VK_UINT32 u32PendingFirmwareComparisonStamp;
    VK_UINT32 u32CurrentFirmwareComparisonStamp;
    VK_RESERVED reserved495[32];
    VK_DWORD dwRebootReason;
    VK_RESERVED reserved531[9];
    VK_DWORD dwManagedSEDModeStatus;
    VK_RESERVED reserved544[12];
    VK_BYTE bMarketingRevisionMinor;
    // Pads the struct from 557 up to the full 1024-byte reply: 557 + 467 = 1024.
    VK_RESERVED reserved557[467];
} IDENTIFY_CONTROLLER, *PIDENTIFY_CONTROLLER;

// BMIC 0x64 (read) and 0x63 (write), 344 bytes.
typedef struct _CONTROLLER_PARAMETERS {
    // 0x63 sends this whole 344-byte struct, so every byte in it reaches the controller, changed
    // or not. A buffer for a write has to start from a full 0x64 reply rather than from zeros.
    VK_BYTE bLEDFlag;
    VK_BYTE bCmdListVerification;
    VK_BYTE bBackedOutWriteDrives;
    // wParityStripes occupies bytes 3 and 4, which leaves controller_configuration_flags at 5 and
    // queue_depth at 6. That holds only under pack(1).
    VK_WORD wParityStripes;
    // Holds the kControllerConfig* bits defined below; other bits of this byte are not named here
    // and pass through unchanged.
    VK_BYTE controller_configuration_flags;
    VK_WORD queue_depth;
    VK_WORD wElevatorTrend;
    VK_BYTE elevator_state;
    VK_BYTE bForceScanComplete;
    VK_BYTE bForcedTransferMode;
    VK_BYTE bForcedTransferWidth;
    VK_BYTE rebuild_priority;
    VK_BYTE expand_priority;
    VK_BYTE bHostSdbASICFix;
    VK_BYTE bBoardChipBurstControl;
    // The two name fields run 18 to 81 and 82 to 113. They are fixed-width char arrays, so a
    // full-length name has no terminator inside the field.
    char sSoftwareName[64];
    char sHardwareName[32];
    VK_BYTE bBridgeRevision;
    VK_BYTE bSnapshotPriority;
    VK_DWORD dwOSSpecific;
    VK_BYTE bPOSTPromptTimeout;
    VK_BYTE bAutomaticDriveSlamming;
    VK_BYTE bDevicePathSelectionMethod;
    // At offset 123. Bits 0x04 and 0x08 hold the next-start mode (kNVRAMMode*); the remaining bits
    // belong to other settings.
    VK_BYTE bNVRAMFlags;
    VK_BYTE bCacheNVRAMFlags;
    // At offset 125. It carries kDriveConfigPredictiveSpares and, on controllers without
    // per-drive-type policies, kDriveConfigWriteCacheEnabled.
    VK_BYTE drive_configuration_flags;
    VK_RESERVED reserved126[2];
    VK_BYTE bOverTemperatureWarning;
    VK_BYTE bOverTemperatureShutdown;
    VK_BYTE bOverTemperatureConditionCancelled;
    VK_BYTE bMaxCoalesceCommands;
    VK_DWORD dwMaxCoalesceDelay;
    char sKELPPassword[4];
    char sAccessID[16];
    // Both boot LUN fields are 16 raw bytes, at 156 to 171 and 172 to 187, not numbers. Compare
    // them bytewise.
    VK_BYTE primary_boot_lun[16];
    VK_BYTE secondary_boot_lun[16];
    VK_DWORD dwTotalStructureLength;
    VK_WORD wRAMDriveNumber;
    VK_WORD wRAMDriveSizeInMiB;
    VK_DWORD dwMoreConfigFlags;
    // Carries the kMoreNVRAM* bits at 0x4000 and 0x10000, so it must be handled as a full 32-bit
    // value.
    VK_DWORD dwMoreNVRAMFlags;
    VK_WORD elevator_latency_setting;
    VK_RESERVED reserved206;
    // One byte per connector index 0 to 15. bConnectorMaxPhyRate at 259 uses the same 16-slot
    // indexing, as do the 16 connector entries of DISCOVERY_CONFIGURATION_BUFFER.
    VK_BYTE bConnectorMode[16];
    VK_BYTE bNumOSBootableDrives;
    VK_DWORD dwBigBlockCacheLineBypassLimit;
    // The clock is stored as seven separate DWORDs, century through second, at 228, 232 and onward
    // to 252. It is not one packed timestamp; each field is read and written on its own.
    VK_DWORD dwRTCCentury;
    VK_DWORD dwRTCYear;
    VK_DWORD dwRTCMonth;
    VK_DWORD dwRTCDay;
    VK_DWORD dwRTCHour;
    VK_DWORD dwRTCMinute;
    VK_DWORD dwRTCSecond;
    VK_BYTE bDCacheErrorMethod;
    VK_BYTE bICacheErrorMethod;
    VK_BYTE bWriteVerifyStatus;
    VK_BYTE bConnectorMaxPhyRate[16];
    VK_BYTE bPeriodicTimerCount;
    // A byte count of timers at 275 and a WORD byte position at 276. The timers themselves are not
    // fields of this struct.
    VK_WORD wOffsetToPeriodicTimers;
    VK_BYTE bConnectorModeFlags;
    VK_BYTE bSanitizePolicy;
    // Six bytes at 280 to 285. Only the first 4 carry policies unless the controller runs NVMe
    // RAID; the constants below give the bit layout inside each byte.
    VK_BYTE pbDriveWriteCachePolicy[6];
    VK_WORD wExpanderSpinupMinimumDuration;
    VK_WORD wScanDevicesTimeout;
    VK_BYTE pbPCIEOrderingMode[2];
    VK_BYTE bPCIEMaxPayloadSize;
    VK_BYTE bPCIEMaxReadRequestSize;
    VK_BYTE bPCIeMRRSOverrideSetting;
    VK_BYTE PrebootHealthReportingMode;
    // Closes the struct at 296 + 48 = 344, the size the static_assert fixes.
    VK_RESERVED reserved296[48];
} CONTROLLER_PARAMETERS, *PCONTROLLER_PARAMETERS;

// The flag bits and packed fields of CONTROLLER_PARAMETERS that the getters and decoders read and
// the staged settings, the commit and the direct operations write. controller_configuration_flags:
inline constexpr VK_BYTE kControllerConfigIRPEnabled = 0x04;
inline constexpr VK_BYTE kControllerConfigDPOEnabled = 0x08;
inline constexpr VK_BYTE kControllerConfigInconsistencyEvent = 0x10;
// bNVRAMFlags, the mode an HBA-capable controller takes at its next start:
inline constexpr VK_BYTE kNVRAMModeMixed = 0x04;
inline constexpr VK_BYTE kNVRAMModeHBA = 0x08;
// Covers both mode bits (0x0C) so the mode can be cleared in one step. For example, 0x2D &
// ~kNVRAMModeBits gives 0x21, keeping the other six bits.
inline constexpr VK_BYTE kNVRAMModeBits = kNVRAMModeHBA | kNVRAMModeMixed;
// drive_configuration_flags (the write-cache bit only on controllers without per-drive-type policies):
inline constexpr VK_BYTE kDriveConfigWriteCacheEnabled = 0x01;
inline constexpr VK_BYTE kDriveConfigPredictiveSpares = 0x80;
// dwMoreNVRAMFlags:
inline constexpr VK_DWORD kMoreNVRAMNotifyOnAnyBroadcast = 0x4000;
inline constexpr VK_DWORD kMoreNVRAMEventLogKeepNewest = 0x10000;
// bSanitizePolicy holds the current and the pending sanitize lock where the getter's answer holds them
// (kCurrentControllerSanitizeLockMask, kPendingControllerSanitizeLockMask).
// pbDriveWriteCachePolicy: one byte per drive type, the first 4 in use (6 where the controller runs
// NVMe RAID), each holding a 2-bit policy per usage type, usage n at bit 2n.
inline constexpr VK_BYTE kDriveWriteCachePolicyDriveTypes = 4;
inline constexpr VK_BYTE kDriveWriteCachePolicyDriveTypesWithNVMe = 6;
// Three usages of 2 bits fill bits 0 to 5 of each byte, leaving bits 6 and 7 outside any usage.
// Usage n reads as (byte >> (n * 2)) & 0x03. For 0x24: usage 0 is 0, usage 1 is (0x24 >> 2) & 3 =
// 1, usage 2 is (0x24 >> 4) & 3 = 2.
inline constexpr VK_BYTE kDriveWriteCachePolicyUsageTypes = 3;
inline constexpr VK_BYTE kDriveWriteCachePolicyUsageWidth = 2;
inline constexpr VK_BYTE kDriveWriteCachePolicyUsageMask = 0x03;
// Ties the array length to the NVMe drive-type count. Growing either one alone stops the build
// instead of silently shifting wExpanderSpinupMinimumDuration at 286.
static_assert(sizeof(CONTROLLER_PARAMETERS::pbDriveWriteCachePolicy) ==
              kDriveWriteCachePolicyDriveTypesWithNVMe);

// BMIC 0xC1 LUN 0 (read) and 0xC0 (write), 512 bytes.
typedef struct _CACHE_CONFIG_STATUS {
    // 0xC0 sends this struct back whole, so the same rule as for CONTROLLER_PARAMETERS applies:
    // all 512 bytes go out.
    VK_BYTE bDisableFlag;
    VK_BYTE bCacheSupportFlags;
    VK_WORD wCacheDisableCode;
    // The read and write cache sizes sit at 4 and 6, between the two-byte disable code at 2 and
    // the 32-bit disabled map at 8.
    VK_WORD read_cache_size;
    VK_WORD write_cache_size;
    VK_DWORD dwCacheDisabledMap;
    VK_WORD wBatteryCount;
    VK_BYTE bDefaultPercentReadCache;
    // Byte 15. It is followed by the two structure-length DWORDs at 16 and 20 that the reply
    // reports about itself.
    VK_BYTE cache_configuration_flags;
    VK_DWORD dwTotalStructureLength;
    VK_DWORD dwFixedStructureLength;
    VK_DWORD dwCacheFlags;
    VK_WORD wInstalledBatteries;
    VK_WORD wFailedBatteries;
    // A byte position in the reply, at 32. The 8-byte pbExtendedCacheDisabledMap field at 264 is a
    // separate named field of the struct.
    VK_WORD wOffsetToExtendedCacheDisabledMap;
    VK_WORD wMaximumLogicalDevicesSupported;
    VK_RESERVED reserved36[2];
    VK_WORD wTotalMemorySize;
    VK_WORD wOverriddenPostedReadMemoryMiB;
    VK_WORD wOverriddenPostedWriteMemoryMiB;
    // Eight raw status bytes, 44 to 51; a 158-byte reserved gap then runs to bBoardPresent at 210.
    VK_BYTE bDetailedCindervaneHardwareStatus[8];
    VK_RESERVED reserved52[158];
    VK_BYTE bBoardPresent;
    VK_BYTE bBackupPowerStatus;
    VK_WORD wTotalNumberOfBackups;
    VK_WORD wBackupHardwareError;
    VK_BYTE bGreenBackupFlags;
    // Byte 217; wNonBatteryBackedMemorySize follows at 218 and the last-backup time DWORD at 220.
    VK_BYTE bMemorySizeShiftFactor;
    VK_WORD wNonBatteryBackedMemorySize;
    VK_DWORD dwLastBackupTime;
    VK_BYTE bGreenBackupProcessorVersionMajor;
    VK_BYTE bGreenBackupProcessorVersionMinor;
    VK_RESERVED reserved226;
    // A WORD at odd offset 227 between two reserved areas. It relies on pack(1) like every
    // odd-offset field here.
    VK_WORD wBatteryStatus;
    VK_RESERVED reserved229[27];
    VK_BYTE bRequiredBackupPowerType;
    VK_RESERVED reserved257[3];
    VK_DWORD dwLastRestoreTime;
    // 8 bytes give 64 bits, against 32 in dwCacheDisabledMap at 8. Both maps exist side by side in
    // the reply.
    VK_BYTE pbExtendedCacheDisabledMap[8];
    VK_RESERVED reserved272[240];
} CACHE_CONFIG_STATUS, *PCACHE_CONFIG_STATUS;

// One 12-byte port entry. A 64-bit PHY map is followed by a 2-char port name of the same width as
// sPhysicalPort in PHYSICAL_DRIVE_STATUS at 112, and then 2 reserved bytes.
typedef struct _PHYSICAL_PORT_INFO {
    VK_QWORD qwControllerPhyMap;
    char sPhysicalPort[2];
    VK_RESERVED reserved[2];
} PHYSICAL_PORT_INFO;

// 32-byte entry. Five single bytes after the 8-byte address push the 64-bit qwActivePhyMap to
// offset 13, unaligned under pack(1).
typedef struct _ADDITIONAL_PHYSICAL_PORT_INFO {
    VK_BYTE bSASAddress[8];
    VK_BYTE bConnectionNumber;
    VK_BYTE bConnectionMode;
    VK_BYTE bConnModeSupport;
    VK_BYTE bConnPhyRateLimit;
    VK_BYTE bConnectorFlags;
    VK_QWORD qwActivePhyMap;
    VK_RESERVED reserved[11];
} ADDITIONAL_PHYSICAL_PORT_INFO;

// BMIC 0x66, 1744 bytes.
typedef struct _SUBSYSTEM_PARAMETERS {
    VK_RESERVED reserved0[36];
    VK_BYTE bPortName[8];
    char sControllerSerialNumber[32];
    VK_RESERVED reserved76[104];
    char sSystemBoardSerialNumber[32];
    VK_RESERVED reserved212[280];
    // Port counts at 492 and 493. Each port array below has 8 slots, so at most 8 ports of either
    // kind fit in this struct.
    VK_BYTE bInternalPortCount;
    VK_BYTE bExternalPortCount;
    VK_RESERVED reserved494[2];
    // Internal entries occupy 496 to 591 and external 592 to 687 (8 × 12 bytes each).
    PHYSICAL_PORT_INFO internalPortInfo[8];
    PHYSICAL_PORT_INFO externalPortInfo[8];
    VK_RESERVED reserved688[16];
    VK_DWORD dwTotalStructureLength;
    // Internal additional entries occupy 708 to 963 and external 964 to 1219 (8 × 32 bytes each).
    ADDITIONAL_PHYSICAL_PORT_INFO additionalInternalPortInfo[8];
    ADDITIONAL_PHYSICAL_PORT_INFO additionalExternalPortInfo[8];
    VK_RESERVED reserved1220[364];
    // Eight 8-char names per side: internal at 1584 to 1647, external at 1648 to 1711. Name i is
    // longConnectorNameInternal[i], with no terminator when all 8 chars are used.
    char longConnectorNameInternal[8][8];
    char longConnectorNameExternal[8][8];
    // Ends the struct at 1712 + 32 = 1744.
    char sDriverVersion[32];
} SUBSYSTEM_PARAMETERS, *PSUBSYSTEM_PARAMETERS;

// BMIC 0x72, 16 bytes.
typedef struct _MNP_STATUS {
    VK_WORD wMNPDelay;
    VK_RESERVED reserved2[14];
} MNP_STATUS, *PMNP_STATUS;

// BMIC 0x59, 118 bytes.
typedef struct _SENSE_EXPANSION_ABILITY {
    // The two leading DWORDs are followed by 36 reserved bytes, which put dwTotalStructureLength
    // at 44 and dwFixedStructureLength at 48. Byte 52 is reserved and bExpansionQueued is at 53.
    VK_DWORD dwSupportFlags;
    VK_DWORD dwExpansionMemorySize;
    VK_RESERVED reserved8[36];
    VK_DWORD dwTotalStructureLength;
    VK_DWORD dwFixedStructureLength;
    VK_RESERVED reserved52;
    VK_BYTE bExpansionQueued;
    VK_RESERVED reserved54[64];
} SENSE_EXPANSION_ABILITY, *PSENSE_EXPANSION_ABILITY;

// BMIC 0x70, 6904 bytes by default; the per-logical-drive tables lie at the offsets the reply gives.
inline constexpr VK_DWORD kSurfaceStatusDefaultSize = 6904;
typedef struct _SURFACE_STATUS {
    // Seven bytes of header (two WORDs and three bytes) are followed by 1415 reserved bytes. These
    // place dwTotalStructureLength at 1422.
    VK_WORD wSurfaceDelay;
    VK_WORD wCurrentVolume;
    VK_BYTE bInitializationPercentageComplete;
    VK_BYTE bMaxParallelScanLimit;
    VK_BYTE bCurrentParallelScanLimit;
    VK_RESERVED reserved7[1415];
    VK_DWORD dwTotalStructureLength;
    VK_DWORD dwFixedStructureLength;
    VK_WORD wMaximumLogicalDevicesSupported;
    // Five DWORD byte positions at 1432, 1436, 1440, 1444 and 1448 locate the per-logical-drive
    // tables. The struct itself names no fields at those positions.
    VK_DWORD dwOffsetToExtendedSurfaceAnalysisStatus;
    VK_DWORD dwOffsetToExtendedInitializationPercentComplete;
    VK_DWORD dwOffsetToExtendedSurfaceAnalysisPassTime;
    VK_DWORD dwOffsetToSurfaceScanPassCompletionDateArray;
    VK_DWORD dwOffsetToSurfaceScanPassCompletionTimeArray;
    // Raw area from 1452 to 6903 (1452 + 5452 = 6904) where the located tables can fall in a
    // default-sized reply.
    VK_BYTE bTableArea[5452];
} SURFACE_STATUS, *PSURFACE_STATUS;

// BMIC 0xEE function 1, 17 bytes. Mode values: 1 minimum, 2 balanced, 4 maximum.
typedef struct _GET_POWER_MODE {
    // Four DWORDs at 0, 4, 8 and 12, then one byte at 16, for 17 bytes with no padding. The mode
    // values 1, 2 and 4 in the comment above apply to the mode fields.
    VK_DWORD dwPowerModeOperational;
    VK_DWORD dwPowerModeConfigured;
    VK_DWORD dwWarningMap;
    VK_DWORD dwSurvivalModeThresholds;
    VK_BYTE bSelectedSurvivalMode;
} GET_POWER_MODE, *PGET_POWER_MODE;

// BMIC 0xEE function 3, 1 byte.
typedef struct _GET_DEFAULT_POWER_MODE {
    // The whole reply is this one byte.
    VK_BYTE bDefaultPowerMode;
} GET_DEFAULT_POWER_MODE, *PGET_DEFAULT_POWER_MODE;

// Standard layout of the 256-byte manufacturing data (BMIC 0x82) when the OEM id is 0.
inline constexpr size_t kManufacturingDataSize = 256;
typedef struct _DEFAULT_MANUFACTURING_DATA {
    // The three 15-char text fields are fixed width with no terminator guaranteed. The 12-byte
    // wellness log sits at 38 and the revision byte at 50.
    VK_BYTE WWID[8];
    char serial_number[15];
    char spare_part_number[15];
    VK_BYTE wellness_log[12];
    VK_BYTE revision;
    char part_number[15];
} DEFAULT_MANUFACTURING_DATA;

// BMIC 0x80 sub-function 6 (read) and 5 (write), 8 bytes.
typedef struct _OOB_MESSAGE_INTERFACE {
    // Two parallel groups of four bytes in the same order: active settings at 0 to 3 and pending
    // settings at 4 to 7.
    VK_BYTE bActiveInterfaceType;
    VK_BYTE bActiveI2cConfiguration;
    VK_BYTE bActiveI2cSlaveAddress;
    VK_BYTE bActiveReserved;
    VK_BYTE bPendingInterfaceType;
    VK_BYTE bPendingI2cConfiguration;
    VK_BYTE bPendingI2cSlaveAddress;
    VK_BYTE bPendingReserved;
} OOB_MESSAGE_INTERFACE, *POOB_MESSAGE_INTERFACE;

// BMIC 0x80 sub-function 1, 4 bytes.
typedef struct _I2C_INFO {
    // Two one-byte settings followed by two reserved bytes.
    VK_BYTE slave_address;
    VK_BYTE configuration;
    VK_RESERVED reserved[2];
} I2C_INFO, *PI2C_INFO;

// One 7-byte entry. wFixedHeaderSizeBytes is a WORD at offset 2, unaligned under pack(1).
typedef struct _LU_CACHE_RAM_ALGO_INFO {
    VK_BYTE bType;
    VK_BYTE bBytesPerCacheLine;
    VK_WORD wFixedHeaderSizeBytes;
    VK_BYTE bDataVolumesPerCacheVolume;
    VK_BYTE bMaxCacheVolumeSizeBits;
    VK_BYTE bMaxDataVolumeSizeBits;
} LU_CACHE_RAM_ALGO_INFO;

// BMIC 0xC1 LUN 1 sub-command 3, 39 bytes. Entry a - 1 describes LU cache algorithm a.
typedef struct _LU_CACHE_RAM_INFO {
    // Two 32-bit byte counts, then four 7-byte entries from 8 to 35, then 3 reserved bytes: 8 + 28
    // + 3 = 39. Algorithm 1 is bAlgoInfo[0] and algorithm 4 is bAlgoInfo[3]. Algorithm numbers 0
    // or above 4 have no entry.
    VK_DWORD dwMemoryUsedForLUCacheBytes;
    VK_DWORD dwMemoryAvailableForLUCacheBytes;
    LU_CACHE_RAM_ALGO_INFO bAlgoInfo[4];
    VK_RESERVED reserved36[3];
} LU_CACHE_RAM_INFO, *PLU_CACHE_RAM_INFO;

// BMIC 0xD4 function 3, 16 bytes.
typedef struct _ONLINE_FIRMWARE_ACTIVATION_STATUS {
    // Status and percent bytes at 0 and 1, then the set and remaining delay WORDs at 2 and 4, then
    // 10 reserved bytes.
    VK_UINT8 u8CurrentStatus;
    VK_UINT8 u8PercentComplete;
    VK_UINT16 u16DelayTimeSet;
    VK_UINT16 u16DelayTimeRemaining;
    VK_RESERVED reserved6[10];
} ONLINE_FIRMWARE_ACTIVATION_STATUS, *PONLINE_FIRMWARE_ACTIVATION_STATUS;

// BMIC 0xD4 functions 1, 2 and 5: the reply.
typedef struct _ONLINE_FIRMWARE_ACTIVATION_RESPONSE {
    // One response code, then 8 failure-reason bytes at 1 to 8, then 7 reserved bytes, for 16 in
    // all.
    VK_UINT8 u8ResponseCode;
    VK_UINT8 u8FailureReason[8];
    VK_RESERVED reserved9[7];
} ONLINE_FIRMWARE_ACTIVATION_RESPONSE;

// 6-byte entry: four single bytes and two reserved ones.
typedef struct _CONNECTOR_DISCOVERY_CONFIGURATION_BUFFER {
    VK_BYTE bDiscoveryProtocol;
    VK_BYTE bFoundProtocol;
    VK_BYTE bLinkWidth;
    VK_BYTE bSupportsClockRouting;
    VK_RESERVED reserved[2];
} CONNECTOR_DISCOVERY_CONFIGURATION_BUFFER;

// BMIC 0x83, 98 bytes; entries indexed by connector number.
typedef struct _DISCOVERY_CONFIGURATION_BUFFER {
    // The two count and size bytes are followed by 16 fixed 6-byte entries, so connector n starts
    // at 2 + 6n; connector 3 starts at 20. This view matches only replies whose
    // bConnectorStructSize is 6.
    VK_BYTE bConnectorCount;
    VK_BYTE bConnectorStructSize;
    CONNECTOR_DISCOVERY_CONFIGURATION_BUFFER connectors[16];
} DISCOVERY_CONFIGURATION_BUFFER, *PDISCOVERY_CONFIGURATION_BUFFER;

// BMIC 0x1E reads: function numbers in CDB byte 5.
inline constexpr VK_DWORD kEncryptionFunctionKekCacheAttributes = 1;
inline constexpr VK_DWORD kEncryptionFunctionRoleAttributes = 2;
inline constexpr VK_DWORD kEncryptionFunctionPasswordRecovery = 3;
inline constexpr VK_DWORD kEncryptionFunctionServerName = 5;
inline constexpr VK_DWORD kEncryptionFunctionBootPasswordStatus = 6;
inline constexpr VK_DWORD kEncryptionFunctionIKekStatus = 7;
inline constexpr VK_DWORD kEncryptionFunctionBootStatus = 8;
inline constexpr VK_DWORD kEncryptionFunctionKeyManagerStatus = 10;
inline constexpr VK_DWORD kEncryptionFunctionFeatures = 13;

typedef struct _ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES {
    // A supported-bits DWORD, then min, max and current retry attempts, then min, max and current
    // retry interval as WORDs, then flags at 16: 4 + 12 + 4 = 20 bytes.
    VK_DWORD dwSupportedBits;
    VK_WORD wMinRetryAttempts;
    VK_WORD wMaxRetryAttempts;
    VK_WORD wCurrentRetryAttempts;
    VK_WORD wMinRetryInterval;
    VK_WORD wMaxRetryInterval;
    VK_WORD wCurrentRetryInterval;
    VK_DWORD flags;
} ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES, *PENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES;

typedef struct _ENCRYPTION_ROLE_ATTRIBUTE {
    // 20-byte role entry: value byte, 15 type bytes, then a DWORD at 16.
    VK_BYTE bRoleValue;
    VK_BYTE bRoleType[15];
    VK_DWORD dwSupportedDetailField;
} ENCRYPTION_ROLE_ATTRIBUTE;

typedef struct _ENCRYPTION_ROLE_ATTRIBUTES {
    // The count DWORD is followed by room for 10 entries. Only the first 10 roles fit, and entry i
    // starts at 4 + 20i.
    VK_DWORD dwNumberOfRoles;
    ENCRYPTION_ROLE_ATTRIBUTE roleAttrs[10];
} ENCRYPTION_ROLE_ATTRIBUTES, *PENCRYPTION_ROLE_ATTRIBUTES;

typedef struct _ENCRYPTION_PASSWORD_RECOVERY {
    // 256 chars, which fills the whole reply. A question that uses every byte carries no
    // terminator.
    char bQuestion[256];
} ENCRYPTION_PASSWORD_RECOVERY, *PENCRYPTION_PASSWORD_RECOVERY;

typedef struct _ENCRYPTION_SERVER_NAME {
    // A 64-char fixed field that fills the whole reply.
    char bServerName[64];
} ENCRYPTION_SERVER_NAME, *PENCRYPTION_SERVER_NAME;

typedef struct _ENCRYPTION_BOOT_PASSWORD_STATUS {
    // One status WORD and two reserved bytes.
    VK_WORD wStatus;
    VK_RESERVED reserved[2];
} ENCRYPTION_BOOT_PASSWORD_STATUS, *PENCRYPTION_BOOT_PASSWORD_STATUS;

typedef struct _ENCRYPTION_IKEK_STATUS {
    // Three status bytes and one reserved byte.
    VK_BYTE bIkek;
    VK_BYTE bIkekReset;
    VK_BYTE bControllerKey;
    VK_RESERVED reserved;
} ENCRYPTION_IKEK_STATUS, *PENCRYPTION_IKEK_STATUS;

typedef struct _ENCRYPTION_BOOT_STATUS {
    // Two DWORDs, at 0 and 4.
    VK_DWORD dwCompleteStatus;
    VK_DWORD dwBootStatus;
} ENCRYPTION_BOOT_STATUS, *PENCRYPTION_BOOT_STATUS;

typedef struct _ENCRYPTION_PASSWORD_STATUS {
    // 8 bytes per role: attempts left, then lockout seconds left.
    VK_DWORD dwAttemptsRemaining;
    VK_DWORD dwLockoutSecondsRemaining;
} ENCRYPTION_PASSWORD_STATUS;

typedef struct _ENCRYPTION_PASSWORD_STATUSES {
    // The count is followed by room for two role entries, at 4 and 12.
    VK_DWORD dwNumberOfRoles;
    ENCRYPTION_PASSWORD_STATUS roles[2];
} ENCRYPTION_PASSWORD_STATUSES, *PENCRYPTION_PASSWORD_STATUSES;

typedef struct _ENCRYPTION_KEY_MANAGER_STATUS {
    // Two status bytes and two reserved bytes.
    VK_BYTE bRetrievalStatus;
    VK_BYTE bConnectionStatus;
    VK_RESERVED reserved[2];
} ENCRYPTION_KEY_MANAGER_STATUS, *PENCRYPTION_KEY_MANAGER_STATUS;

typedef struct _ENCRYPTION_FEATURES {
    // The count is one byte, so it can never exceed 255, well inside the 511 bytes that follow.
    VK_BYTE bNumberOfFeatureBytes;
    VK_BYTE pbFeatures[511];
} ENCRYPTION_FEATURES, *PENCRYPTION_FEATURES;

// BMIC 0xE8 reads: function numbers in CDB byte 5.
inline constexpr VK_DWORD kManagedSEDFunctionAdapterPasswordStatus = 1;
inline constexpr VK_DWORD kManagedSEDFunctionStatus = 2;
inline constexpr VK_DWORD kManagedSEDFunctionMasterKeyIdentifier = 4;
inline constexpr VK_DWORD kManagedSEDFunctionKMSStatus = 6;
// BMIC 0xE8 writes (function 4 carries no data): function numbers in CDB byte 5.
inline constexpr VK_DWORD kManagedSEDEnableLocal = 1;
inline constexpr VK_DWORD kManagedSEDChangeAdapterPassword = 2;
inline constexpr VK_DWORD kManagedSEDChangeMasterKey = 3;
inline constexpr VK_DWORD kManagedSEDDisable = 4;
inline constexpr VK_DWORD kManagedSEDUnlock = 5;
inline constexpr VK_DWORD kManagedSEDRevert = 6;
inline constexpr VK_DWORD kManagedSEDRevertPSID = 7;
inline constexpr VK_DWORD kManagedSEDTakeOwnership = 8;
inline constexpr VK_DWORD kManagedSEDSecureVolume = 9;
inline constexpr VK_DWORD kManagedSEDImportForeign = 10;

typedef struct _MANAGED_SED_ADAPTER_PASSWORD_STATUS {
    // The status byte at 0 pushes the countdown DWORD to unaligned offset 1. The attempts byte
    // lands at 5, for 6 bytes in all.
    VK_BYTE bAdapterPasswordStatus;
    VK_DWORD dwCountdownTimer;
    VK_BYTE bUnlockAttemptsLeft;
} MANAGED_SED_ADAPTER_PASSWORD_STATUS, *PMANAGED_SED_ADAPTER_PASSWORD_STATUS;

typedef struct _MANAGED_SED_STATUS_BUFFER {
    // Status DWORD and a reserved DWORD.
    VK_DWORD dwStatus;
    VK_DWORD dwReserved;
} MANAGED_SED_STATUS_BUFFER, *PMANAGED_SED_STATUS_BUFFER;

typedef struct _MANAGED_SED_FOREIGN_KEY_IDENTIFIER {
    // Two raw 32-byte identifiers, at 0 and 32.
    VK_BYTE bForeignKeyIdentifier[32];
    VK_BYTE bResetForeignKeyIdentifier[32];
} MANAGED_SED_FOREIGN_KEY_IDENTIFIER, *PMANAGED_SED_FOREIGN_KEY_IDENTIFIER;

typedef struct _MANAGED_SED_MASTER_KEY_IDENTIFIER {
    // A raw 32-byte identifier followed by one reserved byte, for 33 bytes.
    VK_BYTE bMasterKeyIdentifier[32];
    VK_RESERVED reserved;
} MANAGED_SED_MASTER_KEY_IDENTIFIER, *PMANAGED_SED_MASTER_KEY_IDENTIFIER;

typedef struct _MANAGED_SED_KMS_STATUS {
    // The whole reply is this single DWORD.
    VK_DWORD dwKMSAction;
} MANAGED_SED_KMS_STATUS, *PMANAGED_SED_KMS_STATUS;

// BMIC 0xE5: a 664-byte header followed by one 16-bit erase state word per physical device.
inline constexpr VK_DWORD kEraseStateHeaderSize = 664;
typedef struct _ERASE_STATE {
    // Despite the w prefix, both position fields are DWORDs, at 0 and 4. The device maxima follow
    // as WORDs at 8 and 10.
    VK_DWORD wOffsetToPhysicalDriveEraseState;
    VK_DWORD wOffsetToLogicalDriveEraseState;
    VK_WORD wMaximumPhysicalDevicesSupported;
    VK_WORD wMaximumLogicalDevicesSupported;
    VK_DWORD dwTotalStructureLength;
    VK_DWORD dwFixedStructureLength;
    // Support and option flag bytes at 20 and 21. The reserved area then runs from 22 to 663 (22 +
    // 642 = 664). With 256 devices the erase words would add 512 bytes, for 1176 in all.
    VK_BYTE bSupportFlags;
    VK_BYTE bOptionFlags;
    VK_RESERVED reserved22[642];
} ERASE_STATE, *PERASE_STATE;

// BMIC 0x78: a 12-byte header followed by number_of_sensors records of 47 bytes.
typedef struct _SENSE_SENSORS_INFO_FIXED {
    // Three DWORDs: the record count at 0, version at 4 and size at 8. Record i starts at 12 +
    // 47i, so the default 32 records need 12 + 32 × 47 = 1516 bytes.
    VK_DWORD number_of_sensors;
    VK_DWORD version;
    VK_DWORD size_of_sensor_info;
} SENSE_SENSORS_INFO_FIXED, *PSENSE_SENSORS_INFO_FIXED;

typedef struct _SENSOR_STATUS {
    // The status head is four bytes (index and three flags) followed by the 32-bit reading at 4,
    // for 8 bytes in all.
    VK_BYTE index; // 0xFF: no sensor in this record
    VK_BYTE over_critical;
    VK_BYTE over_caution;
    VK_BYTE over_warning;
    VK_DWORD reading;
} SENSOR_STATUS;

typedef struct _SENSOR_INFO {
    SENSOR_STATUS sensor_status;
    // Type, class and location bytes at 8, 9 and 10 follow the 8-byte status.
    VK_BYTE type;
    VK_BYTE class_type;
    VK_BYTE location;
    // Two unit chars at 11 to 12 with no terminator, then the flags WORD at 13 and two DWORDs at
    // 15 and 19. class_info closes the record at 23 + 24 = 47.
    char unit[2];
    VK_WORD flags;
    VK_DWORD max_since_poweron;
    VK_DWORD failed_count;
    VK_BYTE class_info[24];
} SENSOR_INFO, *PSENSOR_INFO;

// Record count used when sizing the sensor reply before the header is known; see the 1516-byte
// example above.
inline constexpr VK_DWORD kDefaultSensorCount = 32;

// BMIC 0x5D, 1292 bytes by default.
inline constexpr VK_DWORD kMirrorDrivePairInfoDefaultSize = 1292;
typedef struct _MIRROR_DRIVE_PAIR_INFO {
    // 256 WORD entries fill bytes 0 to 511. Two WORDs and two DWORDs follow at 512 to 523, then
    // the 768-byte extended area from 524, giving 524 + 768 = 1292.
    VK_WORD pwPairedDrive[256];
    VK_WORD wOffsetToExtendedPairedDrive;
    VK_WORD wMaximumPhysicalDevicesSupported;
    VK_DWORD dwTotalStructureLength;
    VK_DWORD dwFixedStructureLength;
    VK_BYTE bExtendedPairedDriveArea[768];
} MIRROR_DRIVE_PAIR_INFO, *PMIRROR_DRIVE_PAIR_INFO;

// BMIC 0x61: a starting header and the pages back to back.
inline constexpr VK_DWORD kSenseFeatureSize = 601;
// The starting header is 4 bytes. Its wTotalLength counts only what follows it, so the pages end
// at byte 4 + wTotalLength.
typedef struct _SENSE_FEATURE_STARTING_HEADER {
    VK_BYTE bRequestedPage;
    VK_BYTE bRequestedSubPage;
    VK_WORD wTotalLength; // page bytes after this header
} SENSE_FEATURE_STARTING_HEADER;

// Pages sit back to back, so the next page header starts at this one's start + 4 + wPageLength. A
// first page at 4 with wPageLength 12 puts the next at 20.
typedef struct _SENSE_FEATURE_PAGE_HEADER {
    VK_BYTE bPageCode;
    VK_BYTE bSubPageCode;
    VK_WORD wPageLength; // page bytes after this header
} SENSE_FEATURE_PAGE_HEADER;

typedef struct _SENSE_FEATURE {
    SENSE_FEATURE_STARTING_HEADER StartingHeader;
    // 601 - 4 = 597 bytes of page data.
    VK_BYTE bPages[kSenseFeatureSize - sizeof(SENSE_FEATURE_STARTING_HEADER)];
} SENSE_FEATURE, *PSENSE_FEATURE;

// The 16-byte drive parameter table inside LOGICAL_DRIVE_CONFIG.
typedef struct _DRIVE_PARAM_TABLE {
    // 16 bytes: one WORD, four bytes, another WORD, a byte, a WORD, then bSectorsPerTrack at 14
    // and bChecksum at 15.
    VK_WORD wMaxCylinders;
    VK_BYTE bMaxHeads;
    VK_BYTE bTranslationSignature;
    VK_BYTE bPhysSectorsPerTrack;
    VK_WORD wPreCompCylinder;
    VK_BYTE bMaxECCBurst;
    VK_BYTE bDriveControl;
    VK_WORD wMaxPhysicalCylinders;
    VK_BYTE bMaxPhysicalHeads;
    VK_WORD wLandingZone;
    VK_BYTE bSectorsPerTrack;
    VK_BYTE bChecksum;
} DRIVE_PARAM_TABLE;

// BMIC 0x50 and 0x55 (read), 0x51, 0x54 and 0x5E (write), 652 bytes.
typedef struct _LOGICAL_DRIVE_CONFIG {
    // 0x50 and 0x55 fill this struct, and 0x51, 0x54 and 0x5E send it. A buffer that is written
    // carries all 652 bytes as they stand.
    VK_DWORD signature;
    VK_WORD wCPCPort;
    VK_BYTE bDataDistributionMode;
    VK_BYTE bSurfaceAnalysisControl;
    // The drive counts and fault-tolerance WORDs occupy 8 to 15. They put the 64-bit
    // qwBigBlocksInLogicalDrive at 16 and wBlockSize at 24.
    VK_WORD wPhysicalDrives;
    VK_WORD wAssignedDrives;
    VK_WORD wFaultToleranceMode;
    VK_WORD wDrivesConsumedForFaultTolerance;
    VK_QWORD qwBigBlocksInLogicalDrive;
    VK_WORD wBlockSize;
    VK_BYTE bMoreUnitFlags;
    VK_RESERVED reserved27;
    // The parity bytes at 28 and 29 end exactly where the 16-byte parameter table begins at 30,
    // which runs to 45.
    VK_BYTE bFastParityInitialization;
    VK_BYTE bNumberOfParityGroups;
    DRIVE_PARAM_TABLE logicalDriveParamTable;
    // A 32-bit map at 46 covers 32 drives. The 16-byte pbBigDriveAssignmentMap at 98 covers 128,
    // and wOffsetToExtendedDriveAssignmentMap at 250 locates a further map. The spare maps follow
    // the same three-width pattern.
    VK_DWORD dwDriveAssignmentMap;
    VK_WORD wDistribution;
    VK_DWORD dwSpareAssignmentMap;
    VK_BYTE bBreakUpFlags;
    VK_BYTE bConfigurationFlags;
    VK_DWORD dwOtherVolumeSignature;
    VK_WORD wOS;
    VK_BYTE bControllerOrder;
    VK_BYTE bAdditionalInfo;
    // A 32-bit value at 66. qwExtendedOffsetToData at 234 is the 64-bit counterpart and reaches
    // values above 4294967295, which this field cannot hold. dwBlocksPerDrive at 78 and
    // qwExtendedBlocksPerDrive at 242 pair the same way.
    VK_DWORD data_offset;
    VK_BYTE bBackedOutWriteDrives;
    VK_BYTE bParityDistributionMode;
    VK_BYTE bParityShiftFactor;
    VK_BYTE bBIOSDisableFlag;
    VK_DWORD dwBlocksOnVolume;
    VK_DWORD dwBlocksPerDrive;
    VK_BYTE bConfigModMajorVer;
    VK_BYTE bConfigModMinorVer;
    VK_BYTE bGUIMajorVer;
    VK_BYTE bGUIMinorVer;
    VK_BYTE bGUIOptions;
    VK_BYTE bLogicalDriveProperty;
    VK_BYTE bLogicalDriveAlignment;
    // A DWORD at unaligned offset 89 after seven single bytes from 82 to 88. The 5-byte scratch
    // pad then ends at 97.
    VK_DWORD dwBackupTimestamp;
    VK_BYTE bScratchPad[5];
    VK_BYTE pbBigDriveAssignmentMap[16];
    VK_BYTE pbBigSpareAssignmentMap[16];
    VK_BYTE bSnapshotSourceVolume;
    VK_BYTE bDriveTypeMixFlag;
    // 96 reserved bytes, 132 to 227, put the snapshot flag at 228.
    VK_RESERVED reserved132[96];
    VK_BYTE bSnapshotResourceVolumeFlag;
    VK_BYTE bSnapshotRISCounter;
    VK_WORD wExtendedSnapshotSourceVolume;
    VK_WORD wOtherVolumeDriveNumber;
    VK_QWORD qwExtendedOffsetToData;
    VK_QWORD qwExtendedBlocksPerDrive;
    // Three WORD byte positions at 250, 252 and 254 locate the extended drive, spare and
    // order-list data. No field of this struct sits at them.
    VK_WORD wOffsetToExtendedDriveAssignmentMap;
    VK_WORD wOffsetToExtendedSpareAssignmentMap;
    VK_WORD wOffsetToExtendedPhysicalDriveOrderList;
    VK_DWORD dwTotalStructureLength;
    VK_WORD wMaximumPhysicalDevicesSupported;
    VK_WORD wMaximumPhysicalDrivesPerLogicalUnit;
    VK_DWORD dwFixedStructureLength;
    // LU cache settings from 268. wLUCacheOtherUnitNumber is a WORD at odd offset 271, and
    // dwCacheLineSizeBlocks is a DWORD at odd offset 275.
    VK_BYTE bLUCacheBits;
    VK_BYTE bLUCacheState;
    VK_BYTE bLUCacheNumberOfPrimaryUnits;
    VK_WORD wLUCacheOtherUnitNumber;
    VK_BYTE bLUCacheCachingAlgorithm;
    VK_BYTE bLUCacheWritePolicy;
    VK_DWORD dwCacheLineSizeBlocks;
    VK_BYTE bLUMaxWriteCmds;
    VK_BYTE bLUMaxReadCmds;
    VK_RESERVED reserved281[7];
    // 12 detail bytes at 288 to 299; 352 reserved bytes then reach 652.
    VK_BYTE bLUCacheAlgorithmDetails[12];
    VK_RESERVED reserved300[352];
} LOGICAL_DRIVE_CONFIG, *PLOGICAL_DRIVE_CONFIG;

// BMIC 0x10, 118 bytes. Its fields are laid out by the logical-drive getters.
typedef struct _IDENTIFY_LOGICAL_DRIVE {
    // Kept as a raw 118-byte array, so this struct imposes no field layout on the reply.
    VK_BYTE bData[118];
} IDENTIFY_LOGICAL_DRIVE, *PIDENTIFY_LOGICAL_DRIVE;

// BMIC 0xC1 LUN 1 sub-command 1, 112 bytes.
typedef struct _LU_CACHE_STATS {
    // A WORD and a state byte are followed by 5 reserved bytes, so the first 64-bit counter starts
    // at 8.
    VK_WORD wValidDataLength;
    VK_BYTE bCacheState; // 0x10: the cache is not usable
    VK_RESERVED reserved3[5];
    // Eight 64-bit counters fill 8 to 71.
    VK_QWORD qwReadCacheHits;
    VK_QWORD qwReadCacheMissesDoLoad;
    VK_QWORD qwReadCacheMissesLoading;
    VK_QWORD qwReadCacheMissesSkip;
    VK_QWORD qwWriteCacheHits;
    VK_QWORD qwWriteCacheMissesDoLoad;
    VK_QWORD qwWriteCacheMissesLoading;
    VK_QWORD qwWriteCacheMissesSkip;
    VK_RESERVED reserved72[4];
    // After 4 reserved bytes the second group of four counters starts at 76, not 8-byte aligned,
    // and runs to 107.
    VK_QWORD qwReadCacheMissesTotal;
    VK_QWORD qwWriteCacheMissesTotal;
    VK_QWORD qwReadCacheMissesLocked;
    VK_QWORD qwWriteCacheMissesLocked;
    VK_RESERVED reserved108[4];
} LU_CACHE_STATS, *PLU_CACHE_STATS;

// BMIC 0xC1 LUN 1 sub-command 0, 512 bytes. Its fields are laid out by the LU cache getters.
typedef struct _LU_CACHE_SENSE {
    // Raw 512 bytes with no layout imposed here.
    VK_BYTE bData[512];
} LU_CACHE_SENSE, *PLU_CACHE_SENSE;

// BMIC 0x15, 3072 bytes: the fields the drive record keeps, at their reply offsets.
typedef struct _PHYSICAL_DRIVE_STATUS {
    VK_RESERVED reserved0[2];
    VK_WORD wBlockSize;
    // 32-bit block counts at 4 and 8. qwBIGTotalBlockCount at 122 is the 64-bit total, needed once
    // a drive passes 4294967295 blocks.
    VK_DWORD dwTotalBlocks;
    VK_DWORD dwReservedBlocks;
    // Model, serial and firmware strings are fixed widths of 40, 40 and 8 chars at 12, 52 and 92,
    // with no terminator guaranteed. sFullLengthDeviceModel at 2560 gives a 48-char model field.
    char sDriveModel[40];
    char sDriveSerialNumber[40];
    char sDriveFirmwareRevision[8];
    VK_RESERVED reserved100;
    VK_BYTE bDriveStamped;
    VK_BYTE bLastFailureReason;
    VK_BYTE bDeviceFlags;
    VK_BYTE bMoreDeviceFlags;
    VK_RESERVED reserved105;
    VK_BYTE bYetMoreDeviceFlags;
    VK_BYTE bEvenMoreDeviceFlags;
    VK_RESERVED reserved108[4];
    // Port, box and bay at 112, 114 and 115, followed by the RPM DWORD at 116.
    char sPhysicalPort[2];
    VK_BYTE bPhysicalBox;
    VK_BYTE bPhysicalBay;
    VK_DWORD dwRPM;
    VK_BYTE bDeviceType;
    VK_RESERVED reserved121;
    VK_QWORD qwBIGTotalBlockCount;
    VK_RESERVED reserved130[12];
    VK_BYTE bWWID[20];
    // 32 bytes give 256 PHY bits. The per-PHY arrays bPHYConnectedDeviceType,
    // bNegotiatedLogicalLinkRate, bMaxLinkRate and bNegotiatedPhysicalLinkRate each have 256
    // entries, one per bit.
    VK_BYTE bControllerPHYMap[32];
    VK_WORD wPHYCount;
    VK_BYTE bPHYConnectedDeviceType[256];
    // 768 reserved bytes, 452 to 1219, bring bBoxIndex to 1220.
    VK_RESERVED reserved452[768];
    VK_BYTE bBoxIndex;
    VK_BYTE bQRBSupport;
    VK_WORD wExtraDeviceFlags;
    VK_BYTE bNegotiatedLogicalLinkRate[256];
    VK_RESERVED reserved1480[256];
    VK_BYTE bRedundantPathPresentMap;
    VK_BYTE bRedundantPathFailureMap;
    VK_BYTE bActivePathNumber;
    // Multipath port names take 16 chars and boxes 8 bytes, at 1739 and 1755. SENSE_BUS_PARAMETERS
    // uses the same 16-char and 8-byte fields at 426 and 442.
    char sMultiPathPort[16];
    VK_BYTE bMultiPathBox[8];
    VK_BYTE bMultiLUNDeviceLUNCount;
    char sMinimumGoodFirmwareRevision[8];
    VK_RESERVED reserved1772[20];
    VK_BYTE bCurrentTemperature;
    VK_BYTE bTemperatureThreshold;
    VK_BYTE bMaximumTemperature;
    VK_BYTE bLogicalBlocksPerPhysicalBlock;
    VK_RESERVED reserved1796[62];
    // WORDs at 1858 and 1860, between reserved bytes.
    VK_WORD wPowerOnHours;
    VK_WORD wPercentEnduranceUsed;
    VK_RESERVED reserved1862;
    VK_BYTE bVeskCarrierAuthentication;
    VK_BYTE bVeskCarrierApplicationVersion;
    VK_RESERVED reserved1865;
    VK_BYTE bSanitizeEraseSupport;
    VK_RESERVED reserved1867[65];
    // A DWORD at 1932 after 65 reserved bytes from 1867.
    VK_DWORD dwMiscDriveFlags;
    VK_RESERVED reserved1936[10];
    VK_BYTE bConnectorMode;
    VK_BYTE bConnectorInfo[4];
    // A 64-char name at 1951; the 16-byte unique ID then follows at 2015.
    char sLongConnectorName[64];
    VK_BYTE bDeviceUniqueID[16];
    VK_BYTE bMaxLinkRate[256];
    VK_BYTE bNegotiatedPhysicalLinkRate[256];
    char bLongBoxConnectorName[8];
    VK_BYTE bActivePathMap;
    VK_BYTE bSanitizePolicy;
    VK_BYTE bConnectorMap;
    VK_DWORD dwDriveFeatureFlags;
    VK_WORD wDriveUnsupportedReason;
    char sFullLengthDeviceModel[48];
    VK_BYTE bOEMID;
    VK_RESERVED reserved2609;
    VK_WORD wPCIVendorID;
    VK_WORD wPCISSVendorID;
    // Pads from 2614 to 3072 (2614 + 458).
    VK_RESERVED reserved2614[458];
} PHYSICAL_DRIVE_STATUS, *PPHYSICAL_DRIVE_STATUS;

// BMIC 0x12, 3265 bytes by default; the extended maps and the rebuild table sit at the offsets the
// reply gives, possibly past the default size.
typedef struct _LOGICAL_DRIVE_STATUS {
    // Unit status at 0, four reserved bytes, then wMissingDriveCount at 5, unaligned.
    VK_BYTE bUnitStatus;
    VK_RESERVED reserved1[4];
    VK_WORD wMissingDriveCount;
    VK_RESERVED reserved7[414];
    // A 32-bit count at 421. qwBigBlocksLeftToRecover at 988 is the 64-bit form.
    VK_DWORD dwBlocksLeftToRecover;
    VK_RESERVED reserved425[110];
    VK_BYTE bMediaExchanged;
    VK_RESERVED reserved536;
    VK_BYTE bExpandFailure;
    VK_BYTE bUnitFlags;
    VK_RESERVED reserved539[272];
    // A 16-byte map gives 128 drive bits. Larger drive numbers fall to the extended map located by
    // wOffsetToExtendedReplacementDriveMap.
    VK_BYTE pbBigReplacementDriveMap[16];
    VK_RESERVED reserved827[160];
    // A one-byte drive number reaches only 255. wExtendedDriveRebuilding at 1002 is the WORD form.
    VK_BYTE bBigDriveRebuilding;
    VK_QWORD qwBigBlocksLeftToRecover;
    VK_RESERVED reserved996[6];
    VK_WORD wExtendedDriveRebuilding;
    // Four WORD byte positions (failure, replacement and active-spare maps at 1004 to 1009,
    // rebuild percentages at 1016). These may point past the 3265-byte default.
    VK_WORD wOffsetToExtendedDriveFailureMap;
    VK_WORD wOffsetToExtendedReplacementDriveMap;
    VK_WORD wOffsetToExtendedActiveSpareMap;
    VK_RESERVED reserved1010[6];
    VK_WORD wOffsetToDriveRebuildPercentage;
    VK_WORD wMaximumPhysicalDevicesSupported;
    VK_DWORD dwTotalStructureLength;
    VK_RESERVED reserved1024[2];
    VK_BYTE bEncryptionFlags;
    VK_BYTE bRedundantCablingFlags;
    VK_RESERVED reserved1028[16];
    VK_DWORD dwFixedStructureLength;
    VK_RESERVED reserved1048[3];
    VK_BYTE bAdditionalEncryptionFlags;
    VK_RESERVED reserved1052[4];
    VK_BYTE bManagedSEDVolumeFlags;
    // Pads from 1057 to 3265 (1057 + 2208).
    VK_RESERVED reserved1057[2208];
} LOGICAL_DRIVE_STATUS, *PLOGICAL_DRIVE_STATUS;

// 36 bytes. Vendor, product and revision sit at 8, 16 and 32, as in standard SCSI INQUIRY data.
typedef struct _BOX_INQUIRY_DATA {
    VK_BYTE bPeripheralType;
    VK_BYTE bRMB;
    VK_BYTE bVersions;
    VK_BYTE bMisc;
    VK_BYTE bAdditionalLength;
    VK_RESERVED reserved[2];
    VK_BYTE bSupportBits;
    char sVendorID[8];
    char sProductID[16];
    char sProductRevision[4];
} BOX_INQUIRY_DATA;

// 21 bytes: three status bytes, a total count WORD at 3, and 8 specific count WORDs from 5 to 20.
typedef struct _ALARM_STRUCTURE {
    VK_BYTE bAlarmStatus;
    VK_BYTE bTemperatureStatus;
    VK_BYTE bValidAlarmBits;
    VK_WORD wAlarmCount;
    VK_WORD wSpecificAlarmCounts[8];
} ALARM_STRUCTURE;

// 73 bytes: two version bytes, a WORD, a DWORD, two 32-char strings, and one capabilities byte.
typedef struct _UBM_BACKPLANE_INFO {
    VK_BYTE bImageVersionMajor;
    VK_BYTE bImageVersionMinor;
    VK_WORD wPCIVendorID;
    VK_DWORD dwManagerDeviceCode;
    char sPartNumber[32];
    char sProductString[32];
    VK_BYTE bProgrammingCapabilities;
} UBM_BACKPLANE_INFO;

// BMIC 0x65, 1537 bytes, one box per request.
typedef struct _SENSE_BUS_PARAMETERS {
    // Inquiry data fills 0 to 35, so bInquiryValid at 36 tells whether those bytes hold data.
    BOX_INQUIRY_DATA boxInquiryData;
    VK_BYTE bInquiryValid;
    VK_RESERVED reserved37[68];
    VK_BYTE bPhysicalBox;
    VK_RESERVED reserved106;
    ALARM_STRUCTURE alarmData;
    VK_WORD wConnectionFlags;
    VK_RESERVED reserved130[86];
    // 128 drive bits at 216 to 231. wOffsetToExtendedInstalledDriveMap at 405 locates the map
    // beyond that.
    VK_BYTE pbBigInstalledDriveMap[16];
    VK_RESERVED reserved232[34];
    VK_BYTE bBayCount;
    VK_BYTE bExpanderCount;
    char sChassisSerialNumber[40];
    VK_RESERVED reserved308[16];
    // A count byte at 324 and three 16-slot arrays: SEP device types at 325, SEP device numbers at
    // 341 and expander device numbers at 373. At most 16 devices of either kind fit.
    VK_BYTE bSEPCount;
    VK_BYTE bSEPDeviceTypes[16];
    VK_WORD wSEPDeviceNumbers[16];
    VK_WORD wExpanderDeviceNumbers[16];
    VK_WORD wOffsetToExtendedInstalledDriveMap;
    VK_RESERVED reserved407[5];
    VK_DWORD dwTotalStructureLength;
    VK_RESERVED reserved416[2];
    VK_WORD wMaximumPhysicalDevicesSupported;
    VK_RESERVED reserved420[3];
    VK_BYTE bRedundantPathPresentMap;
    VK_BYTE bRedundantPathFailureMap;
    VK_BYTE bActivePathNumber;
    char sMultiPathPort[16];
    VK_BYTE bMultiPathBox[8];
    VK_RESERVED reserved450[32];
    VK_DWORD dwFixedStructureLength;
    // 724 reserved bytes, 486 to 1209, put sLongConnectorName at 1210.
    VK_RESERVED reserved486[724];
    char sLongConnectorName[64];
    VK_BYTE bActivePathMap;
    VK_BYTE bConnectorMap;
    UBM_BACKPLANE_INFO ubmBackplaneInfo;
    // Pads from 1349 to 1537; the 73-byte backplane info starts at 1276.
    VK_RESERVED reserved1349[188];
} SENSE_BUS_PARAMETERS, *PSENSE_BUS_PARAMETERS;

#pragma pack(pop)

// Sizes the controller reads with.
static_assert(sizeof(IDENTIFY_CONTROLLER) == 1024);
static_assert(sizeof(CONTROLLER_PARAMETERS) == 344);
static_assert(sizeof(CACHE_CONFIG_STATUS) == 512);
static_assert(sizeof(PHYSICAL_PORT_INFO) == 12);
static_assert(sizeof(ADDITIONAL_PHYSICAL_PORT_INFO) == 32);
static_assert(sizeof(SUBSYSTEM_PARAMETERS) == 1744);
static_assert(sizeof(MNP_STATUS) == 16);
static_assert(sizeof(SENSE_EXPANSION_ABILITY) == 118);
static_assert(sizeof(SURFACE_STATUS) == kSurfaceStatusDefaultSize);
static_assert(sizeof(GET_POWER_MODE) == 17);
static_assert(sizeof(GET_DEFAULT_POWER_MODE) == 1);
static_assert(sizeof(DEFAULT_MANUFACTURING_DATA) == 66);
static_assert(sizeof(OOB_MESSAGE_INTERFACE) == 8);
static_assert(sizeof(I2C_INFO) == 4);
static_assert(sizeof(LU_CACHE_RAM_ALGO_INFO) == 7);
static_assert(sizeof(LU_CACHE_RAM_INFO) == 39);
static_assert(sizeof(ONLINE_FIRMWARE_ACTIVATION_STATUS) == 16);
static_assert(sizeof(ONLINE_FIRMWARE_ACTIVATION_RESPONSE) == 16);
static_assert(sizeof(CONNECTOR_DISCOVERY_CONFIGURATION_BUFFER) == 6);
static_assert(sizeof(DISCOVERY_CONFIGURATION_BUFFER) == 98);
static_assert(sizeof(ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES) == 20);
static_assert(sizeof(ENCRYPTION_ROLE_ATTRIBUTE) == 20);
static_assert(sizeof(ENCRYPTION_ROLE_ATTRIBUTES) == 204);
static_assert(sizeof(ENCRYPTION_PASSWORD_RECOVERY) == 256);
static_assert(sizeof(ENCRYPTION_SERVER_NAME) == 64);
static_assert(sizeof(ENCRYPTION_BOOT_PASSWORD_STATUS) == 4);
static_assert(sizeof(ENCRYPTION_IKEK_STATUS) == 4);
static_assert(sizeof(ENCRYPTION_BOOT_STATUS) == 8);
static_assert(sizeof(ENCRYPTION_PASSWORD_STATUSES) == 20);
static_assert(sizeof(ENCRYPTION_KEY_MANAGER_STATUS) == 4);
static_assert(sizeof(ENCRYPTION_FEATURES) == 512);
static_assert(sizeof(MANAGED_SED_ADAPTER_PASSWORD_STATUS) == 6);
static_assert(sizeof(MANAGED_SED_STATUS_BUFFER) == 8);
static_assert(sizeof(MANAGED_SED_FOREIGN_KEY_IDENTIFIER) == 64);
static_assert(sizeof(MANAGED_SED_MASTER_KEY_IDENTIFIER) == 33);
static_assert(sizeof(MANAGED_SED_KMS_STATUS) == 4);
static_assert(sizeof(ERASE_STATE) == kEraseStateHeaderSize);
static_assert(sizeof(SENSE_SENSORS_INFO_FIXED) == 12);
static_assert(sizeof(SENSOR_INFO) == 47);
static_assert(sizeof(MIRROR_DRIVE_PAIR_INFO) == kMirrorDrivePairInfoDefaultSize);
static_assert(sizeof(SENSE_FEATURE) == kSenseFeatureSize);
static_assert(sizeof(DRIVE_PARAM_TABLE) == 16);
static_assert(sizeof(LOGICAL_DRIVE_CONFIG) == 652);
static_assert(sizeof(IDENTIFY_LOGICAL_DRIVE) == 118);
static_assert(sizeof(LU_CACHE_STATS) == 112);
static_assert(sizeof(LU_CACHE_SENSE) == 512);

// Offsets the library reads.
static_assert(offsetof(IDENTIFY_CONTROLLER, sShortRAMFirmwareRev) == 5);
static_assert(offsetof(IDENTIFY_CONTROLLER, sShortROMFirmwareRev) == 9);
static_assert(offsetof(IDENTIFY_CONTROLLER, cMarketingRevision) == 40);
static_assert(offsetof(IDENTIFY_CONTROLLER, bRAID6Support) == 117);
static_assert(offsetof(IDENTIFY_CONTROLLER, pbFeaturesSupported) == 118);
static_assert(offsetof(IDENTIFY_CONTROLLER, bActiveROMStatus) == 133);
static_assert(offsetof(IDENTIFY_CONTROLLER, bControllerPostStatus) == 134);
static_assert(offsetof(IDENTIFY_CONTROLLER, wTotalAvailableMemorySize) == 143);
static_assert(offsetof(IDENTIFY_CONTROLLER, bMoreControllerFlags) == 145);
static_assert(offsetof(IDENTIFY_CONTROLLER, wMaximumLogicalDevicesSupported) == 152);
static_assert(offsetof(IDENTIFY_CONTROLLER, wExtendedLogicalUnitCount) == 154);
static_assert(offsetof(IDENTIFY_CONTROLLER, wMaximumPhysicalDevicesSupported) == 156);
static_assert(offsetof(IDENTIFY_CONTROLLER, wMaximumPhysicalDrivesPerLogicalUnit) == 158);
static_assert(offsetof(IDENTIFY_CONTROLLER, bEnclosureCount) == 160);
static_assert(offsetof(IDENTIFY_CONTROLLER, wOffsetToExtendedDrivePresentMap) == 162);
static_assert(offsetof(IDENTIFY_CONTROLLER, wOffsetToExtendedNonDiskMap) == 166);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwYetMoreControllerFlags) == 184);
static_assert(offsetof(IDENTIFY_CONTROLLER, bLastLockup) == 188);
static_assert(offsetof(IDENTIFY_CONTROLLER, bPCISlot) == 189);
static_assert(offsetof(IDENTIFY_CONTROLLER, wFirmwareBuildNumber) == 190);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwMaximumSafeFullStripeSizeMB) == 192);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwTotalStructureLength) == 196);
static_assert(offsetof(IDENTIFY_CONTROLLER, sVendorID) == 200);
static_assert(offsetof(IDENTIFY_CONTROLLER, sProductID) == 208);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwExtendedLastLockup) == 224);
static_assert(offsetof(IDENTIFY_CONTROLLER, wMaximumRAID01StripeSize) == 228);
static_assert(offsetof(IDENTIFY_CONTROLLER, wMaximumRAID6StripeSize) == 232);
static_assert(offsetof(IDENTIFY_CONTROLLER, wYetMoreSwappedCableFlags) == 234);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwFixedStructureLength) == 240);
static_assert(offsetof(IDENTIFY_CONTROLLER, sFirmwareCompileTimeStamp) == 244);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwEvenMoreControllerFlags) == 268);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwEncryptionStatus) == 282);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwExtraControllerFlags) == 286);
static_assert(offsetof(IDENTIFY_CONTROLLER, bPCIEGeneration) == 290);
static_assert(offsetof(IDENTIFY_CONTROLLER, bCurrentControllerMode) == 292);
static_assert(offsetof(IDENTIFY_CONTROLLER, sFWTag) == 325);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwSimultaneousSpinupCount) == 357);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwDriveSpinupDelay) == 361);
static_assert(offsetof(IDENTIFY_CONTROLLER, wPCIDeviceID) == 365);
static_assert(offsetof(IDENTIFY_CONTROLLER, wPCIVendorID) == 367);
static_assert(offsetof(IDENTIFY_CONTROLLER, wPCISSDeviceID) == 369);
static_assert(offsetof(IDENTIFY_CONTROLLER, wPCISSVendorID) == 371);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwPCIMaxLinkRate) == 373);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwPCIMaxLinkWidth) == 377);
static_assert(offsetof(IDENTIFY_CONTROLLER, wMinRAID01StripSize) == 385);
static_assert(offsetof(IDENTIFY_CONTROLLER, wMinParityStripSize) == 387);
static_assert(offsetof(IDENTIFY_CONTROLLER, sFamilyID) == 389);
static_assert(offsetof(IDENTIFY_CONTROLLER, wExtendedPCISlot) == 453);
static_assert(offsetof(IDENTIFY_CONTROLLER, sPendingFirmwareVersion) == 455);
static_assert(offsetof(IDENTIFY_CONTROLLER, u32PendingFirmwareComparisonStamp) == 487);
static_assert(offsetof(IDENTIFY_CONTROLLER, u32CurrentFirmwareComparisonStamp) == 491);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwRebootReason) == 527);
static_assert(offsetof(IDENTIFY_CONTROLLER, dwManagedSEDModeStatus) == 540);
static_assert(offsetof(IDENTIFY_CONTROLLER, bMarketingRevisionMinor) == 556);

// CONTROLLER_PARAMETERS offsets, including the flag bytes that the kControllerConfig*, kNVRAMMode*
// and kDriveConfig* masks above apply to.
static_assert(offsetof(CONTROLLER_PARAMETERS, controller_configuration_flags) == 5);
static_assert(offsetof(CONTROLLER_PARAMETERS, queue_depth) == 6);
static_assert(offsetof(CONTROLLER_PARAMETERS, elevator_state) == 10);
static_assert(offsetof(CONTROLLER_PARAMETERS, rebuild_priority) == 14);
static_assert(offsetof(CONTROLLER_PARAMETERS, expand_priority) == 15);
static_assert(offsetof(CONTROLLER_PARAMETERS, sSoftwareName) == 18);
static_assert(offsetof(CONTROLLER_PARAMETERS, sHardwareName) == 82);
static_assert(offsetof(CONTROLLER_PARAMETERS, dwOSSpecific) == 116);
static_assert(offsetof(CONTROLLER_PARAMETERS, bNVRAMFlags) == 123);
static_assert(offsetof(CONTROLLER_PARAMETERS, drive_configuration_flags) == 125);
static_assert(offsetof(CONTROLLER_PARAMETERS, bOverTemperatureWarning) == 128);
static_assert(offsetof(CONTROLLER_PARAMETERS, dwMaxCoalesceDelay) == 132);
static_assert(offsetof(CONTROLLER_PARAMETERS, sKELPPassword) == 136);
static_assert(offsetof(CONTROLLER_PARAMETERS, sAccessID) == 140);
static_assert(offsetof(CONTROLLER_PARAMETERS, primary_boot_lun) == 156);
static_assert(offsetof(CONTROLLER_PARAMETERS, secondary_boot_lun) == 172);
static_assert(offsetof(CONTROLLER_PARAMETERS, dwTotalStructureLength) == 188);
static_assert(offsetof(CONTROLLER_PARAMETERS, dwMoreConfigFlags) == 196);
static_assert(offsetof(CONTROLLER_PARAMETERS, dwMoreNVRAMFlags) == 200);
static_assert(offsetof(CONTROLLER_PARAMETERS, elevator_latency_setting) == 204);
static_assert(offsetof(CONTROLLER_PARAMETERS, bConnectorMode) == 207);
static_assert(offsetof(CONTROLLER_PARAMETERS, bNumOSBootableDrives) == 223);
static_assert(offsetof(CONTROLLER_PARAMETERS, dwBigBlockCacheLineBypassLimit) == 224);
static_assert(offsetof(CONTROLLER_PARAMETERS, dwRTCCentury) == 228);
static_assert(offsetof(CONTROLLER_PARAMETERS, dwRTCSecond) == 252);
static_assert(offsetof(CONTROLLER_PARAMETERS, bDCacheErrorMethod) == 256);
static_assert(offsetof(CONTROLLER_PARAMETERS, bConnectorMaxPhyRate) == 259);
static_assert(offsetof(CONTROLLER_PARAMETERS, bPeriodicTimerCount) == 275);
static_assert(offsetof(CONTROLLER_PARAMETERS, wOffsetToPeriodicTimers) == 276);
static_assert(offsetof(CONTROLLER_PARAMETERS, bConnectorModeFlags) == 278);
static_assert(offsetof(CONTROLLER_PARAMETERS, bSanitizePolicy) == 279);
static_assert(offsetof(CONTROLLER_PARAMETERS, pbDriveWriteCachePolicy) == 280);
static_assert(offsetof(CONTROLLER_PARAMETERS, wExpanderSpinupMinimumDuration) == 286);
static_assert(offsetof(CONTROLLER_PARAMETERS, wScanDevicesTimeout) == 288);
static_assert(offsetof(CONTROLLER_PARAMETERS, pbPCIEOrderingMode) == 290);
static_assert(offsetof(CONTROLLER_PARAMETERS, bPCIEMaxPayloadSize) == 292);
static_assert(offsetof(CONTROLLER_PARAMETERS, bPCIeMRRSOverrideSetting) == 294);
static_assert(offsetof(CONTROLLER_PARAMETERS, PrebootHealthReportingMode) == 295);

// CACHE_CONFIG_STATUS offsets from 4 up to the extended disabled map at 264.
static_assert(offsetof(CACHE_CONFIG_STATUS, read_cache_size) == 4);
static_assert(offsetof(CACHE_CONFIG_STATUS, write_cache_size) == 6);
static_assert(offsetof(CACHE_CONFIG_STATUS, wBatteryCount) == 12);
static_assert(offsetof(CACHE_CONFIG_STATUS, bDefaultPercentReadCache) == 14);
static_assert(offsetof(CACHE_CONFIG_STATUS, cache_configuration_flags) == 15);
static_assert(offsetof(CACHE_CONFIG_STATUS, dwTotalStructureLength) == 16);
static_assert(offsetof(CACHE_CONFIG_STATUS, dwCacheFlags) == 24);
static_assert(offsetof(CACHE_CONFIG_STATUS, wOffsetToExtendedCacheDisabledMap) == 32);
static_assert(offsetof(CACHE_CONFIG_STATUS, wTotalMemorySize) == 38);
static_assert(offsetof(CACHE_CONFIG_STATUS, bDetailedCindervaneHardwareStatus) == 44);
static_assert(offsetof(CACHE_CONFIG_STATUS, bBoardPresent) == 210);
static_assert(offsetof(CACHE_CONFIG_STATUS, bMemorySizeShiftFactor) == 217);
static_assert(offsetof(CACHE_CONFIG_STATUS, wNonBatteryBackedMemorySize) == 218);
static_assert(offsetof(CACHE_CONFIG_STATUS, dwLastBackupTime) == 220);
static_assert(offsetof(CACHE_CONFIG_STATUS, wBatteryStatus) == 227);
static_assert(offsetof(CACHE_CONFIG_STATUS, bRequiredBackupPowerType) == 256);
static_assert(offsetof(CACHE_CONFIG_STATUS, dwLastRestoreTime) == 260);
static_assert(offsetof(CACHE_CONFIG_STATUS, pbExtendedCacheDisabledMap) == 264);

// Unaligned 64-bit map inside each 32-byte port entry, followed by the SUBSYSTEM_PARAMETERS
// offsets that give the array boundaries worked out above.
static_assert(offsetof(ADDITIONAL_PHYSICAL_PORT_INFO, qwActivePhyMap) == 13);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, bPortName) == 36);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, sControllerSerialNumber) == 44);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, sSystemBoardSerialNumber) == 180);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, bInternalPortCount) == 492);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, internalPortInfo) == 496);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, externalPortInfo) == 592);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, dwTotalStructureLength) == 704);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, additionalInternalPortInfo) == 708);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, additionalExternalPortInfo) == 964);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, longConnectorNameInternal) == 1584);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, longConnectorNameExternal) == 1648);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, sDriverVersion) == 1712);

// Checks for the smaller replies: expansion ability, surface status, power mode, manufacturing
// data, LU cache RAM, firmware activation, encryption, Managed SED, erase state, sensors and
// mirror pairs.
static_assert(offsetof(SENSE_EXPANSION_ABILITY, dwTotalStructureLength) == 44);
static_assert(offsetof(SENSE_EXPANSION_ABILITY, bExpansionQueued) == 53);
static_assert(offsetof(SURFACE_STATUS, dwTotalStructureLength) == 1422);
static_assert(offsetof(SURFACE_STATUS, wMaximumLogicalDevicesSupported) == 1430);
static_assert(offsetof(SURFACE_STATUS, dwOffsetToSurfaceScanPassCompletionTimeArray) == 1448);
static_assert(offsetof(GET_POWER_MODE, bSelectedSurvivalMode) == 16);
static_assert(offsetof(DEFAULT_MANUFACTURING_DATA, wellness_log) == 38);
static_assert(offsetof(DEFAULT_MANUFACTURING_DATA, part_number) == 51);
static_assert(offsetof(LU_CACHE_RAM_INFO, bAlgoInfo) == 8);
static_assert(offsetof(ONLINE_FIRMWARE_ACTIVATION_STATUS, u16DelayTimeRemaining) == 4);
static_assert(offsetof(ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES, flags) == 16);
static_assert(offsetof(ENCRYPTION_ROLE_ATTRIBUTE, dwSupportedDetailField) == 16);
static_assert(offsetof(MANAGED_SED_ADAPTER_PASSWORD_STATUS, bUnlockAttemptsLeft) == 5);
static_assert(offsetof(ERASE_STATE, dwTotalStructureLength) == 12);
static_assert(offsetof(ERASE_STATE, bOptionFlags) == 21);
static_assert(offsetof(SENSOR_INFO, unit) == 11);
static_assert(offsetof(SENSOR_INFO, max_since_poweron) == 15);
static_assert(offsetof(SENSOR_INFO, class_info) == 23);
static_assert(offsetof(MIRROR_DRIVE_PAIR_INFO, dwTotalStructureLength) == 516);

// LOGICAL_DRIVE_CONFIG offsets: narrow and wide fields, extended-map positions and LU cache
// fields.
static_assert(offsetof(DRIVE_PARAM_TABLE, bSectorsPerTrack) == 14);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, wBlockSize) == 24);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, bFastParityInitialization) == 28);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, logicalDriveParamTable) == 30);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, dwDriveAssignmentMap) == 46);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, wDistribution) == 50);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, dwSpareAssignmentMap) == 52);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, dwOtherVolumeSignature) == 58);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, data_offset) == 66);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, bBIOSDisableFlag) == 73);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, dwBlocksOnVolume) == 74);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, bConfigModMajorVer) == 82);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, bLogicalDriveProperty) == 87);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, dwBackupTimestamp) == 89);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, pbBigDriveAssignmentMap) == 98);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, pbBigSpareAssignmentMap) == 114);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, bSnapshotResourceVolumeFlag) == 228);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, qwExtendedOffsetToData) == 234);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, wOffsetToExtendedDriveAssignmentMap) == 250);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, dwTotalStructureLength) == 256);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, dwFixedStructureLength) == 264);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, bLUCacheBits) == 268);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, wLUCacheOtherUnitNumber) == 271);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, dwCacheLineSizeBlocks) == 275);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, bLUCacheAlgorithmDetails) == 288);
// Whole-size checks for the three large replies, placed ahead of their per-field offset lists.
static_assert(sizeof(PHYSICAL_DRIVE_STATUS) == 3072);
static_assert(sizeof(LOGICAL_DRIVE_STATUS) == 3265);
static_assert(sizeof(SENSE_BUS_PARAMETERS) == 1537);
static_assert(offsetof(LU_CACHE_STATS, bCacheState) == 2);

// Reply offsets of the fields the records keep.
#define PD_AT(field, offset) static_assert(offsetof(PHYSICAL_DRIVE_STATUS, field) == (offset))
// PD_AT is defined only for this list and undefined right after, so the short name cannot clash
// with anything that includes this header.
PD_AT(wBlockSize, 2);
PD_AT(dwTotalBlocks, 4);
PD_AT(dwReservedBlocks, 8);
PD_AT(sDriveModel, 12);
PD_AT(sDriveSerialNumber, 52);
PD_AT(sDriveFirmwareRevision, 92);
PD_AT(bDriveStamped, 101);
PD_AT(bLastFailureReason, 102);
PD_AT(bDeviceFlags, 103);
PD_AT(bMoreDeviceFlags, 104);
PD_AT(bYetMoreDeviceFlags, 106);
PD_AT(bEvenMoreDeviceFlags, 107);
PD_AT(sPhysicalPort, 112);
PD_AT(bPhysicalBox, 114);
PD_AT(bPhysicalBay, 115);
PD_AT(dwRPM, 116);
PD_AT(bDeviceType, 120);
PD_AT(qwBIGTotalBlockCount, 122);
PD_AT(bWWID, 142);
PD_AT(bControllerPHYMap, 162);
PD_AT(wPHYCount, 194);
PD_AT(bPHYConnectedDeviceType, 196);
PD_AT(bBoxIndex, 1220);
PD_AT(bQRBSupport, 1221);
PD_AT(wExtraDeviceFlags, 1222);
PD_AT(bNegotiatedLogicalLinkRate, 1224);
PD_AT(bRedundantPathPresentMap, 1736);
PD_AT(bRedundantPathFailureMap, 1737);
PD_AT(bActivePathNumber, 1738);
PD_AT(sMultiPathPort, 1739);
PD_AT(bMultiPathBox, 1755);
PD_AT(bMultiLUNDeviceLUNCount, 1763);
PD_AT(sMinimumGoodFirmwareRevision, 1764);
PD_AT(bCurrentTemperature, 1792);
PD_AT(bTemperatureThreshold, 1793);
PD_AT(bMaximumTemperature, 1794);
PD_AT(bLogicalBlocksPerPhysicalBlock, 1795);
PD_AT(wPowerOnHours, 1858);
PD_AT(wPercentEnduranceUsed, 1860);
PD_AT(bVeskCarrierAuthentication, 1863);
PD_AT(bVeskCarrierApplicationVersion, 1864);
PD_AT(bSanitizeEraseSupport, 1866);
PD_AT(dwMiscDriveFlags, 1932);
PD_AT(bConnectorMode, 1946);
PD_AT(bConnectorInfo, 1947);
PD_AT(sLongConnectorName, 1951);
PD_AT(bDeviceUniqueID, 2015);
PD_AT(bMaxLinkRate, 2031);
PD_AT(bNegotiatedPhysicalLinkRate, 2287);
PD_AT(bLongBoxConnectorName, 2543);
PD_AT(bActivePathMap, 2551);
PD_AT(bSanitizePolicy, 2552);
PD_AT(bConnectorMap, 2553);
PD_AT(dwDriveFeatureFlags, 2554);
PD_AT(wDriveUnsupportedReason, 2558);
PD_AT(sFullLengthDeviceModel, 2560);
PD_AT(bOEMID, 2608);
PD_AT(wPCIVendorID, 2610);
PD_AT(wPCISSVendorID, 2612);
#undef PD_AT

// Same pattern for LOGICAL_DRIVE_STATUS. A field that moves fails here with its name in the
// assert.
#define LD_AT(field, offset) static_assert(offsetof(LOGICAL_DRIVE_STATUS, field) == (offset))
LD_AT(wMissingDriveCount, 5);
LD_AT(dwBlocksLeftToRecover, 421);
LD_AT(bMediaExchanged, 535);
LD_AT(bExpandFailure, 537);
LD_AT(bUnitFlags, 538);
LD_AT(pbBigReplacementDriveMap, 811);
LD_AT(bBigDriveRebuilding, 987);
LD_AT(qwBigBlocksLeftToRecover, 988);
LD_AT(wExtendedDriveRebuilding, 1002);
LD_AT(wOffsetToExtendedDriveFailureMap, 1004);
LD_AT(wOffsetToExtendedReplacementDriveMap, 1006);
LD_AT(wOffsetToExtendedActiveSpareMap, 1008);
LD_AT(wOffsetToDriveRebuildPercentage, 1016);
LD_AT(wMaximumPhysicalDevicesSupported, 1018);
LD_AT(dwTotalStructureLength, 1020);
LD_AT(bEncryptionFlags, 1026);
LD_AT(bRedundantCablingFlags, 1027);
LD_AT(dwFixedStructureLength, 1044);
LD_AT(bAdditionalEncryptionFlags, 1051);
LD_AT(bManagedSEDVolumeFlags, 1056);
#undef LD_AT

// Same pattern for SENSE_BUS_PARAMETERS, from bInquiryValid at 36 to the backplane block at 1276.
#define BP_AT(field, offset) static_assert(offsetof(SENSE_BUS_PARAMETERS, field) == (offset))
BP_AT(bInquiryValid, 36);
BP_AT(bPhysicalBox, 105);
BP_AT(alarmData, 107);
BP_AT(wConnectionFlags, 128);
BP_AT(pbBigInstalledDriveMap, 216);
BP_AT(bBayCount, 266);
BP_AT(bExpanderCount, 267);
BP_AT(sChassisSerialNumber, 268);
BP_AT(bSEPCount, 324);
BP_AT(bSEPDeviceTypes, 325);
BP_AT(wSEPDeviceNumbers, 341);
BP_AT(wExpanderDeviceNumbers, 373);
BP_AT(wOffsetToExtendedInstalledDriveMap, 405);
BP_AT(dwTotalStructureLength, 412);
BP_AT(wMaximumPhysicalDevicesSupported, 418);
BP_AT(bRedundantPathPresentMap, 423);
BP_AT(bRedundantPathFailureMap, 424);
BP_AT(bActivePathNumber, 425);
BP_AT(sMultiPathPort, 426);
BP_AT(bMultiPathBox, 442);
BP_AT(dwFixedStructureLength, 482);
BP_AT(sLongConnectorName, 1210);
BP_AT(bActivePathMap, 1274);
BP_AT(bConnectorMap, 1275);
BP_AT(ubmBackplaneInfo, 1276);
#undef BP_AT

// Further LOGICAL_DRIVE_CONFIG offsets for the header fields, drive counts, block counts and
// extended maps.
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, signature) == 0);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, wAssignedDrives) == 10);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, wFaultToleranceMode) == 12);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, qwBigBlocksInLogicalDrive) == 16);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, bMoreUnitFlags) == 26);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, bConfigurationFlags) == 57);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, dwBlocksPerDrive) == 78);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, qwExtendedBlocksPerDrive) == 242);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, wOffsetToExtendedSpareAssignmentMap) == 252);
static_assert(offsetof(LOGICAL_DRIVE_CONFIG, wMaximumPhysicalDevicesSupported) == 260);
// LU_CACHE_STATS counter positions, covering both the aligned group from 8 and the unaligned group
// from 76.
static_assert(offsetof(LU_CACHE_STATS, qwReadCacheHits) == 8);
static_assert(offsetof(LU_CACHE_STATS, qwWriteCacheMissesSkip) == 64);
static_assert(offsetof(LU_CACHE_STATS, qwReadCacheMissesTotal) == 76);
static_assert(offsetof(LU_CACHE_STATS, qwWriteCacheMissesLocked) == 100);

#endif
