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
#include <string>
#include <thread>
#include <vector>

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
#include "telm_private.h"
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
