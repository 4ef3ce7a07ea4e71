// Two data areas on one simulated controller: caller A reads the controller, caller B changes it (or
// the controller changes by itself: a drive replaced, a status or an ownership), then A acts. Every
// write A makes rests on the controller as it is when A acts: a picture that changed refuses with
// nothing sent, and the controller keeps what B made. Each row also runs with nothing changed, where
// A's act goes through as before.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "staged_config_fixture.h"
#include "telmar_encryption_host.h"

namespace telmar_stale_picture_host_test {

namespace {

using namespace staged_host;

constexpr VK_WORD kNone = 0xFFFF;
// Functions of the encryption command: password verification, volume rekey, volatile-key restore.
constexpr int kVerifyFunction = 20, kRekeyFunction = 16, kRestoreFunction = 34;

class StalePictureHost : public TwoAreasHost {
protected:
    // The logical drives named by the volume key requests (rekey, volatile-key restore) sent since the
    // requests were last cleared.
    std::vector<VK_WORD> KeyedDrives() {
        std::vector<VK_WORD> out;
        for (const auto& r : host().requests(telmar_host::kNode)) {
            if (r.op != "ioctl" || !r.decoded.contains("cdb") || !r.decoded.contains("data_out")) {
                continue;
            }
            const auto cdb = telmar_host::ParseHex(r.decoded["cdb"].get<std::string>());
            const auto data = telmar_host::ParseHex(r.decoded["data_out"].get<std::string>());
            if (cdb.size() == 16 && cdb[0] == 0x27 && cdb[6] == telmar_encryption_host::kEncryption &&
                (cdb[5] == kRekeyFunction || cdb[5] == kRestoreFunction) && data.size() >= 26) {
                out.push_back(static_cast<VK_WORD>(data[24] | data[25] << 8));
            }
        }
        return out;
    }

    // Whether any request received changed the controller: a password verification changes nothing.
    bool AnyChange() {
        const auto cdbs = Received();
        return std::any_of(cdbs.begin(), cdbs.end(), [](const qvsim::BmicCdb& b) {
            return b.write &&
                   !(b.opcode == telmar_encryption_host::kEncryption && (b.detail & 0xFF) == kVerifyFunction);
        });
    }
};

VK_WORD StageNewDriveIn(PCDA cda, std::vector<VK_WORD> drives);

// Stages, on `cda`, a new RAID 0 logical drive on a new array of `drives`; the drive's number.
VK_WORD StageNewDrive(PCDA cda, std::vector<VK_WORD> drives) {
    if (VK_CreateEditableConfiguration(cda) != kCreateEditableConfigOK) {
        return kNone;
    }
    return StageNewDriveIn(cda, std::move(drives));
}

// Stages the same on the configuration `cda` already stages.
VK_WORD StageNewDriveIn(PCDA cda, std::vector<VK_WORD> drives) {
    const VK_WORD array = VK_CreateEditableArray(cda);
    if (array == kNone || VK_AddEditableArrayDataDrives(cda, array, drives.data(), drives.size(),
                                                        kExpandTypeAuto) != kAddEditableArrayDataDrivesOK) {
        return kNone;
    }
    const VK_WORD ld = VK_CreateEditableLogicalDrive(cda);
    if (ld == kNone || VK_SetEditableLogicalDriveArray(cda, ld, array) != kSetEditableLogicalDriveArrayOK ||
        VK_SetEditableLogicalDriveRAIDLevel(cda, ld, kRAID0, 0, kTrue) !=
            kSetEditableLogicalDriveRAIDLevelOK ||
        VK_LockEditableLogicalDrive(cda, ld) != kLockEditableLogicalDriveOK) {
        return kNone;
    }
    return ld;
}

// B's `edit` of its staged configuration, committed.
bool OtherCommits(PCDA b, const std::function<bool(PCDA)>& edit) {
    const bool committed = VK_CreateEditableConfiguration(b) == kCreateEditableConfigOK && edit(b) &&
                           VK_CommitEditableConfiguration(b) == kCommitEditableConfigurationOK;
    VK_DestroyEditableConfiguration(b);
    return committed;
}

// Stages, on the configuration `e` stages, a new RAID 1 logical drive `ld` on array 0 (drives 0 and 1),
// encrypted when asked.
bool StageMirrorDrive(PCDA e, VK_WORD ld, bool encrypted = false) {
    if (VK_CreateEditableLogicalDrive(e) != ld ||
        VK_SetEditableLogicalDriveArray(e, ld, 0) != kSetEditableLogicalDriveArrayOK ||
        VK_SetEditableLogicalDriveRAIDLevel(e, ld, kRAID1, 0, kTrue) != kSetEditableLogicalDriveRAIDLevelOK) {
        return false;
    }
    constexpr VK_BYTE kEncrypted = kSetEditableLogicalDriveEncryptionDataEncrypted;
    // A new drive of an encrypted controller may be encrypted already.
    const bool keyed = !encrypted ||
                       VK_SetEditableLogicalDriveEncryption(e, ld, kEncrypted, kFalse) ==
                           kSetEditableLogicalDriveEncryptionOK ||
                       VK_CanSetEditableLogicalDriveEncryption(e, ld, kEncrypted, kFalse) ==
                           kCanSetEditableLogicalDriveEncryptionAlreadySet;
    return keyed && VK_LockEditableLogicalDrive(e, ld) == kLockEditableLogicalDriveOK;
}

// B's own new logical drive on drives 2 and 3, committed.
bool OtherCreatesDrive(PCDA b) {
    return OtherCommits(b, [](PCDA e) { return StageNewDriveIn(e, {2, 3}) != kNone; });
}

bool CanAddSpare(PCDA a, VK_WORD pd) {
    return VK_CanAddArraySpareDrive(a, 0, kSpareDriveTypeDedicated, pd) == kCanAddArraySpareDriveAllowed;
}

int AddSpare(PCDA a, VK_WORD pd) {
    return VK_AddArraySpareDrive(a, 0, kSpareDriveTypeDedicated, pd);
}

struct Row {
    std::string name;
    // A reads the controller (and may act on it first); true when it did as the row expects.
    std::function<bool(PCDA a)> read;
    // B's change; true when the controller took it.
    std::function<bool(PCDA b)> change;
    // A's act and its answer.
    std::function<int(PCDA a)> act;
    // A's answer after B's change (equal to `done` where the fresh picture allows the act) and without.
    int refused;
    int done;
    // What the controller holds after A's act, B having changed it (true) or not.
    std::function<void(const FirmwareState& st, bool changed)> holds;
    std::function<FirmwareState()> state = TenDriveMirror;
    // A change no caller of this process makes (a drive replaced, a status or ownership the firmware
    // changed), made on the controller itself after B's.
    std::function<void(FirmwareState& st)> live = {};
};

// The mirror with two more logical drives on array 0, 2^20 blocks each at 3 and 5 times 2^20: gaps
// to close, on a controller that moves logical drives.
FirmwareState MirrorWithGaps() {
    FirmwareState st = TenDriveMirror();
    st.set_page("miscellaneous", kMovesPage);
    st.add_configured_drive(1, {0, 1}, 1u << 20, 3u << 20).fault_tolerance = 2;
    st.add_configured_drive(2, {0, 1}, 1u << 20, 5u << 20).fault_tolerance = 2;
    return st;
}

// The mirror with drive 0 of 2^24 usable blocks, drive 1 8192 blocks larger, drive 4 4096 larger:
// drive 4 is as large as the array's smallest drive, and no larger than its largest.
FirmwareState MirrorOfUnequalDrives() {
    FirmwareState st = TenDriveMirror();
    for (const auto& [pd, extra] : {std::pair<std::uint16_t, VK_QWORD>{0, 0}, {1, 8192}, {4, 4096}}) {
        qvsim::FwDrive& d = *st.find_drive(pd);
        d.reserved_blocks = kReserved;
        d.block_size = 512;
        d.total_blocks = kDriveBlocks + extra + kReserved;
    }
    return st;
}

// The mirror's drive 8 masked from the host for metadata it cannot read, on a controller of
// self-encrypting drives.
FirmwareState MirrorWithUnreadableMetadata() {
    FirmwareState st = TenDriveMirror();
    ReportSEDs(st);
    st.find_drive(8)->misc_drive_flags = 0x80;
    return st;
}

// Drive 4 added as array 0's spare on `state`, refused once the controller made the change `live`:
// the array's spares are drive 4, or none.
Row SpareFourAfter(std::string name, std::function<FirmwareState()> state,
                   std::function<void(FirmwareState&)> live) {
    return {std::move(name),
            [](PCDA a) { return CanAddSpare(a, 4); },
            {},
            [](PCDA a) { return AddSpare(a, 4); },
            kAddArraySpareDriveFailedNoChanges,
            kAddArraySpareDriveOK,
            [](const FirmwareState& st, bool changed) {
                ASSERT_NE(st.find_configured_drive(0), nullptr);
                EXPECT_EQ(st.find_configured_drive(0)->spares,
                          changed ? std::vector<std::uint16_t>{} : std::vector<std::uint16_t>{4});
            },
            std::move(state),
            std::move(live)};
}

const std::vector<Row>& Rows() {
    using Members = std::vector<std::uint16_t>;
    static const std::vector<Row> rows = {
        {"spare onto a drive the other caller put in its new array",
         [](PCDA a) {
             return VK_CanAddArraySpareDrive(a, 0, kSpareDriveTypeDedicated, 2) ==
                    kCanAddArraySpareDriveAllowed;
         },
         OtherCreatesDrive,
         [](PCDA a) { return int{VK_AddArraySpareDrive(a, 0, kSpareDriveTypeDedicated, 2)}; },
         kAddArraySpareDriveFailedNoChanges, kAddArraySpareDriveOK,
         [](const FirmwareState& st, bool changed) {
             ASSERT_NE(st.find_configured_drive(0), nullptr);
             EXPECT_EQ(st.find_configured_drive(0)->spares, changed ? Members{} : Members{2});
             if (changed) {
                 ASSERT_NE(st.find_configured_drive(1), nullptr);
                 EXPECT_EQ(st.find_configured_drive(1)->members, (Members{2, 3}));
                 EXPECT_TRUE(st.find_configured_drive(1)->spares.empty());
             }
         }},
        {"spare to an array the other caller deleted", [](PCDA a) { return CanAddSpare(a, 4); },
         [](PCDA b) {
             return OtherCommits(
                 b, [](PCDA e) { return VK_DeleteEditableArray(e, 0) == kDeleteEditableArrayOK; });
         },
         [](PCDA a) { return AddSpare(a, 4); }, kAddArraySpareDriveFailedNoChanges, kAddArraySpareDriveOK,
         [](const FirmwareState& st, bool changed) {
             if (changed) {
                 EXPECT_EQ(st.find_configured_drive(0), nullptr);
             } else {
                 ASSERT_NE(st.find_configured_drive(0), nullptr);
                 EXPECT_EQ(st.find_configured_drive(0)->spares, Members{4});
             }
         }},
        {"spare to an array whose numbers the other caller gave a new array",
         [](PCDA a) { return CanAddSpare(a, 6); },
         [](PCDA b) {
             return OtherCommits(b, [](PCDA e) {
                 return VK_DeleteEditableArray(e, 0) == kDeleteEditableArrayOK &&
                        StageNewDriveIn(e, {4, 5}) == 0;
             });
         },
         [](PCDA a) { return AddSpare(a, 6); }, kAddArraySpareDriveFailedNoChanges, kAddArraySpareDriveOK,
         [](const FirmwareState& st, bool changed) {
             ASSERT_NE(st.find_configured_drive(0), nullptr);
             EXPECT_EQ(st.find_configured_drive(0)->members, changed ? (Members{4, 5}) : (Members{0, 1}));
             EXPECT_EQ(st.find_configured_drive(0)->spares, changed ? Members{} : Members{6});
         }},
        {"spare onto a drive the other caller expanded the array onto",
         [](PCDA a) { return CanAddSpare(a, 2); },
         [](PCDA b) {
             return OtherCommits(b, [](PCDA e) {
                 VK_WORD drives[] = {2, 3};
                 return VK_AddEditableArrayDataDrives(e, 0, drives, std::size(drives), kExpandTypeAuto) ==
                        kAddEditableArrayDataDrivesOK;
             });
         },
         [](PCDA a) { return AddSpare(a, 2); }, kAddArraySpareDriveFailedNoChanges, kAddArraySpareDriveOK,
         [](const FirmwareState& st, bool changed) {
             ASSERT_NE(st.find_configured_drive(0), nullptr);
             EXPECT_EQ(st.find_configured_drive(0)->spares, changed ? Members{} : Members{2});
             EXPECT_EQ(st.find_configured_drive(0)->members.size(), changed ? 4u : 2u);
         }},
        {"spare onto a drive the other caller swapped into the array",
         [](PCDA a) { return CanAddSpare(a, 2); },
         [](PCDA b) {
             return OtherCommits(b, [](PCDA e) {
                 return VK_SwapEditableArrayDataDrive(e, 0, 1, 2) == kSwapEditableArrayDataDriveOK;
             });
         },
         [](PCDA a) { return AddSpare(a, 2); }, kAddArraySpareDriveFailedNoChanges, kAddArraySpareDriveOK,
         [](const FirmwareState& st, bool changed) {
             ASSERT_NE(st.find_configured_drive(0), nullptr);
             EXPECT_EQ(st.find_configured_drive(0)->spares, changed ? Members{} : Members{2});
             EXPECT_EQ(st.find_configured_drive(0)->members, changed ? (Members{0, 2}) : (Members{0, 1}));
         }},
        {"spare to an array the other caller created a drive on", [](PCDA a) { return CanAddSpare(a, 4); },
         [](PCDA b) { return OtherCommits(b, [](PCDA e) { return StageMirrorDrive(e, 1); }); },
         // Added as the controller is now: the other caller's drive gets the spare too.
         [](PCDA a) { return AddSpare(a, 4); }, kAddArraySpareDriveOK, kAddArraySpareDriveOK,
         [](const FirmwareState& st, bool changed) {
             ASSERT_NE(st.find_configured_drive(0), nullptr);
             EXPECT_EQ(st.find_configured_drive(0)->spares, Members{4});
             ASSERT_EQ(st.find_configured_drive(1) != nullptr, changed);
             if (changed) {
                 EXPECT_EQ(st.find_configured_drive(1)->spares, Members{4});
             }
         }},
        {"split after the other caller deleted the mirror's drive",
         [](PCDA a) {
             return VK_CanCreateArraySplitMirrorBackup(a, 0) == kCanCreateArraySplitMirrorBackupAllowed;
         },
         [](PCDA b) {
             return OtherCommits(b, [](PCDA e) {
                 return VK_DeleteEditableLogicalDrive(e, 0) == kDeleteEditableLogicalDriveOK;
             });
         },
         [](PCDA a) { return int{VK_CreateArraySplitMirrorBackup(a, 0)}; }, kInvalidArrayNumber, 1,
         [](const FirmwareState& st, bool changed) {
             if (changed) {
                 EXPECT_EQ(st.find_configured_drive(0), nullptr);
             } else {
                 ASSERT_NE(st.find_configured_drive(1), nullptr);
                 EXPECT_EQ(st.find_configured_drive(1)->members, (Members{1}));
             }
         }},
        {"split after the other caller created a drive on the array",
         [](PCDA a) {
             return VK_CanCreateArraySplitMirrorBackup(a, 0) == kCanCreateArraySplitMirrorBackupAllowed;
         },
         [](PCDA b) { return OtherCommits(b, [](PCDA e) { return StageMirrorDrive(e, 1); }); },
         // Split as the controller is now: the other caller's drive is split with the mirror.
         [](PCDA a) { return int{VK_CreateArraySplitMirrorBackup(a, 0)}; }, 1, 1,
         [](const FirmwareState& st, bool changed) {
             const std::vector<Members> split =
                 changed ? std::vector<Members>{{0}, {0}, {1}, {1}} : std::vector<Members>{{0}, {1}};
             for (std::uint16_t ld = 0; ld < split.size(); ++ld) {
                 ASSERT_NE(st.find_configured_drive(ld), nullptr);
                 EXPECT_EQ(st.find_configured_drive(ld)->members, split[ld]);
             }
             EXPECT_EQ(st.find_configured_drive(static_cast<std::uint16_t>(split.size())), nullptr);
         }},
        {"split after the other caller split the mirror first",
         [](PCDA a) {
             return VK_CanCreateArraySplitMirrorBackup(a, 0) == kCanCreateArraySplitMirrorBackupAllowed;
         },
         [](PCDA b) { return VK_CreateArraySplitMirrorBackup(b, 0) == 1; },
         [](PCDA a) { return int{VK_CreateArraySplitMirrorBackup(a, 0)}; }, kInvalidArrayNumber, 1,
         [](const FirmwareState& st, bool) {
             ASSERT_NE(st.find_configured_drive(0), nullptr);
             ASSERT_NE(st.find_configured_drive(1), nullptr);
             EXPECT_EQ(st.find_configured_drive(0)->members, (Members{0}));
             EXPECT_EQ(st.find_configured_drive(1)->members, (Members{1}));
             EXPECT_EQ(st.find_configured_drive(2), nullptr);
         }},
        {"re-mirror after the other caller activated the backup",
         [](PCDA a) {
             return VK_CreateArraySplitMirrorBackup(a, 0) == 1 &&
                    VK_CanJoinArraySplitMirror(a, 0) == kCanJoinArraySplitMirrorAllowed;
         },
         [](PCDA b) { return VK_ActivateArraySplitMirrorBackup(b, 1) != kFalse; },
         [](PCDA a) { return int{VK_JoinArraySplitMirror(a, 0, kJoinArraySplitMirrorRemirror)}; }, kFalse,
         kTrue,
         [](const FirmwareState& st, bool changed) {
             ASSERT_NE(st.find_configured_drive(0), nullptr);
             if (changed) {
                 // The other caller's volume stays its own, a data drive on drive 1.
                 ASSERT_NE(st.find_configured_drive(1), nullptr);
                 EXPECT_EQ(st.find_configured_drive(1)->members, (Members{1}));
                 EXPECT_EQ(st.find_configured_drive(1)->property & 0x02, 0);
                 EXPECT_EQ(st.find_configured_drive(0)->members, (Members{0}));
             } else {
                 EXPECT_EQ(st.find_configured_drive(1), nullptr);
                 EXPECT_EQ(st.find_configured_drive(0)->members, (Members{0, 1}));
             }
         }},
        {"activation after the other caller re-mirrored",
         [](PCDA a) {
             return VK_CreateArraySplitMirrorBackup(a, 0) == 1 &&
                    VK_CanActivateArraySplitMirrorBackup(a, 1) == kCanActivateArraySplitMirrorBackupAllowed;
         },
         [](PCDA b) { return VK_JoinArraySplitMirror(b, 0, kJoinArraySplitMirrorRemirror) != kFalse; },
         [](PCDA a) { return int{VK_ActivateArraySplitMirrorBackup(a, 1)}; }, kFalse, kTrue,
         [](const FirmwareState& st, bool changed) {
             ASSERT_NE(st.find_configured_drive(0), nullptr);
             if (changed) {
                 EXPECT_EQ(st.find_configured_drive(1), nullptr);
                 EXPECT_EQ(st.find_configured_drive(0)->members, (Members{0, 1}));
             } else {
                 ASSERT_NE(st.find_configured_drive(1), nullptr);
                 EXPECT_EQ(st.find_configured_drive(1)->property & 0x02, 0);
             }
         }},
        {"closing gaps after the other caller deleted the last drive",
         [](PCDA a) { return VK_CanCloseArrayGaps(a, 0) == kCanCloseArrayGapsAllowed; },
         [](PCDA b) {
             return OtherCommits(b, [](PCDA e) {
                 return VK_DeleteEditableLogicalDrive(e, 2) == kDeleteEditableLogicalDriveOK;
             });
         },
         [](PCDA a) { return int{VK_CloseArrayGaps(a, 0)}; }, kCloseArrayGapsSuccessButIncomplete,
         kCloseArrayGapsSuccessButIncomplete,
         [](const FirmwareState& st, bool changed) {
             // Drive 1 comes down behind drive 0; the deleted drive is not written back.
             ASSERT_NE(st.find_configured_drive(1), nullptr);
             EXPECT_EQ(st.find_configured_drive(1)->offset, 1u << 20);
             ASSERT_EQ(st.find_configured_drive(2) == nullptr, changed);
             if (!changed) {
                 EXPECT_EQ(st.find_configured_drive(2)->offset, 2u << 20);
             }
         },
         MirrorWithGaps},
        {"encrypted commit of a drive staged where the other caller committed its own",
         [](PCDA a) {
             return StageNewDrive(a, {2, 3}) == 1;
         },
         OtherCreatesDrive,
         [](PCDA a) {
             return int{VK_CommitEncryptedEditableConfigurationSafe(a, kControllerEncryptionCryptoOfficer,
                                                                    nullptr, 0)};
         },
         kCommitEditableConfigurationOutOfSync, kCommitEditableConfigurationOK,
         [](const FirmwareState& st, bool) {
             // One drive 1 on drives 2 and 3, whoever made it, and nothing laid over it.
             ASSERT_NE(st.find_configured_drive(1), nullptr);
             EXPECT_EQ(st.find_configured_drive(1)->members, (Members{2, 3}));
             EXPECT_EQ(st.find_configured_drive(2), nullptr);
         }},
        // The proof reads the identity of every drive of the named array: the replaced drive 0 makes
        // drive 1 the smallest, and drive 4 too small.
        SpareFourAfter("spare smaller than the array's drives once its smallest was replaced by a larger one",
                       MirrorOfUnequalDrives,
                       [](FirmwareState& st) {
                           qvsim::FwDrive& d = *st.find_drive(0);
                           d.total_blocks = kDriveBlocks + 12288 + kReserved;
                           d.serial = "QVSR0000";
                       }),
        // The proof compares each logical drive's status: a status alone that changed is seen.
        SpareFourAfter("spare to an array whose logical drive went offline", TenDriveMirror,
                       [](FirmwareState& st) { st.find_configured_drive(0)->unit_status = 11; }),
        // The clear names its drive, so the proof reads that drive's identity again.
        {"metadata clear of a drive another party now owns",
         [](PCDA a) { return VK_CanClearPhysicalDriveCCM(a, 8) == kCanClearPhysicalDriveCCMAllowed; },
         {},
         [](PCDA a) { return int{VK_ClearPhysicalDriveCCM(a, 8)}; },
         kFalse,
         kTrue,
         [](const FirmwareState& st, bool changed) {
             EXPECT_EQ(st.find_drive(8)->misc_drive_flags, changed ? 0x80u : 0u);
         },
         MirrorWithUnreadableMetadata,
         [](FirmwareState& st) { st.find_drive(8)->feature_flags |= 0x400; }},
    };
    return rows;
}

TEST_F(StalePictureHost, WriteActsOnTheControllerAsItIsNow) {
    for (const Row& row : Rows()) {
        for (const bool changed : {true, false}) {
            SCOPED_TRACE(row.name + (!changed   ? ", nothing changed"
                                     : row.live ? ", after the controller changed"
                                                : ", after the other caller's change"));
            ASSERT_NO_FATAL_FAILURE(StartBoth(row.state()));
            ASSERT_TRUE(row.read(a()));
            if (changed && row.change) {
                ASSERT_TRUE(row.change(b()));
            }
            if (changed && row.live) {
                row.live(state());
            }
            host().clear_requests();
            EXPECT_EQ(row.act(a()), changed ? row.refused : row.done);
            // A row the fresh picture still allows acts on it, and writes.
            EXPECT_EQ(AnyWrite(), !changed || row.refused == row.done);
            row.holds(state(), changed);
            VK_DestroyEditableConfiguration(a());
            StopBoth();
        }
    }
}

// Settings the controller takes at once. A reads; then a change is made either by B or by A itself;
// then A acts. Whoever made the change, A's answer is the same: said of what the controller holds.
FirmwareState AtOnceState() {
    FirmwareState st;
    for (std::uint16_t pd = 0; pd < 4; ++pd) {
        st.add_drive(pd, 2);
    }
    st.identify.extra_flags |= 0x1000; // connectors report the modes they offer
    OfferSettingsWrittenAtOnce(st);
    st.power.operational = 4;
    return st;
}

// One setting: its Can and its write with their codes, the value the controller holds at the start,
// the value the change sets, and the value the controller holds, in the setting's own terms.
struct Setting {
    std::string name;
    std::function<int(PCDA, int)> can;
    int allowed, already;
    std::function<int(PCDA, int)> set;
    int success, failure;
    int before, after;
    std::function<int(const FirmwareState&)> held;
};

const std::vector<Setting>& Settings() {
    static const std::vector<Setting> settings = {
        {"OS-bootable drive count",
         [](PCDA c, int v) {
             return int{VK_CanSetControllerOSBootableDriveCount(c, static_cast<VK_BYTE>(v))};
         },
         kCanSetControllerOSBootableDriveCountAllowed, kCanSetControllerOSBootableDriveCountAlreadySet,
         [](PCDA c, int v) { return int{VK_SetControllerOSBootableDriveCount(c, static_cast<VK_BYTE>(v))}; },
         kTrue, kFalse, 1, 3, [](const FirmwareState& st) { return int{st.parameters.os_bootable_drives}; }},
        {"expander scan duration",
         [](PCDA c, int v) {
             return int{VK_CanSetControllerExpanderMinimumScanDuration(c, static_cast<VK_WORD>(v))};
         },
         kCanSetControllerExpanderMinimumScanDurationAllowed,
         kCanSetControllerExpanderMinimumScanDurationAlreadySet,
         [](PCDA c, int v) {
             return int{VK_SetControllerExpanderMinimumScanDuration(c, static_cast<VK_WORD>(v))};
         },
         kTrue, kFalse, 30, 600,
         [](const FirmwareState& st) { return int{st.parameters.expander_min_scan}; }},
        {"PCIe ordering",
         [](PCDA c, int v) { return int{VK_CanChangeControllerPCIeOrdering(c, static_cast<VK_BYTE>(v))}; },
         kCanChangeControllerPCIeOrderingAllowed, kCanChangeControllerPCIeOrderingAlreadySet,
         [](PCDA c, int v) { return int{VK_DoChangeControllerPCIeOrdering(c, static_cast<VK_BYTE>(v))}; },
         kTrue, kFalse, kChangeControllerPCIeOrderingStrict, kChangeControllerPCIeOrderingRelaxed,
         [](const FirmwareState& st) { return int{st.parameters.pcie_ordering[1]}; }},
        {"read request size",
         [](PCDA c, int v) { return int{VK_CanSetControllerMaxReadRequestSize(c, static_cast<VK_BYTE>(v))}; },
         kCanSetControllerMaxReadRequestSizeAllowed, kCanSetControllerMaxReadRequestSizeAlreadyPending,
         [](PCDA c, int v) { return int{VK_SetControllerMaxReadRequestSize(c, static_cast<VK_BYTE>(v))}; },
         kSetControllerMaxReadRequestSizeSuccess, kSetControllerMaxReadRequestSizeFailure,
         kMaxReadRequestSizeType512Bytes, kMaxReadRequestSizeType256Bytes,
         [](const FirmwareState& st) {
             const auto& p = st.parameters;
             return int{p.pcie_mrrs_override != 0 ? p.pcie_mrrs_override : p.pcie_max_read_request};
         }},
        {"event log policy",
         [](PCDA c, int v) {
             return int{VK_CanSetControllerPersistentEventLogPolicy(c, static_cast<VK_BYTE>(v))};
         },
         kCanSetControllerPersistentEventLogPolicyAllowed,
         kCanSetControllerPersistentEventLogPolicyAlreadySet,
         [](PCDA c, int v) {
             return int{VK_SetControllerPersistentEventLogPolicy(c, static_cast<VK_BYTE>(v))};
         },
         kSetControllerPersistentEventLogPolicySuccess, kSetControllerPersistentEventLogPolicyFailure,
         kControllerPersistentEventLogPolicyKeepOldest, kControllerPersistentEventLogPolicyKeepNewest,
         [](const FirmwareState& st) {
             return (st.parameters.more_nvram_flags & 0x10000)
                        ? kControllerPersistentEventLogPolicyKeepNewest
                        : kControllerPersistentEventLogPolicyKeepOldest;
         }},
        {"UEFI driver health reporting",
         [](PCDA c, int v) {
             return int{VK_CanChangeControllerUEFIDriverHealthReporting(c, static_cast<VK_BYTE>(v))};
         },
         kCanChangeControllerUEFIDriverHealthReportingAllowed,
         kCanChangeControllerUEFIDriverHealthReportingAlreadySet,
         [](PCDA c, int v) {
             return int{VK_DoChangeControllerUEFIDriverHealthReporting(c, static_cast<VK_BYTE>(v))};
         },
         kDoChangeControllerUEFIDriverHealthReportingSuccess,
         kDoChangeControllerUEFIDriverHealthReportingFailure, kControllerUEFIDriveHealthReportAllErrors,
         kControllerUEFIDriveHealthReportDisabled,
         [](const FirmwareState& st) {
             return st.parameters.preboot_health_mode == 0 ? kControllerUEFIDriveHealthReportAllErrors
                                                           : kControllerUEFIDriveHealthReportDisabled;
         }},
        {"power mode", [](PCDA c, int v) { return int{VK_CanChangePowerMode(c, static_cast<VK_BYTE>(v))}; },
         kChangePowerModeOperationAllowed, kChangePowerModeSelectedModePending,
         [](PCDA c, int v) { return int{VK_DoChangePowerMode(c, static_cast<VK_BYTE>(v))}; }, kTrue, kFalse,
         kSetPowerModeMaxPerformance, kSetPowerModeMinimumPower,
         [](const FirmwareState& st) { return static_cast<int>(st.power.operational); }},
    };
    return settings;
}

struct AtOnceRow {
    std::string name;
    // A's own Can, before the change: true when it allows the act.
    std::function<bool(PCDA a)> read;
    // The change, made by B or by A; true when the controller took it.
    std::function<bool(PCDA who)> change;
    std::function<int(PCDA a)> act;
    int answer;
    bool written;
    // A's Can after its act, and its answer: said of what the controller holds.
    std::function<int(PCDA a)> can;
    int reason;
    std::function<void(const FirmwareState& st)> holds;
};

std::vector<AtOnceRow> AtOnceRows() {
    std::vector<AtOnceRow> rows;
    for (const Setting& s : Settings()) {
        // Asked for the value the change replaced: it goes out. Asked for the one it set: already set.
        for (const bool replaced : {true, false}) {
            const int asked = replaced ? s.before : s.after;
            rows.push_back(
                {s.name + (replaced ? ", the value the change replaced" : ", the value the change set"),
                 [s](PCDA a) { return s.can(a, s.after) == s.allowed; },
                 [s](PCDA who) { return s.set(who, s.after) == s.success; },
                 [s, asked](PCDA a) { return s.set(a, asked); }, replaced ? s.success : s.failure, replaced,
                 [s, asked](PCDA a) { return s.can(a, asked); }, s.already,
                 [s, asked](const FirmwareState& st) { EXPECT_EQ(s.held(st), asked); }});
        }
    }
    rows.push_back({"HBA mode after a logical drive was created",
                    [](PCDA a) {
                        return VK_CanChangeControllerMode(a, kControllerModeHBA) ==
                               kChangeControllerModeOperationAllowed;
                    },
                    OtherCreatesDrive,
                    [](PCDA a) { return int{VK_DoChangeControllerMode(a, kControllerModeHBA)}; }, kFalse,
                    false, [](PCDA a) { return int{VK_CanChangeControllerMode(a, kControllerModeHBA)}; },
                    kChangeControllerModeLogicalDrivesExist,
                    [](const FirmwareState& st) {
                        EXPECT_EQ(st.parameters.connector_mode, (std::array<std::uint8_t, 16>{}));
                        ASSERT_NE(st.find_configured_drive(0), nullptr);
                        EXPECT_EQ(st.find_configured_drive(0)->members, (std::vector<std::uint16_t>{2, 3}));
                    }});
    return rows;
}

// Each row runs twice: with A's model never built the setter reads A's picture whole; with A's
// configuration read first the setter proves it instead, and the proof holds (the change is no
// configuration), so what the check reads of the controller's settings must be read again.
TEST_F(StalePictureHost, SettingActsOnTheControllersValue) {
    for (const AtOnceRow& row : AtOnceRows()) {
        for (const auto& [other, configuration_read] :
             {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
            SCOPED_TRACE(row.name +
                         (other ? ", changed by the other caller" : ", changed by the caller itself") +
                         (configuration_read ? ", the caller's configuration read first" : ""));
            ASSERT_NO_FATAL_FAILURE(StartBoth(AtOnceState()));
            if (configuration_read) {
                ASSERT_TRUE(VK_RequestArrayConfigurationInformation(a()));
            }
            ASSERT_TRUE(row.read(a()));
            ASSERT_TRUE(row.change(other ? b() : a()));
            host().clear_requests();
            EXPECT_EQ(row.act(a()), row.answer);
            EXPECT_EQ(AnyWrite(), row.written);
            EXPECT_EQ(row.can(a()), row.reason);
            row.holds(state());
            StopBoth();
        }
    }
}

// A managed-SED record is opened and staged; another caller changes the controller before it is sent:
// configures the marked drive in its new array (sent, the request would take ownership of, or revert
// (erase), a configured drive), imports the marked drive itself, applies settings of its own, or
// enables SED encryption on a logical drive. Refused, nothing sent, the controller left as the other
// caller made it.
struct SEDRecordRow {
    std::string name;
    // Beyond managed SED in local mode and drives 0 to 3 self-encrypting.
    std::function<void(FirmwareState& st)> edit;
    VK_BYTE (*open)(PCDA, void**);
    std::function<int(void* record)> stage;
    int staged;
    std::function<bool(PCDA b)> change;
    std::function<int(void* record)> send;
    void (*destroy)(void*);
    int refused;
    int done;
    std::function<void(const FirmwareState& st, bool changed)> holds;
    // A change no caller of this process makes, made on the controller itself after B's.
    std::function<void(FirmwareState& st)> live = {};
};

const std::string kSEDKey = "SedMaster#Key1";
const std::string kForeignSEDKey = "Foreign#Key-22x";

// Drives 0 to 3 also carry `flags`.
std::function<void(FirmwareState&)> DrivesAre(std::uint32_t flags) {
    return [flags](FirmwareState& st) {
        for (std::uint16_t pd = 0; pd < 4; ++pd) {
            st.find_drive(pd)->feature_flags |= flags;
            st.find_drive(pd)->sed_owner_key =
                (flags & telmar_encryption_host::kForeign) ? kForeignSEDKey : "";
        }
    };
}

// Drive 2's owned, factory-state and foreign flags: `kept` after the other caller's change, `sent` when
// A's record went out; the other caller's new array on drives 2 and 3 stands when it made one.
std::function<void(const FirmwareState&, bool)> DriveTwoHolds(std::uint32_t kept, std::uint32_t sent,
                                                              bool other_array) {
    using namespace telmar_encryption_host;
    return [=](const FirmwareState& st, bool changed) {
        EXPECT_EQ(st.find_drive(2)->feature_flags & (kOwned | kOFS | kForeign), changed ? kept : sent);
        if (changed && other_array) {
            ASSERT_NE(st.find_configured_drive(0), nullptr);
            EXPECT_EQ(st.find_configured_drive(0)->members, (std::vector<std::uint16_t>{2, 3}));
        }
    };
}

int MarkDriveTwo(VK_BYTE (*mark)(void*, VK_WORD), void* record) {
    return mark(record, 2);
}

int ImportMarked(void* record) {
    return VK_UpdatePhysicalDriveSEDEncryptionImportInfo(record, kForeignSEDKey.c_str(),
                                                         kForeignSEDKey.size() + 1, nullptr, 0);
}

int StageIdentifier(void* record, const std::string& id) {
    return VK_DoChangeControllerSEDEncryptionMasterKeyIdentifier(record, id.c_str(), id.size() + 1);
}

int ApplySettings(void* record) {
    return VK_UpdateControllerSEDEncryptionInfo(record, kSEDKey.c_str(), kSEDKey.size() + 1);
}

// `stage` on a record of B's own, then `send`; true when both went through.
bool OtherApplies(PCDA b, VK_BYTE (*open)(PCDA, void**), void (*destroy)(void*),
                  const std::function<bool(void*)>& stage, const std::function<bool(void*)>& send) {
    void* record = nullptr;
    const bool applied = open(b, &record) == 0 && stage(record) && send(record);
    destroy(record);
    return applied;
}

// B's own record marking drive 2 with `mark`, then sent with `send`; true when each answered as it
// does when it goes through (`marked`, `sent`).
std::function<bool(PCDA)> OtherSendsDriveTwo(VK_BYTE (*open)(PCDA, void**), void (*destroy)(void*),
                                             VK_BYTE (*mark)(void*, VK_WORD), int marked,
                                             const std::function<int(void*)>& send, int sent) {
    return [=](PCDA b) {
        return OtherApplies(
            b, open, destroy, [=](void* r) { return MarkDriveTwo(mark, r) == marked; },
            [=](void* r) { return send(r) == sent; });
    };
}

std::string IdentifierHeld(const FirmwareState& st) {
    const auto& id = st.managed_sed.master_key_id;
    return std::string(id.begin(), std::find(id.begin(), id.end(), 0));
}

TEST_F(StalePictureHost, ManagedSEDRecordActsOnTheControllerAsItIsNow) {
    using namespace telmar_encryption_host;
    const SEDRecordRow rows[] = {
        {"take ownership of a drive the other caller configured", DrivesAre(kOFS),
         VK_GetPhysicalDriveSEDEncryptionTakeOwnershipForUpdate,
         [](void* r) { return MarkDriveTwo(VK_DoPhysicalDriveSEDEncryptionTakeOwnership, r); },
         kDoPhysicalDriveSEDEncryptionTakeOwnershipSuccess, OtherCreatesDrive,
         [](void* r) { return int{VK_UpdatePhysicalDriveSEDEncryptionTakeOwnershipInfo(r)}; },
         VK_DestroyPhysicalDriveSEDEncryptionTakeOwnershipForUpdate,
         kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoFailure,
         kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoSuccess, DriveTwoHolds(kOFS, kOwned, true)},
        {"revert of a drive the other caller configured", DrivesAre(kOwned),
         VK_GetPhysicalDriveSEDEncryptionRevertForUpdate,
         [](void* r) { return MarkDriveTwo(VK_DoPhysicalDriveSEDEncryptionRevert, r); },
         kDoPhysicalDriveSEDEncryptionRevertSuccess, OtherCreatesDrive,
         [](void* r) { return int{VK_UpdatePhysicalDriveSEDEncryptionRevertInfo(r)}; },
         VK_DestroyPhysicalDriveSEDEncryptionRevertForUpdate,
         kUpdatePhysicalDriveSEDEncryptionRevertInfoFailed,
         kUpdatePhysicalDriveSEDEncryptionRevertInfoSuccess, DriveTwoHolds(kOwned, kOFS, true)},
        {"import of a drive the other caller imported", DrivesAre(kOwned | kForeign),
         VK_GetPhysicalDriveSEDEncryptionImportForUpdate,
         [](void* r) { return MarkDriveTwo(VK_DoPhysicalDriveSEDEncryptionImport, r); },
         kDoPhysicalDriveSEDEncryptionImportSuccess,
         OtherSendsDriveTwo(VK_GetPhysicalDriveSEDEncryptionImportForUpdate,
                            VK_DestroyPhysicalDriveSEDEncryptionImportForUpdate,
                            VK_DoPhysicalDriveSEDEncryptionImport, kDoPhysicalDriveSEDEncryptionImportSuccess,
                            ImportMarked, kUpdatePhysicalDriveSEDEncryptionImportInfoSuccess),
         ImportMarked, VK_DestroyPhysicalDriveSEDEncryptionImportForUpdate,
         kUpdatePhysicalDriveSEDEncryptionImportInfoFailure,
         kUpdatePhysicalDriveSEDEncryptionImportInfoSuccess, DriveTwoHolds(kOwned, kOwned, false)},
        {"settings applied after the other caller applied its own",
         {},
         VK_GetControllerSEDEncryptionInfoForUpdate,
         [](void* r) { return StageIdentifier(r, "Ident-A2"); },
         kDoChangeControllerSEDEncryptionMasterKeyIdentifierSuccess,
         [](PCDA b) {
             return OtherApplies(
                 b, VK_GetControllerSEDEncryptionInfoForUpdate,
                 VK_DestroyControllerSEDEncryptionInfoForUpdate,
                 [](void* r) {
                     return StageIdentifier(r, "Ident-B") ==
                            kDoChangeControllerSEDEncryptionMasterKeyIdentifierSuccess;
                 },
                 [](void* r) { return ApplySettings(r) == kUpdateControllerSEDEncryptionInfoSuccess; });
         },
         ApplySettings,
         VK_DestroyControllerSEDEncryptionInfoForUpdate,
         kUpdateControllerSEDEncryptionInfoNotAllowed,
         kUpdateControllerSEDEncryptionInfoSuccess,
         [](const FirmwareState& st, bool changed) {
             EXPECT_EQ(IdentifierHeld(st), changed ? "Ident-B" : "Ident-A2");
             EXPECT_EQ(st.managed_sed.master_key, kSEDKey);
         }},
        {"mode none after the other caller enabled SED encryption on a logical drive",
         [](FirmwareState& st) {
             DrivesAre(kOwned)(st);
             st.add_configured_drive(0, {0, 1}, 1u << 20).fault_tolerance = 2;
         },
         VK_GetControllerSEDEncryptionInfoForUpdate,
         [](void* r) {
             return int{VK_DoChangeControllerSEDEncryptionMode(r, kControllerSEDEncryptionModeNone)};
         },
         kDoChangeControllerSEDEncryptionModeSuccess,
         [](PCDA b) {
             return OtherCommits(b, [](PCDA e) {
                 return VK_DoEnableEditableArraySEDEncryption(e, 0) ==
                        kDoEnableEditableArraySEDEncryptionSuccess;
             });
         },
         ApplySettings, VK_DestroyControllerSEDEncryptionInfoForUpdate,
         kUpdateControllerSEDEncryptionInfoNotAllowed, kUpdateControllerSEDEncryptionInfoSuccess,
         [](const FirmwareState& st, bool changed) {
             // Mode and enabled bits of the managed-SED word: local and on, or none.
             EXPECT_EQ(st.identify.managed_sed_mode & 0x3, changed ? 0x3u : 0u);
             ASSERT_NE(st.find_configured_drive(0), nullptr);
             EXPECT_EQ(st.find_configured_drive(0)->managed_sed_flags & 0x01, changed ? 0x01 : 0x00);
         }},
        {"take ownership of a drive the other caller took", DrivesAre(kOFS),
         VK_GetPhysicalDriveSEDEncryptionTakeOwnershipForUpdate,
         [](void* r) { return MarkDriveTwo(VK_DoPhysicalDriveSEDEncryptionTakeOwnership, r); },
         kDoPhysicalDriveSEDEncryptionTakeOwnershipSuccess,
         OtherSendsDriveTwo(
             VK_GetPhysicalDriveSEDEncryptionTakeOwnershipForUpdate,
             VK_DestroyPhysicalDriveSEDEncryptionTakeOwnershipForUpdate,
             VK_DoPhysicalDriveSEDEncryptionTakeOwnership, kDoPhysicalDriveSEDEncryptionTakeOwnershipSuccess,
             [](void* r) { return int{VK_UpdatePhysicalDriveSEDEncryptionTakeOwnershipInfo(r)}; },
             kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoSuccess),
         [](void* r) { return int{VK_UpdatePhysicalDriveSEDEncryptionTakeOwnershipInfo(r)}; },
         VK_DestroyPhysicalDriveSEDEncryptionTakeOwnershipForUpdate,
         kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoFailure,
         kUpdatePhysicalDriveSEDEncryptionTakeOwnershipInfoSuccess, DriveTwoHolds(kOwned, kOwned, false)},
        // The controller waits on its adapter password; drive 2 turns up owned after the record was
        // staged, and an owned drive waiting on the password refuses mode none.
        {"mode none beside a drive that turned up owned while the adapter password is awaited",
         [](FirmwareState& st) {
             st.identify.managed_sed_mode = 0x0B; // enabled, local, adapter password on
             st.managed_sed.adapter_password = "Adapter#Pw3";
             st.managed_sed.status = 0x01; // waiting on the adapter password
         },
         VK_GetControllerSEDEncryptionInfoForUpdate,
         [](void* r) {
             return int{VK_DoChangeControllerSEDEncryptionMode(r, kControllerSEDEncryptionModeNone)};
         },
         kDoChangeControllerSEDEncryptionModeSuccess,
         {},
         ApplySettings,
         VK_DestroyControllerSEDEncryptionInfoForUpdate,
         kUpdateControllerSEDEncryptionInfoNotAllowed,
         kUpdateControllerSEDEncryptionInfoSuccess,
         [](const FirmwareState& st, bool changed) {
             EXPECT_EQ(st.identify.managed_sed_mode, changed ? 0x0Bu : 0u);
             EXPECT_EQ(st.find_drive(2)->feature_flags & kOwned, changed ? kOwned : 0u);
         },
         [](FirmwareState& st) { st.find_drive(2)->feature_flags |= kOwned; }},
    };
    for (const SEDRecordRow& row : rows) {
        for (const bool changed : {true, false}) {
            SCOPED_TRACE(row.name + (!changed   ? ", nothing changed"
                                     : row.live ? ", after the controller changed"
                                                : ", after the other caller's change"));
            FirmwareState st;
            ManagedSEDLocal(st, kSEDKey);
            for (std::uint16_t pd = 0; pd < 4; ++pd) {
                st.add_drive(pd).feature_flags = kSED | kOPAL;
            }
            if (row.edit) {
                row.edit(st);
            }
            ASSERT_NO_FATAL_FAILURE(StartBoth(std::move(st)));
            // A's configuration read: a send that proved A's picture, rather than reading it whole,
            // would keep A's drive records.
            ASSERT_TRUE(VK_RequestArrayConfigurationInformation(a()));
            void* record = nullptr;
            ASSERT_EQ(row.open(a(), &record), 0);
            ASSERT_EQ(row.stage(record), row.staged);
            if (changed && row.change) {
                ASSERT_TRUE(row.change(b()));
            }
            if (changed && row.live) {
                row.live(state());
            }
            host().clear_requests();
            EXPECT_EQ(row.send(record), changed ? row.refused : row.done);
            row.destroy(record);
            EXPECT_EQ(AnyWrite(), !changed);
            row.holds(state(), changed);
            StopBoth();
        }
    }
}

// B's `edit` of its staged configuration, committed as an encrypted controller's must be, by the
// crypto officer.
bool OtherCommitsEncrypted(PCDA b, const std::function<bool(PCDA)>& edit) {
    using telmar_encryption_host::kOfficer;
    const bool committed =
        VK_CreateEditableConfiguration(b) == kCreateEditableConfigOK && edit(b) &&
        VK_CommitEncryptedEditableConfigurationSafe(b, kControllerEncryptionCryptoOfficer, kOfficer.c_str(),
                                                    kOfficer.size() + 1) == kCommitEditableConfigurationOK;
    VK_DestroyEditableConfiguration(b);
    return committed;
}

bool DeleteDriveZero(PCDA e) {
    return VK_DeleteEditableLogicalDrive(e, 0) == kDeleteEditableLogicalDriveOK;
}

// The encrypted controller's writes: logical drive 0 encrypted on drives 0 and 1, drive 1 plaintext on
// drives 2 and 3. A reads; B changes the controller through its own data area; A acts.
struct KeyRow {
    std::string name;
    // A's own Can, before B's change: true when it allows the act.
    std::function<bool(PCDA a)> read;
    std::function<bool(PCDA b, FirmwareState& st)> change;
    std::function<int(PCDA a)> act;
    int refused;
    int done;
    // The logical drives a volume key request named, B having changed the controller or not.
    std::vector<VK_WORD> keyed_changed, keyed_unchanged;
    std::function<void(const FirmwareState& st, bool changed)> holds;
    // The controller's state beyond the common one.
    std::function<void(FirmwareState& st)> edit = {};
};

int EraseDriveZero(PCDA a) {
    return VK_CryptoEraseLogicalDrive(a, 0, 0, telmar_encryption_host::kOfficer.c_str());
}

bool CanEraseDriveZero(PCDA a) {
    return VK_CanCryptoEraseLogicalDrive(a, 0, 0, telmar_encryption_host::kOfficer.c_str()) ==
           kCanCryptoEraseLogicalDriveAllowed;
}

// Remote key management, and logical drive 0 offline waiting for its volatile key to be restored.
void WaitingForVolatileKey(FirmwareState& st) {
    st.identify.encryption_status = (st.identify.encryption_status & ~0x4u) | 0x8000000 | 0x20000;
    st.encryption.key_name = "RemoteKeyName-3";
    auto& ld = *st.find_configured_drive(0);
    ld.additional_encryption_flags = 0x3;
    ld.unit_status = 0x14;
}

void DriveZeroGone(const FirmwareState& st, bool changed) {
    EXPECT_EQ(st.find_configured_drive(0) == nullptr, changed);
}

const std::vector<KeyRow>& KeyRows() {
    using telmar_encryption_host::kOfficer;
    static const std::vector<KeyRow> rows = {
        {"crypto erase of a drive the other caller deleted",
         CanEraseDriveZero,
         [](PCDA b, FirmwareState&) { return OtherCommitsEncrypted(b, DeleteDriveZero); },
         EraseDriveZero,
         kFalse,
         kTrue,
         {},
         {0},
         DriveZeroGone},
        // Plaintext volumes are refused to a staged configuration of this controller: the drive's word is
        // changed on the controller itself.
        {"crypto erase of a drive the other caller made plaintext",
         CanEraseDriveZero,
         [](PCDA, FirmwareState& st) {
             st.find_configured_drive(0)->encryption_flags = 0x00;
             return true;
         },
         EraseDriveZero,
         kFalse,
         kTrue,
         {},
         {0},
         [](const FirmwareState& st, bool changed) {
             ASSERT_NE(st.find_configured_drive(0), nullptr);
             EXPECT_EQ(st.find_configured_drive(0)->encryption_flags & 0x01, changed ? 0x00 : 0x01);
         }},
        {"rekey of a drive the other caller deleted",
         [](PCDA a) {
             return VK_CanRekeyEncryptionVolumeKeySafe(a, 0, kTrue, 0, kOfficer.c_str(),
                                                       kOfficer.size() + 1) ==
                    kCanRekeyEncryptionVolumeKeyAllowed;
         },
         [](PCDA b, FirmwareState&) { return OtherCommitsEncrypted(b, DeleteDriveZero); },
         [](PCDA a) {
             return int{
                 VK_RekeyEncryptionVolumeKeySafe(a, 0, kTrue, 0, kOfficer.c_str(), kOfficer.size() + 1)};
         },
         kRekeyEncryptionVolumeKeyFailed,
         kRekeyEncryptionVolumeKeyOK,
         {},
         {0},
         DriveZeroGone},
        {"array rekey after the other caller created an encrypted drive on the array",
         [](PCDA a) {
             return VK_CanRekeyArrayEncryptionVolumeKeySafe(a, 0, kTrue, 0, kOfficer.c_str(),
                                                            kOfficer.size() + 1) ==
                    kCanRekeyArrayEncryptionVolumeKeyAllowed;
         },
         [](PCDA b, FirmwareState&) {
             return OtherCommitsEncrypted(b, [](PCDA e) { return StageMirrorDrive(e, 2, true); });
         },
         [](PCDA a) {
             return int{
                 VK_RekeyArrayEncryptionVolumeKeySafe(a, 0, kTrue, 0, kOfficer.c_str(), kOfficer.size() + 1)};
         },
         // The fresh picture allows it, and the other caller's drive is rekeyed with the array.
         kRekeyArrayEncryptionVolumeKeyOK,
         kRekeyArrayEncryptionVolumeKeyOK,
         {0, 2},
         {0},
         [](const FirmwareState& st, bool changed) {
             EXPECT_EQ(st.find_configured_drive(2) != nullptr, changed);
         }},
        {"volatile-key restore of a drive the other caller restored",
         [](PCDA a) {
             return VK_CanRestoreLogicalDriveVolatileKey(a, 0, 0, kOfficer.c_str()) ==
                    kCanRestoreLogicalDriveVolatileKeyAllowed;
         },
         [](PCDA b, FirmwareState&) {
             return VK_RestoreLogicalDriveVolatileKey(b, 0, 0, kOfficer.c_str()) != kFalse;
         },
         [](PCDA a) { return int{VK_RestoreLogicalDriveVolatileKey(a, 0, 0, kOfficer.c_str())}; },
         kFalse,
         kTrue,
         {},
         {0},
         [](const FirmwareState& st, bool) {
             ASSERT_NE(st.find_configured_drive(0), nullptr);
             EXPECT_EQ(st.find_configured_drive(0)->unit_status & 0xFF, 0u);
         },
         WaitingForVolatileKey},
    };
    return rows;
}

TEST_F(StalePictureHost, KeyWriteActsOnTheControllerAsItIsNow) {
    using namespace telmar_encryption_host;
    for (const KeyRow& row : KeyRows()) {
        for (const bool changed : {true, false}) {
            SCOPED_TRACE(row.name + (changed ? ", after the other caller's change" : ", nothing changed"));
            FirmwareState st = ConfiguredLocal();
            st.cache.battery_status = 0x1;
            if (row.edit) {
                row.edit(st);
            }
            ASSERT_NO_FATAL_FAILURE(StartBoth(std::move(st)));
            VK_DestroyEditableConfiguration(a());
            ASSERT_TRUE(row.read(a()));
            if (changed) {
                ASSERT_TRUE(row.change(b(), state()));
            }
            host().clear_requests();
            EXPECT_EQ(row.act(a()), changed ? row.refused : row.done);
            EXPECT_EQ(KeyedDrives(), changed ? row.keyed_changed : row.keyed_unchanged);
            EXPECT_EQ(AnyChange(), !changed || row.refused == row.done);
            row.holds(state(), changed);
            StopBoth();
        }
    }
}

} // namespace

} // namespace telmar_stale_picture_host_test
