// One logical drive whose status or configuration stops reading on a controller with four arrays, from
// a re-initialisation on: the array model is built from every drive or not at all. While it cannot
// be built, every getter that names an array answers its failure value and every operation on an
// array (or a drive the model places) refuses and sends nothing; once the drive reads, the model is
// built again and the operation reaches the array the caller named, never the one after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alloc_fault.h"
#include "ptelm.h"
#include "ptelm_configuration.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "staged_config_fixture.h"
#include "telmar_encryption_host.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_whole_model_host_test {

namespace {

using namespace staged_host;
using qvsim::FwFault;

constexpr std::uint8_t kLogicalDriveStatus = 0x12;
constexpr std::uint8_t kLogicalDriveConfiguration = 0x50;
constexpr std::uint8_t kCacheConfiguration = 0xC1;

// Array 0: logical drive 0 on drives 0 and 1. Array 1: logical drive 1 on 2 and 3, the one that
// fails. Array 2: logical drive 2 on 4 and 5, spare 10, its mirror pairs known. Array 3: logical
// drives 3 and 4 on 6 and 7 with a gap between them, spare 9. Drives 8 and 11 are free. All RAID 1;
// the controller can split mirrors and move logical drives.
FirmwareState FourArrays() {
    FirmwareState st;
    st.set_page("raid", {std::begin(kRAIDPageWithSplitMirrors), std::end(kRAIDPageWithSplitMirrors)});
    st.set_page("miscellaneous", kMovesPage);
    AddDrives(st, 12);
    auto mirror = [&](std::uint16_t ld, std::vector<std::uint16_t> members, VK_QWORD offset,
                      std::vector<std::uint16_t> spares) {
        auto& d = st.add_configured_drive(ld, std::move(members), 1u << 20, offset);
        d.fault_tolerance = 2;
        d.signature = 0x51000000u + ld;
        d.spares = std::move(spares);
    };
    mirror(0, {0, 1}, 0, {});
    mirror(1, {2, 3}, 0, {});
    mirror(2, {4, 5}, 0, {10});
    mirror(3, {6, 7}, 0, {9});
    mirror(4, {6, 7}, 3u << 20, {9});
    st.mirror_pairs.push_back({2, {{4, 5}, {5, 4}}});
    return st;
}

enum class Failure { Busy, CheckCondition, Underrun };
// Once: the first build after the re-initialisation fails and the next one reads. Twice: the next one
// fails as well, so a check whose first question finds no model refuses though a later question of its
// own would build it. Always: every build fails.
enum class When { Once, Twice, Always };

struct Fault {
    std::uint8_t opcode;
    Failure failure;
    When when;
};

std::string Name(const Fault& f) {
    std::string name = f.opcode == kLogicalDriveStatus          ? "status"
                       : f.opcode == kLogicalDriveConfiguration ? "configuration"
                                                                : "cache configuration";
    name += f.failure == Failure::Busy             ? ", BUSY"
            : f.failure == Failure::CheckCondition ? ", CHECK CONDITION"
                                                   : ", data underrun";
    return name + (f.when == When::Once ? ", once" : f.when == When::Twice ? ", twice" : ", every time");
}

std::vector<Fault> Faults(std::initializer_list<When> whens = {When::Once, When::Always}) {
    std::vector<Fault> out;
    for (const std::uint8_t opcode : {kLogicalDriveStatus, kLogicalDriveConfiguration, kCacheConfiguration}) {
        for (const Failure failure : {Failure::Busy, Failure::CheckCondition, Failure::Underrun}) {
            for (const When when : whens) {
                out.push_back({opcode, failure, when});
            }
        }
    }
    return out;
}

// The reply `f` fails as `failure` says; cut short, it brings `short_length` bytes.
void Fail(FwFault& f, Failure failure, std::size_t short_length) {
    switch (failure) {
        case Failure::Busy:
            f.not_executed = 0x08;
            break;
        case Failure::CheckCondition:
            f.sense = qvsim::fixed_sense(0x02, 0x04, 0x00);
            break;
        case Failure::Underrun:
            f.data_length = short_length;
            break;
    }
}

// Logical drive 5 on drive 8 is the LU cache of logical drive 2; only the LU cache page says the pair
// counts.
void LUCachePair(FirmwareState& st) {
    st.set_page("lu_cache", {0x20, 0x00, 0x01});
    FwLogicalDrive& data = *st.find_configured_drive(2);
    data.lu_cache_bits = 0x02;
    data.lu_cache_other = 5;
    FwLogicalDrive& cache = st.add_configured_drive(5, {8}, 1u << 16);
    cache.property = 0x05;
    cache.lu_cache_bits = 0x02;
    cache.lu_cache_other = 2;
}

// Logical drives 2, 3 and 4 encrypted on a configured local controller with charged backup power.
void Encrypted(FirmwareState& st) {
    st.set_page("encryption", {0x01});
    st.identify.encryption_status = 0x800 | 0x1000 | 0x20000 | 0x4 | 0x1;
    st.updates.passwords = {telmar_encryption_host::kOfficer, telmar_encryption_host::kUser};
    st.encryption.master_key = "LocalMasterKey-01";
    st.encryption.roles = telmar_encryption_host::AllRoles();
    st.cache.battery_status = 0x1;
    for (const std::uint16_t ld : {2, 3, 4}) {
        st.find_configured_drive(ld)->encryption_flags = 0x01;
    }
}

// A write as the controller received it: "51:2" for BMIC 0x51 to logical drive 2; "1E/16:2" for an
// encryption function 16 whose record names logical drive 2, "1E/20" for any other function.
using Write = std::string;

class WholeModelHost : public LiveConfigHost {
protected:
    // The enclosure reads (0x65) the controller received for one box.
    size_t BoxReads(std::uint8_t box) {
        size_t n = 0;
        for (const qvsim::BmicCdb& b : Received()) {
            n += !b.write && b.opcode == 0x65 && (b.detail & 0xFF) == box;
        }
        return n;
    }
    // Starts the controller whole, runs `prepare` on it, then makes logical drive 1's read (or the
    // cache configuration's) fail as `fault` says and re-initialises the data area. Whether the model
    // is then built is `built`.
    void StartFailing(FirmwareState st, const Fault& fault, const std::function<void(PCDA)>& prepare = {},
                      bool built = false) {
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        if (fault.failure == Failure::Underrun) {
            ReportUnderruns(0x26);
        }
        ASSERT_TRUE(VK_RequestArrayConfigurationInformation(cda()));
        if (prepare) {
            prepare(cda());
        }
        FwFault f;
        f.bmic = fault.opcode;
        f.write = false;
        f.count = fault.when == When::Once ? 1 : fault.when == When::Twice ? 2 : 0;
        if (fault.opcode != kCacheConfiguration) {
            f.device = 1;
        } else if (f.count != 0) {
            // The re-initialisation reads the cache configuration first: each build after it fails.
            ++f.count;
        }
        Fail(f, fault.failure, 8);
        state().faults.push_back(f);
        ASSERT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded);
        EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), built ? kTrue : kFalse);
        host().clear_requests();
    }

    // The controller answers logical drive 1 from here on.
    void Mend() { state().faults.clear(); }

    std::vector<Write> WritesSent() {
        std::vector<Write> out;
        for (const BmicWrite& w : BmicWrites()) {
            char text[32];
            const unsigned function = w.cdb.detail & 0xFF;
            if (w.cdb.opcode != telmar_encryption_host::kEncryption) {
                std::snprintf(text, sizeof text, "%02X:%u", unsigned(w.cdb.opcode), unsigned(w.cdb.lun()));
            } else if (function == 16 && w.data.size() >= 28) {
                std::snprintf(text, sizeof text, "1E/16:%u", unsigned(qvsim::get_le32(&w.data[24])));
            } else {
                std::snprintf(text, sizeof text, "1E/%u", function);
            }
            out.emplace_back(text);
        }
        return out;
    }
};

// Each check that logs in (the encryption ones) sends its login (1E/20) when it allows, and the
// operation, which checks again, sends it once more.
struct Operation {
    const char* name;
    std::function<void(FirmwareState&)> live; // may be empty
    std::function<void(PCDA)> prepare;        // on the whole model, before the failure; may be empty
    std::function<VK_DWORD(PCDA)> can;
    VK_DWORD allowed;
    VK_DWORD refused; // the check's answer while the model cannot be built
    std::function<VK_DWORD(PCDA)> run;
    VK_DWORD done; // the operation's answer once it went through
    std::vector<Write> writes;
    // The check's answer when its first build fails and a later one within it reads; unset: `refused`.
    std::optional<VK_DWORD> twice = std::nullopt;
};

// Taking drive 11 over through its selection record: the check alone, or marked and sent.
std::function<VK_DWORD(PCDA)> TakeOwnership(bool send) {
    return [send](PCDA c) {
        void* record = nullptr;
        VK_DWORD answer = 0xFF;
        if (VK_GetPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(c, &record) ==
            kGetPhysicalDriveSEDEncryptionTakeOwnershipForUpdateSuccess) {
            if (!send) {
                answer = VK_CanPhysicalDriveSEDEncryptionTakeOwnership(record, 11);
            } else if (VK_DoPhysicalDriveSEDEncryptionTakeOwnership(record, 11) ==
                       kDoPhysicalDriveSEDEncryptionTakeOwnershipSuccess) {
                answer = VK_UpdatePhysicalDriveSEDEncryptionTakeOwnershipInfo(record);
            }
        }
        VK_DestroyPhysicalDriveSEDEncryptionTakeOwnershipForUpdate(record);
        return answer;
    };
}

std::vector<Operation> Operations() {
    const char* officer = telmar_encryption_host::kOfficer.c_str();
    const auto split_array_2 = [](PCDA c) { ASSERT_EQ(VK_CreateArraySplitMirrorBackup(c, 2), 4); };
    return {
        {"spare added to array 2",
         {},
         {},
         [](PCDA c) { return VK_CanAddArraySpareDrive(c, 2, kSpareDriveTypeDedicated, 8); },
         kCanAddArraySpareDriveAllowed,
         kCanAddArraySpareDriveArrayStatusNotOK,
         [](PCDA c) { return VK_AddArraySpareDrive(c, 2, kSpareDriveTypeDedicated, 8); },
         kAddArraySpareDriveOK,
         {"51:2"}},
        {"spare removed from array 2",
         {},
         {},
         [](PCDA c) { return VK_CanRemoveArraySpareDrive(c, 2, 10); },
         kCanRemoveArraySpareDriveAllowed,
         kCanRemoveArraySpareDriveArrayArrayStatusNotOK,
         [](PCDA c) { return VK_RemoveArraySpareDrive(c, 2, 10); },
         kRemoveArraySpareDriveOK,
         {"51:2"}},
        {"spare type of array 2",
         {},
         {},
         [](PCDA c) { return VK_CanChangeArraySpareType(c, 2, kSpareDriveTypeAutoReplace); },
         kCanChangeArraySpareTypeAllowed,
         kCanChangeArraySpareTypeArrayStatusNotOK,
         [](PCDA c) { return VK_ChangeArraySpareType(c, 2, kSpareDriveTypeAutoReplace); },
         kChangeArraySpareTypeOK,
         {"51:2"}},
        {"gaps of array 3 closed",
         {},
         {},
         [](PCDA c) { return VK_CanCloseArrayGaps(c, 3); },
         kCanCloseArrayGapsAllowed,
         kCanCloseArrayGapsControllerStatusNotOK,
         [](PCDA c) { return VK_CloseArrayGaps(c, 3); },
         kCloseArrayGapsSuccessButIncomplete,
         {"54:4"}},
        {"array 2 healed",
         [](FirmwareState& st) {
             st.find_drive(5)->device_flags = 0x00;
             auto& d = *st.find_configured_drive(2);
             d.unit_status = 3;
             d.failed = {5};
         },
         {},
         [](PCDA c) {
             VK_WORD list[] = {11};
             return VK_CanHealArray(c, 2, list, 1);
         },
         kCanHealArrayAllowed,
         kCanHealArrayControllerStatusNotOK,
         [](PCDA c) {
             VK_WORD list[] = {11};
             return VK_HealArray(c, 2, list, 1);
         },
         kHealArraySuccess,
         {"54:2"}},
        // The backup takes the first number whose configuration was read and holds no drive.
        {"array 2 split",
         {},
         {},
         [](PCDA c) { return VK_CanCreateArraySplitMirrorBackup(c, 2); },
         kCanCreateArraySplitMirrorBackupAllowed,
         kCanCreateArraySplitMirrorBackupArrayNotOK,
         [](PCDA c) { return VK_CreateArraySplitMirrorBackup(c, 2); },
         4,
         {"5E:2", "51:5", "57:5"}},
        {"array 2 re-mirrored from its backup",
         {},
         split_array_2,
         [](PCDA c) { return VK_CanJoinArraySplitMirror(c, 2); },
         kCanJoinArraySplitMirrorAllowed,
         kCanJoinArraySplitMirrorControllerStatusNotOK,
         [](PCDA c) { return VK_JoinArraySplitMirror(c, 2, kJoinArraySplitMirrorRemirror); },
         kTrue,
         {"5E:2"}},
        {"array 2 rolled back to its backup",
         {},
         split_array_2,
         [](PCDA c) { return VK_CanJoinArraySplitMirror(c, 2); },
         kCanJoinArraySplitMirrorAllowed,
         kCanJoinArraySplitMirrorControllerStatusNotOK,
         [](PCDA c) { return VK_JoinArraySplitMirror(c, 2, kJoinArraySplitMirrorRollback); },
         kTrue,
         {"5E:5"}},
        {"backup array 4 activated",
         {},
         split_array_2,
         [](PCDA c) { return VK_CanActivateArraySplitMirrorBackup(c, 4); },
         kCanActivateArraySplitMirrorBackupAllowed,
         kCanActivateArraySplitMirrorBackupControllerNotOK,
         [](PCDA c) { return VK_ActivateArraySplitMirrorBackup(c, 4); },
         kTrue,
         {"51:5"}},
        {"array 2 rekeyed, its data kept",
         Encrypted,
         {},
         [officer](PCDA c) { return VK_CanRekeyArrayEncryptionVolumeKey(c, 2, kTrue, 0, officer); },
         kCanRekeyArrayEncryptionVolumeKeyAllowed,
         kCanRekeyArrayEncryptionVolumeKeyInvalidArray,
         [officer](PCDA c) { return VK_RekeyArrayEncryptionVolumeKey(c, 2, kTrue, 0, officer); },
         kRekeyArrayEncryptionVolumeKeyOK,
         {"1E/20", "1E/20", "1E/16:2"}},
        {"logical drive 2 rekeyed, its data lost",
         Encrypted,
         {},
         [officer](PCDA c) { return VK_CanRekeyEncryptionVolumeKey(c, 2, kFalse, 0, officer); },
         kCanRekeyEncryptionVolumeKeyAllowed,
         kCanRekeyEncryptionVolumeKeyEncryptionInvalidLogicalDrive,
         [officer](PCDA c) { return VK_RekeyEncryptionVolumeKey(c, 2, kFalse, 0, officer); },
         kRekeyEncryptionVolumeKeyOK,
         {"1E/20", "1E/20", "1E/16:2"}},
        {"logical drive 2 crypto-erased",
         Encrypted,
         {},
         [officer](PCDA c) { return VK_CanCryptoEraseLogicalDrive(c, 2, 0, officer); },
         kCanCryptoEraseLogicalDriveAllowed,
         kCanCryptoEraseLogicalDriveInvalidLogicalDrive,
         [officer](PCDA c) { return VK_CryptoEraseLogicalDrive(c, 2, 0, officer); },
         kTrue,
         {"1E/20", "1E/20", "51:2", "1E/16:2", "51:2"}},
        {"metadata of free drive 8 cleared",
         [](FirmwareState& st) { st.find_drive(8)->misc_drive_flags = 0x80; },
         {},
         [](PCDA c) { return VK_CanClearPhysicalDriveCCM(c, 8); },
         kCanClearPhysicalDriveCCMAllowed,
         kCanClearPhysicalDriveCCMInvalidTarget,
         [](PCDA c) { return VK_ClearPhysicalDriveCCM(c, 8); },
         kTrue,
         {"6E:0", "C0:0"}},
        {"SED of free drive 11 taken over",
         [](FirmwareState& st) {
             telmar_encryption_host::ManagedSEDLocal(st, "SedMaster#Key1");
             using namespace telmar_encryption_host;
             st.find_drive(11)->feature_flags = kSED | kOFS | kOPAL;
         },
         {},
         TakeOwnership(false),
         kCanPhysicalDriveSEDEncryptionTakeOwnershipAllowed,
         // Drive 11 is there by IDENTIFY's present map; its status word, which rests on the model,
         // reads failed (0x107) while the model cannot be built.
         kCanPhysicalDriveSEDEncryptionTakeOwnershipFailedPD,
         TakeOwnership(true),
         kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoSuccess,
         {"E8:0"}},
        // Drives 4 and 5 of array 2 and its spare 10 owned under a foreign key.
        {"foreign SED array 2 imported",
         [](FirmwareState& st) {
             using namespace telmar_encryption_host;
             ManagedSEDLocal(st, "SedMaster#Key1");
             for (const std::uint16_t pd : {4, 5, 10}) {
                 st.find_drive(pd)->feature_flags = kSED | kOwned | kForeign | kOPAL;
                 st.find_drive(pd)->sed_owner_key = "Foreign#Key-22x";
             }
             st.find_configured_drive(2)->managed_sed_flags = 0x01;
         },
         {},
         [](PCDA c) { return VK_CanImportForeignSEDArray(c, 2, nullptr, 0, nullptr, 0); },
         kCanImportForeignSEDArrayAllowed,
         kCanImportForeignSEDArrayNoForeignLogicalDrives,
         [](PCDA c) { return VK_DoImportForeignSEDArray(c, 2, "Foreign#Key-22x", 16, nullptr, 0); },
         kDoImportForeignSEDArraySuccess,
         {"E8:0"}},
        // The check alone: the clear itself is not run here. Its encryption scan, which finds no model,
        // counts every drive unread (a refusal only); its own model question then finds the model whole,
        // and the clear walks that model.
        {"every logical drive removed",
         {},
         {},
         [](PCDA c) { return VK_CanClearConfiguration(c, kClearConfigurationRemoveLogicalDrives); },
         kClearConfigurationRemoveLogicalDrivesAllowed,
         kClearConfigurationAbnormalVolumeExists,
         [](PCDA c) { return VK_CanClearConfiguration(c, kClearConfigurationRemoveLogicalDrives); },
         kClearConfigurationRemoveLogicalDrivesAllowed,
         {},
         kClearConfigurationRemoveLogicalDrivesAllowed},
    };
}

TEST_F(WholeModelHost, OperationsRefuseWhileADriveIsUnreadAndReachTheNamedArrayOnceItReads) {
    for (const Operation& op : Operations()) {
        for (const Fault& fault : Faults({When::Once, When::Twice, When::Always})) {
            SCOPED_TRACE(std::string(op.name) + ", " + Name(fault));
            FirmwareState st = FourArrays();
            if (op.live) {
                op.live(st);
            }
            ASSERT_NO_FATAL_FAILURE(StartFailing(std::move(st), fault, op.prepare));
            if (fault.when == When::Twice) {
                EXPECT_EQ(op.can(cda()), op.twice.value_or(op.refused));
                EXPECT_EQ(WritesSent(), std::vector<Write>{});
            }
            if (fault.when == When::Always) {
                EXPECT_EQ(op.can(cda()), op.refused);
                op.run(cda());
                EXPECT_EQ(WritesSent(), std::vector<Write>{});
                Mend();
            }
            EXPECT_EQ(op.can(cda()), op.allowed);
            EXPECT_EQ(op.run(cda()), op.done);
            EXPECT_EQ(WritesSent(), op.writes);
            StopController();
        }
    }
}

// The getters that name an array or place a logical drive in one: their failure values while the
// model cannot be built, the controller's own numbering once it is.
TEST_F(WholeModelHost, GettersAnswerTheirFailureValuesUntilTheModelIsWhole) {
    struct Getter {
        const char* name;
        std::function<VK_DWORD(PCDA)> get;
        VK_DWORD whole;
        VK_DWORD unbuilt;
    };
    const Getter getters[] = {
        {"array count", [](PCDA c) { return VK_GetControllerTotalArrayCount(c); }, 4, 0},
        {"data array count", [](PCDA c) { return VK_GetControllerArrayCount(c, kArrayTypeData); }, 4, 0},
        {"array of logical drive 2", [](PCDA c) { return VK_GetLogicalDriveArray(c, 2); }, 2, 0xFFFF},
        {"array of logical drive 4", [](PCDA c) { return VK_GetLogicalDriveArray(c, 4); }, 3, 0xFFFF},
        {"array of logical drive 1", [](PCDA c) { return VK_GetLogicalDriveArray(c, 1); }, 1, 0xFFFF},
        {"second logical drive of array 3",
         [](PCDA c) { return VK_GetArrayLogicalDriveNumberFromIndex(c, 3, 1); }, 4, 0xFFFF},
        {"first logical drive of array 2",
         [](PCDA c) { return VK_EnumerateArrayLogicalDrives(c, 2, kInvalidLDNumber); }, 2, 0xFFFF},
        {"first data drive of array 2",
         [](PCDA c) { return VK_EnumerateArrayDataDrives(c, 2, kInvalidPDNumber); }, 4, 0xFFFF},
        {"type of array 3", [](PCDA c) { return VK_GetArrayType(c, 3); }, kArrayTypeData, 0},
        {"drive counts of array 2", [](PCDA c) { return VK_GetArrayPhysicalDriveCounts(c, 2); }, 0x0102, 0},
        {"spare type of array 3", [](PCDA c) { return VK_GetArraySpareType(c, 3); }, kSpareDriveTypeDedicated,
         kSpareDriveTypeDoesNotExist},
        {"usage of data drive 6", [](PCDA c) { return VK_GetPhysicalDriveUsageInfo(c, 6); },
         kPhysicalDriveUsageData, 0},
    };
    for (const Fault& fault : Faults()) {
        SCOPED_TRACE(Name(fault));
        ASSERT_NO_FATAL_FAILURE(StartFailing(FourArrays(), fault));
        if (fault.when == When::Always) {
            for (const Getter& g : getters) {
                EXPECT_EQ(g.get(cda()), g.unbuilt) << g.name;
            }
            Mend();
        }
        for (const Getter& g : getters) {
            EXPECT_EQ(g.get(cda()), g.whole) << g.name;
        }
        EXPECT_EQ(WritesSent(), std::vector<Write>{});
        StopController();
    }
}

} // namespace

// The number a split gives its backup must be one the controller showed free: with logical drives 0
// and 2 the model is whole, but number 1, whose configuration does not read, may hold a drive all the
// same, and the backup goes to 3.
TEST_F(WholeModelHost, SplitBackupTakesNoNumberWhoseConfigurationWasNotRead) {
    for (const Failure failure : {Failure::Busy, Failure::CheckCondition, Failure::Underrun}) {
        SCOPED_TRACE(Name({kLogicalDriveConfiguration, failure, When::Always}));
        FirmwareState st = FourArrays();
        st.logical_drives.erase(st.logical_drives.begin() + 1, st.logical_drives.end());
        st.add_configured_drive(2, {4, 5}, 1u << 20).fault_tolerance = 2;
        st.mirror_pairs = {{0, {{0, 1}, {1, 0}}}};
        ASSERT_NO_FATAL_FAILURE(
            StartFailing(std::move(st), {kLogicalDriveConfiguration, failure, When::Always}, {}, true));
        EXPECT_EQ(VK_CanCreateArraySplitMirrorBackup(cda(), 0), kCanCreateArraySplitMirrorBackupAllowed);
        EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), 2);
        EXPECT_EQ(WritesSent(), (std::vector<Write>{"5E:0", "51:3", "57:3"}));
        StopController();
    }
}

// Only the feature pages say whether a logical drive's missing-drive count means anything, whether its
// footprint and offset past 32 bits are in the extended fields, and whether a drive's size past 32 bits
// is in its 64-bit count. While they cannot be read such a logical drive leaves no model, and such a
// drive no record; kept, they would read array 2 whole (and let it take a spare), or place logical
// drive 2 or size drive 4 by the 32-bit sentinels, once the pages read again.
TEST_F(WholeModelHost, WhatOnlyThePagesExplainLeavesNoModelWhileTheyAreUnread) {
    static constexpr VK_QWORD kWide = (VK_QWORD{1} << 32) + 0x800;
    const struct {
        const char* name;
        std::function<void(FirmwareState&)> live;
        std::function<void(PCDA)> check; // once the pages read
        std::function<VK_BOOL(PCDA)> load = VK_RequestArrayConfigurationInformation;
        VK_BOOL unread = kFalse; // what `load` answers while the pages cannot be read
    } rows[] = {
        {"missing drive", [](FirmwareState& st) { st.find_configured_drive(2)->missing_drives = 1; },
         [this](PCDA c) {
             EXPECT_EQ(VK_GetArrayStatusInfo(c, 2), static_cast<VK_DWORD>(kArrayStatusHasFailedDataDrive));
             EXPECT_EQ(VK_CanAddArraySpareDrive(c, 2, kSpareDriveTypeDedicated, 8),
                       kCanAddArraySpareDriveArrayStatusNotOK);
             EXPECT_EQ(VK_AddArraySpareDrive(c, 2, kSpareDriveTypeDedicated, 8),
                       kAddArraySpareDriveFailedNoChanges);
             EXPECT_EQ(WritesSent(), std::vector<Write>{});
         }},
        {"footprint and offset past 32 bits",
         [](FirmwareState& st) {
             FwLogicalDrive& d = *st.find_configured_drive(2);
             d.blocks_per_drive = kWide;
             d.offset = kWide + 0x100;
         },
         [](PCDA c) {
             const LogicalDriveRecord& r = _VK_CDA(c)->ld_record_list[2];
             EXPECT_EQ(r.physical_drive_blocks_per_drive, kWide);
             EXPECT_EQ(r.physical_drive_offset_block, kWide + 0x100);
         }},
        // Either field alone at the sentinel leaves the record unkept: loaded directly, as the model
        // stops at the unread pages before it asks.
        {"footprint alone past 32 bits",
         [](FirmwareState& st) {
             FwLogicalDrive& d = *st.find_configured_drive(2);
             d.blocks_per_drive = kWide;
             d.offset = 0x3300;
         },
         [](PCDA c) {
             const LogicalDriveRecord& r = _VK_CDA(c)->ld_record_list[2];
             EXPECT_EQ(r.physical_drive_blocks_per_drive, kWide);
             EXPECT_EQ(r.physical_drive_offset_block, 0x3300u);
         },
         [](PCDA c) { return VK_RequestSenseConfigurationBuffer(c, 2); }},
        {"offset alone past 32 bits",
         [](FirmwareState& st) {
             FwLogicalDrive& d = *st.find_configured_drive(2);
             d.blocks_per_drive = 0x5500;
             d.offset = kWide + 0x100;
         },
         [](PCDA c) {
             const LogicalDriveRecord& r = _VK_CDA(c)->ld_record_list[2];
             EXPECT_EQ(r.physical_drive_blocks_per_drive, 0x5500u);
             EXPECT_EQ(r.physical_drive_offset_block, kWide + 0x100);
         },
         [](PCDA c) { return VK_RequestSenseConfigurationBuffer(c, 2); }},
        // Only the connectivity page says the boot-connector bit of drive 4 means anything.
        {"boot connector of drive 4",
         [](FirmwareState& st) {
             st.set_page("connectivity", {0x00, 0x10});
             st.find_drive(4)->misc_drive_flags = 0x8000;
         },
         [](PCDA c) { EXPECT_NE(_VK_CDA(c)->pd_record_list[4].flags & kPDRecordBootConnector, 0); },
         [](PCDA c) { return VK_RequestIdentifyPhysicalDriveBuffer(c, 4); }},
        // The library's own word, not only the tool's reading of it, says the drive was not read.
        {"status word of drive 4", [](FirmwareState&) {},
         [](PCDA c) { EXPECT_EQ(VK_GetPhysicalDriveStatusInfo(c, 4) & kPhysicalDriveStatusFailed, 0u); },
         [](PCDA c) { return VK_GetPhysicalDriveStatusInfo(c, 4) == 0x107u ? kFalse : kTrue; }},
        {"drive size past 32 bits",
         [](FirmwareState& st) {
             st.find_drive(4)->total_blocks = kWide;
             st.find_drive(4)->reserved_blocks = 0x800;
         },
         [](PCDA c) {
             EXPECT_EQ(VK_GetPhysicalDriveSize(c, 4, kPhysicalDriveSizeUsableBlocks), kWide - 0x800);
         },
         [](PCDA c) { return VK_RequestIdentifyPhysicalDriveBuffer(c, 4); }},
        // Read without the LU cache page, logical drive 2's accelerator would be the controller cache.
        {"LU cache of logical drive 2", LUCachePair,
         [](PCDA c) {
             EXPECT_EQ(VK_GetLogicalDriveBasicInfo(c, 2) >> 4, kLogicalDriveAcceleratorLUCache);
             EXPECT_EQ(VK_GetLogicalDriveBasicInfo(c, 0) >> 4, kLogicalDriveAcceleratorControllerCache);
         }},
        // Drive 0 reports HBA on connector 0, which is in RAID mode, on a mixed-mode controller. The
        // modes rest on no page: the mismatch is the same whether the pages were read or not.
        {"connector mode of drive 0",
         [](FirmwareState& st) {
             st.identify.extra_flags |= 0x1000;
             st.identify.controller_mode = 2;
             st.subsystem.connectors.at(0).number = 0;
             st.subsystem.connectors.at(0).mode = 0;
             st.find_drive(0)->connector_mode = 1;
             st.find_drive(0)->connector_info = {0, 0xFF, 0xFF, 0xFF};
         },
         [](PCDA c) {
             EXPECT_NE(_VK_CDA(c)->pd_record_list[0].flags & kPDRecordConnectorModeMismatch, 0);
             EXPECT_EQ(VK_CanCreateEditableConfiguration(c),
                       kCanCreateEditableConfigInconsistentPortSettings);
         },
         [](PCDA c) {
             const VK_BOOL loaded = VK_RequestIdentifyPhysicalDriveBuffer(c, 0);
             EXPECT_NE(_VK_CDA(c)->pd_record_list[0].flags & kPDRecordConnectorModeMismatch, 0);
             return loaded;
         },
         kTrue},
        // A record that holds nothing only the pages explain is kept all the same (the model, which
        // needs the pages whole, is not).
        {"nothing only the pages explain", [](FirmwareState&) {},
         [](PCDA c) {
             EXPECT_EQ(VK_GetLogicalDriveArray(c, 4), 3);
             EXPECT_EQ(VK_GetLogicalDriveBasicInfo(c, 2) >> 4, kLogicalDriveAcceleratorControllerCache);
         },
         [](PCDA c) { return VK_RequestSenseConfigurationBuffer(c, 4); }, kTrue},
        {"drive 8, nothing only the pages explain", [](FirmwareState&) {},
         [](PCDA c) { EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(c, 8), kPhysicalDriveUsageUnassigned); },
         [](PCDA c) { return VK_RequestIdentifyPhysicalDriveBuffer(c, 8); }, kTrue},
    };
    for (const auto& row : rows) {
        for (const Failure failure : {Failure::Busy, Failure::CheckCondition, Failure::Underrun}) {
            SCOPED_TRACE(std::string(row.name) + (failure == Failure::Busy ? ", pages BUSY"
                                                  : failure == Failure::CheckCondition
                                                      ? ", pages CHECK CONDITION"
                                                      : ", pages cut short"));
            FirmwareState st = FourArrays();
            row.live(st);
            ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
            if (failure == Failure::Underrun) {
                ReportUnderruns(0x26);
            }
            FwFault pages;
            pages.bmic = 0x61;
            pages.count = 0;
            Fail(pages, failure, 2);
            state().faults.push_back(pages);
            ASSERT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded);
            EXPECT_EQ(row.load(cda()), row.unread);
            Mend();
            host().clear_requests();
            EXPECT_EQ(row.load(cda()), kTrue);
            row.check(cda());
            StopController();
        }
    }
}

// The cache configuration (0xC1) is where split-mirror roles and accelerators come from. Array 2 was
// split (logical drive 5 its backup, array 4), logical drives 1 and 3 have their controller cache
// off. Read without the cache configuration the primary would be a data array, split again and given
// a spare, and every accelerator none. No model is kept: nothing is sent while it cannot be read, and
// once it reads array 2 is the primary it is.
TEST_F(WholeModelHost, AModelWithoutItsCacheConfigurationIsNotKept) {
    for (const Fault& fault : Faults({When::Once, When::Twice, When::Always})) {
        if (fault.opcode != kCacheConfiguration) {
            continue;
        }
        SCOPED_TRACE(Name(fault));
        FirmwareState st = FourArrays();
        st.cache.disabled_logical_drives = {1, 3};
        ASSERT_NO_FATAL_FAILURE(StartFailing(
            std::move(st), fault, [](PCDA c) { ASSERT_EQ(VK_CreateArraySplitMirrorBackup(c, 2), 4); }));
        if (fault.when != When::Once) {
            // Twice: this build is the second to fail; always: so is every one after it.
            EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 2), kInvalidArrayNumber);
            EXPECT_EQ(WritesSent(), std::vector<Write>{});
        }
        if (fault.when == When::Always) {
            EXPECT_EQ(VK_AddArraySpareDrive(cda(), 2, kSpareDriveTypeDedicated, 8),
                      kAddArraySpareDriveFailedNoChanges);
            VK_WORD list[] = {11};
            EXPECT_EQ(VK_HealArray(cda(), 2, list, 1), kHealArrayFailedNoChanges);
            EXPECT_NE(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            EXPECT_EQ(VK_GetLogicalDriveBasicInfo(cda(), 1), 0u);
            EXPECT_EQ(WritesSent(), std::vector<Write>{});
            Mend();
        }
        EXPECT_EQ(VK_GetArrayType(cda(), 2), kArrayTypeSplitMirrorPrimary);
        EXPECT_EQ(VK_GetArrayType(cda(), 4), kArrayTypeSplitMirrorBackup);
        EXPECT_EQ(VK_GetLogicalDriveBasicInfo(cda(), 1) >> 4, kLogicalDriveAcceleratorNone);
        EXPECT_EQ(VK_GetLogicalDriveBasicInfo(cda(), 2) >> 4, kLogicalDriveAcceleratorControllerCache);
        EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 2), kInvalidArrayNumber);
        EXPECT_EQ(VK_AddArraySpareDrive(cda(), 2, kSpareDriveTypeDedicated, 8),
                  kAddArraySpareDriveFailedNoChanges);
        EXPECT_EQ(WritesSent(), std::vector<Write>{});
        StopController();
    }
}

// Logical drive 2's LU-cache statistics say its cache (logical drive 5) does not accelerate it: it runs
// on the controller cache. Read without those statistics its accelerator would be the LU cache, kept
// for as long as the model is. No model is kept while they cannot be read, and once they read the
// accelerator is the one they say.
TEST_F(WholeModelHost, AModelWithoutItsLUCacheStatisticsIsNotKept) {
    for (const When when : {When::Once, When::Always}) {
        for (const Failure failure : {Failure::Busy, Failure::CheckCondition, Failure::Underrun}) {
            SCOPED_TRACE(std::string(failure == Failure::Busy             ? "BUSY"
                                     : failure == Failure::CheckCondition ? "CHECK CONDITION"
                                                                          : "data underrun") +
                         (when == When::Once ? ", once" : ", every time"));
            FirmwareState st = FourArrays();
            LUCachePair(st);
            st.find_configured_drive(2)->lu_cache_state_stats = 0x10;
            ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
            if (failure == Failure::Underrun) {
                ReportUnderruns(0x26);
            }
            ASSERT_TRUE(VK_RequestArrayConfigurationInformation(cda()));
            FwFault f;
            f.bmic = kCacheConfiguration;
            f.device = 2;
            f.write = false;
            f.count = when == When::Once ? 1 : 0;
            Fail(f, failure, 8);
            state().faults.push_back(f);
            ASSERT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded);
            host().clear_requests();
            EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kFalse);
            EXPECT_EQ(state().faults.front().seen, 1u);
            if (when == When::Always) {
                EXPECT_EQ(VK_GetLogicalDriveBasicInfo(cda(), 2), 0u);
                Mend();
            }
            EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kTrue);
            EXPECT_EQ(VK_GetLogicalDriveBasicInfo(cda(), 2) >> 4, kLogicalDriveAcceleratorControllerCache);
            EXPECT_EQ(VK_GetLogicalDriveArray(cda(), 5), 4);
            EXPECT_EQ(WritesSent(), std::vector<Write>{});
            StopController();
        }
    }
}

// A commit that only adds a logical drive (on free drives 8 and 11) leaves every existing drive's
// controller cache as it was, whatever builds failed before the configuration was created.
TEST_F(WholeModelHost, ACommitThatAddsADriveKeepsEveryOtherAccelerator) {
    for (const Fault& fault : Faults({When::Once, When::Twice, When::Always})) {
        if (fault.opcode != kCacheConfiguration) {
            continue;
        }
        SCOPED_TRACE(Name(fault));
        FirmwareState st = FourArrays();
        st.cache.disabled_logical_drives = {1, 3};
        ASSERT_NO_FATAL_FAILURE(StartFailing(std::move(st), fault));
        if (fault.when == When::Always) {
            EXPECT_NE(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            EXPECT_EQ(WritesSent(), std::vector<Write>{});
            Mend();
        }
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        const VK_WORD array = VK_CreateEditableArray(cda());
        const VK_WORD drives[] = {8, 11};
        ASSERT_EQ(VK_AddEditableArrayDataDrives(cda(), array, drives, 2, kExpandTypeAuto),
                  kAddEditableArrayDataDrivesOK);
        const VK_WORD ld = VK_CreateEditableLogicalDrive(cda());
        ASSERT_EQ(ld, 5);
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), ld, array), kSetEditableLogicalDriveArrayOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), ld, kRAID1, 0, kTrue),
                  kSetEditableLogicalDriveRAIDLevelOK);
        ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), ld), kLockEditableLogicalDriveOK);
        ASSERT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOK);
        std::vector<std::uint16_t> disabled;
        for (const std::uint16_t n : state().cache.disabled_logical_drives) {
            if (n < 5) {
                disabled.push_back(n);
            }
        }
        EXPECT_EQ(disabled, (std::vector<std::uint16_t>{1, 3}));
        ASSERT_NE(state().find_configured_drive(5), nullptr);
        StopController();
    }
}

// An operation's answer is what the controller took. The split answers its backup's array number,
// which needs the model of the result: a build after it that fails (logical drive 0's status unread
// once, twice) is followed by another before the answer, and only a split whose re-reads all fail
// answers no array, logged as made. The spare answers from its writes and reads nothing again. Each
// operation first reads the controller again at its entry (logical drive 0's status once, read
// whole): the failures start after it.
TEST_F(WholeModelHost, AnswersComeFromTheWritesWhenTheReReadFails) {
    const auto split_made = [](PCDA c) {
        EXPECT_EQ(VK_GetArrayType(c, 2), kArrayTypeSplitMirrorPrimary);
        EXPECT_EQ(VK_GetArrayType(c, 4), kArrayTypeSplitMirrorBackup);
        EXPECT_EQ(VK_CanCreateArraySplitMirrorBackup(c, 2), kCanCreateArraySplitMirrorBackupNotDataArray);
    };
    const auto spare_taken = [](PCDA c) {
        EXPECT_EQ(VK_EnumerateArraySpareDrives(c, 2, kInvalidPDNumber), 8);
        EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(c, 8), kPhysicalDriveUsageShareableStandbySpare);
    };
    const auto split = [](PCDA c) { return VK_CreateArraySplitMirrorBackup(c, 2); };
    const auto spare = [](PCDA c) { return VK_AddArraySpareDrive(c, 2, kSpareDriveTypeDedicated, 8); };
    const std::vector<Write> split_writes = {"5E:2", "51:5", "57:5"};
    const struct {
        const char* name;
        unsigned failures; // of logical drive 0's status read; 0: every time
        std::function<VK_DWORD(PCDA)> run;
        VK_DWORD answer;
        std::vector<Write> writes;
        unsigned
            status_reads; // of logical drive 0 by the operation, its entry's and the failing ones included
        size_t logged;    // "Split of array 2 made, its backup's array unread"
        std::function<void(PCDA)> after;
    } rows[] = {
        {"array 2 split", 1, split, 4, split_writes, 3, 0, split_made},
        {"array 2 split", 2, split, 4, split_writes, 4, 1, split_made},
        {"array 2 split", 0, split, kInvalidArrayNumber, split_writes, 4, 1, split_made},
        {"spare 8 added to array 2", 1, spare, kAddArraySpareDriveOK, {"51:2"}, 1, 0, spare_taken},
        {"spare 8 added to array 2", 0, spare, kAddArraySpareDriveOK, {"51:2"}, 1, 0, spare_taken},
    };
    for (const auto& row : rows) {
        for (const Failure failure : {Failure::Busy, Failure::CheckCondition, Failure::Underrun}) {
            const When when = row.failures == 1 ? When::Once : row.failures == 2 ? When::Twice : When::Always;
            SCOPED_TRACE(std::string(row.name) + ", " + Name({kLogicalDriveStatus, failure, when}));
            ASSERT_NO_FATAL_FAILURE(Start(FourArrays()));
            if (failure == Failure::Underrun) {
                ReportUnderruns(0x26);
            }
            ASSERT_TRUE(VK_RequestArrayConfigurationInformation(cda()));
            FwFault f;
            f.bmic = kLogicalDriveStatus;
            f.device = 0;
            f.nth = 2;
            f.count = row.failures;
            Fail(f, failure, 8);
            state().faults.push_back(f);
            host().clear_requests();
            {
                TelmarLogCapture log;
                EXPECT_EQ(row.run(cda()), row.answer);
                EXPECT_EQ(TelmarLogCapture::Count("Split of array 2 made, its backup's array unread\n"),
                          row.logged);
            }
            EXPECT_EQ(WritesSent(), row.writes);
            EXPECT_EQ(state().faults.front().seen, row.status_reads);
            Mend();
            row.after(cda());
            EXPECT_EQ(WritesSent(), row.writes);
            StopController();
        }
    }
}

namespace {

// A drive is there by IDENTIFY's present map: a controller whose logical drives the model cannot hold
// (one numbered past 63, a count the walk cannot reach, one whose status does not read) still has its
// twelve drives counted, walked and asked TEST UNIT READY, while what rests on the model (a drive's
// status word and usage, staging a configuration) is unknown or refused.
TEST_F(WholeModelHost, DrivesAreWalkedWhateverTheLogicalDrivesAndConfigurationIsRefused) {
    const struct {
        const char* name;
        std::function<void(FirmwareState&)> live;
    } rows[] = {
        {"logical drives 0 and 100 of 128",
         [](FirmwareState& st) {
             st.logical_drives.clear();
             st.mirror_pairs.clear();
             st.identify.max_logical_drives = 128;
             st.add_configured_drive(0, {0, 1}, 1u << 20).fault_tolerance = 2;
             st.add_configured_drive(100, {2, 3}, 1u << 20).fault_tolerance = 2;
         }},
        {"three counted, two described",
         [](FirmwareState& st) {
             st.logical_drives.erase(st.logical_drives.begin() + 2, st.logical_drives.end());
             st.mirror_pairs.clear();
             st.identify.logical_drive_count = 3;
         }},
        {"logical drive 1's status unread",
         [](FirmwareState& st) {
             FwFault f;
             f.bmic = kLogicalDriveStatus;
             f.device = 1;
             f.write = false;
             f.count = 0;
             f.not_executed = 0x08;
             st.faults.push_back(f);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = FourArrays();
        row.live(st);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kFalse);
        EXPECT_EQ(VK_GetControllerTotalPhysicalDriveCount(cda()), 12);
        std::vector<VK_WORD> walked;
        VK_WORD pd = kInvalidPDNumber;
        FOREACH_PHYSICAL_DRIVE(cda(), pd) {
            walked.push_back(pd);
            EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), pd), kTrue) << pd;
            EXPECT_EQ(VK_PhysicalDriveTestUnitReady(cda(), pd), kTrue) << pd;
            EXPECT_EQ(VK_GetPhysicalDriveStatusInfo(cda(), pd), 0x107u) << pd;
            EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), pd), 0) << pd;
        }
        EXPECT_EQ(walked, (std::vector<VK_WORD>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        // Drives counted by use rest on the model.
        EXPECT_EQ(VK_GetControllerDataPhysicalDriveCount(cda()), 0);
        EXPECT_EQ(VK_CanCreateEditableConfiguration(cda()), kCanCreateEditableConfigControllerStatusNotOK);
        EXPECT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigFailedUnknown);
        EXPECT_EQ(WritesSent(), std::vector<Write>{});
        StopController();
    }
}

// Array 0 is a mirror on one drive: no getter answers a healthy value for it while the model cannot be
// built, and each answers the array's own once it can.
TEST_F(WholeModelHost, HealthAndConfigurationStatusAreNeverOKWithoutTheModel) {
    for (const Fault& fault : Faults({When::Always})) {
        SCOPED_TRACE(Name(fault));
        FirmwareState st = FourArrays();
        st.find_configured_drive(0)->missing_drives = 1;
        ASSERT_NO_FATAL_FAILURE(StartFailing(std::move(st), fault));
        EXPECT_EQ(VK_GetArrayHealth(cda(), 0), kArrayHealthUnknown);
        EXPECT_EQ(VK_GetArrayHealthRollup(cda(), 0), kArrayHealthRollupUnknown);
        EXPECT_EQ(CONTROLLER_CONFIG_STATUS(VK_GetControllerStatusInfo(cda())),
                  kControllerConfigStatusUnknown);
        EXPECT_EQ(VK_GetControllerHealth(cda()), kControllerHealthCritical);
        Mend();
        EXPECT_EQ(VK_GetArrayHealth(cda(), 0), kArrayHealthCritical);
        EXPECT_EQ(VK_GetArrayHealthRollup(cda(), 0), kArrayHealthRollupCritical);
        EXPECT_EQ(VK_GetArrayHealth(cda(), 2), kArrayHealthOK);
        EXPECT_EQ(CONTROLLER_CONFIG_STATUS(VK_GetControllerStatusInfo(cda())), kControllerConfigStatusOK);
        StopController();
    }
}

// Staging from a model that holds five logical drives: when one drive's record cannot be had (the
// first, a middle one, the last), the staged list would be one short and the missing number free for
// a new drive whose commit writes over the live one. No configuration is made and nothing is sent;
// with memory back the same call stages all five, each on its own array.
TEST_F(WholeModelHost, PopulationRefusesAStagedListOneLogicalDriveShort) {
    for (const unsigned nth : {1u, 3u, 5u}) {
        SCOPED_TRACE("record " + std::to_string(nth) + " refused");
        ASSERT_NO_FATAL_FAILURE(Start(FourArrays()));
        host().clear_requests();
        {
            TelmarLogCapture log;
            telmar_host::AllocationRefusal refusal(sizeof(EDITABLE_LOGICAL_DRIVE),
                                                   "telm_config_logicaldrive.cpp", nth);
            EXPECT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigFailedUnknown);
            EXPECT_TRUE(refusal.refused());
            EXPECT_EQ(TelmarLogCapture::Count("4 of 5 logical drives staged: no editable config populated\n"),
                      1u);
        }
        EXPECT_EQ(_VK_CDA(cda())->editable_configuration, nullptr);
        EXPECT_EQ(VK_EnumerateEditableLogicalDrives(cda(), kInvalidLDNumber), kInvalidLDNumber);
        EXPECT_EQ(WritesSent(), std::vector<Write>{});

        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        std::vector<std::pair<VK_WORD, VK_WORD>> staged; // logical drive, its array
        for (VK_WORD ld = VK_EnumerateEditableLogicalDrives(cda(), kInvalidLDNumber); ld != kInvalidLDNumber;
             ld = VK_EnumerateEditableLogicalDrives(cda(), ld)) {
            staged.emplace_back(ld, VK_GetEditableLogicalDriveArray(cda(), ld));
        }
        EXPECT_EQ(staged, (std::vector<std::pair<VK_WORD, VK_WORD>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}}));
        EXPECT_EQ(WritesSent(), std::vector<Write>{});
        VK_DestroyEditableConfiguration(cda());
        StopController();
    }
}

// A staged check that rests on a staged array's status word, as read on FourArrays once the
// configuration is staged: `stage` runs on the whole model (may be empty), `ask` is the check.
struct StagedCheck {
    const char* name;
    std::function<void(FirmwareState&)> live; // may be empty
    std::function<void(PCDA)> stage;          // may be empty
    std::function<VK_BYTE(PCDA)> ask;
    VK_BYTE unread; // while the model, and so the array's word, cannot be read
    VK_BYTE read;   // once it reads again: allowed
};

// A new staged array on free drives 8 and 11, no logical drive on it: array 4.
void StageNewArray(PCDA c) {
    ASSERT_EQ(VK_CreateEditableArray(c), 4);
    const VK_WORD drives[] = {8, 11};
    ASSERT_EQ(VK_AddEditableArrayDataDrives(c, 4, drives, 2, kExpandTypeAuto), kAddEditableArrayDataDrivesOK);
}

std::vector<StagedCheck> StagedChecks() {
    return {
        {"spare 8 added to array 0",
         {},
         {},
         [](PCDA c) { return VK_CanAddEditableArraySpareDrive(c, 0, kSpareDriveTypeDedicated, 8); },
         kCanAddEditableArraySpareDriveArrayStatusNotOK,
         kCanAddEditableArraySpareDriveOK},
        {"spare 10 removed from array 2",
         {},
         {},
         [](PCDA c) { return VK_CanRemoveEditableArraySpareDrive(c, 2, 10); },
         kCanRemoveEditableArraySpareDriveArrayArrayStatusNotOK,
         kCanRemoveEditableArraySpareDriveOK},
        // A joining drive's own status word rests on the model as well: unread, it reads as excluded
        // from configuration, which refuses the swap and the addition before the array's word is asked.
        {"drive 1 of array 0 swapped for 8",
         {},
         {},
         [](PCDA c) { return VK_CanSwapEditableArrayDataDrive(c, 0, 1, 8); },
         kCanSwapEditableArrayDataDriveIsNotConfigurable,
         kCanSwapEditableArrayDataDriveAllowed},
        {"drives 8 and 11 added to new empty array 4",
         {},
         [](PCDA c) { ASSERT_EQ(VK_CreateEditableArray(c), 4); },
         [](PCDA c) {
             const VK_WORD drives[] = {8, 11};
             return VK_CanAddEditableArrayDataDrives(c, 4, drives, 2, kExpandTypeAuto);
         },
         kCanAddEditableArrayDataDrivesDriveIsNotConfigurable,
         kCanAddEditableArrayDataDrivesOK},
        {"drive 11 removed from new array 4",
         {},
         StageNewArray,
         [](PCDA c) {
             const VK_WORD drives[] = {11};
             return VK_CanRemoveEditableArrayDataDrives(c, 4, drives, 1, kShrinkTypeAuto);
         },
         kCanRemoveEditableArrayDataDrivesArrayStatusNotOK,
         kCanRemoveEditableArrayDataDrivesOK},
        // Logical drive 4 right behind 3: array 3 has no gap.
        {"logical drive 3 deleted, 4 moving down",
         [](FirmwareState& st) { st.find_configured_drive(4)->offset = 1u << 20; },
         {},
         [](PCDA c) { return VK_CanDeleteEditableLogicalDrive(c, 3); },
         kCanDeleteEditableLogicalDriveArrayStatusNotOK,
         kCanDeleteEditableLogicalDriveOK},
        {"new logical drive 5 placed on array 0",
         {},
         [](PCDA c) { ASSERT_EQ(VK_CreateEditableLogicalDrive(c), 5); },
         [](PCDA c) { return VK_CanSetEditableLogicalDriveArray(c, 5, 0); },
         kCanSetEditableLogicalDriveArrayArrayStatusNotOK,
         kCanSetEditableLogicalDriveArrayOK},
        {"logical drive 0 moved to array 1",
         {},
         {},
         [](PCDA c) { return VK_CanSetEditableLogicalDriveArray(c, 0, 1); },
         kCanSetEditableLogicalDriveArrayArrayStatusNotOK,
         kCanSetEditableLogicalDriveArrayOK},
        {"logical drive 0 extended",
         {},
         {},
         [](PCDA c) { return VK_CanSetEditableLogicalDriveSize(c, 0, kLogicalDriveSizeBlocks, 2u << 20); },
         kCanSetEditableLogicalDriveSizeArrayStatusNotOK,
         kCanSetEditableLogicalDriveSizeOK},
        {"logical drive 0 migrated to RAID 0",
         {},
         {},
         [](PCDA c) { return VK_CanSetEditableLogicalDriveRAIDLevel(c, 0, kRAID0, 0); },
         kCanSetEditableLogicalDriveRAIDLevelArrayStatusNotOK,
         kCanSetEditableLogicalDriveRAIDLevelOK},
        // Its strip is 512 blocks.
        {"strip size of logical drive 0 halved",
         {},
         {},
         [](PCDA c) { return VK_CanSetEditableLogicalDriveStripSize(c, 0, 256); },
         kCanSetEditableLogicalDriveStripSizeArrayStatusNotOK,
         kCanSetEditableLogicalDriveStripSizeOK},
        {"IO bypass on array 0 of SSDs",
         [](FirmwareState& st) {
             st.set_page("io", {0x02});
             for (const std::uint16_t pd : {0, 1}) {
                 st.find_drive(pd)->extra_device_flags = 0x20;
                 st.find_drive(pd)->rpm = 1;
             }
         },
         {},
         [](PCDA c) { return VK_CanSetEditableArrayIOBypass(c, 0, kTrue); },
         kCanSetEditableArrayIOBypassHasFailedLogicalDrive,
         kCanSetEditableArrayIOBypassOK},
        {"plaintext logical drive 0 encoded, its data kept",
         Encrypted,
         {},
         [](PCDA c) {
             return VK_CanSetEditableLogicalDriveEncryption(
                 c, 0, kSetEditableLogicalDriveEncryptionDataEncrypted, kTrue);
         },
         kCanSetEditableLogicalDriveEncryptionArrayStatusNotOK,
         kCanSetEditableLogicalDriveEncryptionOK},
        {"SED encryption on array 0",
         [](FirmwareState& st) {
             telmar_encryption_host::ManagedSEDLocal(st, "SedMaster#Key1");
             for (qvsim::FwDrive& d : st.drives) {
                 d.feature_flags = telmar_encryption_host::kSED | telmar_encryption_host::kOwned |
                                   telmar_encryption_host::kOPAL;
             }
         },
         {},
         [](PCDA c) { return VK_CanEnableEditableArraySEDEncryption(c, 0); },
         kCanEnableEditableArraySEDEncryptionArrayStatusNotOK,
         kCanEnableEditableArraySEDEncryptionAllowed},
        {"accelerator of logical drive 0 set to none",
         {},
         {},
         [](PCDA c) { return VK_CanSetEditableLogicalDriveAccelerator(c, 0, kLogicalDriveAcceleratorNone); },
         kCanSetEditableLogicalDriveAcceleratorArrayHasRecoveringLogicalDrive,
         kCanSetEditableLogicalDriveAcceleratorOK},
    };
}

// A configuration staged while the model was whole, then a re-read that cannot build it: every
// check that rests on a staged array's status word refuses for the word it does not have, and sends
// nothing; once the model reads again the same check allows, so it is the word that refused. The
// transformations (size, RAID level, strip size, move, a deletion that moves drives, an encode) are
// refused with the same answer once more by the controller's transformation check, which needs the
// live model too.
TEST_F(WholeModelHost, EveryStagedCheckRefusesWhileTheArrayWordIsUnread) {
    for (const StagedCheck& row : StagedChecks()) {
        for (const Fault& fault : Faults({When::Always})) {
            SCOPED_TRACE(std::string(row.name) + ", " + Name(fault));
            FirmwareState st = FourArrays();
            if (row.live) {
                row.live(st);
            }
            ASSERT_NO_FATAL_FAILURE(StartFailing(std::move(st), fault, [&row](PCDA c) {
                ASSERT_EQ(VK_CreateEditableConfiguration(c), kCreateEditableConfigOK);
                if (row.stage) {
                    row.stage(c);
                }
            }));
            EXPECT_EQ(row.ask(cda()), row.unread);
            EXPECT_EQ(WritesSent(), std::vector<Write>{});
            Mend();
            EXPECT_EQ(row.ask(cda()), row.read);
            VK_DestroyEditableConfiguration(cda());
            StopController();
        }
    }
}

// A move staged after a re-read that cannot build the model is refused, so nothing is staged: the
// commit check finds nothing to commit and the commit sends nothing (it would otherwise be allowed,
// then refused as out of sync). Once the model reads, the move is staged and may be committed.
TEST_F(WholeModelHost, AMoveRefusedWithoutTheModelLeavesNothingToCommit) {
    for (const Fault& fault : Faults({When::Always})) {
        SCOPED_TRACE(Name(fault));
        ASSERT_NO_FATAL_FAILURE(StartFailing(FourArrays(), fault, [](PCDA c) {
            ASSERT_EQ(VK_CreateEditableConfiguration(c), kCreateEditableConfigOK);
        }));
        EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda(), 0, 1), kSetEditableLogicalDriveArrayFailedUnknown);
        EXPECT_EQ(VK_GetEditableLogicalDriveArray(cda(), 0), 0);
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationNoChangesToCommit);
        EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationCanCommitFailed);
        EXPECT_EQ(WritesSent(), std::vector<Write>{});
        Mend();
        EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda(), 0, 1), kSetEditableLogicalDriveArrayOK);
        EXPECT_EQ(VK_GetEditableLogicalDriveArray(cda(), 0), 1);
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
        EXPECT_EQ(WritesSent(), std::vector<Write>{});
        VK_DestroyEditableConfiguration(cda());
        StopController();
    }
}

// HBA mode, as a controller without feature pages reads it from its NVRAM flags.
void HBAMode(FirmwareState& st) {
    st.feature_pages.clear();
    st.identify.even_more_flags &= ~0x80000000u;
    st.identify.yet_more_flags |= 0x02000000;
    st.parameters.nvram_flags = 0x08;
}

// In HBA mode the model groups no logical drive, whatever IDENTIFY still counts: it is whole, and
// every drive is the host's (usage HBA, status word 0x20001: HBA, level 1), counted as such, with
// nothing counted as data or as logical drives.
TEST_F(WholeModelHost, AnHBAModeControllerReadsEveryDriveAsTheHostsWhateverItCounts) {
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "five logical drives counted" : "none counted");
        FirmwareState st = FourArrays();
        HBAMode(st);
        if (!counted) {
            st.logical_drives.clear();
            st.mirror_pairs.clear();
        }
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        ASSERT_EQ(VK_ControllerCurrentModeIsHBA(cda()), kTrue);
        EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kTrue);
        for (VK_WORD pd = 0; pd < 12; ++pd) {
            EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), pd), kPhysicalDriveUsageHBA) << pd;
            EXPECT_EQ(VK_GetPhysicalDriveStatusInfo(cda(), pd), 0x20001u) << pd;
            EXPECT_NE(VK_GetPhysicalDriveBasicInfo(cda(), pd) & kPhysicalDriveIsPresent, 0u) << pd;
        }
        EXPECT_EQ(VK_GetControllerHBAPhysicalDriveCount(cda()), 12);
        EXPECT_EQ(VK_GetControllerDataPhysicalDriveCount(cda()), 0);
        EXPECT_EQ(VK_GetControllerLogicalDriveCounts(cda()), 0u);
        EXPECT_EQ(VK_GetControllerArrayCount(cda(), kLogicalDriveTypeData), 0);
        StopController();
    }
}

// The drives are found once per data area, and only a pass that read everything it asked for is kept.
// Drive 3 is missing from IDENTIFY's present map and installed in enclosure 0 alone; the first read of
// the enclosure fails. That pass leaves drive 3 out; the next call reads the enclosure again and finds
// drive 3, and the model built then gives it its usage. After that nothing is read again.
TEST_F(WholeModelHost, APresencePassThatMetAFailedReadRunsAgain) {
    for (const CommandFailure& how : kReadFailures) {
        SCOPED_TRACE(how.what);
        FirmwareState st;
        AddDrives(st, 4);
        st.find_drive(3)->present = false;
        st.add_enclosure(0).installed = {0, 1, 2, 3};
        st.add_configured_drive(0, {0, 1}, 1u << 20).fault_tolerance = 2;
        FwFault f = FailEveryTime(0x65, how);
        f.device = 0;
        f.count = 1;
        st.faults.push_back(f);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        if (how.cut) {
            ReportUnderruns(0x26);
        }
        EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 3), kFalse);
        EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 3), kTrue);
        EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kTrue);
        EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 3), kPhysicalDriveUsageUnassigned);
        EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 0), kPhysicalDriveUsageData);
        host().clear_requests();
        EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 3), kTrue);
        EXPECT_EQ(Received().size(), 0u);
        StopController();
    }
}

// The presence pass's one retry is a budget per data area: a box refused every time is asked once by
// the first pass and once by the last, never by a later getter, and a re-initialised or re-enumerated
// data area starts again with the full budget (drive 3, installed in the box only, is found by none).
TEST_F(WholeModelHost, APresencePassRetryBudgetIsRenewedOnlyByANewDataArea) {
    FirmwareState st;
    AddDrives(st, 4);
    st.find_drive(3)->present = false;
    st.add_enclosure(0).installed = {0, 1, 2, 3};
    FwFault f = FailEveryTime(0x65, kReadFailures[0]);
    f.device = 0;
    st.faults.push_back(f);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    const struct {
        const char* what;
        std::function<void()> renew;
    } rows[] = {
        {"first data area", [] {}},
        {"re-initialised", [this] { ASSERT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded); }},
        {"re-enumerated", [this] { ASSERT_EQ(VK_ReenumerateCDA(cda()), 1); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        host().clear_requests();
        row.renew();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 2), kTrue);
            EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 3), kFalse);
        }
        EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kTrue);
        EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 2), kPhysicalDriveUsageUnassigned);
        EXPECT_EQ(BoxReads(0), 2u);
    }
    StopController();
}

// Two enclosures, box 1's read refused once: the pass that met it leaves drive 5 (installed in box 1
// alone) out, and the next reads box 1 again and finds it, without reading box 0 (drive 2 installed
// there alone) a second time.
TEST_F(WholeModelHost, APresencePassReadsAgainOnlyTheBoxThatFailed) {
    for (const CommandFailure& how : kReadFailures) {
        SCOPED_TRACE(how.what);
        FirmwareState st;
        AddDrives(st, 6);
        st.find_drive(2)->present = false;
        st.find_drive(5)->present = false;
        st.add_enclosure(0).installed = {0, 1, 2};
        st.add_enclosure(1).installed = {3, 4, 5};
        FwFault f = FailEveryTime(0x65, how);
        f.device = 1;
        f.count = 1;
        st.faults.push_back(f);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        if (how.cut) {
            ReportUnderruns(0x26);
        }
        EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 5), kFalse);
        EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 5), kTrue);
        EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 2), kTrue);
        EXPECT_EQ(BoxReads(0), 1u);
        EXPECT_EQ(BoxReads(1), 2u);
        EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kTrue);
        EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 5), kPhysicalDriveUsageUnassigned);
        StopController();
    }
}

// A controller of 12 devices reads a box's 128-drive installed map (no extended map) as a byte and a
// half: drive 9, installed in the box and in no present map, lies in the second, partial byte and is
// found all the same.
TEST_F(WholeModelHost, ADriveInTheLastPartialByteOfAnInstalledMapIsFound) {
    FirmwareState st;
    st.identify.max_physical_devices = 12;
    AddDrives(st, 10);
    st.find_drive(9)->present = false;
    qvsim::FwEnclosure& box = st.add_enclosure(0);
    box.installed = {7, 9};
    box.installed_map_offset = 0;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 9), kTrue);
    EXPECT_EQ(VK_EnumerateControllerPhysicalDrives(cda(), 8), 9);
    EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kTrue);
    EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 9), kPhysicalDriveUsageUnassigned);
}

// A non-disk device is there when its identify says so (an RPM and a block size): the pass that could
// not read it is not kept, and the next reads it alone again. Read then, the device is there and the
// host's (usage HBA); refused again, the pass is kept without it and nobody asks again. Either way the
// device is asked exactly twice, and a further question sends nothing.
TEST_F(WholeModelHost, ANonDiskDeviceWhoseIdentifyFailedIsAskedOnceMoreByTheNextPass) {
    struct Row {
        ReadRefusal refusal;
        VK_BYTE usage;
    };
    const Row rows[] = {
        {{kReadFailures[0], 1}, kPhysicalDriveUsageHBA},
        {{kReadFailures[1], 1}, kPhysicalDriveUsageHBA},
        {{kReadFailures[0], 0}, 0},
        {{kReadFailures[2], 0}, 0},
    };
    constexpr VK_WORD kDevice = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.refusal.what());
        FirmwareState st;
        AddDrives(st, 2);
        qvsim::FwDrive& sep = st.add_drive(kDevice, 6);
        sep.rpm = 1;
        sep.block_size = 512;
        st.faults.push_back(RefuseRead(0x15, kDevice, row.refusal));
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        if (row.refusal.failure.cut) {
            ReportUnderruns(0x26);
        }
        auto identifies = [this] {
            size_t n = 0;
            for (const qvsim::BmicCdb& b : Received()) {
                n += !b.write && b.opcode == 0x15 && (b.detail >> 24) == kDevice && b.lun_high == 0;
            }
            return n;
        };
        EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 0), kTrue);
        EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 1), kTrue);
        EXPECT_EQ(identifies(), 2u);
        EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kTrue);
        EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 0), kPhysicalDriveUsageUnassigned);
        // The walks touch the records of the devices there, none of the empty slots above the last.
        EXPECT_EQ(_VK_CDA(cda())->pd_records_in_use, kDevice + 1u);
        if (row.usage != 0) {
            EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), kDevice), row.usage);
            EXPECT_NE(_VK_CDA(cda())->pd_record_list[kDevice].flags & kPDRecordPresent, 0u);
        } else {
            EXPECT_EQ(_VK_CDA(cda())->pd_record_list[kDevice].flags & kPDRecordPresent, 0u);
        }
        host().clear_requests();
        EXPECT_EQ(VK_IsPhysicalDrivePresent(cda(), 1), kTrue);
        EXPECT_EQ(VK_EnumerateControllerPhysicalDrives(cda(), 0), 1);
        EXPECT_EQ(Received().size(), 0u);
        StopController();
    }
}

// On a controller that can mix modes a drive's usage rests on its connector: a build that cannot read
// the connectors keeps no model. Read later, drive 2 (unassigned, RAID side, on connector 1, whose
// pending mode is HBA) is transient-unassigned, while drive 3 on connector 0 (pending RAID) is
// unassigned.
TEST_F(WholeModelHost, AMixedModeControllerBuildsItsModelOnlyWithItsConnectors) {
    for (const CommandFailure& how : kReadFailures) {
        SCOPED_TRACE(how.what);
        FirmwareState st;
        AddDrives(st, 4);
        st.add_configured_drive(0, {0, 1}, 1u << 20).fault_tolerance = 2;
        st.identify.extra_flags |= 0x1000;
        st.identify.controller_mode = 2;
        for (std::uint8_t k = 0; k < 2; ++k) {
            st.subsystem.connectors.at(k).number = k;
            st.subsystem.connectors.at(k).mode = kConnectorModeRAID;
        }
        st.parameters.connector_mode[1] = kConnectorModeHBA;
        st.find_drive(2)->connector_info = {1, 0xFF, 0xFF, 0xFF};
        st.find_drive(3)->connector_info = {0, 0xFF, 0xFF, 0xFF};
        for (VK_WORD pd = 0; pd < 4; ++pd) {
            st.find_drive(pd)->connector_mode = kConnectorModeRAID;
        }
        st.faults.push_back(FailEveryTime(0x66, how));
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        if (how.cut) {
            ReportUnderruns(0x26);
        }
        ASSERT_EQ(VK_ControllerCurrentModeIsMixed(cda()), kTrue);
        EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kFalse);
        EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 2), 0);
        EXPECT_EQ(VK_GetControllerArrayCount(cda(), kLogicalDriveTypeData), 0);
        Mend();
        EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kTrue);
        EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 0), kPhysicalDriveUsageData);
        EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 2), kPhysicalDriveUsageTransientUnassigned);
        EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 3), kPhysicalDriveUsageUnassigned);
        EXPECT_EQ(VK_GetControllerArrayCount(cda(), kLogicalDriveTypeData), 1);
        StopController();
    }
}

// A build whose feature pages fail stops before it reads any logical drive, and keeps nothing: the
// next build, with the pages read, gives every drive and every logical drive what a clean data
// area gives them (drives 0-7 data, 8 the LU cache's, 9 and 10 spares, 11 unassigned; logical drive
// 5 the LU cache, the others data).
TEST_F(WholeModelHost, AModelBuildWhosePagesFailLeavesNothingBehind) {
    for (const Failure failure : {Failure::Busy, Failure::CheckCondition, Failure::Underrun}) {
        SCOPED_TRACE(failure == Failure::Busy             ? "BUSY"
                     : failure == Failure::CheckCondition ? "CHECK CONDITION"
                                                          : "cut short");
        FirmwareState st = FourArrays();
        LUCachePair(st);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        if (failure == Failure::Underrun) {
            ReportUnderruns(0x26);
        }
        FwFault pages;
        pages.bmic = 0x61;
        pages.count = 0;
        Fail(pages, failure, 2);
        state().faults.push_back(pages);
        ASSERT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded);
        host().clear_requests();
        EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kFalse);
        for (const qvsim::BmicCdb& b : Received()) {
            EXPECT_FALSE(b.opcode == kLogicalDriveConfiguration || b.opcode == kLogicalDriveStatus ||
                         b.opcode == kCacheConfiguration)
                << "read 0x" << std::hex << unsigned(b.opcode) << " of a build that is not kept";
        }
        Mend();
        EXPECT_EQ(VK_RequestArrayConfigurationInformation(cda()), kTrue);
        const VK_BYTE usages[] = {2, 2, 2, 2, 2, 2, 2, 2, 7, 4, 4, 1};
        for (VK_WORD pd = 0; pd < 12; ++pd) {
            EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), pd), usages[pd]) << pd;
        }
        for (VK_WORD ld = 0; ld < 6; ++ld) {
            EXPECT_EQ(LOGICAL_DRIVE_TYPE(VK_GetLogicalDriveBasicInfo(cda(), ld)),
                      ld == 5 ? kLogicalDriveTypeCache : kLogicalDriveTypeData)
                << ld;
        }
        StopController();
    }
}

} // namespace

} // namespace telmar_whole_model_host_test
