// Firmware flash, image validation, online activation and raw manufacturing data against a
// simulated controller whose collect buffer is played by the test.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_flash.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telm_flash_controller.h"
#include "telm_pprivate.h"
#include "telm_private.h"
#include "telmar_host_fixture.h"

namespace telmar_flash_host_test {

namespace {

using qvsim::BmicCdb;
using qvsim::BmicDirection;
using qvsim::Bytes;
using qvsim::Command;
using qvsim::ControllerFirmware;
using qvsim::FirmwareState;
using qvsim::Reply;

// What the controller's collect buffer saw.
struct CollectBuffer {
    // One 0xD2 write as the simulated controller received it: the detail field from its CDB and
    // the bytes it carried out.
    struct Chunk {
        std::uint32_t detail;
        Bytes data;
    };
    // Chunks are kept in arrival order, so joining their data must give back the image exactly,
    // and a short last chunk keeps its real length.
    std::vector<Chunk> chunks;
    std::vector<std::uint32_t> timeouts; // of 0xF7 and 0xFD, in order
    // Compared with the chunk count right after each push, so 0 never matches and every chunk is
    // accepted.
    int failing_chunk = 0;               // 1-based chunk answered with CHECK CONDITION
    // When set, the 0xF7 exchange answers with a CHECK CONDITION instead of success.
    bool refuse_activate = false;
    // When set, the 0xFD exchange answers with a CHECK CONDITION instead of success.
    bool refuse_validate = false;
    // Filled by Start from the firmware state given to it, so the status read reflects that
    // state's activation fields.
    Bytes ofa_status;               // what 0xD4 function 3 answers
    Bytes ofa_reply = Bytes(16, 0); // what 0xD4 functions 1, 2, 4 and 5 answer
    // The data out of each 0xD4 write other than function 3, in order, so a test can check the
    // exact request bytes.
    std::vector<Bytes> ofa_written;
};

// Kept global because the progress callback is a plain function taking only the percent, with no
// context pointer; Start clears it after initialisation so only the flash's own reports are seen.
std::vector<VK_BYTE> g_progress;
void RecordProgress(VK_BYTE percent) {
    g_progress.push_back(percent);
}

// Builds a deterministic test image of the given size. Each byte mixes i * 7 with i / 251. Since
// 16384 is a multiple of 256, i * 7 alone would repeat at every 16384-byte chunk boundary, so a
// swapped or duplicated chunk could still join back into the same bytes. The i / 251 term makes
// chunks differ; for example, byte 0 is 0 while byte 16384 is 65 (16384 / 251) after truncation to
// a byte.
Bytes Image(size_t size) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return image;
}

// Fixture that starts a simulated controller whose firmware-transfer, activation and validation
// handlers all write into one shared CollectBuffer, then reads back what they saw. Start and Stop
// bracket each case, so a test looping over cases must call Stop before the next Start.
class Flash : public telmar_host::ControllerHost {
protected:
    // Installs the handlers, initialises the data area and then clears the request log and
    // progress, so later checks see only what the test itself caused.
    void Start(FirmwareState state = {}) {
        // The handlers hold their own copy of the shared pointer, so they keep using this buffer
        // even after Stop replaces the fixture's member with a fresh one.
        auto buffer = buffer_;
        buffer->ofa_status = qvsim::fw_ofa_status(state);
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(state), [buffer](qvsim::FwController& fw) {
            // Every refusal in these handlers is this one CHECK CONDITION reply.
            auto refuse = [] { return qvsim::check_condition(0x05, 0x24, 0x00); };
            // 0xD3 is always accepted; it opens and closes every transfer in the expected opcode
            // lists below.
            fw.on_bmic(BmicDirection::kWrite, 0xD3,
                       [](ControllerFirmware&, const Command&, const BmicCdb&) { return Reply{}; });
            fw.on_bmic(BmicDirection::kWrite, 0xD2,
                       [buffer, refuse](ControllerFirmware&, const Command& cmd, const BmicCdb& b) {
                           // The chunk is recorded before deciding whether to refuse it, so a
                           // refused chunk still counts toward chunks.size().
                           buffer->chunks.push_back({b.detail, cmd.data_out});
                           return static_cast<int>(buffer->chunks.size()) == buffer->failing_chunk ? refuse()
                                                                                                   : Reply{};
                       });
            fw.on_bmic(BmicDirection::kWrite, 0xF7,
                       [buffer, refuse](ControllerFirmware&, const Command& cmd, const BmicCdb&) {
                           // 0xF7 and 0xFD share one timeout list, so their relative order is
                           // preserved across an activation and a validation.
                           buffer->timeouts.push_back(cmd.timeout_sec);
                           return buffer->refuse_activate ? refuse() : Reply{};
                       });
            fw.on_bmic(BmicDirection::kWrite, 0xFD,
                       [buffer, refuse](ControllerFirmware&, const Command& cmd, const BmicCdb&) {
                           buffer->timeouts.push_back(cmd.timeout_sec);
                           return buffer->refuse_validate ? refuse() : Reply{};
                       });
            // One handler serves both directions of 0xD4. Function 3 returns the status bytes
            // without recording anything. Every other function logs its data out only when the CDB
            // is a write, then returns ofa_reply.
            auto ofa = [buffer](ControllerFirmware&, const Command& cmd, const BmicCdb& b) {
                if (b.detail == 3) {
                    Reply r;
                    r.data_in = buffer->ofa_status;
                    return r;
                }
                if (b.write) {
                    buffer->ofa_written.push_back(cmd.data_out);
                }
                Reply r;
                r.data_in = buffer->ofa_reply;
                return r;
            };
            fw.on_bmic(BmicDirection::kRead, 0xD4, ofa);
            fw.on_bmic(BmicDirection::kWrite, 0xD4, ofa);
        }));
        // The request log and progress are cleared only after initialisation succeeds, so the
        // reads made during Initialize never appear in a test's opcode checks.
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        host().clear_requests();
        g_progress.clear();
    }

    // Besides stopping the controller, swapping in a new buffer resets failing_chunk, the refuse
    // flags and the recorded chunks for the next loop case.
    void Stop() {
        StopController();
        buffer_ = std::make_shared<CollectBuffer>();
    }

    // Gives direct access to the data area behind the handle, so tests can set or inspect model
    // flags and the feature version.
    _CDA* data() { return _VK_CDA(cda()); }

    // The commands of the transfer and the activation exchanges, without the cached reads the
    // permission checks make on first use.
    std::vector<int> FlashOpcodes() {
        // Scans every received CDB in order; the result keeps duplicates, so each chunk appears
        // once per write.
        std::vector<int> out;
        for (const BmicCdb& b : Received()) {
            // Opcode 0x61 and 0xD4 function 3 are dropped because they may or may not appear,
            // depending on what was already cached.
            if (b.opcode != 0x61 && !(b.opcode == 0xD4 && b.detail == 3)) {
                out.push_back(b.opcode);
            }
        }
        return out;
    }

    // Fresh per fixture instance and replaced by each Stop.
    std::shared_ptr<CollectBuffer> buffer_ = std::make_shared<CollectBuffer>();
};

TEST_F(Flash, ImageTravelsInNumberedChunksAndIsActivatedOnce) {
    struct Case {
        const char* name;
        size_t size;
        // Details are compared at the indices in checked, pairwise. In the 300-chunk case the low
        // byte holds the 1-based chunk number and the next byte the total's low byte: index 256 is
        // chunk 257 (0x101) of 300 (0x12C), giving 0x01012C01.
        std::vector<std::uint32_t> details; // of the chunks checked, by index
        std::vector<size_t> checked;
        std::vector<VK_BYTE> progress;
    };
    // 40000 bytes make (40000 + 16383) / 16384 = 3 chunks of 16384, 16384 and 7232 bytes. Progress
    // steps by 100 / (total + 1): 25, 50 and 75 after the chunks, then 100 after activation.
    const Case cases[] = {
        {"three chunks", 40000, {0x00000301, 0x00000302, 0x00000303}, {0, 1, 2}, {25, 50, 75, 100}},
        {"exactly one chunk", 16384, {0x00000101}, {0}, {50, 100}},
        {"chunk numbers past one byte", 300 * 16384 - 5, {0x01012C01, 0x01012C2C}, {256, 299}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start());
        // Both model flags are set first so the test can show afterwards that a successful flash
        // clears only one of them.
        data()->flags[kCDAFlagsModel] |= kCDAModelArraysBuilt | kCDAModelFirstUnusedLDFound;
        const Bytes image = Image(c.size);
        EXPECT_EQ(
            VK_FlashController(cda(), image.data(), static_cast<VK_DWORD>(image.size()), RecordProgress),
            kFlashControllerSuccess);

        // Ceiling division by the 16384-byte chunk size: exactly 16384 gives 1 chunk, and 16384 +
        // 1 would give 2.
        const size_t total = (c.size + 16383) / 16384;
        // The expected sequence is 0xD3, one 0xD2 per chunk, then 0xF7 and a closing 0xD3.
        std::vector<int> expected_opcodes = {0xD3};
        expected_opcodes.insert(expected_opcodes.end(), total, 0xD2);
        expected_opcodes.insert(expected_opcodes.end(), {0xF7, 0xD3});
        EXPECT_EQ(FlashOpcodes(), expected_opcodes);
        ASSERT_EQ(buffer_->chunks.size(), total);
        for (size_t i = 0; i < c.checked.size(); ++i) {
            EXPECT_EQ(buffer_->chunks[c.checked[i]].detail, c.details[i]) << c.checked[i];
        }
        // The chunks put back together are the image, each at its real size.
        Bytes joined;
        for (const auto& chunk : buffer_->chunks) {
            joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
        }
        EXPECT_EQ(joined, image);
        const auto received = Received();
        // The second-to-last command is the 0xF7 activation, because the last is the closing 0xD3.
        EXPECT_EQ(received[received.size() - 2].detail, 0u) << "activation frees the collect buffer";
        // A single entry shows that 0xF7 was sent once, with a 60-second timeout, and that no 0xFD
        // validation went out.
        EXPECT_EQ(buffer_->timeouts, std::vector<std::uint32_t>{60});
        if (!c.progress.empty()) {
            EXPECT_EQ(g_progress, c.progress);
        } else {
            // With 300 chunks the exact list is not spelt out. One report per chunk plus the final
            // one gives total + 1 entries, ending at 100.
            ASSERT_EQ(g_progress.size(), total + 1);
            EXPECT_EQ(g_progress.back(), 100);
        }
        // Only the array model is to be rebuilt.
        EXPECT_EQ(data()->flags[kCDAFlagsModel] & kCDAModelArraysBuilt, 0u);
        EXPECT_NE(data()->flags[kCDAFlagsModel] & kCDAModelFirstUnusedLDFound, 0u);
        Stop();
    }
}

TEST_F(Flash, AFailedStepIsNeverReportedAsFlashed) {
    struct Case {
        const char* name;
        int failing_chunk;
        bool refuse_activate;
        std::vector<int> opcodes;
        std::vector<VK_BYTE> progress;
    };
    // A refused second chunk stops the transfer at once, but the closing 0xD3 is still sent and
    // only the first chunk's 25 is reported. A refused activation follows all three chunks and
    // never reaches 100.
    const Case cases[] = {
        {"second chunk refused", 2, false, {0xD3, 0xD2, 0xD2, 0xD3}, {25}},
        {"activation refused", 0, true, {0xD3, 0xD2, 0xD2, 0xD2, 0xF7, 0xD3}, {25, 50, 75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start());
        buffer_->failing_chunk = c.failing_chunk;
        buffer_->refuse_activate = c.refuse_activate;
        // Arrays-built stays set after a failure, showing the model is marked for rebuilding only
        // when the flash succeeds.
        data()->flags[kCDAFlagsModel] |= kCDAModelArraysBuilt;
        const Bytes image = Image(40000);
        EXPECT_EQ(VK_FlashController(cda(), image.data(), 40000, RecordProgress), kFlashControllerFailed);
        EXPECT_EQ(FlashOpcodes(), c.opcodes);
        EXPECT_EQ(g_progress, c.progress);
        EXPECT_NE(data()->flags[kCDAFlagsModel] & kCDAModelArraysBuilt, 0u);
        Stop();
    }
}

// Every call here fails its argument or size checks, so the collect buffer and the request log
// must stay empty.
TEST_F(Flash, PermissionAndImageChecksSendNothing) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const Bytes image = Image(100);
    EXPECT_EQ(VK_FlashController(cda(), nullptr, 100, nullptr), kFlashControllerFailed);
    EXPECT_EQ(VK_FlashController(cda(), image.data(), 0, nullptr), kFlashControllerFailed);
    EXPECT_EQ(VK_ValidateControllerImage(cda(), nullptr, 100), kValidateControllerImageCannotValidateImage);
    EXPECT_EQ(VK_ValidateControllerImage(cda(), image.data(), 0),
              kValidateControllerImageCannotValidateImage);
    // More than 65,535 chunks cannot be numbered: refused before anything is sent (the image
    // pointer is never read past its 100 bytes because nothing is transferred).
    const VK_DWORD too_big = 65535u * 16384u + 1;
    EXPECT_EQ(VK_CanFlashController(cda(), too_big), kCanFlashControllerInvalidImageSize);
    EXPECT_EQ(VK_CanFlashController(cda(), 65535u * 16384u), kCanFlashControllerOK);
    EXPECT_EQ(VK_FlashController(cda(), image.data(), too_big, nullptr), kFlashControllerFailed);
    EXPECT_EQ(VK_ValidateControllerImage(cda(), image.data(), too_big),
              kValidateControllerImageCannotValidateImage);
    EXPECT_EQ(VK_ValidateControllerOnlineFlash(cda(), image.data(), too_big),
              kControllerOnlineFirmwareActivationValidateUnknownError);
    EXPECT_TRUE(FlashOpcodes().empty());
    // Each call makes one argument bad: a zero in the first position, the first above the second,
    // a zero second, a null buffer or a zero length. All are refused, and none reaches the
    // simulated 0xD2 handler.
    EXPECT_EQ(_VK_FlashControllerFirmwareCollectBuffer(cda(), 0, 1, image.data(), 10), kFalse);
    EXPECT_EQ(_VK_FlashControllerFirmwareCollectBuffer(cda(), 2, 1, image.data(), 10), kFalse);
    EXPECT_EQ(_VK_FlashControllerFirmwareCollectBuffer(cda(), 1, 0, image.data(), 10), kFalse);
    EXPECT_EQ(_VK_FlashControllerFirmwareCollectBuffer(cda(), 1, 1, nullptr, 10), kFalse);
    EXPECT_EQ(_VK_FlashControllerFirmwareCollectBuffer(cda(), 1, 1, image.data(), 0), kFalse);
    EXPECT_EQ(buffer_->chunks.size(), 0u);
}

TEST_F(Flash, EncryptionLockStopsTheFlashButNotTheValidation) {
    FirmwareState state;
    state.set_page("encryption", {0x01});
    state.identify.encryption_status = 0x4000;
    ASSERT_NO_FATAL_FAILURE(Start(state));
    const Bytes image = Image(40000);
    // Only the locked bit is tested, since other bits may also be set in this state.
    EXPECT_EQ(VK_CanFlashController(cda(), 40000) & kCanFlashControllerFWLocked, kCanFlashControllerFWLocked);
    EXPECT_EQ(VK_FlashController(cda(), image.data(), 40000, nullptr), kFlashControllerFailed);
    EXPECT_TRUE(buffer_->chunks.empty());
    // Validation goes through despite the lock and transfers the same three chunks as a flash
    // would.
    EXPECT_EQ(VK_ValidateControllerImage(cda(), image.data(), 40000), kValidateControllerImageOK);
    EXPECT_EQ(buffer_->chunks.size(), 3u);
    // From here the 0xFD exchange is refused, so the second validation must report failure even
    // though its chunks went out.
    buffer_->refuse_validate = true;
    EXPECT_EQ(VK_ValidateControllerImage(cda(), image.data(), 40000), kValidateControllerImageFailed);
    const auto received = Received();
    // Guards the indexing below; a validation with a refusal still ends in 0xFD detail 1 followed
    // by the closing 0xD3.
    ASSERT_GE(received.size(), 6u);
    EXPECT_EQ(received[received.size() - 2].opcode, 0xFD);
    EXPECT_EQ(received[received.size() - 2].detail, 1u);
    EXPECT_EQ(received.back().opcode, 0xD3);
}

// A firmware lock that cannot be read (IDENTIFY failing on a controller with encryption, whose lock is
// open) counts as held, and an activation the controller cannot be asked about as running: the flash
// is refused and no chunk or activation goes out.
TEST_F(Flash, UnreadableEncryptionLockRefusesTheFlash) {
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "BUSY" : "CHECK CONDITION");
        FirmwareState state;
        state.set_page("encryption", {0x01});
        state.identify.encryption_status = 0x800 | 0x1;
        ASSERT_NO_FATAL_FAILURE(Start(state));
        // Before the fault is injected, the lock reads as open and flashing is allowed. This shows
        // the later refusal comes only from the unreadable read.
        ASSERT_EQ(VK_CanFlashController(cda(), 100), kCanFlashControllerOK);
        qvsim::FwFault fault;
        fault.bmic = 0x11;
        fault.count = 0;
        if (busy) {
            fault.not_executed = 0x08;
        } else {
            fault.sense = qvsim::fixed_sense(0x02, 0x04, 0x00);
        }
        fw_->fw_state().faults.push_back(fault);
        // Clearing the cached-IDENTIFY flag forces the next permission check to send IDENTIFY
        // again and run into the injected fault.
        data()->flags[kCDAFlagsBuffers] &= ~kCDAValidIdentifyController;
        EXPECT_EQ(VK_CanFlashController(cda(), 100),
                  kCanFlashControllerFWLocked | kCanFlashControllerOFAActive);
        host().clear_requests();
        const Bytes image = Image(100);
        EXPECT_EQ(VK_FlashController(cda(), image.data(), 100, nullptr), kFlashControllerFailed);
        // Reads are allowed, but any write would mean a chunk or an activation was attempted.
        for (const BmicCdb& b : Received()) {
            EXPECT_FALSE(b.write) << std::hex << static_cast<int>(b.opcode);
        }
        EXPECT_TRUE(buffer_->chunks.empty());
        EXPECT_TRUE(buffer_->timeouts.empty());
        Stop();
    }
}

TEST_F(Flash, ActiveROMToggleChecksInItsOrder) {
    struct Case {
        const char* name;
        std::uint8_t rom_status;
        std::uint8_t ofa_status;
        std::uint32_t encryption;
        bool cache_problem;
        VK_BYTE can;
    };
    // The rows are ordered so that each refused case also carries every condition checked after
    // it. For example, "no second image" also has a running activation, the encryption status and
    // a cache problem, yet reports NotSupported, which shows the check order. Activation statuses
    // 255 and 251 both allow the toggle.
    const Case cases[] = {
        {"allowed", 0x00, 255, 0, false, kCanToggleControllerActiveROMImageOK},
        {"no second image", 0x10, 1, 0x4000, true, kCanToggleControllerActiveROMImageNotSupported},
        {"controller not OK", 0x00, 1, 0x4000, true, kCanToggleControllerActiveROMImageControllerStateNotOK},
        {"activation running", 0x00, 1, 0x4000, false, kCanToggleControllerActiveROMImageOFAInProgress},
        {"activation only delaying", 0x00, 251, 0, false, kCanToggleControllerActiveROMImageOK},
        {"firmware locked", 0x00, 255, 0x4000, false, kCanToggleControllerActiveROMImageFirmwareIsLocked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState state;
        state.identify.active_rom_status = c.rom_status;
        state.ofa.status = c.ofa_status;
        state.set_page("encryption", {0x01});
        state.identify.encryption_status = c.encryption;
        if (c.cache_problem) {
            state.cache.cache_flags = 0x4;
            state.cache.disable_code = 0x11;
        }
        ASSERT_NO_FATAL_FAILURE(Start(state));
        EXPECT_EQ(VK_CanToggleControllerActiveROMImage(cda()), c.can);
        host().clear_requests();
        // The toggle sends 0xFC exactly once when the permission check allows it, and not at all
        // otherwise.
        const bool allowed = c.can == kCanToggleControllerActiveROMImageOK;
        EXPECT_EQ(VK_ToggleControllerActiveROMImage(cda()),
                  allowed ? kToggleControllerActiveROMImageSuccess : kToggleControllerActiveROMImageFailed);
        const auto opcodes = Opcodes();
        EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 0xFC), allowed ? 1 : 0);
        Stop();
    }
}

TEST_F(Flash, ActivationStatusMapsTheFirmwareStates) {
    struct Case {
        std::uint8_t firmware;
        std::uint8_t percent;
        VK_BYTE status;
        VK_BYTE progress;
        bool running, started;
        VK_WORD can_flash;
        VK_QWORD can_validate;
        VK_DWORD can_abort;
    };
    // Progress is the firmware percent only in rows where started is true (3, 6 and 7); every
    // other row reports 101 even when a percent was sent, as 255 with 10 shows. Status 253 counts
    // as running but not started and blocks abort, while 251 is not running yet still sets the
    // flash refusal bit.
    const Case cases[] = {
        {255, 10, 0x00, 101, false, false, 0, 0, 3},    {254, 0, 0x01, 101, false, false, 0, 0, 3},
        {252, 0, 0x02, 101, false, false, 0, 0, 3},     {253, 0, 0x03, 101, true, false, 0x8, 0x2000, 0},
        {3, 40, 0x06, 40, true, true, 0x8, 0x2000, 3},  {6, 90, 0x09, 90, true, true, 0x8, 0x2000, 3},
        {251, 5, 0x0A, 101, false, false, 0x8, 0x2, 0}, {7, 5, 0xFF, 5, true, true, 0x8, 0x2000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.firmware));
        FirmwareState state;
        state.ofa.status = c.firmware;
        state.ofa.percent = c.percent;
        // Both delay fields pass through unchanged for every status, so they are checked against
        // fixed values.
        state.ofa.delay_set = 30;
        state.ofa.delay_remaining = 12;
        ASSERT_NO_FATAL_FAILURE(Start(state));
        VK_CONTROLLER_OFA_STATUS status;
        ASSERT_TRUE(VK_GetControllerOnlineFirmwareActivationStatus(cda(), &status));
        EXPECT_EQ(status.status, c.status);
        EXPECT_EQ(status.progress_percent, c.progress);
        EXPECT_EQ(status.delay_requested_minutes, 30);
        EXPECT_EQ(status.delay_remaining_minutes, 12);
        EXPECT_EQ(_VK_IsControllerOnlineFirmwareActivationRunning(cda(), kFalse) != 0, c.running);
        EXPECT_EQ(_VK_HasControllerOnlineFirmwareActivationStarted(cda(), kFalse) != 0, c.started);
        EXPECT_EQ(VK_CanFlashController(cda(), 100), c.can_flash);
        EXPECT_EQ(VK_CanValidateControllerOnlineFlash(cda()), c.can_validate);
        EXPECT_EQ(VK_CanAbortControllerOnlineFlash(cda()), c.can_abort);
        Stop();
    }
}

// An activation status the controller does not answer is not "not running": the flash and the ROM
// toggle are refused as for an activation in progress, and nothing is sent for them.
TEST_F(Flash, UnreadableActivationStatusRefusesTheFlashAndTheToggle) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // The activation status read answered BUSY from now on.
    fw_->on_bmic(BmicDirection::kRead, 0xD4, [](ControllerFirmware&, const Command&, const BmicCdb&) {
        Reply r;
        r.scsi_status = 0x08;
        r.command_status = 1;
        return r;
    });
    // A failed status read returns false, and the permission check then treats the activation as
    // running.
    VK_CONTROLLER_OFA_STATUS status;
    EXPECT_FALSE(VK_GetControllerOnlineFirmwareActivationStatus(cda(), &status));
    EXPECT_EQ(VK_CanFlashController(cda(), 100), kCanFlashControllerOFAActive);
    host().clear_requests();
    const std::vector<VK_BYTE> image(100, 0x5A);
    EXPECT_EQ(VK_FlashController(cda(), image.data(), 100, nullptr), kFlashControllerFailed);
    const auto opcodes = Opcodes();
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 0xD2), 0);
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 0xF7), 0);

    EXPECT_EQ(VK_CanToggleControllerActiveROMImage(cda()), kCanToggleControllerActiveROMImageOFAInProgress);
    EXPECT_EQ(VK_ToggleControllerActiveROMImage(cda()), kToggleControllerActiveROMImageFailed);
    const auto after = Opcodes();
    EXPECT_EQ(std::count(after.begin(), after.end(), 0xFC), 0);
}

TEST_F(Flash, StatusIsCachedUntilMarkedStale) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Counts only the 0xD4 function 3 reads in the whole log, so the cache behaviour can be
    // measured around each call.
    auto status_reads = [&] {
        int n = 0;
        for (const BmicCdb& b : Received()) {
            n += b.opcode == 0xD4 && b.detail == 3;
        }
        return n;
    };
    VK_CONTROLLER_OFA_STATUS status;
    EXPECT_TRUE(VK_GetControllerOnlineFirmwareActivationStatus(cda(), &status));
    const int first = status_reads();
    // Initialisation may already have cached the status, so the first explicit read sends at most
    // one request.
    EXPECT_LE(first, 1);
    EXPECT_TRUE(VK_GetControllerOnlineFirmwareActivationStatus(cda(), &status));
    EXPECT_FALSE(_VK_IsControllerOnlineFirmwareActivationRunning(cda(), kFalse));
    EXPECT_EQ(status_reads(), first);
    // Passing kTrue bypasses the cache and sends exactly one new status read, while kFalse reads
    // again from the cache.
    EXPECT_FALSE(_VK_IsControllerOnlineFirmwareActivationRunning(cda(), kTrue));
    EXPECT_EQ(status_reads(), first + 1);
    // A null output pointer returns kFalse.
    EXPECT_EQ(VK_GetControllerOnlineFirmwareActivationStatus(cda(), nullptr), kFalse);
}

TEST_F(Flash, ResponsesDecodeIntoResultBits) {
    struct Case {
        Bytes reply;
        VK_QWORD validate;
        VK_DWORD abort;
    };
    // Each reply is padded to 16 bytes, then decoded twice: directly from a copy, and through the
    // abort exchange, which reads the same bytes back from ofa_reply. A first byte of 0x00 gives
    // no bits and abort result 0.
    const Case cases[] = {
        {{0x00, 0xFF, 0xFF}, 0, 0},
        {{0x01, 0x05, 0x04}, 0x2028, 4},
        {{0x01, 0x01, 0x00}, 0x8, 2},
        {{0x01, 0x02, 0x00}, 0x10, 3},
        {{0x01, 0x80, 0x3F}, 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000, 4},
        {{0x02, 0x00, 0xC0}, 0, 4},
    };
    FirmwareState state;
    // With 253 the status check lets the abort through, so each case reaches the 0xD4 exchange.
    state.ofa.status = 253; // pending: validation refused, abort allowed
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.reply));
        ASSERT_NO_FATAL_FAILURE(Start(state));
        buffer_->ofa_reply = c.reply;
        // Padding to 16 keeps the memcpy below and the simulated reply the same length.
        buffer_->ofa_reply.resize(16);
        ONLINE_FIRMWARE_ACTIVATION_RESPONSE response;
        std::memcpy(&response, buffer_->ofa_reply.data(), 16);
        EXPECT_EQ(__VK_DecodeOnlineFirmwareActivationValidate(&response), c.validate);
        EXPECT_EQ(VK_AbortControllerOnlineFlash(cda()), c.abort);
        Stop();
    }
}

TEST_F(Flash, OnlineValidationTransfersThenAsks) {
    ASSERT_NO_FATAL_FAILURE(Start());
    buffer_->ofa_reply = Bytes(16, 0);
    buffer_->ofa_reply[0] = 1;
    buffer_->ofa_reply[1] = 0x04;
    const Bytes image = Image(20000);
    // 20000 bytes make two chunks. The 0xD4 function 1 query comes after them and before the
    // closing 0xD3, and the reply with first byte 1 and second byte 0x04 decodes to 0x20.
    EXPECT_EQ(VK_ValidateControllerOnlineFlash(cda(), image.data(), 20000), 0x20u);
    EXPECT_EQ(FlashOpcodes(), (std::vector<int>{0xD3, 0xD2, 0xD2, 0xD4, 0xD3}));
    const auto received = Received();
    EXPECT_EQ(received[received.size() - 2].detail, 1u);

    host().clear_requests();
    buffer_->ofa_reply[0] = 0;
    // A zero response code decodes to 0, meaning no refusal bits.
    EXPECT_EQ(VK_InitiateControllerOnlineFlash(cda(), 0x1234), 0u);
    ASSERT_EQ(buffer_->ofa_written.size(), 1u);
    // The 16-byte request carries 0x1234 in its first two bytes, low byte first, and zeros after.
    EXPECT_EQ(buffer_->ofa_written[0], (Bytes{0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The first command after clearing is the function 2 write, so no status read precedes the
    // initiate.
    EXPECT_EQ(Received().at(0).detail, 2u);
}

TEST_F(Flash, SoftResetNeedsSupportAndAlwaysReinitialises) {
    FirmwareState without;
    // With this page the support check refuses the soft reset and sends nothing.
    without.set_page("online_firmware_activation", {0xD4, 0x03, 0x01, 0x00});
    ASSERT_NO_FATAL_FAILURE(Start(without));
    EXPECT_EQ(VK_CanOFASoftResetController(cda()), kControllerOnlineFirmwareActivationValidateNotSupported);
    EXPECT_EQ(VK_DoOFASoftResetController(cda()), kControllerOnlineFirmwareActivationValidateCannotFlash);
    EXPECT_TRUE(FlashOpcodes().empty());
    Stop();

    ASSERT_NO_FATAL_FAILURE(Start());
    // The default state supports the soft reset, which answers 0 and sends one 0xD4 function 5
    // write.
    EXPECT_EQ(VK_DoOFASoftResetController(cda()), 0u);
    const auto received = Received();
    const auto reset = std::find_if(received.begin(), received.end(),
                                    [](const BmicCdb& b) { return b.opcode == 0xD4 && b.detail == 5; });
    ASSERT_NE(reset, received.end());
    EXPECT_TRUE(reset->write);
    // Re-initialised after the reset: identify, parameters and cache status are read again.
    std::vector<int> after;
    for (auto it = reset + 1; it != received.end(); ++it) {
        after.push_back(it->opcode);
    }
    // Only presence is checked here; the exact order and count are pinned in the next test.
    for (int opcode : {0x11, 0x64, 0xC1}) {
        EXPECT_NE(std::find(after.begin(), after.end(), opcode), after.end()) << opcode;
    }
}

// Initiate and soft reset write their request and read the reply back into the same 16 bytes. A reply
// cut short reads as zeros past the cut, where a refusal keeps its reasons: only a reply that came
// back whole is decoded, and every other outcome is the unknown error. The soft reset re-initialises
// the data area whatever came back.
TEST_F(Flash, ActivationExchangesDecodeOnlyAWholeReply) {
    struct Case {
        const char* name;
        std::optional<qvsim::Fault> fault;
        VK_QWORD answer;
    };
    // Builds a fault on opcode 0x27 for BMIC 0xD4, which the set callback then shapes into a short
    // reply, a CHECK CONDITION or BUSY.
    auto fault = [](auto set) {
        qvsim::Fault f;
        f.opcode = 0x27;
        f.bmic = 0xD4;
        set(f);
        return std::optional<qvsim::Fault>(f);
    };
    const Case cases[] = {
        {"whole reply", std::nullopt,
         kControllerOnlineFirmwareActivationValidateProhibitedControllerState |
             kControllerOnlineFirmwareActivationValidateIncompatible},
        {"reply cut after its response code", fault([](qvsim::Fault& f) {
             f.data_in_length = 1;
             f.command_status = 2;
         }),
         kControllerOnlineFirmwareActivationValidateUnknownError},
        {"reply cut after its first failure byte", fault([](qvsim::Fault& f) {
             f.data_in_length = 2;
             f.command_status = 2;
         }),
         kControllerOnlineFirmwareActivationValidateUnknownError},
        {"CHECK CONDITION", fault([](qvsim::Fault& f) {
             f.scsi_status = 0x02;
             f.sense = qvsim::fixed_sense(0x05, 0x24, 0x00);
         }),
         kControllerOnlineFirmwareActivationValidateUnknownError},
        {"BUSY", fault([](qvsim::Fault& f) { f.not_executed = 0x08; }),
         kControllerOnlineFirmwareActivationValidateUnknownError},
    };
    // Every case runs once for initiate and once for the soft reset, with a fresh controller each
    // time.
    for (const bool soft_reset : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(soft_reset ? "soft reset, " : "initiate, ") + c.name);
            ASSERT_NO_FATAL_FAILURE(Start());
            // Refused in a prohibited controller state, failure byte 2 saying the image is incompatible:
            // each byte the cut drops would remove a reason.
            buffer_->ofa_reply = Bytes(16, 0);
            buffer_->ofa_reply[0] = 0x01;
            buffer_->ofa_reply[1] = 0x10;
            buffer_->ofa_reply[2] = 0x01;
            if (c.fault) {
                // Added only on the node device, so only the activation exchange meets it.
                host().device(telmar_host::kNode)->add_fault(*c.fault);
            }
            const VK_QWORD answer =
                soft_reset ? VK_DoOFASoftResetController(cda()) : VK_InitiateControllerOnlineFlash(cda(), 15);
            EXPECT_EQ(answer, c.answer);
            const auto received = Received();
            // Finds the first function 2 or 5 exchange, which must be a write of the kind the path
            // uses.
            const auto exchange = std::find_if(received.begin(), received.end(), [](const BmicCdb& b) {
                return b.opcode == 0xD4 && (b.detail == 2 || b.detail == 5);
            });
            ASSERT_NE(exchange, received.end());
            EXPECT_TRUE(exchange->write);
            EXPECT_EQ(exchange->detail, soft_reset ? 5u : 2u);
            std::vector<int> after;
            for (auto it = exchange + 1; it != received.end(); ++it) {
                after.push_back(it->opcode);
            }
            // Sent once, never again; the soft reset then reads the controller afresh.
            const std::vector<int> reread = {0x11, 0x64, 0xC1};
            // For initiate nothing follows the exchange. For the soft reset exactly the three
            // re-reads follow, even after a failure, and the exchange is never retried.
            EXPECT_EQ(after, soft_reset ? reread : std::vector<int>());
            Stop();
        }
    }
}

TEST_F(Flash, ManufacturingDataNeedsFeatureVersionSeven) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Bytes record(256, 0xA5);
    // Below version 7 all three calls report not supported before looking at the buffer.
    data()->controller_firmware_feature_version = 6;
    EXPECT_EQ(VK_ReadControllerRawManufacturingData(cda(), record.data(), 256),
              kReadControllerRawManufacturingDataNotSupported);
    EXPECT_EQ(VK_CanFlashControllerManufacturingData(cda(), record.data(), 256),
              kCanFlashControllerManufacturingDataNotSupported);
    EXPECT_FALSE(VK_FlashControllerManufacturingData(cda(), record.data(), 256));

    data()->controller_firmware_feature_version = 7;
    // At version 7 the buffer and length checks come first: null, zero and 0x10000 are each
    // refused, and 256 is accepted.
    EXPECT_EQ(VK_ReadControllerRawManufacturingData(cda(), nullptr, 256),
              kReadRawControllerManufacturingDataNullBuffer);
    EXPECT_EQ(VK_ReadControllerRawManufacturingData(cda(), record.data(), 0),
              kReadRawControllerManufacturingDataInvalidLength);
    EXPECT_EQ(VK_ReadControllerRawManufacturingData(cda(), record.data(), 0x10000),
              kReadRawControllerManufacturingDataInvalidLength);
    EXPECT_EQ(VK_CanFlashControllerManufacturingData(cda(), nullptr, 256),
              kCanFlashControllerManufacturingDataNullBuffer);
    EXPECT_EQ(VK_CanFlashControllerManufacturingData(cda(), record.data(), 0x10000),
              kCanFlashControllerManufacturingDataInvalidLength);
    // None of the rejected calls sent a command.
    EXPECT_TRUE(FlashOpcodes().empty());

    Bytes written;
    bool refuse = false;
    // These handlers capture test locals, so refuse can be switched between calls and written
    // shows the exact bytes sent.
    fw_->on_bmic(BmicDirection::kWrite, 0x46, [&](ControllerFirmware&, const Command& cmd, const BmicCdb&) {
        written = cmd.data_out;
        return refuse ? qvsim::check_condition(0x05, 0x24, 0x00) : Reply{};
    });
    fw_->on_bmic(BmicDirection::kRead, 0x46, [&](ControllerFirmware&, const Command&, const BmicCdb&) {
        Reply r;
        r.data_in = Bytes(256, 0x3C);
        return r;
    });
    EXPECT_TRUE(VK_FlashControllerManufacturingData(cda(), record.data(), 256));
    EXPECT_EQ(written, record);
    const auto cdbs = SentCdbs();
    // Exactly one command was sent since Start, which shows that the earlier checks sent nothing
    // either.
    ASSERT_EQ(cdbs.size(), 1u);
    EXPECT_EQ(std::vector<VK_BYTE>(cdbs[0].begin(), cdbs[0].begin() + 10),
              (std::vector<VK_BYTE>{0x27, 0x00, 0x01, 0x01, 0x00, 0x00, 0x46, 0x01, 0x00, 0x00}));
    refuse = true;
    EXPECT_FALSE(VK_FlashControllerManufacturingData(cda(), record.data(), 256));

    Bytes read(256, 0);
    // The read returns the handler's 256 bytes of 0x3C, and its CDB is a read with detail
    // 0x01000000.
    EXPECT_EQ(VK_ReadControllerRawManufacturingData(cda(), read.data(), 256),
              kReadControllerRawManufacturingDataSuccess);
    EXPECT_EQ(read, Bytes(256, 0x3C));
    EXPECT_EQ(Received().back().detail, 0x01000000u);
    EXPECT_FALSE(Received().back().write);
}

// A write the controller answers with a data underrun did not take all it was sent: a failure, though
// its status is GOOD. One that moved every byte still succeeds under the same command status.
TEST_F(Flash, ManufacturingDataWriteAnsweredShortFails) {
    const Bytes record(256, 0xA5);
    // 128 of the 256 bytes moved must fail. No reported underrun means every byte moved, labelled
    // 256 in the trace, and must succeed.
    for (std::optional<size_t> moved : {std::optional<size_t>{128}, std::optional<size_t>{}}) {
        SCOPED_TRACE(moved.value_or(256));
        ASSERT_NO_FATAL_FAILURE(Start());
        data()->controller_firmware_feature_version = 7;
        ReportUnderruns(0x27, moved);
        EXPECT_EQ(VK_FlashControllerManufacturingData(cda(), record.data(), 256) != kFalse, !moved);
        Stop();
    }
}

} // namespace

} // namespace telmar_flash_host_test
