// Live operations that rewrite several logical drives of one array (split, join, activation, the
// spare edits, heal), each with one read or one mark failing once, twice or every time. Whatever the
// failure, no physical drive ends in two arrays and every logical drive of an array has the same
// spares; a second call after the failure finishes what the first did not, and a split leaves only
// pairs a join of its primary finds again.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "staged_config_fixture.h"

namespace telmar_live_rewrite_faults_host_test {

namespace {

using namespace staged_host;
using qvsim::FwFault;
using Drives = std::vector<std::uint16_t>;

constexpr std::uint8_t kJoinSplit = 0x5E;
constexpr std::uint8_t kSenseConfiguration = 0x50;
constexpr std::uint8_t kIdentifyLogicalDrive = 0x10;
constexpr std::uint16_t kSpare = 9;
constexpr std::uint16_t kReplacement = 10;
constexpr VK_WORD kMirrorArray = 1;
constexpr VK_WORD kBackupArray = 2;

// A mirror on drives 3 and up; a split leaves `kept` to the primary and gives `given` to the backup.
struct Shape {
    const char* what;
    Drives members;
    std::uint16_t fault_tolerance;
    std::vector<qvsim::FwMirrorPairs::Pair> pairs;
    Drives kept, given;
};
const Shape kMirror1 = {"RAID 1", {3, 4}, 2, {{3, 4}, {4, 3}}, {3}, {4}};
const Shape kMirror10 = {"RAID 10", {3, 4, 5, 6}, 2, {{3, 4}, {4, 3}, {5, 6}, {6, 5}}, {3, 5}, {4, 6}};
const Shape kTriple1 = {"RAID 1 triple", {3, 4, 5}, 6, {{3, 0}, {4, 0}, {5, 0}}, {3, 4}, {5}};
const Shape kTriple10 = {"RAID 10 triple",
                         {3, 4, 5, 6, 7, 8},
                         6,
                         {{3, 0}, {4, 0}, {5, 0}, {6, 1}, {7, 1}, {8, 1}},
                         {3, 4, 6, 7},
                         {5, 8}};

// Array 0: RAID 0 logical drives 0, 1 and 4 on drive 0, so a split's backups take numbers 5 and 6.
// Array 1: logical drives 2 and 3 on the mirror, each with its own signature; with `spare`, drive 9
// is a dedicated spare of both. Drives 9 and 10 otherwise unassigned.
FirmwareState MirrorArray(const Shape& shape, bool spare) {
    FirmwareState st;
    st.set_page("raid", {std::begin(kRAIDPageWithSplitMirrors), std::end(kRAIDPageWithSplitMirrors)});
    AddDrives(st, 11);
    std::uint64_t at = 0;
    for (const std::uint16_t ld : {0, 1, 4}) {
        st.add_configured_drive(ld, {0}, 1u << 20, at);
        at += 1u << 20;
    }
    for (const std::uint16_t ld : {2, 3}) {
        auto& l = st.add_configured_drive(ld, shape.members, 1u << 20, (ld - 2u) << 20);
        l.fault_tolerance = shape.fault_tolerance;
        l.signature = 0xA2000000u + ld;
        if (spare) {
            l.spares = {kSpare};
        }
    }
    st.mirror_pairs.push_back({2, shape.pairs});
    return st;
}

// The RAID 1 of MirrorArray with drive 4 failed: ld 2 degraded, ld 3 failed with it and labelled.
FirmwareState FailedMirrorArray() {
    FirmwareState st = MirrorArray(kMirror1, false);
    st.find_drive(4)->device_flags = 0x00;
    auto& degraded = *st.find_configured_drive(2);
    degraded.unit_status = 3;
    degraded.failed = {4};
    auto& failed = *st.find_configured_drive(3);
    failed.unit_status = 1;
    failed.failed = {4};
    failed.label = "Behind ld 2";
    return st;
}

enum class Op { kSplit, kRemirror, kRollback, kActivate, kAddSpare, kRemoveSpare, kSpareType, kHeal };

// One request failing: BMIC `bmic` to logical drive `device`, its `nth` such request from the
// operation's start; `after_write` when the operation can only make it once a write was taken.
struct Row {
    const char* what;
    Op op;
    const Shape* shape;
    std::uint8_t bmic;
    bool write;
    std::uint16_t device;
    unsigned nth;
    bool after_write;
};

// What a logical drive is, for the comparison of a controller before and after.
using DriveState = std::tuple<std::uint16_t, Drives, Drives, std::uint8_t, std::uint8_t, std::uint8_t>;
std::vector<DriveState> Snapshot(const FirmwareState& st) {
    std::vector<DriveState> out;
    for (const FwLogicalDrive& l : st.logical_drives) {
        out.emplace_back(l.number, l.members, l.spares, l.property, l.unit_status, l.more_unit_flags);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Drives Sorted(Drives d) {
    std::sort(d.begin(), d.end());
    return d;
}

// Two logical drives that share a physical drive share every member and every spare: no drive is in
// two arrays, and no logical drive of an array lacks a spare another has.
void ExpectWholeArrays(const FirmwareState& st) {
    for (const FwLogicalDrive& a : st.logical_drives) {
        for (const FwLogicalDrive& b : st.logical_drives) {
            const bool share = std::any_of(a.members.begin(), a.members.end(), [&](std::uint16_t m) {
                return std::find(b.members.begin(), b.members.end(), m) != b.members.end();
            });
            if (a.number < b.number && share) {
                EXPECT_EQ(Sorted(a.members), Sorted(b.members))
                    << "ld " << a.number << " and ld " << b.number;
                EXPECT_EQ(Sorted(a.spares), Sorted(b.spares)) << "ld " << a.number << " and ld " << b.number;
            }
        }
    }
}

class LiveRewriteHost : public LiveConfigHost {
protected:
    const FwLogicalDrive* Drive(std::uint16_t ld) { return state().find_configured_drive(ld); }

    // Runs `op` on the array it acts on, answering its success as true.
    bool Run(Op op, VK_WORD* answer) {
        VK_WORD heal_list[] = {kReplacement};
        switch (op) {
            case Op::kSplit:
                *answer = VK_CreateArraySplitMirrorBackup(cda(), kMirrorArray);
                return *answer == kBackupArray;
            case Op::kRemirror:
                *answer = VK_JoinArraySplitMirror(cda(), kMirrorArray, kJoinArraySplitMirrorRemirror);
                return *answer == kTrue;
            case Op::kRollback:
                *answer = VK_JoinArraySplitMirror(cda(), kMirrorArray, kJoinArraySplitMirrorRollback);
                return *answer == kTrue;
            case Op::kActivate:
                *answer = VK_ActivateArraySplitMirrorBackup(cda(), kBackupArray);
                return *answer == kTrue;
            case Op::kAddSpare:
                *answer = VK_AddArraySpareDrive(cda(), kMirrorArray, kSpareDriveTypeDedicated, kSpare);
                return *answer == kAddArraySpareDriveOK;
            case Op::kRemoveSpare:
                *answer = VK_RemoveArraySpareDrive(cda(), kMirrorArray, kSpare);
                return *answer == kRemoveArraySpareDriveOK;
            case Op::kSpareType:
                *answer = VK_ChangeArraySpareType(cda(), kMirrorArray, kSpareDriveTypeAutoReplace);
                return *answer == kChangeArraySpareTypeOK;
            case Op::kHeal:
                *answer = VK_HealArray(cda(), kMirrorArray, heal_list, 1);
                return *answer == kHealArraySuccess;
        }
        return false;
    }

    // The check the caller asks first, which also reads the model the operation acts on.
    VK_BYTE Check(Op op) {
        VK_WORD heal_list[] = {kReplacement};
        switch (op) {
            case Op::kSplit:
                return VK_CanCreateArraySplitMirrorBackup(cda(), kMirrorArray);
            case Op::kRemirror:
            case Op::kRollback:
                return VK_CanJoinArraySplitMirror(cda(), kMirrorArray);
            case Op::kActivate:
                return VK_CanActivateArraySplitMirrorBackup(cda(), kBackupArray);
            case Op::kAddSpare:
                return VK_CanAddArraySpareDrive(cda(), kMirrorArray, kSpareDriveTypeDedicated, kSpare) ==
                               kCanAddArraySpareDriveAllowed
                           ? 0
                           : 1;
            case Op::kRemoveSpare:
                return VK_CanRemoveArraySpareDrive(cda(), kMirrorArray, kSpare) ==
                               kCanRemoveArraySpareDriveAllowed
                           ? 0
                           : 1;
            case Op::kSpareType:
                return VK_CanChangeArraySpareType(cda(), kMirrorArray, kSpareDriveTypeAutoReplace);
            case Op::kHeal:
                return VK_CanHealArray(cda(), kMirrorArray, heal_list, 1) == kCanHealArrayAllowed ? 0 : 1;
        }
        return 1;
    }

    // The controller a row starts from, with the split made first where the row joins or activates.
    void StartRow(const Row& row) {
        const bool spares = row.op == Op::kRemoveSpare || row.op == Op::kSpareType;
        ASSERT_NO_FATAL_FAILURE(
            Start(row.op == Op::kHeal ? FailedMirrorArray() : MirrorArray(*row.shape, spares)));
        if (row.op == Op::kRemirror || row.op == Op::kRollback || row.op == Op::kActivate) {
            ASSERT_EQ(VK_CreateArraySplitMirrorBackup(cda(), kMirrorArray), kBackupArray);
        }
        ASSERT_EQ(Check(row.op), 0);
    }

    // The writes a whole run of `op` sends, by opcode: (opcode, logical drives in order).
    static std::vector<std::pair<std::uint8_t, Drives>> CleanWrites(Op op) {
        switch (op) {
            case Op::kSplit:
                return {{kJoinSplit, {2, 3}}, {kSetConfiguration, {5, 6}}, {kLabel, {5, 6}}};
            case Op::kRemirror:
                return {{kJoinSplit, {2, 3}}};
            case Op::kRollback:
                return {{kJoinSplit, {5, 6}}};
            case Op::kActivate:
                return {{kSetConfiguration, {5, 6}}};
            case Op::kAddSpare:
            case Op::kRemoveSpare:
            case Op::kSpareType:
                return {{kSetConfiguration, {2, 3}}};
            case Op::kHeal:
                return {{kChangeConfiguration, {2}}, {kSetConfiguration, {3}}, {kLabel, {3}}};
        }
        return {};
    }

    // What the controller holds after a whole run of `op` from the row's start.
    void ExpectDone(Op op, const Shape& shape) {
        ExpectWholeArrays(state());
        const auto members = [&](std::uint16_t ld) {
            return Drive(ld) ? Sorted(Drive(ld)->members) : Drives{};
        };
        switch (op) {
            case Op::kSplit:
                for (const std::uint16_t ld : {2, 3}) {
                    EXPECT_EQ(members(ld), shape.kept) << ld;
                    EXPECT_EQ(members(ld + 3), shape.given) << ld + 3;
                    EXPECT_EQ(Drive(ld + 3) ? Drive(ld + 3)->property & 0x02 : 0, 0x02) << ld + 3;
                }
                EXPECT_EQ(VK_GetArrayType(cda(), kMirrorArray), kArrayTypeSplitMirrorPrimary);
                EXPECT_EQ(VK_GetArrayType(cda(), kBackupArray), kArrayTypeSplitMirrorBackup);
                break;
            case Op::kRemirror:
            case Op::kRollback:
                for (const std::uint16_t ld : {2, 3}) {
                    const std::uint16_t kept = op == Op::kRemirror ? ld : ld + 3;
                    EXPECT_EQ(Drive(op == Op::kRemirror ? ld + 3 : ld), nullptr) << ld;
                    EXPECT_EQ(members(kept), shape.members) << kept;
                }
                EXPECT_EQ(VK_GetArrayType(cda(), kMirrorArray), kArrayTypeData);
                break;
            case Op::kActivate:
                for (const std::uint16_t ld : {5, 6}) {
                    EXPECT_EQ(Drive(ld) ? Drive(ld)->property & 0x02 : 0x02, 0) << ld;
                }
                EXPECT_EQ(VK_GetArrayType(cda(), kBackupArray), kArrayTypeData);
                break;
            case Op::kAddSpare:
            case Op::kSpareType:
                for (const std::uint16_t ld : {2, 3}) {
                    EXPECT_EQ(Drive(ld)->spares, Drives{kSpare}) << ld;
                    EXPECT_EQ(Drive(ld)->more_unit_flags & 0x01, op == Op::kSpareType ? 0x01 : 0) << ld;
                }
                break;
            case Op::kRemoveSpare:
                for (const std::uint16_t ld : {2, 3}) {
                    EXPECT_TRUE(Drive(ld)->spares.empty()) << ld;
                }
                break;
            case Op::kHeal:
                for (const std::uint16_t ld : {2, 3}) {
                    EXPECT_EQ(members(ld), (Drives{3, kReplacement})) << ld;
                }
                EXPECT_EQ(Drive(3)->label, "Behind ld 2");
                break;
        }
    }

    // A split whose backup `row.device` failed its read or mark as `how` says, answering `answer`
    // (`done`: its backup array 2), then joined by `join` (re-mirror or roll back) of its primary.
    // Every 0x5E goes and the failed read or mark is tried once more: refused once, the retry holds.
    // Refused twice or every time, that backup stays unmarked, the marks end there, and its pair and
    // those after it are joined back as a re-mirror joins them: what stays split is the run of
    // marked pairs before it, as a split refused part way leaves it. A backup array short of one
    // drive's backup is no backup: the split answers 0xFFFF, and the join of its primary undoes the
    // rest.
    void ExpectSplitThenJoin(const Row& row, const ReadRefusal& how, bool done, VK_WORD answer, Op join) {
        const Shape& shape = *row.shape;
        const auto members = [&](std::uint16_t ld) {
            return Drive(ld) ? Sorted(Drive(ld)->members) : Drives{};
        };
        const bool lasting = how.count != 1;
        // The pairs the split leaves split, by primary, and the 0x5E, 0x51 and labels it sends.
        Drives split, joins = {2, 3}, marks, labels;
        for (const std::uint16_t n : {5, 6}) {
            const bool failed = n == row.device;
            if (lasting && n > row.device) {
                joins.push_back(static_cast<std::uint16_t>(n - 3));
                continue;
            }
            const bool marked = !(lasting && failed);
            // A refused mark is sent twice; one whose read failed goes only once it reads.
            marks.insert(marks.end(), failed && row.write ? 2 : marked ? 1 : 0, n);
            if (marked) {
                labels.push_back(n);
                split.push_back(static_cast<std::uint16_t>(n - 3));
            } else {
                joins.push_back(static_cast<std::uint16_t>(n - 3));
            }
        }
        EXPECT_EQ(Writes(kJoinSplit), joins);
        EXPECT_EQ(Writes(kSetConfiguration), marks);
        EXPECT_EQ(Writes(kLabel), labels);
        VK_WORD primary_array = kMirrorArray;
        if (!lasting) {
            EXPECT_TRUE(done) << answer;
            ExpectDone(row.op, shape);
        } else if (split.empty()) {
            // Both pairs joined back: the array is as it was, and the split asked again splits it.
            EXPECT_EQ(answer, kInvalidArrayNumber);
            for (const std::uint16_t ld : {2, 3}) {
                EXPECT_EQ(members(ld), shape.members) << ld;
                EXPECT_EQ(Drive(ld + 3), nullptr) << ld + 3;
            }
            EXPECT_EQ(VK_CanJoinArraySplitMirror(cda(), kMirrorArray),
                      kCanJoinArraySplitMirrorArrayIsInvalidType);
            state().faults.clear();
            host().clear_requests();
            EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), kMirrorArray), kBackupArray);
            ExpectWrites(CleanWrites(Op::kSplit));
            ExpectDone(Op::kSplit, shape);
            split = {2, 3};
        } else {
            // Arrays: 0 on drive 0, 1 ld 2's primary half, 2 ld 3 whole again, 3 ld 2's backup.
            EXPECT_EQ(answer, kInvalidArrayNumber);
            EXPECT_EQ(members(2), shape.kept);
            EXPECT_EQ(members(5), shape.given);
            EXPECT_EQ(Drive(5) ? Drive(5)->property & 0x02 : 0, 0x02);
            EXPECT_EQ(members(3), shape.members);
            EXPECT_EQ(Drive(6), nullptr);
            EXPECT_EQ(VK_GetArrayType(cda(), kMirrorArray), kArrayTypeSplitMirrorPrimary);
            EXPECT_EQ(VK_GetArrayType(cda(), 3), kArrayTypeSplitMirrorBackup);
        }
        state().faults.clear();
        host().clear_requests();
        const bool rollback = join == Op::kRollback;
        EXPECT_EQ(VK_CanJoinArraySplitMirror(cda(), primary_array), kCanJoinArraySplitMirrorAllowed);
        EXPECT_TRUE(VK_JoinArraySplitMirror(
            cda(), primary_array, rollback ? kJoinArraySplitMirrorRollback : kJoinArraySplitMirrorRemirror));
        Drives sent = split;
        for (std::uint16_t& ld : sent) {
            ld = static_cast<std::uint16_t>(rollback ? ld + 3 : ld);
        }
        EXPECT_EQ(Writes(kJoinSplit), sent);
        // Each pair is one whole drive again: the half the join kept, or the primary joined back.
        for (const std::uint16_t ld : {2, 3}) {
            const bool was_split = std::find(split.begin(), split.end(), ld) != split.end();
            const std::uint16_t kept = was_split && rollback ? ld + 3 : ld;
            const std::uint16_t gone = kept == ld ? ld + 3 : ld;
            EXPECT_EQ(members(kept), shape.members) << kept;
            EXPECT_EQ(Drive(gone), nullptr) << gone;
        }
        EXPECT_EQ(VK_GetArrayType(cda(), kMirrorArray), kArrayTypeData);
        ExpectWholeArrays(state());
    }

    void ExpectWrites(const std::vector<std::pair<std::uint8_t, Drives>>& expected) {
        for (const auto& [opcode, lds] : expected) {
            EXPECT_EQ(Writes(opcode), lds) << "opcode 0x" << std::hex << int{opcode};
        }
    }
};

const Row kRows[] = {
    // Reads made before the first write: any failure leaves the array as it was.
    {"split: ld 3", Op::kSplit, &kTriple10, kSenseConfiguration, false, 3, 1, false},
    {"re-mirror: backup 6", Op::kRemirror, &kTriple10, kSenseConfiguration, false, 6, 1, false},
    {"roll back: ld 3", Op::kRollback, &kTriple10, kSenseConfiguration, false, 3, 1, false},
    {"activation: backup 6", Op::kActivate, &kTriple10, kSenseConfiguration, false, 6, 1, false},
    // A spare write's first read of a configuration is its proof that the picture still holds; the
    // second is the write's own.
    {"spare add: ld 3", Op::kAddSpare, &kTriple10, kSenseConfiguration, false, 3, 2, false},
    {"spare removal: ld 3", Op::kRemoveSpare, &kTriple10, kSenseConfiguration, false, 3, 2, false},
    {"spare type: ld 3", Op::kSpareType, &kTriple10, kSenseConfiguration, false, 3, 2, false},
    {"heal: ld 3", Op::kHeal, &kMirror1, kSenseConfiguration, false, 3, 1, false},
    {"heal: label of ld 3", Op::kHeal, &kMirror1, kIdentifyLogicalDrive, false, 3, 1, false},
    // A split's new backup is read and marked only once its 0x5E was taken: the one read the
    // operation makes of it before is its free number's.
    {"split: backup 5 read", Op::kSplit, &kMirror1, kSenseConfiguration, false, 5, 2, true},
    {"split: backup 6 read", Op::kSplit, &kMirror1, kSenseConfiguration, false, 6, 2, true},
    {"split: backup 5 mark", Op::kSplit, &kMirror1, kSetConfiguration, true, 5, 1, true},
    {"split: backup 6 mark", Op::kSplit, &kMirror1, kSetConfiguration, true, 6, 1, true},
    {"split: backup 5 read", Op::kSplit, &kMirror10, kSenseConfiguration, false, 5, 2, true},
    {"split: backup 6 mark", Op::kSplit, &kMirror10, kSetConfiguration, true, 6, 1, true},
    {"split: backup 6 read", Op::kSplit, &kTriple1, kSenseConfiguration, false, 6, 2, true},
    {"split: backup 5 mark", Op::kSplit, &kTriple1, kSetConfiguration, true, 5, 1, true},
    {"split: backup 5 read", Op::kSplit, &kTriple10, kSenseConfiguration, false, 5, 2, true},
    {"split: backup 6 read", Op::kSplit, &kTriple10, kSenseConfiguration, false, 6, 2, true},
    {"split: backup 5 mark", Op::kSplit, &kTriple10, kSetConfiguration, true, 5, 1, true},
    {"split: backup 6 mark", Op::kSplit, &kTriple10, kSetConfiguration, true, 6, 1, true},
};

// Every way a request fails, once, twice and every time; a write has no reply to cut short.
std::vector<ReadRefusal> Failures(bool write) {
    std::vector<ReadRefusal> out;
    for (const CommandFailure& how : kReadFailures) {
        if (!(write && how.cut)) {
            out.push_back({how, 1});
            out.push_back({how, 2});
            out.push_back({how, 0});
        }
    }
    return out;
}

TEST_F(LiveRewriteHost, NoFailedReadOrMarkLeavesAnArrayHalfChanged) {
    for (const Row& row : kRows) {
        for (const ReadRefusal& how : Failures(row.write)) {
            // What the split is undone with afterwards: each failure count meets both, a BUSY
            // one the re-mirror and a refused or cut one the roll back.
            const Op join = how.failure.not_executed ? Op::kRemirror : Op::kRollback;
            SCOPED_TRACE(std::string(row.what) + " (" + row.shape->what + "), " + how.what() +
                         (row.after_write ? join == Op::kRemirror ? ", re-mirrored" : ", rolled back" : ""));
            ASSERT_NO_FATAL_FAILURE(StartRow(row));
            const auto before = Snapshot(state());
            if (how.failure.cut) {
                ReportUnderruns(0x26);
            }
            FwFault f = RefuseRead(row.bmic, row.device, how);
            f.write = row.write;
            f.nth = row.nth;
            state().faults.push_back(f);
            host().clear_requests();
            VK_WORD answer = 0;
            const bool done = Run(row.op, &answer);
            if (!row.after_write) {
                // Nothing is sent, and the same operation goes through once the read does.
                EXPECT_FALSE(done) << answer;
                EXPECT_FALSE(AnyWrite());
                EXPECT_EQ(Snapshot(state()), before);
                state().faults.clear();
                host().clear_requests();
                EXPECT_TRUE(Run(row.op, &answer)) << answer;
                ExpectWrites(CleanWrites(row.op));
                ExpectDone(row.op, *row.shape);
                StopController();
                continue;
            }
            ExpectSplitThenJoin(row, how, done, answer, join);
            StopController();
        }
    }
}

// The split of ld 3 refused after ld 2's was taken: the split stops there and answers 0xFFFF, with
// drives 3-8 holding ld 3 whole beside ld 2's halves. ld 2's backup is marked all the same, so the
// model reads ld 2 and ld 5 as a primary and a backup array of their own, and the re-mirror of that
// primary joins them again; the split asked again then goes through whole.
TEST_F(LiveRewriteHost, ASplitRefusedPartWayIsJoinedBackByTheRemirror) {
    for (const ReadRefusal& how : Failures(true)) {
        SCOPED_TRACE(how.what());
        ASSERT_NO_FATAL_FAILURE(Start(MirrorArray(kTriple10, false)));
        ASSERT_EQ(Check(Op::kSplit), 0);
        FwFault f = RefuseRead(kJoinSplit, 3, how);
        f.write = true;
        state().faults.push_back(f);
        host().clear_requests();
        EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), kMirrorArray), kInvalidArrayNumber);
        ExpectWrites({{kJoinSplit, {2, 3}}, {kSetConfiguration, {5}}, {kLabel, {5}}});
        EXPECT_EQ(Sorted(Drive(2)->members), kTriple10.kept);
        EXPECT_EQ(Sorted(Drive(3)->members), kTriple10.members);
        ASSERT_NE(Drive(5), nullptr);
        EXPECT_EQ(Sorted(Drive(5)->members), kTriple10.given);
        EXPECT_EQ(Drive(5)->property & 0x02, 0x02);
        EXPECT_EQ(Drive(6), nullptr);

        // Arrays: 0 on drive 0, 1 ld 2's primary half, 2 ld 3, 3 ld 2's backup.
        state().faults.clear();
        ASSERT_EQ(VK_GetArrayType(cda(), 1), kArrayTypeSplitMirrorPrimary);
        ASSERT_EQ(VK_GetArrayType(cda(), 3), kArrayTypeSplitMirrorBackup);
        ASSERT_EQ(VK_CanJoinArraySplitMirror(cda(), 1), kCanJoinArraySplitMirrorAllowed);
        host().clear_requests();
        EXPECT_TRUE(VK_JoinArraySplitMirror(cda(), 1, kJoinArraySplitMirrorRemirror));
        ExpectWrites({{kJoinSplit, {2}}});
        EXPECT_EQ(Drive(5), nullptr);
        EXPECT_EQ(Sorted(Drive(2)->members), kTriple10.members);
        ExpectWholeArrays(state());

        host().clear_requests();
        EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), kMirrorArray), kBackupArray);
        ExpectWrites(CleanWrites(Op::kSplit));
        ExpectDone(Op::kSplit, kTriple10);
        StopController();
    }
}

// Array 1: a RAID 10 triple on drives 3-8 holding logical drives 2, 3 and 5, each with its own size,
// offset and signature; array 0 as in MirrorArray. A split keeps drives 3, 4, 6 and 7 in the primary
// and gives its backups 6, 7 and 8 drives 5 and 8.
const Drives kThreeLds = {2, 3, 5};
const Drives kThreeBackups = {6, 7, 8};
FirmwareState ThreeDriveMirror() {
    FirmwareState st = MirrorArray(kTriple10, false);
    const std::uint64_t blocks[] = {1u << 20, 3u << 18, 1u << 18};
    const std::uint64_t at[] = {0, 1u << 20, (1u << 20) + (3u << 18)};
    for (size_t i = 0; i < 3; ++i) {
        auto& l = st.add_configured_drive(kThreeLds[i], kTriple10.members, blocks[i], at[i]);
        l.fault_tolerance = kTriple10.fault_tolerance;
        l.signature = 0xB3000000u + 0x100u * kThreeLds[i] + static_cast<std::uint32_t>(i);
    }
    return st;
}

// A split of three logical drives whose mark of the first, second or third backup is refused twice
// (the mark and its retry). A backup array short of any drive's backup is no copy of the array: the
// split answers 0xFFFF in each. The unmarked pair and every pair after it are joined back whole; the
// marked pairs before it stay split, in a primary array of their own (1) beside the whole drives (2)
// and their backup array (3), and a re-mirror or roll back of that primary makes every drive whole.
// With the first mark refused nothing stays split: no join is offered, and the split asked again goes
// through whole.
TEST_F(LiveRewriteHost, ASplitWithABackupLeftUnmarkedAnswersNoBackupArray) {
    for (size_t unmarked = 0; unmarked < 3; ++unmarked) {
        for (const Op join : {Op::kRemirror, Op::kRollback}) {
            const bool rollback = join == Op::kRollback;
            // A BUSY refusal before the re-mirror, a CHECK CONDITION before the roll back.
            const ReadRefusal how{kReadFailures[rollback ? 1 : 0], 2};
            SCOPED_TRACE("mark of backup " + std::to_string(kThreeBackups[unmarked]) + " " + how.what() +
                         (rollback ? ", rolled back" : ", re-mirrored"));
            ASSERT_NO_FATAL_FAILURE(Start(ThreeDriveMirror()));
            ASSERT_EQ(Check(Op::kSplit), 0);
            FwFault f = RefuseRead(kSetConfiguration, kThreeBackups[unmarked], how);
            f.write = true;
            state().faults.push_back(f);
            host().clear_requests();
            EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), kMirrorArray), kInvalidArrayNumber);

            // Every drive split, the marks up to the refused one (sent twice), the join-backs after.
            Drives joins = kThreeLds, marks, labels, split;
            for (size_t i = 0; i < 3; ++i) {
                if (i < unmarked) {
                    marks.push_back(kThreeBackups[i]);
                    labels.push_back(kThreeBackups[i]);
                    split.push_back(kThreeLds[i]);
                } else {
                    joins.push_back(kThreeLds[i]);
                }
            }
            marks.insert(marks.end(), 2, kThreeBackups[unmarked]);
            ExpectWrites({{kJoinSplit, joins}, {kSetConfiguration, marks}, {kLabel, labels}});
            for (size_t i = 0; i < 3; ++i) {
                const std::uint16_t ld = kThreeLds[i];
                const std::uint16_t backup = kThreeBackups[i];
                ASSERT_NE(Drive(ld), nullptr) << ld;
                if (i < unmarked) {
                    EXPECT_EQ(Sorted(Drive(ld)->members), kTriple10.kept) << ld;
                    ASSERT_NE(Drive(backup), nullptr) << backup;
                    EXPECT_EQ(Sorted(Drive(backup)->members), kTriple10.given) << backup;
                    EXPECT_EQ(Drive(backup)->property & 0x02, 0x02) << backup;
                    EXPECT_EQ(Drive(backup)->other_signature, Drive(ld)->signature) << backup;
                    EXPECT_EQ(VK_GetLogicalDriveArray(cda(), ld), kMirrorArray) << ld;
                    EXPECT_EQ(VK_GetLogicalDriveArray(cda(), backup), 3) << backup;
                } else {
                    EXPECT_EQ(Sorted(Drive(ld)->members), kTriple10.members) << ld;
                    EXPECT_EQ(Drive(ld)->fault_tolerance, kTriple10.fault_tolerance) << ld;
                    EXPECT_EQ(Drive(backup), nullptr) << backup;
                    EXPECT_EQ(VK_GetLogicalDriveArray(cda(), ld), unmarked == 0 ? kMirrorArray : 2) << ld;
                }
            }

            state().faults.clear();
            host().clear_requests();
            if (unmarked == 0) {
                EXPECT_EQ(VK_GetArrayType(cda(), kMirrorArray), kArrayTypeData);
                EXPECT_EQ(VK_CanJoinArraySplitMirror(cda(), kMirrorArray),
                          kCanJoinArraySplitMirrorArrayIsInvalidType);
                EXPECT_FALSE(VK_JoinArraySplitMirror(cda(), kMirrorArray,
                                                     rollback ? kJoinArraySplitMirrorRollback
                                                              : kJoinArraySplitMirrorRemirror));
                EXPECT_FALSE(AnyWrite());
                EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), kMirrorArray), kBackupArray);
                ExpectWrites(
                    {{kJoinSplit, kThreeLds}, {kSetConfiguration, kThreeBackups}, {kLabel, kThreeBackups}});
                StopController();
                continue;
            }
            EXPECT_EQ(VK_GetArrayType(cda(), kMirrorArray), kArrayTypeSplitMirrorPrimary);
            EXPECT_EQ(VK_GetArrayType(cda(), 2), kArrayTypeData);
            EXPECT_EQ(VK_GetArrayType(cda(), 3), kArrayTypeSplitMirrorBackup);
            ASSERT_EQ(VK_CanJoinArraySplitMirror(cda(), kMirrorArray), kCanJoinArraySplitMirrorAllowed);
            EXPECT_TRUE(VK_JoinArraySplitMirror(cda(), kMirrorArray,
                                                rollback ? kJoinArraySplitMirrorRollback
                                                         : kJoinArraySplitMirrorRemirror));
            Drives sent;
            for (size_t i = 0; i < unmarked; ++i) {
                sent.push_back(rollback ? kThreeBackups[i] : kThreeLds[i]);
            }
            EXPECT_EQ(Writes(kJoinSplit), sent);
            // Each drive whole again: the half the join kept, or the drive joined back by the split.
            for (size_t i = 0; i < 3; ++i) {
                const bool kept_backup = rollback && i < unmarked;
                const std::uint16_t kept = kept_backup ? kThreeBackups[i] : kThreeLds[i];
                const std::uint16_t gone = kept_backup ? kThreeLds[i] : kThreeBackups[i];
                ASSERT_NE(Drive(kept), nullptr) << kept;
                EXPECT_EQ(Sorted(Drive(kept)->members), kTriple10.members) << kept;
                EXPECT_EQ(Drive(kept)->property & 0x02, 0) << kept;
                EXPECT_EQ(Drive(gone), nullptr) << gone;
            }
            EXPECT_EQ(VK_GetArrayType(cda(), kMirrorArray), kArrayTypeData);
            EXPECT_EQ(VK_EnumerateAllArrays(cda(), kMirrorArray), kInvalidArrayNumber);
            ExpectWholeArrays(state());
            StopController();
        }
    }
}

} // namespace

} // namespace telmar_live_rewrite_faults_host_test
