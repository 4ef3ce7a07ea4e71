// Staged controller settings against a simulated controller: the Can table of each setting with its
// order of reasons, the rate percentages and their read-back, the staged boot volumes, the spare
// activation mode, the drive write cache in both models, the cache settings, and an edit session
// that stages several settings without sending a write.
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ppavl_debug.h"
#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telm_config_controller_settings.h"
#include "telm_private.h"
#include "telmar_host_fixture.h"

namespace telmar_editable_settings_host_test {

namespace {

using qvsim::FirmwareState;
using qvsim::FwLogicalDrive;

// Reserved block count given to every simulated drive; Base adds it on top of each drive's size,
// so the reserve sits outside the part that differs between drives.
constexpr std::uint32_t kReserved = 32768;

// Drives 0-5; logical drive 0 (RAID 0) on drives 0 and 1 unless `logical_drives` is false; drives 2-5
// unassigned. Boot volumes, WCBT and a configurable survival mode are offered.
FirmwareState Base(bool logical_drives = true) {
    FirmwareState st;
    for (VK_WORD pd = 0; pd < 6; ++pd) {
        auto& d = st.add_drive(pd, 2);
        d.reserved_blocks = kReserved;
        // Each drive is 4096 blocks smaller than the one before it, above a 2^24 base plus the
        // reserve. Drive 0 gets 16777216 + 24576 + 32768 = 16834560 blocks and drive 5 gets
        // 16777216 + 4096 + 32768 = 16814080, so no two drives have the same size.
        d.total_blocks = (1u << 24) + 4096u * (6 - pd) + kReserved;
        d.block_size = 512;
    }
    st.identify.yet_more_flags |= 0x10000000;            // boot volumes
    st.set_page("cache", {0x1C});                        // WCBT
    st.set_page("power_management", {0x07, 0x03, 0x0F}); // survival mode configurable
    if (logical_drives) {
        // Logical drive 0 on drives 0 and 1, with a size argument of 1u << 20 = 1048576. Rows
        // whose logical_drives field is false skip this, so their controller starts with no
        // logical drive at all.
        st.add_configured_drive(0, {0, 1}, 1u << 20);
    }
    return st;
}

// Sets the encryption page and the boot-password status together. The locked rows apply this as
// Row::firmware and expect each setting's own lock code from it, for example 7 for DPO and 8 for
// WCBT.
void Locked(FirmwareState& st) {
    st.set_page("encryption", {0x01});
    st.encryption.boot_password_status = 0x2;
}

// The code passed in decides the outcome. In the staged-settings rows, a WCBT change with code 5
// is refused with 7, while the same change with code 26 is allowed with 1.
void PermanentlyDisabledCache(FirmwareState& st, std::uint16_t code) {
    st.cache.cache_flags = 0x4;
    st.cache.disable_code = code;
}

// Modes per connector, every connector offering every mode.
void ModesPerConnector(FirmwareState& st) {
    // The boot-volume and cache tests apply this before they expect VK_ControllerSupportsMixedMode
    // to be true. Base alone leaves it false.
    st.identify.extra_flags |= 0x1000;
}

// Sets every connector to HBA on top of modes per connector. Under it, the cache rows expect NBWC
// and wait for cache room refused with 7, and the read share refused with 6.
void PendingHBA(FirmwareState& st) {
    ModesPerConnector(st);
    st.parameters.connector_mode.fill(kConnectorModeHBA);
}

// One case of a table run by RunRows. firmware edits the simulated state before the controller
// starts. staged edits the editable configuration after it is created. call makes the check, and
// its int result is compared with expected. Either function may be empty. A false logical_drives
// starts the row from Base(false).
struct Row {
    const char* name;
    std::function<void(FirmwareState&)> firmware;
    std::function<void(EDITABLE_CONFIGURATION&)> staged;
    std::function<int(PCDA)> call;
    int expected;
    bool logical_drives = true;
};

// Each Start builds a new simulated controller from a FirmwareState taken by value, so edits made
// for one row never reach another.
class EditableSettingsHost : public telmar_host::ControllerHost {
protected:
    // An ASSERT inside a void helper only returns from that helper. Wrapping StartController in
    // ASSERT_NO_FATAL_FAILURE keeps Initialize from running on a controller that failed to start.
    // Callers wrap Start the same way for the same reason.
    void Start(FirmwareState st) {
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(st)));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
    }
    // Stages an editable configuration right after initialization. Everything that reads config()
    // needs this: without it the getters answer their unknown values, as
    // WithoutAConfigurationGettersAnswerTheirUnknownValue shows.
    void StartStaged(FirmwareState st) {
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    }
    // Reaches into the private controller data for the staged configuration. Tests can then set
    // fields directly, with none of the checks or dirty bits that the Change functions apply.
    PEDITABLE_CONFIGURATION config() { return _VK_CDA(cda())->editable_configuration; }

    // Each row on a controller of its own: the firmware, then the staged state, then the call.
    void RunRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            // Puts the row's name on every failure inside this iteration. A fatal failure in
            // StartStaged returns from RunRows, so the remaining rows of the table are not run.
            SCOPED_TRACE(row.name);
            FirmwareState st = Base(row.logical_drives);
            if (row.firmware) {
                row.firmware(st);
            }
            ASSERT_NO_FATAL_FAILURE(StartStaged(st));
            if (row.staged) {
                row.staged(*config());
            }
            // EXPECT rather than ASSERT: a wrong answer is reported, and the loop still stops this
            // controller and goes on to the next row.
            EXPECT_EQ(row.call(cda()), row.expected);
            StopController();
        }
    }
};

// ---- Staged settings ----

TEST_F(EditableSettingsHost, StagedSettingReasonsInTheirOrder) {
    // Builds a Row::call from a Can function and one argument. The typed literals at the call
    // sites fix the argument's type before it is captured. The result is turned into int so it
    // compares with Row::expected.
    auto can = [](auto function, auto value) { return [=](PCDA c) { return int(function(c, value)); }; };
    // Builds a Row::firmware that replaces one named page of the simulated state with the given
    // bytes.
    auto off = [](const char* page, std::vector<std::uint8_t> bytes) {
        return [=](FirmwareState& st) { st.set_page(page, bytes); };
    };
    // Miscellaneous page contents shared by the DPO and queue-depth rows. With them, both settings
    // answer 6, the unsupported code that the next test's table lists for each.
    const std::vector<std::uint8_t> kNoPerformance = {0x12, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00};
    // Each row runs on a fresh controller. Rows that probe a boundary as allowed first stage a
    // different value, so the answer is not the unchanged reason: WCBT 1 and 65 follow a staged
    // 20, notify 3 follows a staged 2, and PSS 6 follows a staged 2. Rows with two reasons at once
    // show which reason the function tests first. DPO unsupported and locked gives 6, not the
    // lock's 7. Queue depth unsupported and unchanged gives 5, its unchanged code, so for queue
    // depth the unchanged test comes first.
    std::vector<Row> rows = {
        // Boundaries.
        {"MNP delay 1440", {}, {}, can(VK_CanChangeEditableControllerMNPDelay, VK_WORD{1440}), 1},
        {"MNP delay 1441", {}, {}, can(VK_CanChangeEditableControllerMNPDelay, VK_WORD{1441}), 3},
        {"SSA 300", {}, {}, can(VK_CanChangeEditableControllerSSAPriority, VK_WORD{300}), 1},
        {"SSA 301", {}, {}, can(VK_CanChangeEditableControllerSSAPriority, VK_WORD{301}), 3},
        {"WCBT 0", {}, {}, can(VK_CanChangeEditableControllerWCBT, VK_DWORD{0}), 3},
        {"WCBT 1",
         {},
         [](EDITABLE_CONFIGURATION& c) { c.controller_write_cache_bypass_threshold = 20; },
         can(VK_CanChangeEditableControllerWCBT, VK_DWORD{1}),
         1},
        {"WCBT 65",
         {},
         [](EDITABLE_CONFIGURATION& c) { c.controller_write_cache_bypass_threshold = 20; },
         can(VK_CanChangeEditableControllerWCBT, VK_DWORD{65}),
         1},
        {"WCBT 66", {}, {}, can(VK_CanChangeEditableControllerWCBT, VK_DWORD{66}), 3},
        {"queue depth 5", {}, {}, can(VK_CanChangeEditableControllerQueueDepth, VK_BYTE{5}), 1},
        {"queue depth 6", {}, {}, can(VK_CanChangeEditableControllerQueueDepth, VK_BYTE{6}), 3},
        {"PSS 0", {}, {}, can(VK_CanChangeEditableControllerPSSCount, VK_BYTE{0}), 3},
        {"PSS at the controller maximum", [](FirmwareState& st) { st.surface.max_parallel = 6; },
         [](EDITABLE_CONFIGURATION& c) { c.controller_parallel_surface_scan_count = 2; },
         can(VK_CanChangeEditableControllerPSSCount, VK_BYTE{6}), 1},
        {"PSS past the controller maximum",
         [](FirmwareState& st) { st.surface.max_parallel = 6; },
         {},
         can(VK_CanChangeEditableControllerPSSCount, VK_BYTE{7}),
         3},
        {"rebuild medium-high without rapid rebuild",
         off("background", {0x47, 0x00, 0x00, 0x02}),
         {},
         can(VK_CanChangeEditableControllerRebuildPriority, VK_BYTE{2}),
         4},
        {"rebuild 4", {}, {}, can(VK_CanChangeEditableControllerRebuildPriority, VK_BYTE{4}), 3},
        {"notify 1", {}, {}, can(VK_CanChangeEditableControllerNotifyOnAnyBroadcast, VK_BYTE{1}), 3},
        {"notify 3",
         {},
         [](EDITABLE_CONFIGURATION& c) { c.controller_notify_on_any_broadcast = 2; },
         can(VK_CanChangeEditableControllerNotifyOnAnyBroadcast, VK_BYTE{3}),
         1},
        // Two reasons at once: the row's order decides.
        {"DPO unsupported and locked",
         [&](FirmwareState& st) {
             // The page makes DPO unsupported and Locked locks the controller. The expected 6 is
             // DPO's unsupported code, so the support check runs before the lock check.
             st.set_page("miscellaneous", kNoPerformance);
             Locked(st);
         },
         {},
         can(VK_CanChangeEditableControllerDPO, VK_BYTE{0}),
         6},
        {"DPO locked", Locked, {}, can(VK_CanChangeEditableControllerDPO, VK_BYTE{0}), 7},
        {"queue depth unsupported and unchanged", off("miscellaneous", kNoPerformance),
         [](EDITABLE_CONFIGURATION& c) { c.controller_max_drive_request_queue_depth = 3; },
         can(VK_CanChangeEditableControllerQueueDepth, VK_BYTE{3}), 5},
        {"queue depth unsupported", off("miscellaneous", kNoPerformance),
         [](EDITABLE_CONFIGURATION& c) { c.controller_max_drive_request_queue_depth = 3; },
         can(VK_CanChangeEditableControllerQueueDepth, VK_BYTE{4}), 6},
        {"WCBT invalid with the cache disabled",
         [](FirmwareState& st) { PermanentlyDisabledCache(st, 5); },
         {},
         can(VK_CanChangeEditableControllerWCBT, VK_DWORD{0}),
         3},
        {"WCBT unchanged with the cache disabled", [](FirmwareState& st) { PermanentlyDisabledCache(st, 5); },
         [](EDITABLE_CONFIGURATION& c) { c.controller_write_cache_bypass_threshold = 20; },
         can(VK_CanChangeEditableControllerWCBT, VK_DWORD{20}), 6},
        {"WCBT with the cache disabled",
         [](FirmwareState& st) { PermanentlyDisabledCache(st, 5); },
         {},
         can(VK_CanChangeEditableControllerWCBT, VK_DWORD{20}),
         7},
        {"WCBT with the cache disabled in state 26",
         [](FirmwareState& st) { PermanentlyDisabledCache(st, 26); },
         {},
         can(VK_CanChangeEditableControllerWCBT, VK_DWORD{20}),
         1},
        {"WCBT unsupported and invalid",
         off("cache", {0x14}),
         {},
         can(VK_CanChangeEditableControllerWCBT, VK_DWORD{0}),
         4},
        {"IRP invalid before unsupported",
         off("raid", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
         {},
         can(VK_CanChangeEditableControllerIRP, VK_BYTE{2}),
         3},
        {"MNP unchanged before invalid",
         {},
         [](EDITABLE_CONFIGURATION& c) { c.controller_mnp_analysis_delay = 2000; },
         can(VK_CanChangeEditableControllerMNPDelay, VK_WORD{2000}),
         5},
        {"elevator sort without logical drives",
         {},
         {},
         can(VK_CanChangeEditableControllerElevatorSort, VK_BYTE{1}),
         4,
         false},
        // Survival mode: no lock test and no logical-drive test.
        {"survival mode while locked", Locked,
         [](EDITABLE_CONFIGURATION& c) { c.controller_survival_mode = 0; },
         can(VK_CanChangeEditableControllerSurvivalPowerMode, VK_BYTE{1}), 1},
        {"survival mode without logical drives",
         {},
         [](EDITABLE_CONFIGURATION& c) { c.controller_survival_mode = 0; },
         can(VK_CanChangeEditableControllerSurvivalPowerMode, VK_BYTE{1}),
         1,
         false},
        {"survival mode fixed",
         off("power_management", {0x07, 0x07, 0x0F}),
         {},
         can(VK_CanChangeEditableControllerSurvivalPowerMode, VK_BYTE{1}),
         6},
        {"survival mode 2", {}, {}, can(VK_CanChangeEditableControllerSurvivalPowerMode, VK_BYTE{2}), 4},
        // Notify-on-any-broadcast and the sanitize lock have no logical-drive test.
        {"notify without logical drives",
         {},
         [](EDITABLE_CONFIGURATION& c) { c.controller_notify_on_any_broadcast = 2; },
         can(VK_CanChangeEditableControllerNotifyOnAnyBroadcast, VK_BYTE{3}),
         1,
         false},
        {"notify unsupported", off("set_controller_params", {0x1D, 0x00, 0x00, 0x00}),
         [](EDITABLE_CONFIGURATION& c) { c.controller_notify_on_any_broadcast = 2; },
         can(VK_CanChangeEditableControllerNotifyOnAnyBroadcast, VK_BYTE{3}), 4},
        {"sanitize lock without logical drives",
         {},
         [](EDITABLE_CONFIGURATION& c) { c.controller_sanitize_lock = 0; },
         can(VK_CanChangeEditableControllerSanitizeLock, VK_BYTE{1}),
         1,
         false},
        {"sanitize lock disabled with lock kinds",
         {},
         [](EDITABLE_CONFIGURATION& c) { c.controller_sanitize_lock = 1; },
         can(VK_CanChangeEditableControllerSanitizeLock, VK_BYTE{0}),
         1},
        {"sanitize lock disabled without lock kinds", off("background_erase", {0x07, 0x07, 0x00}),
         [](EDITABLE_CONFIGURATION& c) { c.controller_sanitize_lock = 1; },
         can(VK_CanChangeEditableControllerSanitizeLock, VK_BYTE{0}), 4},
        {"sanitize lock 3", {}, {}, can(VK_CanChangeEditableControllerSanitizeLock, VK_BYTE{3}), 3},
        // Expand priority on a software-RAID controller needs expansion memory.
        {"expand on software RAID without expansion memory",
         [](FirmwareState& st) {
             // Software RAID with no expansion memory. The expected 6 is the expand priority's
             // unsupported code in the next test's table. The following row sets only the
             // software_raid page and answers 1.
             st.set_page("software_raid", {0x01});
             st.expansion.memory_kib = 0;
             st.expansion.support_flags = 0x0F;
         },
         [](EDITABLE_CONFIGURATION& c) { c.controller_transformation_priority = 1; },
         can(VK_CanChangeEditableControllerExpandPriority, VK_BYTE{2}), 6},
        {"expand on software RAID with expansion memory",
         [](FirmwareState& st) { st.set_page("software_raid", {0x01}); },
         [](EDITABLE_CONFIGURATION& c) { c.controller_transformation_priority = 1; },
         can(VK_CanChangeEditableControllerExpandPriority, VK_BYTE{2}), 1},
    };
    // More orderings from the rows above. WCBT with an invalid 0 and the cache disabled answers 3,
    // invalid, rather than 7. WCBT unchanged with the cache disabled answers 6. WCBT unsupported
    // and invalid answers 4, so for WCBT the support check comes first. IRP invalid and
    // unsupported answers 3, so for IRP the range check comes first. MNP unchanged at an
    // out-of-range 2000 answers 5, so for MNP the unchanged test comes first.
    RunRows(rows);
}

// Every reason of every staged setting's table, each on a controller of its own: the setting is first
// staged at `other`, so that only the reason under test applies. A setting without a check answers 1
// (allowed) in that check's row.
TEST_F(EditableSettingsHost, EveryStagedSettingRefusesWithItsOwnReasons) {
    using Put = std::function<void(EDITABLE_CONFIGURATION&, VK_DWORD)>;
    using Can = std::function<int(PCDA, VK_DWORD)>;
    // One setting's whole reason table. put stages a value and can asks about one. other is staged
    // before every row except the same row. value is the allowed target, and it is also what the
    // same row stages. invalid is out of range. The ints are the codes those rows expect.
    struct Setting {
        const char* name;
        Put put;
        Can can;
        VK_DWORD other, value, invalid;
        int invalid_reason, locked, no_logical_drives, same;
        std::function<void(FirmwareState&)> unsupported_firmware; // empty: no support check
        // Expected code of the unsupported row. It is ignored when unsupported_firmware is empty,
        // and those entries hold 0.
        int unsupported;
    };
    auto off = [](const char* page, std::vector<std::uint8_t> bytes) {
        return [=](FirmwareState& st) { st.set_page(page, bytes); };
    };
    const std::vector<std::uint8_t> kNoPerformance = {0x12, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00};
    // Miscellaneous page contents used only by the inconsistency-events setting, whose unsupported
    // row expects 4 with them.
    const std::vector<std::uint8_t> kNoInconsistencyEvents = {0x02, 0x03, 0x00, 0x06, 0x00,
                                                              0x00, 0x00, 0x01, 0x00};
// Both macros turn the single VK_DWORD column into each setting's own type. MEMBER casts to the
// member's declared type when staging. CAN casts to the Can function's parameter type T, so 1441
// reaches the MNP check as a VK_WORD.
#define MEMBER(m) [](EDITABLE_CONFIGURATION& c, VK_DWORD v) { c.m = static_cast<decltype(c.m)>(v); }
#define CAN(f, T) [](PCDA p, VK_DWORD v) { return int(f(p, static_cast<T>(v))); }
    // Reading one entry: rebuild priority stages 0, answers 1 for 3, answers 3 for the
    // out-of-range 4, 7 when locked, 6 without logical drives, and 5 when 3 is already staged. It
    // has no support check. Survival mode answers 1 in its locked and no-logical-drives columns,
    // as the header says for a setting without that check.
    const std::vector<Setting> settings = {
        {"rebuild priority",
         MEMBER(controller_rebuild_priority),
         CAN(VK_CanChangeEditableControllerRebuildPriority, VK_BYTE),
         0,
         3,
         4,
         3,
         7,
         6,
         5,
         {},
         0},
        {"expand priority", MEMBER(controller_transformation_priority),
         CAN(VK_CanChangeEditableControllerExpandPriority, VK_BYTE), 1, 2, 3, 3, 7, 4, 5,
         [](FirmwareState& st) {
             // Same firmware as the expand-on-software-RAID row of the previous test: software
             // RAID, zero expansion memory, and the support flags set there.
             st.set_page("software_raid", {0x01});
             st.expansion.memory_kib = 0;
             st.expansion.support_flags = 0x0F;
         },
         6},
        {"surface-scan priority",
         MEMBER(controller_surface_scan_priority),
         CAN(VK_CanChangeEditableControllerSSAPriority, VK_WORD),
         10,
         100,
         301,
         3,
         6,
         4,
         5,
         {},
         0},
        {"parallel surface-scan count",
         MEMBER(controller_parallel_surface_scan_count),
         CAN(VK_CanChangeEditableControllerPSSCount, VK_BYTE),
         1,
         2,
         0,
         3,
         7,
         5,
         6,
         {},
         0},
        {"DPO", MEMBER(controller_parity_RAID_DPO), CAN(VK_CanChangeEditableControllerDPO, VK_BYTE), 0, 1, 2,
         3, 7, 4, 5, off("miscellaneous", kNoPerformance), 6},
        {"IRP", MEMBER(controller_RAID6x_IRP), CAN(VK_CanChangeEditableControllerIRP, VK_BYTE), 1, 0, 2, 3, 7,
         5, 6, off("raid", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), 4},
        {"inconsistency events", MEMBER(inconsistency_event_notification),
         CAN(VK_CanChangeEditableControllerInconsistencyEventNotification, VK_BYTE), 0, 1, 2, 3, 7, 5, 6,
         off("miscellaneous", kNoInconsistencyEvents), 4},
        {"elevator sort",
         MEMBER(controller_pd_elevator_sort),
         CAN(VK_CanChangeEditableControllerElevatorSort, VK_BYTE),
         0,
         1,
         2,
         3,
         6,
         4,
         5,
         {},
         0},
        {"queue depth", MEMBER(controller_max_drive_request_queue_depth),
         CAN(VK_CanChangeEditableControllerQueueDepth, VK_BYTE), 0, 3, 6, 3, 7, 4, 5,
         off("miscellaneous", kNoPerformance), 6},
        {"FLS",
         MEMBER(controller_fls_setting),
         CAN(VK_CanChangeEditableControllerFLS, VK_BYTE),
         0,
         2,
         6,
         3,
         6,
         4,
         5,
         {},
         0},
        {"MNP delay",
         MEMBER(controller_mnp_analysis_delay),
         CAN(VK_CanChangeEditableControllerMNPDelay, VK_WORD),
         60,
         100,
         1441,
         3,
         6,
         4,
         5,
         {},
         0},
        {"survival mode", MEMBER(controller_survival_mode),
         CAN(VK_CanChangeEditableControllerSurvivalPowerMode, VK_BYTE), 0, 1, 2, 4, 1, 1, 5,
         off("power_management", {0x07, 0x00, 0x0F}), 3},
        {"WCBT", MEMBER(controller_write_cache_bypass_threshold),
         CAN(VK_CanChangeEditableControllerWCBT, VK_DWORD), 40, 20, 66, 3, 8, 5, 6, off("cache", {0x14}), 4},
        {"notify on any broadcast", MEMBER(controller_notify_on_any_broadcast),
         CAN(VK_CanChangeEditableControllerNotifyOnAnyBroadcast, VK_BYTE), 2, 3, 1, 3, 6, 1, 5,
         off("set_controller_params", {0x1D, 0x00, 0x00, 0x00}), 4},
        {"sanitize lock", MEMBER(controller_sanitize_lock),
         CAN(VK_CanChangeEditableControllerSanitizeLock, VK_BYTE), 0, 1, 3, 3, 6, 1, 5,
         off("background_erase", {0x07, 0x07, 0x00}), 4},
    };
#undef MEMBER
#undef CAN
    // Up to six rows per setting, pushed in the fixed order allowed, invalid, locked, no logical
    // drives, same, unsupported.
    std::vector<Row> rows;
    // A deque is used because emplace_back on it never moves earlier elements. Each c_str() stored
    // in a Row therefore stays valid as more names are added, where a vector could reallocate. The
    // deque also lives in this scope until RunRows has finished.
    std::deque<std::string> names; // the rows point at their names
    for (const Setting& s : settings) {
        // staged and call copy the setting's function objects into lambdas that take one value
        // each. Every row then owns what it calls after the loop has moved on to the next setting.
        auto staged = [put = s.put](VK_DWORD v) { return [=](EDITABLE_CONFIGURATION& c) { put(c, v); }; };
        auto call = [can = s.can](VK_DWORD v) { return [=](PCDA p) { return can(p, v); }; };
        // Joins the setting name and the case, for example "WCBT: locked". It returns a pointer
        // into the string just stored in the deque.
        auto named = [&](const char* what) {
            return names.emplace_back(std::string(s.name) + ": " + what).c_str();
        };
        // Rows other than same stage other first, so value differs from what is staged and only
        // the reason under test can apply.
        rows.push_back({named("allowed"), {}, staged(s.other), call(s.value), 1});
        rows.push_back({named("invalid"), {}, staged(s.other), call(s.invalid), s.invalid_reason});
        rows.push_back({named("locked"), Locked, staged(s.other), call(s.value), s.locked});
        // The trailing false starts this row from Base(false), so the controller has no logical
        // drive.
        rows.push_back(
            {named("no logical drives"), {}, staged(s.other), call(s.value), s.no_logical_drives, false});
        // Stages value itself, so the check sees an unchanged setting.
        rows.push_back({named("same"), {}, staged(s.value), call(s.value), s.same});
        // Only settings with a support check get an unsupported row.
        if (s.unsupported_firmware) {
            rows.push_back({named("unsupported"), s.unsupported_firmware, staged(s.other), call(s.value),
                            s.unsupported});
        }
    }
    RunRows(rows);
}

TEST_F(EditableSettingsHost, WithoutAConfigurationGettersAnswerTheirUnknownValue) {
    // Start rather than StartStaged, so no editable configuration exists during any call below.
    ASSERT_NO_FATAL_FAILURE(Start(Base()));
    // Every getter and Can call runs while the array is initialized, before the loop; the loop
    // only compares the stored results. can narrows each Can result to VK_BYTE.
    struct Getter {
        const char* name;
        VK_DWORD value;
        VK_DWORD expected;
        VK_BYTE can;
    };
    // The unknown value differs by setting. It is 0xFF for the byte settings, 0xFFFF for SSA, MNP
    // and boot volume, 0 for PSS, WCBT and notify, and 3 for the sanitize lock. Every Can answers
    // 2.
    const Getter getters[] = {
        {"rebuild", VK_GetEditableControllerRebuildPriority(cda()), 0xFF,
         VK_CanChangeEditableControllerRebuildPriority(cda(), 1)},
        {"expand", VK_GetEditableControllerExpandPriority(cda()), 0xFF,
         VK_CanChangeEditableControllerExpandPriority(cda(), 1)},
        {"SSA", VK_GetEditableControllerSSAPriority(cda()), 0xFFFF,
         VK_CanChangeEditableControllerSSAPriority(cda(), 1)},
        {"PSS", VK_GetEditableControllerPSSCount(cda()), 0, VK_CanChangeEditableControllerPSSCount(cda(), 1)},
        {"DPO", VK_GetEditableControllerDPO(cda()), 0xFF, VK_CanChangeEditableControllerDPO(cda(), 1)},
        {"IRP", VK_GetEditableControllerIRP(cda()), 0xFF, VK_CanChangeEditableControllerIRP(cda(), 1)},
        {"IEN", VK_GetEditableControllerInconsistencyEventNotification(cda()), 0xFF,
         VK_CanChangeEditableControllerInconsistencyEventNotification(cda(), 1)},
        {"elevator", VK_GetEditableControllerElevatorSort(cda()), 0xFF,
         VK_CanChangeEditableControllerElevatorSort(cda(), 1)},
        {"queue", VK_GetEditableControllerQueueDepth(cda()), 0xFF,
         VK_CanChangeEditableControllerQueueDepth(cda(), 1)},
        {"FLS", VK_GetEditableControllerFLS(cda()), 0xFF, VK_CanChangeEditableControllerFLS(cda(), 1)},
        {"MNP", VK_GetEditableControllerMNPDelay(cda()), 0xFFFF,
         VK_CanChangeEditableControllerMNPDelay(cda(), 1)},
        {"survival", VK_GetEditableControllerSurvivalPowerMode(cda()), 0xFF,
         VK_CanChangeEditableControllerSurvivalPowerMode(cda(), 1)},
        {"WCBT", VK_GetEditableControllerWCBT(cda()), 0, VK_CanChangeEditableControllerWCBT(cda(), 1)},
        {"notify", VK_GetEditableControllerNotifyOnAnyBroadcast(cda()), 0,
         VK_CanChangeEditableControllerNotifyOnAnyBroadcast(cda(), 3)},
        {"sanitize", VK_GetEditableControllerSanitizeLock(cda()), 3,
         VK_CanChangeEditableControllerSanitizeLock(cda(), 1)},
        {"SAM", VK_GetEditableControllerSAM(cda()), 0xFF, VK_CanChangeEditableControllerSAM(cda(), 1)},
        {"write cache mode", VK_GetEditableControllerDriveWriteCacheMode(cda()), 0xFF,
         VK_CanChangeEditableControllerDriveWriteCacheMode(cda(), 1)},
        {"NBWC", VK_GetEditableControllerNBWC(cda()), 0xFF, VK_CanChangeEditableControllerNBWC(cda(), 1)},
        {"wait for cache room", VK_GetEditableControllerWaitForCacheRoom(cda()), 0xFF,
         VK_CanChangeEditableControllerWaitForCacheRoom(cda(), 1)},
        {"read cache", VK_GetEditableControllerReadCachePercent(cda()), 0xFF,
         VK_CanChangeEditableControllerReadCachePercent(cda(), 50)},
        {"boot volume", VK_GetEditableControllerBootVolume(cda(), 1, 0), 0xFFFF,
         VK_CanChangeEditableControllerBootVolume(cda(), 1, 0, 0)},
    };
    for (const Getter& g : getters) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.value, g.expected);
        EXPECT_EQ(g.can, 2);
    }
    // The clear check and the write-cache-policy check also answer 2 here, and a DPO change
    // returns FALSE.
    EXPECT_EQ(VK_CanClearEditableControllerBootVolume(cda(), 1), 2);
    EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCachePolicy(cda(), 0xFF, 0, 1), 2);
    EXPECT_FALSE(VK_ChangeEditableControllerDPO(cda(), 1));
    // The rate percentages answer 1 for no configuration, and 255 as their value.
    EXPECT_EQ(VK_GetEditableControllerRebuildRatePercent(cda()), 255);
    EXPECT_EQ(VK_GetEditableControllerExpandPercent(cda()), 255);
    EXPECT_EQ(VK_GetEditableControllerSSARatePercent(cda()), 255);
    EXPECT_EQ(VK_CanChangeEditableControllerRebuildPercent(cda(), 50), 1);
    EXPECT_EQ(VK_CanChangeEditableControllerExpandPercent(cda(), 50), 1);
    EXPECT_EQ(VK_CanChangeEditableControllerSSAPercent(cda(), 50), 1);
    // The SSA percent change returns 1 as well, the same answer the percentage Can functions give.
    EXPECT_EQ(VK_ChangeEditableControllerSSAPercent(cda(), 50), 1);
}

TEST_F(EditableSettingsHost, AChangeSetsExactlyItsDirtyBit) {
    // Each setting the table below changes is fixed at a known value first, so every change goes
    // to a value different from the staged one.
    ASSERT_NO_FATAL_FAILURE(StartStaged(Base()));
    PEDITABLE_CONFIGURATION c = config();
    c->controller_rebuild_priority = 0;
    c->controller_surface_scan_priority = 10;
    c->controller_mnp_analysis_delay = 60;
    c->controller_survival_mode = 0;
    c->controller_read_cache_percent = 50;
    c->controller_transformation_priority = 1;
    c->controller_parallel_surface_scan_count = 1;
    c->controller_parity_RAID_DPO = 0;
    c->controller_RAID6x_IRP = 1;
    c->inconsistency_event_notification = 0;
    c->controller_pd_elevator_sort = 0;
    c->controller_max_drive_request_queue_depth = 0;
    c->controller_fls_setting = 0;
    c->controller_write_cache_bypass_threshold = 40;
    c->controller_notify_on_any_broadcast = 2;
    c->controller_sanitize_lock = 0;
    c->controller_spare_activation_mode = 0;
    c->controller_nbwc = 0;
    c->controller_wait_for_cache_room = 0;
    // bit is the only dirty bit the change may set. Several settings share a bit: rebuild, expand,
    // DPO and WCBT all expect 0x1, survival mode expects 0x10, and read cache, NBWC and wait for
    // cache room expect 0x8.
    struct Change {
        const char* name;
        std::function<VK_BOOL(PCDA)> call;
        VK_DWORD bit;
    };
    // Each target differs from the value staged above: rebuild 0 to 3, SSA 10 to 151, MNP 60 to
    // its upper boundary 1440, and read cache 50 to 55.
    const Change changes[] = {
        {"rebuild", [](PCDA p) { return VK_ChangeEditableControllerRebuildPriority(p, 3); }, 0x1},
        {"SSA", [](PCDA p) { return VK_ChangeEditableControllerSSAPriority(p, 151); }, 0x2},
        {"MNP", [](PCDA p) { return VK_ChangeEditableControllerMNPDelay(p, 1440); }, 0x4},
        {"survival", [](PCDA p) { return VK_ChangeEditableControllerSurvivalPowerMode(p, 1); }, 0x10},
        {"read cache", [](PCDA p) { return VK_ChangeEditableControllerReadCachePercent(p, 55); }, 0x8},
        {"expand", [](PCDA p) { return VK_ChangeEditableControllerExpandPriority(p, 2); }, 0x1},
        {"PSS", [](PCDA p) { return VK_ChangeEditableControllerPSSCount(p, 3); }, 0x2},
        {"DPO", [](PCDA p) { return VK_ChangeEditableControllerDPO(p, 1); }, 0x1},
        {"IRP", [](PCDA p) { return VK_ChangeEditableControllerIRP(p, 0); }, 0x1},
        {"inconsistency events",
         [](PCDA p) { return VK_ChangeEditableControllerInconsistencyEventNotification(p, 1); }, 0x1},
        {"elevator", [](PCDA p) { return VK_ChangeEditableControllerElevatorSort(p, 1); }, 0x1},
        {"queue depth", [](PCDA p) { return VK_ChangeEditableControllerQueueDepth(p, 4); }, 0x1},
        {"FLS", [](PCDA p) { return VK_ChangeEditableControllerFLS(p, 5); }, 0x1},
        {"WCBT", [](PCDA p) { return VK_ChangeEditableControllerWCBT(p, 20); }, 0x1},
        {"notify", [](PCDA p) { return VK_ChangeEditableControllerNotifyOnAnyBroadcast(p, 3); }, 0x1},
        {"sanitize", [](PCDA p) { return VK_ChangeEditableControllerSanitizeLock(p, 1); }, 0x1},
        {"SAM", [](PCDA p) { return VK_ChangeEditableControllerSAM(p, 1); }, 0x1},
        {"NBWC", [](PCDA p) { return VK_ChangeEditableControllerNBWC(p, 1); }, 0x8},
        {"wait for cache room", [](PCDA p) { return VK_ChangeEditableControllerWaitForCacheRoom(p, 1); },
         0x8},
        {"boot volume", [](PCDA p) { return VK_ChangeEditableControllerBootVolume(p, 1, 0, 0); }, 0x1},
    };
    for (const Change& k : changes) {
        SCOPED_TRACE(k.name);
        // Cleared before each call so the check sees this change's bits alone. The staged values
        // stay as each change left them.
        c->flags = 0;
        EXPECT_TRUE(k.call(cda()));
        EXPECT_EQ(c->flags, k.bit);
        // The same value again: NoChange, FALSE, no bit.
        c->flags = 0;
        EXPECT_FALSE(k.call(cda()));
        EXPECT_EQ(c->flags, 0u);
    }
    // The staged fields keep the targets of the changes, and asking for MNP 1440 again now answers
    // the NoChange reason.
    EXPECT_EQ(c->controller_rebuild_priority, 3);
    EXPECT_EQ(c->controller_surface_scan_priority, 151);
    EXPECT_EQ(c->controller_mnp_analysis_delay, 1440);
    EXPECT_EQ(c->controller_survival_mode, 1);
    EXPECT_EQ(c->controller_read_cache_percent, 55);
    EXPECT_EQ(VK_CanChangeEditableControllerMNPDelay(cda(), 1440),
              kCanChangeEditableControllerMNPDelayNoChange);
}

// ---- Rate percentages ----

TEST_F(EditableSettingsHost, RatePercentagesStageAndReadBack) {
    ASSERT_NO_FATAL_FAILURE(StartStaged(Base()));
    // The rebuild percentage mapping below is checked with rapid rebuild supported. The
    // staged-settings rows show medium-high refused with 4 when the background page withdraws that
    // support.
    ASSERT_TRUE(VK_ControllerSupportsRapidRebuild(cda()));
    PEDITABLE_CONFIGURATION c = config();
    const struct {
        VK_BYTE percent;
        VK_BYTE priority;
    } rebuild[] = {{55, 0}, {56, 1}, {65, 2}, {100, 3}};
    // Percent to priority: 55 gives 0, 56 gives 1, 65 gives 2 and 100 gives 3, so 55 and 56 fall
    // on different priorities.
    for (const auto& k : rebuild) {
        SCOPED_TRACE(int(k.percent));
        // Stages 3, or 0 for the row that expects 3, so every row's result differs from what is
        // staged. Each change must return 0 and set only the controller-params bit.
        c->controller_rebuild_priority = k.percent == 100 ? 0 : 3;
        c->flags = 0;
        EXPECT_EQ(VK_ChangeEditableControllerRebuildPercent(cda(), k.percent), 0);
        EXPECT_EQ(c->controller_rebuild_priority, k.priority);
        EXPECT_EQ(c->flags, kEditableConfigControllerParams);
    }
    // Medium-high reads back 64; 64 then converts to medium, but reads as no change.
    c->controller_rebuild_priority = 2;
    EXPECT_EQ(VK_GetEditableControllerRebuildRatePercent(cda()), 64);
    EXPECT_EQ(VK_CanChangeEditableControllerRebuildPercent(cda(), 64),
              kCanChangeEditableControllerRebuildPercentNoChange);
    // With medium-high still staged, the change for 64 answers 1.
    EXPECT_EQ(VK_ChangeEditableControllerRebuildPercent(cda(), 64), 1);
    // With medium staged, the read-back is 61. Converting 64 now answers 0 and leaves priority 1.
    c->controller_rebuild_priority = 1;
    EXPECT_EQ(VK_GetEditableControllerRebuildRatePercent(cda()), 61);
    EXPECT_EQ(VK_ChangeEditableControllerRebuildPercent(cda(), 64), 0);
    EXPECT_EQ(c->controller_rebuild_priority, 1);
    // 101 is above any percentage and is answered with 2.
    EXPECT_EQ(VK_CanChangeEditableControllerRebuildPercent(cda(), 101), 2);

    const struct {
        VK_BYTE percent;
        VK_BYTE priority;
    } expand[] = {{54, 0}, {55, 1}, {99, 1}, {100, 2}};
    for (const auto& k : expand) {
        SCOPED_TRACE(int(k.percent));
        // Expand maps 54 to 0, 55 and 99 to 1, and 100 to 2. Priority 2 is staged for the 54 row
        // and 0 for the others, so each row is a real change.
        c->controller_transformation_priority = k.percent == 54 ? 2 : 0;
        EXPECT_EQ(VK_ChangeEditableControllerExpandPercent(cda(), k.percent), 0);
        EXPECT_EQ(c->controller_transformation_priority, k.priority);
    }
    c->controller_transformation_priority = 1;
    // Medium reads back as 55, the lowest percentage shown to map to it.
    EXPECT_EQ(VK_GetEditableControllerExpandPercent(cda()), 55);

    // 1 percent is refused with 3, which is why the round-trip loop below skips it.
    EXPECT_EQ(VK_CanChangeEditableControllerSSAPercent(cda(), 1), 3);
    const struct {
        VK_BYTE percent;
        VK_WORD delay;
    } ssa[] = {{0, 0}, {100, 1}, {50, 151}};
    for (const auto& k : ssa) {
        SCOPED_TRACE(int(k.percent));
        // 200 differs from every expected delay: 0 percent gives 0, 100 gives 1 and 50 gives 151.
        // Each change sets only the surface-scan bit.
        c->controller_surface_scan_priority = 200;
        c->flags = 0;
        EXPECT_EQ(VK_ChangeEditableControllerSSAPercent(cda(), k.percent), 0);
        EXPECT_EQ(c->controller_surface_scan_priority, k.delay);
        EXPECT_EQ(c->flags, kEditableConfigSurfaceScan);
    }
    // Round trip over 0 to 100 except 1: once staged, each percentage reads back as itself.
    // Staging 1 for p == 0 and 0 otherwise keeps the 0 and 100 cases, whose delays are 0 and 1,
    // from meeting an unchanged value. The ASSERT stops the loop at the first refusal.
    for (VK_BYTE p = 0; p <= 100; ++p) {
        if (p == 1) {
            continue;
        }
        SCOPED_TRACE(int(p));
        c->controller_surface_scan_priority = p == 0 ? 1 : 0;
        ASSERT_EQ(VK_ChangeEditableControllerSSAPercent(cda(), p), 0);
        EXPECT_EQ(VK_GetEditableControllerSSARatePercent(cda()), p);
    }
}

TEST_F(EditableSettingsHost, WithoutStagedLogicalDrivesRebuildReadsUnknownAndExpandItsValue) {
    // With no logical drive, rebuild reads 255 although priority 1 is staged, while expand
    // priority 2 reads 100, the percentage the expand table gives for 2. All three percentage
    // checks refuse 50: rebuild with 5, expand and SSA with 4.
    ASSERT_NO_FATAL_FAILURE(StartStaged(Base(false)));
    config()->controller_transformation_priority = 2;
    config()->controller_rebuild_priority = 1;
    EXPECT_EQ(VK_GetEditableControllerRebuildRatePercent(cda()), 255);
    EXPECT_EQ(VK_GetEditableControllerExpandPercent(cda()), 100);
    EXPECT_EQ(VK_CanChangeEditableControllerRebuildPercent(cda(), 50), 5);
    EXPECT_EQ(VK_CanChangeEditableControllerExpandPercent(cda(), 50), 4);
    EXPECT_EQ(VK_CanChangeEditableControllerSSAPercent(cda(), 50), 4);
}

// ---- Boot volumes, spare activation mode, drive write cache ----

TEST_F(EditableSettingsHost, BootVolumes) {
    FirmwareState st = Base();
    ASSERT_NO_FATAL_FAILURE(StartStaged(st));
    PEDITABLE_CONFIGURATION c = config();
    // Precedence 1, type 0, device 0, the logical drive 0 of Base. It sets bootable-volume flag
    // 0x1 and reads back only under type 0.
    ASSERT_TRUE(VK_ChangeEditableControllerBootVolume(cda(), 1, 0, 0));
    EXPECT_EQ(c->controller_bootable_volume_flags, 0x1);
    EXPECT_EQ(VK_GetEditableControllerBootVolume(cda(), 1, 0), 0);
    EXPECT_EQ(VK_GetEditableControllerBootVolume(cda(), 1, 1), 0xFFFF);
    EXPECT_EQ(VK_CanChangeEditableControllerBootVolume(cda(), 1, 0, 0),
              kCanChangeEditableControllerBootVolumeAlreadySet);
    // Precedences 2 and 3 are still free and are allowed. Precedence 4 answers 3, type 3 answers
    // 4, and device 0xFFFF answers 5. Device 5 answers 8, since Base has only logical drive 0.
    EXPECT_EQ(VK_CanChangeEditableControllerBootVolume(cda(), 2, 0, 0),
              kCanChangeEditableControllerBootVolumeAllowed);
    EXPECT_EQ(VK_CanChangeEditableControllerBootVolume(cda(), 3, 0, 0),
              kCanChangeEditableControllerBootVolumeAllowed);
    EXPECT_EQ(VK_CanChangeEditableControllerBootVolume(cda(), 4, 0, 0), 3);
    EXPECT_EQ(VK_CanChangeEditableControllerBootVolume(cda(), 1, 3, 0), 4);
    EXPECT_EQ(VK_CanChangeEditableControllerBootVolume(cda(), 1, 0, 0xFFFF), 5);
    EXPECT_EQ(VK_CanChangeEditableControllerBootVolume(cda(), 1, 0, 5), 8);
    // The controller's modes include no mixed mode: even an unassigned drive is refused.
    ASSERT_FALSE(VK_ControllerSupportsMixedMode(cda()));
    EXPECT_EQ(VK_GetEditablePhysicalDriveUsageInfo(cda(), 4), kPhysicalDriveUsageUnassigned);
    // Physical drive 4 at precedence 2 is refused with 7 although the drive is unassigned.
    EXPECT_EQ(VK_CanChangeEditableControllerBootVolume(cda(), 2, 1, 4), 7);
    // Clearing.
    EXPECT_EQ(VK_CanClearEditableControllerBootVolume(cda(), 2), kCanClearEditableControllerBootVolumeNotSet);
    EXPECT_EQ(VK_CanClearEditableControllerBootVolume(cda(), 5),
              kCanClearEditableControllerBootVolumeInvalidPrecedence);
    // Clearing resets the device number to 0xFFFF and the type to 0.
    ASSERT_TRUE(VK_ClearEditableControllerBootVolume(cda(), 1));
    EXPECT_EQ(c->controller_primary_boot_volume.dev_number, 0xFFFF);
    EXPECT_EQ(c->controller_primary_boot_volume.type, 0);
    EXPECT_EQ(VK_CanClearEditableControllerBootVolume(cda(), 3), kCanClearEditableControllerBootVolumeNotSet);
    // A staged logical drive that goes away is dropped by the refresh.
    ASSERT_TRUE(VK_ChangeEditableControllerBootVolume(cda(), 3, 0, 0));
    // Both the dirty flags and the bootable-volume flags are cleared, so only what the refresh
    // sets shows afterwards.
    c->flags = 0;
    c->controller_bootable_volume_flags = 0;
    // Hides logical drive 0 from the list for the refresh only, then puts it back, so the list is
    // as before once the refresh returns.
    PEDITABLE_LOGICAL_DRIVE ld = c->editable_ld_list[0];
    c->editable_ld_list[0] = nullptr;
    _VK_RefreshEditableControllerBootVolumes(cda());
    c->editable_ld_list[0] = ld;
    // The refresh cleared the staged precedence 3, set the controller-params bit and set no
    // bootable-volume flag. The primary stays cleared from before.
    EXPECT_EQ(c->controller_primary_boot_volume.dev_number, 0xFFFF);
    EXPECT_EQ(c->controller_secondary_boot_volume.dev_number, 0xFFFF);
    EXPECT_EQ(c->flags, kEditableConfigControllerParams);
    EXPECT_EQ(c->controller_bootable_volume_flags, 0);
}

TEST_F(EditableSettingsHost, PhysicalBootVolumeOnAMixedModeController) {
    FirmwareState st = Base();
    // Modes per connector make the controller report mixed mode, which the physical boot volume
    // below needs.
    ModesPerConnector(st);
    auto& bootable = *st.find_drive(4);
    bootable.misc_drive_flags = 0x4100; // exposed to the host
    bootable.unique_id = {0x60, 0x0D, 0x1A, 0x00, 0x5A, 0x6B, 0x7C, 0x8D,
                          0x9E, 0xAF, 0xB0, 0xC1, 0xD2, 0xE3, 0xF4, 0x05};
    ASSERT_NO_FATAL_FAILURE(StartStaged(st));
    ASSERT_TRUE(VK_ControllerSupportsMixedMode(cda()));
    PEDITABLE_CONFIGURATION c = config();
    // Drive 5 is unassigned but not exposed to the host; drive 0 is a data drive.
    EXPECT_EQ(VK_CanChangeEditableControllerBootVolume(cda(), 2, 1, 5), 7);
    EXPECT_EQ(VK_CanChangeEditableControllerBootVolume(cda(), 2, 1, 0), 7);
    // 384 names none of the six drives and is refused with the same 7.
    EXPECT_EQ(VK_CanChangeEditableControllerBootVolume(cda(), 2, 1, 384), 7);
    // Staging drive 4 at precedence 2 sets bootable-volume flag 0x2. It reads back only under type
    // 1.
    ASSERT_TRUE(VK_ChangeEditableControllerBootVolume(cda(), 2, 1, 4));
    EXPECT_EQ(VK_GetEditableControllerBootVolume(cda(), 2, 1), 4);
    EXPECT_EQ(VK_GetEditableControllerBootVolume(cda(), 2, 0), 0xFFFF);
    EXPECT_EQ(c->controller_bootable_volume_flags, 0x2);
    // The refresh keeps it while it stays unassigned, and drops it once it joins an array.
    c->flags = 0;
    _VK_RefreshEditableControllerBootVolumes(cda());
    EXPECT_EQ(c->controller_secondary_boot_volume.dev_number, 4);
    // Keeping the volume sets no dirty bit.
    EXPECT_EQ(c->flags, 0u);
    // Only the staged usage of drive 4 changes here, not the firmware state. The next refresh
    // drops the volume: device 0xFFFF, type still 1, and the controller-params bit set.
    c->editable_pd_list[4].config_usage_info = kPhysicalDriveUsageData;
    _VK_RefreshEditableControllerBootVolumes(cda());
    EXPECT_EQ(c->controller_secondary_boot_volume.dev_number, 0xFFFF);
    EXPECT_EQ(c->controller_secondary_boot_volume.type, 1);
    EXPECT_EQ(c->flags, kEditableConfigControllerParams);
}

TEST_F(EditableSettingsHost, BootVolumeNeedsSupportAndAnUnlockedController) {
    // Clearing that yet_more_flags bit removes the boot-volume support Base turned on. The change
    // check answers 6 without support and 12 when locked; the clear check answers 5 and 7.
    std::vector<Row> rows = {
        {"no boot-volume support",
         [](FirmwareState& st) { st.identify.yet_more_flags &= ~0x10000000u; },
         {},
         [](PCDA p) { return int(VK_CanChangeEditableControllerBootVolume(p, 1, 0, 0)); },
         6},
        {"locked",
         Locked,
         {},
         [](PCDA p) { return int(VK_CanChangeEditableControllerBootVolume(p, 1, 0, 0)); },
         12},
        {"clear while locked",
         Locked,
         {},
         [](PCDA p) { return int(VK_CanClearEditableControllerBootVolume(p, 1)); },
         7},
        {"clear without support",
         [](FirmwareState& st) { st.identify.yet_more_flags &= ~0x10000000u; },
         {},
         [](PCDA p) { return int(VK_CanClearEditableControllerBootVolume(p, 1)); },
         5},
    };
    RunRows(rows);
}

TEST_F(EditableSettingsHost, SpareActivationModeReasons) {
    auto can = [](VK_BYTE mode) {
        return [=](PCDA p) { return int(VK_CanChangeEditableControllerSAM(p, mode)); };
    };
    auto staged_mode = [](VK_BYTE mode) {
        return [=](EDITABLE_CONFIGURATION& c) { c.controller_spare_activation_mode = mode; };
    };
    // Mode 0 is staged before rows that ask for 1, and mode 1 before rows that ask for 0, so each
    // call is a change. Other codes in this table: 3 for mode 2, 11 when locked, 4 with unit
    // status 10, 7 when asking for the staged mode, 8 with no logical drive, and 10 with unit
    // status 20.
    std::vector<Row> rows = {
        {"mode 2", {}, staged_mode(0), can(2), 3},
        {"locked", Locked, staged_mode(0), can(1), 11},
        {"transforming", [](FirmwareState& st) { st.find_configured_drive(0)->unit_status = 10; },
         staged_mode(0), can(1), 4},
        {"active spare under RAID 0 while predictive",
         [](FirmwareState& st) {
             // Drive 2 as an active spare of the RAID 0 logical drive: changing to mode 0 is
             // refused with 5.
             st.find_configured_drive(0)->spares = {2};
             st.find_configured_drive(0)->active_spares = {2};
         },
         staged_mode(1), can(0), 5},
        {"auto-replace spare under RAID 0",
         [](FirmwareState& st) {
             // A spare with more_unit_flags 0x01 set is refused with 6. A plain dedicated spare in
             // the next row is allowed.
             st.find_configured_drive(0)->spares = {2};
             st.find_configured_drive(0)->more_unit_flags = 0x01;
         },
         staged_mode(1), can(0), 6},
        {"dedicated spare under RAID 0", [](FirmwareState& st) { st.find_configured_drive(0)->spares = {2}; },
         staged_mode(1), can(0), 1},
        {"mode active", {}, staged_mode(1), can(1), 7},
        {"no logical drives", {}, staged_mode(0), can(1), 8, false},
        {"encrypted drive without its key",
         [](FirmwareState& st) { st.find_configured_drive(0)->unit_status = 20; }, staged_mode(0), can(1),
         10},
    };
    RunRows(rows);
}

TEST_F(EditableSettingsHost, SpareActivationChangeMarksRAID0DrivesOfArraysWithSpares) {
    FirmwareState st = Base();
    // Logical drive 0, RAID 0, gets drive 2 as a spare. Logical drive 1 on drives 3 and 4 has
    // fault tolerance 2 and no spare.
    st.find_configured_drive(0)->spares = {2};
    st.add_configured_drive(1, {3, 4}, 1u << 20).fault_tolerance = 2; // RAID 1, no spares
    ASSERT_NO_FATAL_FAILURE(StartStaged(st));
    PEDITABLE_CONFIGURATION c = config();
    // Staged 0, so changing to 1 is a real change.
    c->controller_spare_activation_mode = 0;
    ASSERT_TRUE(VK_ChangeEditableControllerSAM(cda(), 1));
    EXPECT_EQ(c->controller_spare_activation_mode, 1);
    // Only the logical drive with a spare is marked as having changed spares. The
    // controller-params bit is checked through a mask, so other set bits do not fail the test.
    EXPECT_TRUE(c->editable_ld_list[0]->flags & kEditableLDSparesChanged);
    EXPECT_FALSE(c->editable_ld_list[1]->flags & kEditableLDSparesChanged);
    EXPECT_EQ(c->flags & kEditableConfigControllerParams, kEditableConfigControllerParams);
}

TEST_F(EditableSettingsHost, DriveWriteCacheOneValue) {
    FirmwareState st = Base();
    st.set_page("drive", {0x08, 0x40, 0x03}); // no per-drive-type policy
    st.identify.more_controller_flags |= 0x20;
    ASSERT_NO_FATAL_FAILURE(StartStaged(st));
    PEDITABLE_CONFIGURATION c = config();
    // In this model element 0 of the policy array carries the setting. Staging 2 there reads back
    // as the mode and as the policy for arguments (3, 0), while (3, 1) reads 0 and (3, 3) and (6,
    // 0) read 0xFF.
    c->controller_drive_write_cache_policy[0] = 2;
    EXPECT_EQ(VK_GetEditableControllerDriveWriteCacheMode(cda()), 2);
    EXPECT_EQ(VK_GetEditableControllerDriveWriteCachePolicy(cda(), 3, 0), 2);
    EXPECT_EQ(VK_GetEditableControllerDriveWriteCachePolicy(cda(), 3, 1), 0);
    EXPECT_EQ(VK_GetEditableControllerDriveWriteCachePolicy(cda(), 3, 3), 0xFF);
    EXPECT_EQ(VK_GetEditableControllerDriveWriteCachePolicy(cda(), 6, 0), 0xFF);
    // Mode checks refuse 0 with 5 and the staged 2 with 4. The policy check refuses a first
    // argument of 0 with 7, and a second argument of 1 with 8.
    EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCacheMode(cda(), 0), 5);
    EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCacheMode(cda(), 2), 4);
    EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCachePolicy(cda(), 0, 0, 1), 7);
    EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCachePolicy(cda(), 0xFF, 1, 1), 8);
    // (0xFF, 0, 1) is accepted: it writes 1 into element 0 and sets only the controller-params
    // bit.
    ASSERT_TRUE(VK_ChangeEditableControllerDriveWriteCachePolicy(cda(), 0xFF, 0, 1));
    EXPECT_EQ(c->controller_drive_write_cache_policy[0], 1);
    EXPECT_EQ(c->flags, kEditableConfigControllerParams);
}

TEST_F(EditableSettingsHost, DriveWriteCacheUsageTypesFollowTheConnectors) {
    // Per drive type, but without modes per connector: RAID only, no mixed and no HBA.
    ASSERT_NO_FATAL_FAILURE(StartStaged(Base()));
    ASSERT_TRUE(VK_ControllerSupportsDriveWriteCacheForAllDrives(cda()));
    PEDITABLE_CONFIGURATION c = config();
    // Element 2 holds 0x39, which reads back as 1 for second argument 0 and as 0xFF for 1 and 2.
    // Policy changes for 1 and 2 are refused with 10, while 0 and 0xFF are allowed.
    c->controller_drive_write_cache_policy[2] = 0x39;
    EXPECT_EQ(VK_GetEditableControllerDriveWriteCachePolicy(cda(), 2, 0), 1);
    EXPECT_EQ(VK_GetEditableControllerDriveWriteCachePolicy(cda(), 2, 1), 0xFF);
    EXPECT_EQ(VK_GetEditableControllerDriveWriteCachePolicy(cda(), 2, 2), 0xFF);
    EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCachePolicy(cda(), 0xFF, 1, 1), 10);
    EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCachePolicy(cda(), 0xFF, 2, 1), 10);
    EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCachePolicy(cda(), 0xFF, 0, 2), 1);
    EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCachePolicy(cda(), 0xFF, 0xFF, 2), 1);
}

TEST_F(EditableSettingsHost, DriveWriteCachePerDriveType) {
    struct Case {
        const char* name;
        bool nvme;
        // How many policy elements a change for every type rewrites: 4 without the NVMe page, 6
        // with it.
        size_t types;
    };
    for (const Case k : {Case{"without NVMe", false, 4}, Case{"with NVMe", true, 6}}) {
        SCOPED_TRACE(k.name);
        FirmwareState st = Base();
        ModesPerConnector(st);
        if (k.nvme) {
            // The NVMe page also shows in the additional RAID info bit asserted below.
            st.set_page("nvme", {0x02});
        }
        ASSERT_NO_FATAL_FAILURE(StartStaged(st));
        ASSERT_TRUE(VK_ControllerSupportsDriveWriteCacheForAllDrives(cda()));
        ASSERT_EQ((VK_ControllerSupportsAdditionalRAIDInfo(cda()) & 0x2) != 0, k.nvme);
        PEDITABLE_CONFIGURATION c = config();
        // Six distinct bytes, so each element shows whether a later change rewrote it.
        const VK_BYTE fill[6] = {0x11, 0x12, 0x13, 0x21, 0x22, 0x23};
        std::memcpy(c->controller_drive_write_cache_policy, fill, sizeof(fill));
        EXPECT_EQ(VK_GetEditableControllerDriveWriteCachePolicy(cda(), 1, 0), 2);
        EXPECT_EQ(VK_GetEditableControllerDriveWriteCachePolicy(cda(), 1, 2), 1);
        EXPECT_EQ(VK_GetEditableControllerDriveWriteCachePolicy(cda(), 4, 0), k.nvme ? 2 : 0xFF);
        // With these six staged values the mode reads 0xFF. After the mode change below it reads
        // 1.
        EXPECT_EQ(VK_GetEditableControllerDriveWriteCacheMode(cda()), 0xFF);
        EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCachePolicy(cda(), 0, 0, 1), 7);
        EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCachePolicy(cda(), 0xFF, 3, 1), 8);
        EXPECT_EQ(VK_CanChangeEditableControllerDriveWriteCachePolicy(cda(), 0xFF, 0xFF, 4), 5);
        // (0xFF, 0xFF, 2) writes 0x2A into the first types elements and leaves the rest as filled.
        // Element 4 reads 2 only in the NVMe case.
        ASSERT_TRUE(VK_ChangeEditableControllerDriveWriteCachePolicy(cda(), 0xFF, 0xFF, 2));
        for (size_t d = 0; d < 6; ++d) {
            SCOPED_TRACE(d);
            EXPECT_EQ(c->controller_drive_write_cache_policy[d], d < k.types ? 0x2A : fill[d]);
        }
        // A mode change writes 0x29 into element 0, and into element 5 only when six types are in
        // use.
        ASSERT_TRUE(VK_ChangeEditableControllerDriveWriteCacheMode(cda(), 1));
        EXPECT_EQ(VK_GetEditableControllerDriveWriteCacheMode(cda()), 1);
        EXPECT_EQ(c->controller_drive_write_cache_policy[0], 0x29);
        EXPECT_EQ(c->controller_drive_write_cache_policy[5], k.nvme ? 0x29 : fill[5]);
        // Each case starts its own controller, so this one is stopped before the next iteration.
        StopController();
    }
}

// ---- Cache settings ----

void IOBypassOnly(FirmwareState& st) {
    // The drive's cache is off in the extended map, and it bypasses the controller.
    st.patches.push_back({0xC1, std::nullopt, 264, {0x01}});
    st.find_configured_drive(0)->more_unit_flags = 0x08;
}

TEST_F(EditableSettingsHost, CacheSettingReasons) {
    auto nbwc = [](VK_BYTE v) {
        return [=](PCDA p) { return int(VK_CanChangeEditableControllerNBWC(p, v)); };
    };
    auto room = [](VK_BYTE v) {
        return [=](PCDA p) { return int(VK_CanChangeEditableControllerWaitForCacheRoom(p, v)); };
    };
    auto read = [](VK_BYTE v) {
        return [=](PCDA p) { return int(VK_CanChangeEditableControllerReadCachePercent(p, v)); };
    };
    // Stages NBWC and the read share from the arguments, and wait for cache room as 0, so rows
    // asking for room 1 are a change.
    auto staged = [](VK_BYTE nbwc_value, VK_BYTE read_value) {
        return [=](EDITABLE_CONFIGURATION& c) {
            c.controller_nbwc = nbwc_value;
            c.controller_wait_for_cache_room = 0;
            c.controller_read_cache_percent = read_value;
        };
    };
    // With NBWC staged 1, a read share of 100 is allowed but 95 is refused with 7; with NBWC
    // staged 0, 95 is allowed. 33 and 105 answer 3, 50 answers 5 as unchanged, and 55 without
    // logical drives answers 4. The empty-configuration check allows 55 on that same controller.
    std::vector<Row> rows = {
        {"read 100 without a charged power source", {}, staged(1, 50), read(100), 1},
        {"read 95 without a charged power source", {}, staged(1, 50), read(95), 7},
        {"read 95 with NBWC enabled", {}, staged(0, 50), read(95), 1},
        {"read 33", {}, staged(0, 50), read(33), 3},
        {"read 105", {}, staged(0, 50), read(105), 3},
        {"read below the limits", [](FirmwareState& st) { st.cache.non_battery_backed = 1146; },
         staged(1, 50), [](PCDA p) { return int(VK_GetEditableControllerReadCachePercentLimits(p)); },
         0x641E},
        {"read 25 under a write share of 72",
         [](FirmwareState& st) {
             // non_battery_backed 1146 alone makes the limits getter answer 0x641E. With battery
             // status 0x1 added, 25 is refused with 0x0C and 30 is allowed.
             st.cache.non_battery_backed = 1146;
             st.cache.battery_status = 0x1;
         },
         staged(1, 50), read(25), 0x0C},
        {"read 30 under a write share of 72",
         [](FirmwareState& st) {
             st.cache.non_battery_backed = 1146;
             st.cache.battery_status = 0x1;
         },
         staged(1, 50), read(30), 1},
        {"read unchanged", {}, staged(0, 50), read(50), 5},
        {"read without logical drives", {}, staged(0, 50), read(55), 4, false},
        {"read on an empty configuration",
         {},
         staged(0, 50),
         [](PCDA p) { return int(VK_CanChangeEditableControllerReadCachePercentOnEmptyConfig(p, 55)); },
         1,
         false},
        {"read with the controller cache unused", IOBypassOnly, staged(0, 50), read(55), 9},
        {"NBWC with IO bypass only", IOBypassOnly, staged(0, 50), nbwc(1), 0x0D},
        {"wait for cache room with IO bypass only", IOBypassOnly, staged(0, 50), room(1), 0x0B},
        {"NBWC unchanged", {}, staged(0, 50), nbwc(0), 6},
        {"NBWC 2", {}, staged(0, 50), nbwc(2), 4},
        {"NBWC without logical drives", {}, staged(0, 50), nbwc(1), 5, false},
        {"NBWC locked", Locked, staged(0, 50), nbwc(1), 0x0E},
        {"NBWC with the cache disabled", [](FirmwareState& st) { PermanentlyDisabledCache(st, 5); },
         staged(0, 50), nbwc(1), 0x0A},
        {"NBWC without a cache board", [](FirmwareState& st) { st.cache.board_present = 0; }, staged(0, 50),
         nbwc(1), 8},
        {"NBWC off with the read share outside the no-battery limits",
         [](FirmwareState& st) { st.cache.non_battery_backed = 1146; }, staged(0, 25), nbwc(1), 0x0C},
        {"NBWC pending HBA", PendingHBA, staged(0, 50), nbwc(1), 7},
        {"wait for cache room pending HBA", PendingHBA, staged(0, 50), room(1), 7},
        {"read pending HBA", PendingHBA, staged(0, 50), read(55), 6},
        {"wait for cache room", {}, staged(0, 50), room(1), 1},
        {"wait for cache room unsupported", [](FirmwareState& st) { st.cache.support_flags = 0; },
         staged(0, 50), room(1), 3},
    };
    // More codes from the rows above. IO bypass only gives 9 for the read share, 0x0D for NBWC and
    // 0x0B for wait for cache room. NBWC answers 0x0E when locked, 0x0A with the cache disabled, 8
    // without a cache board, and 0x0C with read share 25 staged under non_battery_backed 1146.
    // Wait for cache room answers 3 when support_flags is 0.
    RunRows(rows);
}

// ---- An edit session ----

TEST_F(EditableSettingsHost, StagedSettingsAreReadBackAndNothingIsWritten) {
    ASSERT_NO_FATAL_FAILURE(StartStaged(Base()));
    // Count of commands received so far, so the check below looks only at what the staging calls
    // send.
    const size_t before = Received().size();
    PEDITABLE_CONFIGURATION c = config();
    // Picks a rebuild priority other than the staged one, so the change returns TRUE.
    const VK_BYTE rebuild = c->controller_rebuild_priority == 3 ? 1 : 3;
    c->flags = 0;
    ASSERT_TRUE(VK_ChangeEditableControllerRebuildPriority(cda(), rebuild));
    ASSERT_TRUE(VK_ChangeEditableControllerMNPDelay(cda(), 1234));
    ASSERT_TRUE(VK_ChangeEditableControllerWCBT(cda(), 42));
    // Survival mode and wait for cache room are toggled from their staged values for the same
    // reason.
    ASSERT_TRUE(VK_ChangeEditableControllerSurvivalPowerMode(cda(), c->controller_survival_mode ? 0 : 1));
    // 50 percent stages SSA delay 151, read back below.
    ASSERT_EQ(VK_ChangeEditableControllerSSAPercent(cda(), 50), 0);
    ASSERT_TRUE(VK_ChangeEditableControllerBootVolume(cda(), 1, 0, 0));
    ASSERT_TRUE(
        VK_ChangeEditableControllerWaitForCacheRoom(cda(), c->controller_wait_for_cache_room ? 0 : 1));

    EXPECT_EQ(VK_GetEditableControllerRebuildPriority(cda()), rebuild);
    EXPECT_EQ(VK_GetEditableControllerMNPDelay(cda()), 1234);
    EXPECT_EQ(VK_GetEditableControllerWCBT(cda()), 42u);
    EXPECT_EQ(VK_GetEditableControllerSSAPriority(cda()), 151);
    EXPECT_EQ(VK_GetEditableControllerSSARatePercent(cda()), 50);
    EXPECT_EQ(VK_GetEditableControllerBootVolume(cda(), 1, 0), 0);
    // Seven changes set five bits. Rebuild, WCBT and boot volume each set 0x1 in the dirty-bit
    // test, so they share one of them.
    EXPECT_EQ(c->flags, kEditableConfigControllerParams | kEditableConfigSurfaceScan |
                            kEditableConfigMNPDelay | kEditableConfigCacheConfig |
                            kEditableConfigSurvivalMode);
    // Only reads reached the controller; the live settings are as they were.
    for (size_t i = before; i < Received().size(); ++i) {
        // Any write is reported together with its opcode.
        EXPECT_FALSE(Received()[i].write) << "opcode " << int(Received()[i].opcode);
    }
    // The simulated controller still holds MNP delay 60 and WCBT 0, not the staged 1234 and 42.
    EXPECT_EQ(fw_->fw_state().mnp_delay, 60);
    EXPECT_EQ(fw_->fw_state().parameters.wcbt, 0u);
}

} // namespace

} // namespace telmar_editable_settings_host_test
