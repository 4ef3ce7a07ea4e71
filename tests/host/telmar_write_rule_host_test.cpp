// The write rule's own promises, on one simulated controller: a descriptor a caller holds outlives
// every write that changed nothing; a configuration write is sent only under the rule's lock; two data
// areas of one process never interleave their writes on the controller.
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commit_refusal.h"
#include "pavl_platform_private.h"
#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "ptelm.h"
#include "ptelm_commands.h"
#include "ptelm_configuration.h"
#include "ptelm_properties.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "staged_config_fixture.h"
#include "telm_cda_writeback.h"
#include "telm_oper_logicaldrive.h"
#include "telm_cda_write_rule.h"
#include "telm_encryption_requests.h"
#include "telm_private.h"
#include "telmar_encryption_host.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_write_rule_host_test {

namespace {

using namespace staged_host;
using Members = std::vector<std::uint16_t>;

constexpr VK_WORD kNone = 0xFFFF;
constexpr const char* kOutsideTheRule = "sent outside the write rule";

using WriteRuleHost = TwoAreasHost;

// B's new RAID 0 logical drive on a new array of `drives`, staged (not committed).
bool OtherStagesDrive(PCDA b, std::vector<VK_WORD> drives) {
    if (VK_CreateEditableConfiguration(b) != kCreateEditableConfigOK) {
        return false;
    }
    const VK_WORD array = VK_CreateEditableArray(b);
    const VK_WORD ld = array == kNone ? kNone : VK_CreateEditableLogicalDrive(b);
    return ld != kNone &&
           VK_AddEditableArrayDataDrives(b, array, drives.data(), drives.size(), kExpandTypeAuto) ==
               kAddEditableArrayDataDrivesOK &&
           VK_SetEditableLogicalDriveArray(b, ld, array) == kSetEditableLogicalDriveArrayOK &&
           VK_SetEditableLogicalDriveRAIDLevel(b, ld, kRAID0, 0, kTrue) ==
               kSetEditableLogicalDriveRAIDLevelOK &&
           VK_LockEditableLogicalDrive(b, ld) == kLockEditableLogicalDriveOK;
}

// B's new RAID 0 logical drive on a new array of `drives`, committed.
bool OtherCreatesDrive(PCDA b, std::vector<VK_WORD> drives) {
    const bool committed = OtherStagesDrive(b, std::move(drives)) &&
                           VK_CommitEditableConfiguration(b) == kCommitEditableConfigurationOK;
    VK_DestroyEditableConfiguration(b);
    return committed;
}

// The bytes of a descriptor, read through it.
std::vector<VK_BYTE> Bytes(DeviceDescriptor descriptor) {
    const size_t size = PN_GetDeviceDescriptorSize(descriptor);
    const auto* at = static_cast<const VK_BYTE*>(descriptor);
    return {at, at + size};
}

// Blocks of `size` bytes, each filled: a descriptor freed under its caller is handed out again among
// them and no longer reads as it did, so the release build sees the fault the sanitizer build reports.
std::vector<std::vector<VK_BYTE>> Scribble(size_t size) {
    std::vector<std::vector<VK_BYTE>> blocks;
    for (int k = 0; k < 64; ++k) {
        blocks.emplace_back(size, VK_BYTE{0xA5});
    }
    return blocks;
}

// A remote key manager in place of the local one.
void RemoteKeyManager(FirmwareState& st) {
    st.identify.encryption_status = (st.identify.encryption_status & ~0x4u) | 0x8000000 | 0x20000;
    st.encryption.key_name = "RemoteKeyName-3";
}

// Logical drive 1 waits for the foreign key the controller knows.
void WaitsForForeignKey(FirmwareState& st) {
    st.encryption.foreign_key = "ForeignKey-0042";
    st.find_configured_drive(1)->encryption_flags = 0x03;
    st.find_configured_drive(1)->unit_status = 0x14;
}

// Logical drive 0's volatile key, backed up, waits to be restored.
void VolatileKeyWaits(FirmwareState& st) {
    RemoteKeyManager(st);
    st.find_configured_drive(0)->additional_encryption_flags = 0x3;
    st.find_configured_drive(0)->unit_status = 0x14;
}

struct RefusedWrite {
    std::string name;
    // B's change before A's write, or none.
    std::function<bool(PCDA b)> change;
    std::function<int(PCDA a)> write;
    int refused;
};

// A keeps drive 8's descriptor, then makes a write that changes nothing: each refusal, one of them
// after B changed the controller (A's picture read again whole). The descriptor is used afterwards:
// freed, the sanitizer build reports it; alive, it still names drive 8.
TEST_F(WriteRuleHost, DescriptorOutlivesEveryWriteThatChangedNothing) {
    const std::vector<RefusedWrite> rows = {
        {"spare to an array that does not exist", nullptr,
         [](PCDA a) { return int{VK_AddArraySpareDrive(a, 5, kSpareDriveTypeDedicated, 8)}; },
         kAddArraySpareDriveFailedNoChanges},
        {"removal of a drive that is no spare", nullptr,
         [](PCDA a) { return int{VK_RemoveArraySpareDrive(a, 0, 8)}; },
         kRemoveArraySpareDriveFailedNoChanges},
        {"spare type of an array without spares", nullptr,
         [](PCDA a) { return int{VK_ChangeArraySpareType(a, 0, kSpareDriveTypeAutoReplace)}; },
         kChangeArraySpareTypeFailedNoChanges},
        {"closing the gaps of an array without any", nullptr,
         [](PCDA a) { return int{VK_CloseArrayGaps(a, 0)}; }, kCloseArrayGapsFailedNoChanges},
        {"enabling a drive that has not failed", nullptr,
         [](PCDA a) { return int{VK_DoEnableFailedLogicalDrive(a, 0)}; }, kFalse},
        {"clearing the metadata of a drive without any", nullptr,
         [](PCDA a) { return int{VK_ClearPhysicalDriveCCM(a, 8)}; }, kFalse},
        {"bootable volume of a drive that does not exist", nullptr,
         [](PCDA a) {
             return int{VK_DoSetBootableVolume(a, kBootableVolumePrecedencePrimary,
                                               kBootableVolumeDriveTypePhysical, 300)};
         },
         kFalse},
        {"spare onto the drive the other caller took",
         [](PCDA b) {
             return OtherCreatesDrive(b, {8, 9});
         },
         [](PCDA a) { return int{VK_AddArraySpareDrive(a, 0, kSpareDriveTypeDedicated, 8)}; },
         kAddArraySpareDriveFailedNoChanges},
    };
    for (const RefusedWrite& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartBoth(TenDriveMirror()));
        ASSERT_EQ(VK_CanAddArraySpareDrive(a(), 0, kSpareDriveTypeDedicated, 8),
                  kCanAddArraySpareDriveAllowed);
        void* held = VK_GetPhysicalDriveDescriptor(a(), 8);
        ASSERT_NE(held, nullptr);
        const std::vector<VK_BYTE> before = Bytes(held);
        if (row.change) {
            ASSERT_TRUE(row.change(b()));
        }
        host().clear_requests();
        EXPECT_EQ(row.write(a()), row.refused);
        EXPECT_FALSE(AnyWrite());
        EXPECT_EQ(Bytes(held), before);
        VK_WORD number = 0;
        EXPECT_EQ(PN_GetDeviceSystemProperty(held, kDevicePropertyDeviceNumber, &number, sizeof(number)), 0);
        EXPECT_EQ(number, 8);
        DeviceDescriptor copy = PN_CopyDeviceDescriptor(held);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(Bytes(copy), before);
        PN_DestroyDeviceDescriptor(copy);
        StopBoth();
    }
}

// A write the controller refused changed nothing either: the re-initialisation a writer makes after
// any attempt (a heal, a rekey) keeps the descriptor alive; once a request was taken, the writer's
// re-initialisation ends it, as the header says.
TEST_F(WriteRuleHost, DescriptorOutlivesAWriteTheControllerRefused) {
    ASSERT_NO_FATAL_FAILURE(StartBoth(TenDriveMirror()));
    void* held = VK_GetPhysicalDriveDescriptor(a(), 8);
    ASSERT_NE(held, nullptr);
    const std::vector<VK_BYTE> before = Bytes(held);
    qvsim::FwFault refused;
    refused.bmic = 0x54;
    refused.write = true;
    refused.sense = qvsim::fixed_sense(0x05, 0x24, 0x00);
    state().faults.push_back(refused);
    {
        CDAWriteLock write(a());
        LOGICAL_DRIVE_CONFIG* buffer = VK_GetLogicalDriveConfigurationBufferForUpdate(a(), 0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_FALSE(VK_ChangeConfiguration(a(), 0, buffer));
        VK_ReInitializeCDA(a());
    }
    EXPECT_EQ(Bytes(held), before);
    void* fresh = VK_GetPhysicalDriveDescriptor(a(), 8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Bytes(fresh), before);
    // Taken, the write's re-initialisation ends the descriptor the records held: the data area
    // answers with a new one.
    const VK_UINT64 allocated = _VK_curr_alloc;
    {
        CDAWriteLock write(a());
        LOGICAL_DRIVE_CONFIG* buffer = VK_GetLogicalDriveConfigurationBufferForUpdate(a(), 0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(VK_ChangeConfiguration(a(), 0, buffer));
        VK_ReInitializeCDA(a());
    }
    EXPECT_LT(_VK_curr_alloc, allocated);
}

// A login changes nothing on the controller: a writer whose password check went out and was answered
// GOOD, and that was then refused by its own check or by the controller (or found nothing left to do),
// ends none of the descriptors a caller holds; nor does a mode change the controller answered BUSY.
// Each row keeps a drive's descriptor across such a write, then reads and copies it: freed, the
// sanitizer build reports the read and the release build reads the allocator's reuse.
TEST_F(WriteRuleHost, DescriptorOutlivesEveryLoginAndEveryWriteTheControllerRefused) {
    namespace enc = telmar_encryption_host;
    const char* officer = enc::kOfficer.c_str();
    struct Row {
        std::string name;
        FirmwareState state;
        VK_WORD drive;
        // What the caller did before it took the descriptor, or nothing.
        std::function<bool(PCDA a)> before;
        std::function<int(PCDA a)> write;
        int answer;
        std::vector<std::string> sent;
    };
    FirmwareState remote = enc::ConfiguredLocal();
    RemoteKeyManager(remote);
    FirmwareState volatile_keys = remote;
    volatile_keys.find_configured_drive(0)->additional_encryption_flags = 0x1;
    FirmwareState restorable = enc::ConfiguredLocal();
    VolatileKeyWaits(restorable);
    FirmwareState foreign = enc::ConfiguredLocal();
    WaitsForForeignKey(foreign);
    FirmwareState rekey_refused = remote;
    rekey_refused.faults.push_back(enc::Refused(16, true));
    FirmwareState heal_refused = EncryptingWithFailedPlaintext();
    heal_refused.faults.push_back(
        RefusedBmic(kSetConfiguration, true, std::nullopt, Refusal::kCheckCondition));
    FirmwareState mode_busy = TenDriveMirror();
    mode_busy.identify.extra_flags |= 0x1000;
    OfferSettingsWrittenAtOnce(mode_busy);
    mode_busy.faults.push_back(RefusedBmic(0x63, true, std::nullopt, Refusal::kBusy));
    const auto restore = [officer](PCDA a) {
        return VK_RestoreLogicalDriveVolatileKey(a, 0, 0, officer) != kFalse;
    };
    const auto import = [officer](PCDA a) {
        return int{VK_ImportForeignEncryptionKey(a, "ForeignKey-0042", 0, officer)};
    };
    const std::vector<Row> rows = {
        {"volatile-key restore repeated: the key no longer waits",
         restorable,
         2,
         restore,
         [&](PCDA a) { return int{restore(a)}; },
         kFalse,
         {"1E/20"}},
        {"foreign-key import repeated: no logical drive waits",
         foreign,
         2,
         [&](PCDA a) { return import(a) == kImportForeignEncryptionKeyOK; },
         import,
         kImportForeignEncryptionKeyFailed,
         {"1E/20"}},
        {"controller rekey refused by its check: a drive with volatile keys",
         volatile_keys,
         2,
         nullptr,
         [officer](PCDA a) { return int{VK_RekeyController(a, 0, officer)}; },
         kRekeyControllerFailed,
         {"1E/20"}},
        {"controller rekey refused by the controller",
         rekey_refused,
         2,
         nullptr,
         [officer](PCDA a) { return int{VK_RekeyController(a, 0, officer)}; },
         kRekeyControllerFailed,
         {"1E/20", "1E/16"}},
        {"encrypted commit out of sync",
         enc::ConfiguredLocal(),
         2,
         [&](PCDA a) {
             const bool staged = VK_CreateEditableConfiguration(a) == kCreateEditableConfigOK &&
                                 VK_SetEditableControllerEncryptionPassword(a, 1, "User#3pass") ==
                                     kSetEditableControllerEncryptionPasswordOK;
             state().mnp_delay = 30; // another program's change
             return staged;
         },
         [officer](PCDA a) { return int{VK_CommitEncryptedEditableConfiguration(a, 0, officer)}; },
         kCommitEditableConfigurationOutOfSync,
         {"1E/20"}},
        {"heal with its login refused by the controller",
         heal_refused,
         5,
         nullptr,
         [officer](PCDA a) {
             VK_WORD list[] = {5};
             return int{VK_HealArrayWithLogin(a, 0, list, 1, 0, officer)};
         },
         kHealArrayFailedNoChanges,
         {"1E/20", "51"}},
        {"controller mode answered BUSY",
         mode_busy,
         8,
         nullptr,
         [](PCDA a) { return int{VK_DoChangeControllerMode(a, kControllerModeMixed)}; },
         kFalse,
         {"63"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Start(row.state));
        if (row.before) {
            ASSERT_TRUE(row.before(a()));
        }
        void* held = VK_GetPhysicalDriveDescriptor(a(), row.drive);
        ASSERT_NE(held, nullptr);
        const std::vector<VK_BYTE> before = Bytes(held);
        host().clear_requests();
        EXPECT_EQ(row.write(a()), row.answer);
        EXPECT_EQ(telmar_encryption_host::WritesInOrder(Received()), row.sent);
        const auto reused = Scribble(before.size());
        EXPECT_EQ(Bytes(held), before);
        DeviceDescriptor copy = PN_CopyDeviceDescriptor(held);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(Bytes(copy), before);
        PN_DestroyDeviceDescriptor(copy);
        VK_DestroyEditableConfiguration(a());
        StopController();
    }
}

// A write on a controller nobody changed proves its picture and keeps it: the descriptor a caller
// holds is the one the data area answers with afterwards, and the spare write reads afresh only the
// identify, each logical drive's configuration and status and the named drive, then writes.
TEST_F(WriteRuleHost, WriteOnAnUnchangedControllerKeepsItsPicture) {
    ASSERT_NO_FATAL_FAILURE(StartBoth(TenDriveMirror()));
    ASSERT_EQ(VK_CanAddArraySpareDrive(a(), 0, kSpareDriveTypeDedicated, 8), kCanAddArraySpareDriveAllowed);
    void* held = VK_GetPhysicalDriveDescriptor(a(), 8);
    ASSERT_NE(held, nullptr);
    host().clear_requests();
    EXPECT_EQ(VK_AddArraySpareDrive(a(), 5, kSpareDriveTypeDedicated, 8), kAddArraySpareDriveFailedNoChanges);
    EXPECT_EQ(VK_GetPhysicalDriveDescriptor(a(), 8), held);
    std::vector<int> proof;
    for (const qvsim::BmicCdb& cdb : Received()) {
        proof.push_back(cdb.opcode);
    }
    // Identify controller, then logical drive 0's configuration and status, then drive 8's identity;
    // the check reads the online-firmware-activation status afresh and refuses (no array 5).
    EXPECT_EQ(proof, (std::vector<int>{0x11, 0x50, 0x12, 0x15, 0xD4}));

    // A controller-level setter names no drive: the proof without a drive's identity, then what its
    // check reads (activation status, the I2C configuration), the configuration it updates, then its
    // write; the picture stays.
    host().clear_requests();
    EXPECT_TRUE(VK_SetControllerI2CAddress(a(), 0x52));
    EXPECT_EQ(VK_GetPhysicalDriveDescriptor(a(), 8), held);
    proof.clear();
    for (const qvsim::BmicCdb& cdb : Received()) {
        proof.push_back(cdb.opcode);
    }
    EXPECT_EQ(proof, (std::vector<int>{0x11, 0x50, 0x12, 0xD4, 0x80, 0x80, 0x80}));

    // B's new logical drive makes the same write read A's picture whole: refused on the drive B took.
    ASSERT_TRUE(OtherCreatesDrive(b(), {8, 9}));
    host().clear_requests();
    EXPECT_EQ(VK_AddArraySpareDrive(a(), 0, kSpareDriveTypeDedicated, 8), kAddArraySpareDriveFailedNoChanges);
    EXPECT_FALSE(AnyWrite());
    ASSERT_NE(state().find_configured_drive(0), nullptr);
    EXPECT_EQ(state().find_configured_drive(0)->spares, Members{});
}

// The mirror of ten drives on a controller that offers every setting a writer changes at once, each
// holding another value than the one written below, and cache-module recovery.
FirmwareState EverySettingOffered() {
    FirmwareState st = TenDriveMirror();
    st.identify.extra_flags |= 0x1000; // connectors report the modes they offer
    OfferSettingsWrittenAtOnce(st);
    st.cache.support_flags = 0x24;
    return st;
}

// Configuration writes are sent under the rule's lock: each writer's requests log nothing, and a
// caller-owned buffer written back by a library operation holding only the data area's lock is
// reported. A program's own write-back, outside any operation, is its own read-modify-write.
TEST_F(WriteRuleHost, ConfigurationWritesAreSentUnderTheRule) {
    ASSERT_NO_FATAL_FAILURE(StartBoth(EverySettingOffered()));
    struct RuledWrite {
        const char* name;
        std::function<bool()> write; // taken by the controller
        std::uint8_t opcode;
    };
    OOBConfiguration oob{};
    oob.interface_type = kOOBInterfaceTypeMCTP;
    oob.slave_address = 0x64;
    DISCOVERY_CONFIGURATION_BUFFER discovery{};
    const RuledWrite writes[] = {
        {"spare add",
         [&] { return VK_AddArraySpareDrive(a(), 0, kSpareDriveTypeDedicated, 8) == kAddArraySpareDriveOK; },
         0x51},
        {"spare type",
         [&] {
             return VK_ChangeArraySpareType(a(), 0, kSpareDriveTypeAutoReplace) == kChangeArraySpareTypeOK;
         },
         0x51},
        {"spare removal", [&] { return VK_RemoveArraySpareDrive(a(), 0, 8) == kRemoveArraySpareDriveOK; },
         0x51},
        {"hide", [&] { return _VK_HideLogicalDrive(a(), 0) != kFalse; }, 0x51},
        {"unhide", [&] { return _VK_UnhideLogicalDrive(a(), 0) != kFalse; }, 0x51},
        {"the other area's commit",
         [&] {
             return OtherCreatesDrive(b(), {8, 9});
         },
         0x51},
        {"OS-bootable count", [&] { return VK_SetControllerOSBootableDriveCount(a(), 3) != kFalse; }, 0x63},
        {"expander scan duration",
         [&] { return VK_SetControllerExpanderMinimumScanDuration(a(), 600) != kFalse; }, 0x63},
        {"PCIe ordering", [&] { return VK_DoChangeControllerPCIeOrdering(a(), 1) != kFalse; }, 0x63},
        {"read request size", [&] { return VK_SetControllerMaxReadRequestSize(a(), 2) == 1; }, 0x63},
        {"event log policy", [&] { return VK_SetControllerPersistentEventLogPolicy(a(), 2) == 0; }, 0x63},
        {"UEFI health reporting", [&] { return VK_DoChangeControllerUEFIDriverHealthReporting(a(), 2) == 1; },
         0x63},
        {"power mode", [&] { return VK_DoChangePowerMode(a(), kSetPowerModeMinimumPower) != kFalse; }, 0xEE},
        {"controller mode", [&] { return VK_DoChangeControllerMode(a(), kControllerModeMixed) != kFalse; },
         0x63},
        {"clock", [&] { return VK_SetControllerTime(a(), 1700000000) != kFalse; }, 0xA5},
        {"I2C address", [&] { return VK_SetControllerI2CAddress(a(), 0x52) != kFalse; }, 0x80},
        {"out-of-band interface", [&] { return VK_DoChangeControllerOOBConfiguration(a(), &oob) != kFalse; },
         0x80},
        {"connector discovery",
         [&] { return VK_SetConnectorDiscoveryConfigurationBuffer(a(), &discovery) != kFalse; }, 0x83},
        {"cache-module recovery", [&] { return VK_RecoverCacheModule(a()) != kFalse; }, 0xC3},
    };
    for (const RuledWrite& w : writes) {
        SCOPED_TRACE(w.name);
        TelmarLogCapture log;
        const size_t sent = Writes(w.opcode).size();
        EXPECT_TRUE(w.write());
        EXPECT_GT(Writes(w.opcode).size(), sent);
        EXPECT_EQ(TelmarLogCapture::Count(kOutsideTheRule), 0u);
    }

    // A planted write-back: the program's own logs nothing, the same inside a library operation
    // holding only the data area's lock logs one line, under the rule's lock nothing.
    struct PlantedWrite {
        const char* name;
        std::function<bool(PCDA)> send;
        const char* line;
    };
    const PlantedWrite planted[] = {
        {"logical drive configuration",
         [](PCDA cda) {
             LOGICAL_DRIVE_CONFIG* buffer = VK_GetLogicalDriveConfigurationBufferForUpdate(cda, 0);
             return buffer != nullptr && VK_ChangeConfiguration(cda, 0, buffer) != kFalse;
         },
         "BMIC 0x54 (detail 0x00000000) sent outside the write rule"},
        {"controller parameters",
         [](PCDA cda) {
             CONTROLLER_PARAMETERS* buffer = VK_GetControllerParametersBufferForUpdate(cda);
             return buffer != nullptr && VK_UpdateControllerParameters(cda, buffer) != kFalse;
         },
         "BMIC 0x63 (detail 0x00000000) sent outside the write rule"},
    };
    for (const PlantedWrite& w : planted) {
        SCOPED_TRACE(w.name);
        TelmarLogCapture log;
        EXPECT_TRUE(w.send(a()));
        EXPECT_EQ(TelmarLogCapture::Count(kOutsideTheRule), 0u);
        {
            CDALock plain(a());
            EXPECT_TRUE(w.send(a()));
        }
        EXPECT_EQ(TelmarLogCapture::Count(w.line), 1u);
        {
            CDAWriteLock ruled(a());
            EXPECT_TRUE(w.send(a()));
        }
        EXPECT_EQ(TelmarLogCapture::Count(kOutsideTheRule), 1u);
    }
}

// The encryption and managed-SED writers are sent under the rule's lock too: each writer, taken by
// the controller, logs no request sent outside the rule.
TEST_F(WriteRuleHost, EncryptionAndManagedSEDWritesAreSentUnderTheRule) {
    namespace enc = telmar_encryption_host;
    const char* officer = enc::kOfficer.c_str();
    const char* user = enc::kUser.c_str();
    const std::string sed_key = "SedMaster#Key1";
    struct RuledWrite {
        const char* name;
        FirmwareState state;
        std::function<bool(PCDA a)> write; // taken by the controller
        std::string sent;                  // its own write, among the writes it sends
    };
    FirmwareState remote = enc::ConfiguredLocal();
    RemoteKeyManager(remote);
    FirmwareState restorable = enc::ConfiguredLocal();
    VolatileKeyWaits(restorable);
    FirmwareState foreign = enc::ConfiguredLocal();
    WaitsForForeignKey(foreign);
    FirmwareState rekeyable = enc::ConfiguredLocal();
    rekeyable.cache.battery_status = 0x1;
    FirmwareState sed_off;
    sed_off.set_page("managed_sed", {0x07});
    sed_off.identify.encryption_status = 0;
    sed_off.add_drive(0);
    FirmwareState sed_on;
    enc::ManagedSEDLocal(sed_on, sed_key);
    sed_on.add_drive(0).feature_flags = enc::kSED | enc::kOFS | enc::kOPAL;
    const RuledWrite writes[] = {
        {"clear to the factory state", enc::ConfiguredLocal(),
         [](PCDA a) { return VK_ClearEncryptionConfiguration(a, "LocalMasterKey-01") != kFalse; }, "1E/18"},
        {"controller rekey", remote,
         [user](PCDA a) { return VK_RekeyController(a, 1, user) == kRekeyControllerOK; }, "1E/16"},
        {"foreign key import", foreign,
         [officer](PCDA a) {
             return VK_ImportForeignEncryptionKey(a, "ForeignKey-0042", 0, officer) ==
                    kImportForeignEncryptionKeyOK;
         },
         "1E/23"},
        {"remote key rescan", remote, [](PCDA a) { return VK_RescanEncryptionRemoteKeys(a) != kFalse; },
         "1E/24"},
        {"volume rekey", rekeyable,
         [officer](PCDA a) {
             return VK_RekeyEncryptionVolumeKey(a, 0, kTrue, 0, officer) == kRekeyEncryptionVolumeKeyOK;
         },
         "1E/16"},
        {"volatile key restore", restorable,
         [officer](PCDA a) { return VK_RestoreLogicalDriveVolatileKey(a, 0, 0, officer) != kFalse; },
         "1E/34"},
        {"encrypted commit", enc::ConfiguredLocal(),
         [officer](PCDA a) {
             const bool committed =
                 VK_CreateEditableConfiguration(a) == kCreateEditableConfigOK &&
                 VK_SetEditableControllerEncryptionPassword(a, 1, "User#3pass") ==
                     kSetEditableControllerEncryptionPasswordOK &&
                 VK_CommitEncryptedEditableConfiguration(a, 0, officer) == kCommitEditableConfigurationOK;
             VK_DestroyEditableConfiguration(a);
             return committed;
         },
         "1E/12"},
        {"heal with its login", EncryptingWithFailedPlaintext(),
         [officer](PCDA a) {
             VK_WORD list[] = {5};
             return VK_HealArrayWithLogin(a, 0, list, 1, 0, officer) == kHealArraySuccess;
         },
         "1E/16"},
        {"managed SED local mode", sed_off,
         [&sed_key](PCDA a) {
             void* info = nullptr;
             if (VK_GetControllerSEDEncryptionInfoForUpdate(a, &info) !=
                 kGetControllerSEDEncryptionInfoForUpdateSuccess) {
                 return false;
             }
             const bool applied =
                 VK_DoChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeLocal) ==
                     kDoChangeControllerSEDEncryptionModeSuccess &&
                 VK_DoChangeControllerSEDEncryptionMasterKey(info, sed_key.c_str(), sed_key.size() + 1) ==
                     kDoChangeControllerSEDEncryptionMasterKeySuccess &&
                 VK_UpdateControllerSEDEncryptionInfo(info, nullptr, 0) ==
                     kUpdateControllerSEDEncryptionInfoSuccess;
             VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
             return applied;
         },
         "E8/1"},
        {"managed SED drive ownership", sed_on,
         [](PCDA a) {
             void* own = nullptr;
             if (VK_GetPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(a, &own) != 0) {
                 return false;
             }
             const bool taken = VK_DoPhysicalDriveSEDEncryptionTakeOwnership(own, 0) ==
                                    kDoPhysicalDriveSEDEncryptionTakeOwnershipSuccess &&
                                VK_UpdatePhysicalDriveSEDEncryptionTakeOwnershipInfo(own) ==
                                    kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoSuccess;
             VK_DestroyPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(own);
             return taken;
         },
         "E8/8"},
        {"managed SED off with the clear configuration", sed_on,
         [](PCDA a) {
             return (VK_DoClearConfiguration(a, kClearConfigurationRemoveSEDEncryption) &
                     ClearConfigurationSEDEncryptionDisabled) != 0;
         },
         "E8/4"},
    };
    for (const RuledWrite& w : writes) {
        SCOPED_TRACE(w.name);
        ASSERT_NO_FATAL_FAILURE(Start(w.state));
        host().clear_requests();
        TelmarLogCapture log;
        EXPECT_TRUE(w.write(a()));
        const std::vector<std::string> sent = telmar_encryption_host::WritesInOrder(Received());
        EXPECT_NE(std::find(sent.begin(), sent.end(), w.sent), sent.end());
        EXPECT_EQ(TelmarLogCapture::Count(kOutsideTheRule), 0u);
        StopController();
    }

    // A planted encryption write under the data area's lock alone is reported; the password check
    // beside it changes nothing and is not.
    ASSERT_NO_FATAL_FAILURE(Start(enc::ConfiguredLocal()));
    TelmarLogCapture log;
    {
        CDALock plain(a());
        EXPECT_TRUE(VK_VerifyEncryptionPassword(a(), 0, officer));
        EXPECT_EQ(TelmarLogCapture::Count(kOutsideTheRule), 0u);
        const std::string key = "LocalMasterKey-02";
        EXPECT_TRUE(
            _VK_SetEncryptionKey(a(), 0, officer, enc::kOfficer.size() + 1, key.c_str(), key.size() + 1));
    }
    EXPECT_EQ(TelmarLogCapture::Count("BMIC 0x1E (detail 0x00000013) sent outside the write rule"), 1u);
}

// How long one of the two waits in a round: the rounds sweep each one's check and write across the
// other's.
std::chrono::microseconds Stagger(int round) {
    return std::chrono::microseconds(25 * ((round / 2) % 16));
}

// Two data areas of one process on one controller, each on its own thread, at the same moment: B
// commits a new logical drive on drives 8 and 9 that it staged, A adds drive 8 as array 0's dedicated
// spare, one of them started a little later each round. Each round the controller holds drive 8 as a spare or
// as a member, never both; the next round starts from the mirror alone.
TEST_F(WriteRuleHost, TwoDataAreasNeverLeaveADriveBothSpareAndMember) {
    // The allocator and debug locks exist once the platform has started, as a program starts it before
    // its threads.
    InitializePavlin("");
    ASSERT_NO_FATAL_FAILURE(StartBoth(TenDriveMirror()));
    constexpr int kRounds = 32;
    std::barrier sync(3);
    std::thread spare([&] {
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(VK_CanAddArraySpareDrive(a(), 0, kSpareDriveTypeDedicated, 8),
                      kCanAddArraySpareDriveAllowed);
            sync.arrive_and_wait();
            if (round % 2 == 0) {
                std::this_thread::sleep_for(Stagger(round));
            }
            VK_AddArraySpareDrive(a(), 0, kSpareDriveTypeDedicated, 8);
            sync.arrive_and_wait();
            sync.arrive_and_wait();
        }
    });
    std::thread member([&] {
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_TRUE(OtherStagesDrive(b(), {8, 9}));
            sync.arrive_and_wait();
            if (round % 2 == 1) {
                std::this_thread::sleep_for(Stagger(round));
            }
            VK_CommitEditableConfiguration(b());
            VK_DestroyEditableConfiguration(b());
            sync.arrive_and_wait();
            sync.arrive_and_wait();
        }
    });
    int spares = 0;
    int members = 0;
    for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        SCOPED_TRACE(round);
        FirmwareState& st = state();
        qvsim::FwLogicalDrive* mirror = st.find_configured_drive(0);
        EXPECT_NE(mirror, nullptr);
        const bool spare_of_0 = mirror != nullptr && mirror->spares == Members{8};
        const qvsim::FwLogicalDrive* other = st.find_configured_drive(1);
        const bool member_of_1 = other != nullptr && other->members == (Members{8, 9});
        EXPECT_FALSE(spare_of_0 && member_of_1);
        EXPECT_TRUE(other == nullptr || other->spares.empty());
        spares += spare_of_0 ? 1 : 0;
        members += member_of_1 ? 1 : 0;
        if (mirror != nullptr) {
            mirror->spares.clear();
        }
        st.logical_drives.erase(std::remove_if(st.logical_drives.begin(), st.logical_drives.end(),
                                               [](const qvsim::FwLogicalDrive& l) { return l.number != 0; }),
                                st.logical_drives.end());
        VK_ReInitializeCDA(a());
        VK_ReInitializeCDA(b());
        sync.arrive_and_wait();
    }
    spare.join();
    member.join();
    // Some round met each outcome.
    EXPECT_GT(spares, 0);
    EXPECT_GT(members, 0);
}

} // namespace

} // namespace telmar_write_rule_host_test
