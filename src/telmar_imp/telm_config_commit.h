// The commit of the staged configuration: the helpers the direct controller operations and the
// commit steps share across their files (the fresh copy of a controller buffer an operation or a step
// edits, the check of the total such a buffer reports, the constants of boot-volume ids and drive
// numbers, and the pending encryption change bits); the commit steps of the controller level and of
// existing logical drives, with the cache-configuration edits; the steps creating and deleting logical
// drives, with the extended configuration maps and the partition-table signatures; the existing-drive
// passes, the encryption steps and the engine; and the managed-SED secure-volume request.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ptelm_configuration.h"
#include "telm_config_geometry.h"
#include "telm_log.h"
#include "telm_private.h"

namespace telmar::commit {

// A drive number that names no drive, the size of a boot volume's id, and where a logical drive's
// identify copy holds that id; a logical-drive number that names none.
inline constexpr VK_WORD kNoDevice = 0xFFFF;
inline constexpr VK_WORD kVolumeIdSize = 16;
inline constexpr size_t kIdentifyLDPage83 = 102;
inline constexpr VK_WORD kNoLogicalDrive = 0xFFFF;

// A fresh copy of a controller buffer for update. Without one, the caller's soft assertion naming
// the copy `name` is logged with `missing`, when there is such a message, at `function` and `line`.
template <typename Buffer>
Buffer* CopyForUpdate(PCDA cda, Buffer* (*copy)(PCDA), const char* function, int line, const char* name,
                      const char* missing) {
    Buffer* buffer = copy(cda);
    if (buffer == nullptr && missing != nullptr) {
        TELM_LOG_AT(1, function, line, "Assertion '%s != ((void *)0)' failed: %s\n", name, missing);
    }
    return buffer;
}

// Whether a buffer the controller filled reports a total that the buffer holds; one that does not
// cannot be written back, so the step fails before it sends anything.
template <typename T> bool TotalFits(const T& buffer, const char* function, int line) {
    if (buffer.dwTotalStructureLength <= sizeof(T)) {
        return true;
    }
    TELM_LOG_AT(1, function, line, "Buffer reports %u bytes, more than the %zu it holds\n",
                static_cast<unsigned>(buffer.dwTotalStructureLength), sizeof(T));
    return false;
}

// Change bits of the staged encryption settings: any of them means something is to be sent.
inline constexpr VK_DWORD kPendingEncryptionChanges = 0x3FFE0;
static_assert((kEditableConfigEncryptionMode | kEditableConfigCryptoOfficerPassword |
               kEditableConfigUserPassword | kEditableConfigMasterKey | kEditableConfigAllowPlaintext |
               kEditableConfigLogicalDriveEncryption | kEditableConfigEncryptionToggle |
               kEditableConfigFirmwareLock | kEditableConfigRecoveryQuestion | kEditableConfigBootPassword |
               kEditableConfigBootPasswordState | kEditableConfigVolatileKeys | kEditableConfigKeyCache) ==
              kPendingEncryptionChanges);

// Commit-only marks of a staged logical drive, in bits no staged state uses; the configuration is
// destroyed when the commit ends. Created: the creation went through in this commit.
inline constexpr VK_QWORD kCommitLDCreated = VK_QWORD{1} << 62;

// Spares refused: the controller keeps the spares it had, so no later write of the drive carries the
// staged ones.
inline constexpr VK_QWORD kCommitLDSparesRefused = VK_QWORD{1} << 61;

// Keyed: encoding without the data has answered for the drive in this commit (its new key went out,
// was refused, or was not sent because the drive's state is unknown or it is encrypted already), so no
// later step sends another: each new key drops what the drive holds, and one sent after the volatile
// key would undo it. Left plaintext: the drive was staged encrypted and is not, so nothing that needs
// an encrypted drive is sent for it.
inline constexpr VK_QWORD kCommitLDKeyed = VK_QWORD{1} << 60;
inline constexpr VK_QWORD kCommitLDLeftPlaintext = VK_QWORD{1} << 59;
inline constexpr VK_QWORD kCommitLDMarks =
    kCommitLDCreated | kCommitLDSparesRefused | kCommitLDKeyed | kCommitLDLeftPlaintext;
static_assert((kCommitLDMarks & (kEditableLDTransformation | kEditableLDExtentShrink | kEditableLDExtentGrow |
                                 kEditableLDEncodeStaged)) == 0);

// Whether the secure-volume request names the drive: an existing drive staged for managed SED where it
// is. A new drive, and one moving to an SED array, is made SED-enabled by its own write.
inline bool NamedInSEDEnable(const EDITABLE_LOGICAL_DRIVE& ld) {
    return (ld.flags & (kEditableLDNewDrive | kEditableLDEnableSED | kEditableLDArrayMove)) ==
           kEditableLDEnableSED;
}

using placement::DriveSet;
using placement::Layout;
using placement::Layouts;
using placement::LogicalDriveNumbers;

// What the controller holds otherwise than staged after the refused steps of a commit: the numbers
// that still name a drive the staged configuration gave up (a refused deletion), and the layouts
// live drives still hold where staged drives were to go (a refused or withheld deletion or layout).
struct Holdings {
    LogicalDriveNumbers numbers;
    Layouts layouts;
};

// A step refused or withheld, as far as what it leaves the controller holding: the deletion of one
// drive, the removal of every drive at once, or the layout (0x54) of an existing drive. A refused
// creation holds nothing: the number names no drive.
enum class RefusedStep { kDeletion, kEveryDeletion, kLayout };

// The numbers and layouts `step` for logical drive `ld` leaves the controller holding, added to
// `held`; `live` holds every live drive's layout as read before the commit wrote anything.
Holdings Hold(Holdings held, RefusedStep step, VK_WORD ld, const Layouts& live);

// The held drive (not `ld` itself) whose blocks `wanted` of logical drive `ld` would go over: a member
// range overlapping a held member's range on a shared drive, a member that is a held drive's spare, or
// a spare that is a held drive's member. Nothing when the layout is free of every held one.
std::optional<VK_WORD> Overlapping(const Holdings& held, VK_WORD ld, const Layout& wanted);

// The live drive (not `ld` itself) whose blocks `wanted` of logical drive `ld` would go over: every
// live drive of `live` whose place is not free to it (`given_up`), and every one held still
// after a refused step, the held ones' spares too. The commit's check and its walk after a refused step
// both ask it.
std::optional<VK_WORD> Keeper(const Layouts& live, const LogicalDriveNumbers& given_up, const Holdings& held,
                              VK_WORD ld, const Layout& wanted);

// The existing drives whose transformation (0x54) the commit sends, in the order it sends them.
struct TransformationOrder {
    std::array<VK_WORD, kMaxLogicalDrivesSupported> drives{};
    size_t count = 0;
};
TransformationOrder TransformationsInOrder(PCDA cda, const EDITABLE_CONFIGURATION& config);
// For each staged drive, the live drives whose place is free to its layout by the time it is sent
// (placement::PlacesFreedFor, in the order above).
std::array<LogicalDriveNumbers, kMaxLogicalDrivesSupported>
PlacesFreed(PCDA cda, const EDITABLE_CONFIGURATION& config, const Layouts& live);

// The one state of a commit in progress, kept across its steps and absent outside a commit: the live
// layouts read before it wrote anything and, for each staged drive, the live drives whose place is free
// to it (PlacesFreed, asked before it writes anything); what its refused steps left held; the
// staged drives withheld from every later step (the controller does not hold the drive as staged: its
// number still names a drive whose deletion was refused, its creation was refused or skipped, or its
// layout would go over held blocks), each step that would have acted on one reporting its own bit; the
// existing drives whose SED enable was refused (nothing later carries their SED mark); and the answers
// later steps rest on: whether the deletions emptied the controller, the encrypted drive a refused
// deletion left, and the encryption settings step's bits.
struct CommitState {
    Layouts live;
    std::array<LogicalDriveNumbers, kMaxLogicalDrivesSupported> freed;
    Holdings held;
    LogicalDriveNumbers withheld;
    LogicalDriveNumbers sed_enable_refused;
    bool emptied = false;
    VK_WORD encrypted_held = kNoLogicalDrive;
    VK_UINT64 settings = 0;

    std::optional<VK_WORD> Keeper(VK_WORD ld, const Layout& wanted) const {
        return commit::Keeper(live, ld < freed.size() ? freed[ld] : LogicalDriveNumbers{}, held, ld, wanted);
    }
    // Whether the encryption disable may go out: no encrypted drive was left by a refused deletion, and
    // the settings step, whose switches the disable's mode request carries, was not refused. Logs why
    // not.
    bool DisableMayGoOut() const;
    // Whether a refused deletion left an encrypted drive on the controller; logs it with what is held
    // back (`held_back`) when it did.
    bool EncryptedDriveKept(const char* held_back) const;
};
CommitState* ActiveState(PCDA cda);

// Whether the commit in progress may clear the encryption configuration (for mode none, or to build
// another mode's): no encrypted drive whose deletion was staged with it is still on the controller,
// whose key the clear would drop. Logs why not. Outside a commit nothing is held.
bool EncryptionClearMayGoOut(PCDA cda);

// Whether the mode change staged with `config` was made in the commit in progress: none staged, or the
// settings step that makes it answered no bit. A refused set-up may leave the controller reading as
// the staged mode (its clean-up clear refused too) with a configuration nobody staged.
bool StagedModeChangeTaken(PCDA cda, const EDITABLE_CONFIGURATION& config);

// The commit's state installed on a data area for the length of one commit, and taken away on every
// way out of it.
class ActiveCommit {
public:
    ActiveCommit(PCDA cda, CommitState& state);
    ~ActiveCommit();
    ActiveCommit(const ActiveCommit&) = delete;
    ActiveCommit& operator=(const ActiveCommit&) = delete;

private:
    PCDA cda_;
};

// Whether staged logical drive `ld` is withheld in the commit in progress; withholds it. Outside a
// commit nothing is withheld.
bool Withheld(PCDA cda, VK_WORD ld);
void Withhold(PCDA cda, VK_WORD ld);
// Whether a staged drive's writes carry its SED mark: staged so, and its SED enable not refused.
bool CarriesSEDMark(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld);

// The numbers a controller-level write that carries one bit (or id) per logical drive takes as the
// controller holds them: every number held by a refused step, and every staged drive the controller
// does not hold as staged (withheld).
LogicalDriveNumbers NumbersNotHeldAsStaged(PCDA cda);

// Whether a staged new logical drive waits for its creation later in this commit: it does not exist
// on the controller yet, and no step before the creation can read it.
inline bool AwaitingCreation(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld) {
    return (ld.flags & kEditableLDNewDrive) && !(ld.flags & kCommitLDCreated) && !Withheld(cda, ld.ld_number);
}

} // namespace telmar::commit

// ---- Commit steps: controller level and existing logical drives ----

PN_EXTERN_C_BEGIN

// Controller-level steps: each returns 0 or its commit-error bit. The caller holds the lock.
VK_UINT64 __VK_CommitEditableControllerParameters(PCDA cda);
VK_UINT64 __VK_CommitEditableControllerCacheConfig(PCDA cda);
VK_UINT64 __VK_CommitEditableControllerSurvivalMode(PCDA cda);
VK_UINT64 __VK_CommitEditableControllerSurfaceScan(PCDA cda);
VK_UINT64 __VK_CommitEditableControllerMNPDelay(PCDA cda);
// Whether the cache configuration may be written at all.
VK_BOOL __VK_ControllerSupportsDDRCaching(PCDA cda);
// The 16-byte id a volume is named by as boot volume, read fresh; the buffer is zeroed first.
VK_BOOL _VK_GetEditableLogicalDriveUniqueVolumeID(PCDA cda, VK_WORD ld_number, VK_BYTE* volume_id_buffer,
                                                  size_t buffer_size);
VK_BOOL _VK_GetEditablePhysicalDriveUniqueVolumeID(PCDA cda, VK_WORD pd_number, VK_BYTE* volume_id_buffer,
                                                   size_t buffer_size);
VK_BOOL _VK_GetEditableRemoteVolumeUniqueID(PCDA cda, VK_WORD volume_number, VK_BYTE* volume_id_buffer,
                                            size_t buffer_size);

// Existing logical drives: the passes before new logical drives are created and after the
// controller-level writes OR their steps' bits into the data area; each step returns 0 or its bit.
void __VK_CommitEditableExistingDrivePreConfigurationSettings(PCDA cda);
void __VK_CommitEditableDrivePostConfigurationSettings(PCDA cda);
VK_UINT64 __VK_CommitEditableSpareDriveChanges(PCDA cda, VK_WORD ld_number);
VK_UINT64 __VK_CommitEditableLogicalDriveAcceleratorChanges(PCDA cda, VK_WORD ld_number);
VK_BOOL __VK_CommitEditableLogicalDriveLabel(PCDA cda, VK_WORD ld_number);
VK_UINT64 __VK_CommitEditableLogicalDriveLabels(PCDA cda);
VK_UINT64 __VK_CommitEditableLUCacheLogicalDriveChanges(PCDA cda, VK_WORD ld_number);
VK_UINT64 __VK_CommitEditableTransformation(PCDA cda, VK_WORD ld_number);

PN_EXTERN_C_END

namespace telmar {

// The cache-configuration edits of a commit on a copy of the controller's buffer: flags, read share,
// the cache-disabled maps and the cache split. Writes only inside the buffer and its reported total.
// `read_percent_as_read` is the read share the buffer's sizes decode to: a staged share equal to it
// leaves the sizes as read.
// The cache-disabled bit of every number in `as_read` stays as the buffer holds it: the controller
// does not hold that number's drive as staged.
void EditCacheConfiguration(CACHE_CONFIG_STATUS& status, const EDITABLE_CONFIGURATION& config,
                            bool lu_cache_array_staged, VK_BYTE read_percent_as_read,
                            const commit::LogicalDriveNumbers& as_read = {});

} // namespace telmar
// ---- Commit steps: creating and deleting logical drives ----

PN_EXTERN_C_BEGIN

// Creation passes: every staged new logical drive without (plaintext) or with (encrypted) encryption;
// 0 or the pass's commit-error bit. A failure does not stop the pass.
VK_UINT64 __VK_CommitCreateNewPlaintextLogicalDrives(PCDA cda);
VK_UINT64 __VK_CommitCreateNewEncryptedLogicalDrives(PCDA cda);
VK_BOOL __VK_CommitCreateLogicalDrive(PCDA cda, VK_WORD ld_number);
// Fills a new logical drive's configuration copy from its staged record, all but the spares.
void __VK_PrepNewEditableLogicalDrive(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* ld_buffer);
// The builders of a configuration copy from the staged logical drive `ld_number` and its array; they
// also serve the transformation step.
void __VK_ManageEditableLogicalDriveFaultTolerance(PCDA cda, VK_WORD ld_number,
                                                   LOGICAL_DRIVE_CONFIG* ld_buffer);
void __VK_ManageEditableLogicalDriveDataDrives(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* ld_buffer);
void __VK_ManageEditableLogicalDriveSpareDrives(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* ld_buffer);
void __VK_ManageEditableLogicalDriveSize(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* ld_buffer);
void __VK_ManageEditableLogicalDriveAccelerator(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* ld_buffer);
// Staged drives whose usage is data or LU cache data.
VK_WORD __VK_GetEditableControllerConfiguredDataDriveCount(PCDA cda);
// From the local time; 0 when it cannot be had.
VK_DWORD __VK_GenerateLogicalDriveSignature(VK_WORD ld_number);
VK_DWORD __VK_GenerateTimestamp(void);

// Deletion. The partition-table overwrite is silent: its failures never stop a deletion.
void __VK_ManglePartitionTable(PCDA cda, VK_WORD ld_number);
VK_BOOL __VK_CheckLogicalDriveAllowsMangling(PCDA cda, VK_WORD ld_number);
// `block` holds one block of `block_size` bytes.
VK_BOOL __VK_MangleMBRTable(PCDA cda, DeviceDescriptor device, VK_WORD block_size, VK_BYTE* block);
VK_BOOL __VK_MangleGPTTable(PCDA cda, DeviceDescriptor device, VK_WORD block_size, VK_BYTE* block);
VK_BOOL __VK_DeleteLogicalDrive(PCDA cda, VK_WORD ld_number);
VK_BOOL __VK_DeleteAllLogicalDrives(PCDA cda);
VK_BOOL __VK_DestroyLUCacheLogicalDrive(PCDA cda, VK_WORD ld_number);

PN_EXTERN_C_END

namespace telmar {

// The fixed fields of LOGICAL_DRIVE_CONFIG end here: an extended map reported below it would overlay
// fields a builder writes itself.
inline constexpr size_t kConfigFixedFieldsEnd = offsetof(LOGICAL_DRIVE_CONFIG, reserved300);

// The extended drive or spare map of a configuration copy at `offset`, sized for every device below
// wMaximumPhysicalDevicesSupported; absent when the offset or the count is 0, or when the map does
// not lie wholly between the fixed fields and the end of what the copy holds and reports.
std::optional<pavlin::ByteSpan> ConfigExtendedMap(LOGICAL_DRIVE_CONFIG& config, size_t offset);

// Partition-table signatures in one block read from a logical drive. The MBR's: bytes 510 and 511
// become DE AD when they are 55 AA (true then). The GPT header's: "EFI PART" at 0 becomes
// "DEADDEAD", and the alternate header's block number (little-endian at 32) comes back; nothing when
// the block holds no header or is too short for one.
bool MangleMBRSignature(pavlin::ByteSpan block);
std::optional<VK_QWORD> MangleGPTSignature(pavlin::ByteSpan block);

// The block size partition tables of a logical drive are moved in: 512 for a record holding 0; 0
// when one block cannot hold the MBR signature, so nothing is to be read or written.
VK_WORD PartitionTableBlockSize(VK_WORD block_size_bytes);

// The partition-table overwrites of a commit's deletions, keeping each block as it was before the
// overwrite wrote it (the latest such image per block): a drive whose deletion is refused gets them
// back, so no drive that stays loses its signatures. The overwrite itself is that of
// __VK_ManglePartitionTable; a block that could not be kept is not overwritten.
class PartitionTableBackup {
public:
    void Overwrite(PCDA cda, VK_WORD ld_number);
    // Writes the kept blocks of `ld_number` back through its host descriptor, read afresh; a block
    // that cannot be written back is logged.
    void Restore(PCDA cda, VK_WORD ld_number);

private:
    struct Kept {
        VK_WORD ld_number = 0;
        VK_QWORD lba = 0;
        pavlin::TrackedBuffer block;
    };
    // Block 0, block 1 and the alternate GPT header of every logical drive.
    std::array<Kept, 3 * kMaxLogicalDrivesSupported> kept_{};
    size_t count_ = 0;
};

// One logical drive's deletion (as __VK_DeleteLogicalDrive): whether the controller took it, and
// whether clearing the boot volume id that named it was refused, which leaves the controller booting
// from the deleted drive's id.
struct LogicalDriveDeletion {
    bool deleted = false;
    bool boot_id_refused = false;
};
LogicalDriveDeletion DeleteLogicalDrive(PCDA cda, VK_WORD ld_number);

// Every logical drive deleted one by one (as __VK_DeleteAllLogicalDrives): the numbers the controller
// still holds after a refused deletion, and whether a boot volume id was left in place.
struct AllDeletions {
    std::array<bool, kMaxLogicalDrivesSupported> held{};
    bool any_held = false;
    bool boot_id_refused = false;
};
AllDeletions DeleteAllLogicalDrives(PCDA cda);

// Every logical drive removed as the firmware allows: one by one below feature version 4 (as
// DeleteAllLogicalDrives), else with one clear request (0x6E action 1, every drive; `rescan` asks the
// controller to rescan). A refused clear request is taken as having removed nothing: every number is
// held.
AllDeletions RemoveEveryLogicalDrive(PCDA cda, bool rescan);

} // namespace telmar

// ---- Commit: encryption steps and the engine ----

PN_EXTERN_C_BEGIN

// Encryption steps.
// The staged encryption settings; 0, 0x10 (clearing to mode none refused) or 0x20. When the step
// started a configuration from nothing (the controller had none, or the step cleared the one in place
// to change the mode) and a request of it is refused, it clears what it had set, so the controller is
// left without encryption and without credentials: the caller creates no encrypted drive in this
// commit, and the mode is staged and committed again with a new configuration. A refused clear of
// the configuration in place leaves that configuration and its credentials as they were.
VK_UINT64 __VK_CommitEditableEncryptionConfiguration(PCDA cda);
VK_UINT64 __VK_CommitEditableEncryptionDisable(PCDA cda);
VK_UINT64 __VK_CommitPlaintextNewLogicalDrives(PCDA cda);
VK_UINT64 __VK_CommitEncodeExistingLogicalDrivesWithoutPreservingData(PCDA cda);
VK_UINT64 __VK_CommitLogicalDriveVolatileKeys(PCDA cda);
VK_UINT64 __VK_CommitTransformEncodeEditableLogicalDrives(PCDA cda);
VK_UINT64 __VK_CommitDestructiveEncodeEditableLogicalDrives(PCDA cda);
VK_UINT64 __VK_CommitEditableExistingLogicalDriveEnableSEDEncryption(PCDA cda);

// The engine: shared permission checks, the spare-mode check, the driver and its result.
VK_BYTE _VK_CanCommitEditableConfiguration(PCDA cda);
VK_BYTE _VK_CanCommitEditableConfigurationInvalidSpareActivationMode(PCDA cda);
VK_BYTE _VK_CommitEditableConfiguration(PCDA cda, VK_BYTE user, const char* password, size_t password_size);
VK_BYTE __VK_CheckEditableConfigurationCommitError(PCDA cda);

PN_EXTERN_C_END

// Managed SED write function 9: the logical drives to turn SED encryption on for.
#pragma pack(push, 1)
typedef struct _MANAGED_SED_SECURE_VOLUME {
    VK_BYTE bVolumeBitmap[8]; // bit n % 8 of byte n / 8 is logical drive n
} MANAGED_SED_SECURE_VOLUME;
#pragma pack(pop)
static_assert(sizeof(MANAGED_SED_SECURE_VOLUME) == 8);
