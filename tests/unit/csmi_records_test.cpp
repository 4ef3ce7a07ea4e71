// CSMI SAS request buffers as they go to the driver, byte for byte.
#include "pavl_csmi.h"
#include "pavl_wire.h"
#include "transport_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace csmi_records_test {

namespace {

using transport_test::Hex;

// Target SAS address for the request builders, eight bytes in frame order; the tests compare it
// back byte for byte, so its value carries no meaning.
const VK_BYTE kSAS[8] = {0x50, 0x06, 0x05, 0xB0, 0x00, 0x00, 0x00, 0x10};

// Reads eight bytes as a little-endian integer: the loop starts at p[7] and shifts left, so p[0]
// ends in the low byte, and 03 followed by seven zero bytes gives 3.
VK_UINT64 LE64(const VK_BYTE* p) {
    VK_UINT64 v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

TEST(CSMIRecords, SMPRequestFrame) {
    // Twelve request bytes give uRequestLength 12 and fill buffer offsets 68 to 79, right behind
    // the four frame header bytes at 64 to 67.
    std::vector<VK_BYTE> request(12, 0);
    request[5] = 7; // frame byte 9: the phy of a DISCOVER
    CSMI_SAS_SMP_PASSTHRU_BUFFER buffer;
    // Filling with 0xEE makes any byte the builder leaves alone show up in the closing loop, which
    // demands zero from offset 80 to the end.
    std::memset(&buffer, 0xEE, sizeof(buffer));
    // Argument order as the checks below read it back: controller 3, phy 1, port 0xFF, address,
    // frame type 0x40, function 0x10, then 0x11 and 0x02 at offsets 66 and 67.
    ASSERT_TRUE(__BuildCSMISMPPassthru(&buffer, 3, 1, 0xFF, kSAS, 0x40, 0x10, 0x11, 0x02, request.data(),
                                       static_cast<VK_DWORD>(request.size())));
    const auto* b = reinterpret_cast<const VK_BYTE*>(&buffer);
    EXPECT_EQ(LE64(b + 0), 3u);               // IOControllerNumber
    EXPECT_EQ(Hex(b + 40, 4), "01 FF 00 00"); // phy, port, connection rate, reserved
    EXPECT_EQ(Hex(b + 44, 8), "50 06 05 B0 00 00 00 10");
    EXPECT_EQ(LE64(b + 56), 12u);             // uRequestLength
    EXPECT_EQ(Hex(b + 64, 4), "40 10 11 02"); // frame type, function, lengths
    // request[5] lands at offset 68 + 5 = 73, the sixth byte here.
    EXPECT_EQ(Hex(b + 68, 12), "00 00 00 00 00 07 00 00 00 00 00 00");
    // Everything else is zero.
    for (size_t i = 80; i < sizeof(buffer); ++i) {
        ASSERT_EQ(b[i], 0) << i;
    }
}

TEST(CSMIRecords, SMPRequestDataMustFitTheFrame) {
    // bAdditionalRequestBytes holds 1016 bytes (indexes 0 to 1015), so 1016 is accepted with its
    // last byte at 1015, 1017 is refused, and a null pointer with a nonzero size is refused too.
    std::vector<VK_BYTE> request(1017, 0x5A);
    CSMI_SAS_SMP_PASSTHRU_BUFFER buffer;
    EXPECT_TRUE(__BuildCSMISMPPassthru(&buffer, 0, 0, 0, kSAS, 0x40, 0, 0, 0, request.data(), 1016));
    EXPECT_EQ(buffer.Request.bAdditionalRequestBytes[1015], 0x5A);
    EXPECT_FALSE(__BuildCSMISMPPassthru(&buffer, 0, 0, 0, kSAS, 0x40, 0, 0, 0, request.data(), 1017));
    EXPECT_FALSE(__BuildCSMISMPPassthru(&buffer, 0, 0, 0, kSAS, 0x40, 0, 0, 0, nullptr, 4));

    // Refused before anything is sent.
    VK_BYTE type = 0x40;
    VK_BYTE function = 0x10;
    // With 1017 bytes the send returns 1 even though the descriptor is -1, so the size check runs
    // before the descriptor is used.
    EXPECT_EQ(SendCSMISASSMPCommand(-1, 0, 0, 0, kSAS, &type, &function, 0, 0, request.data(), 1017, nullptr,
                                    nullptr, nullptr, 0),
              1u);
}

TEST(CSMIRecords, SMPResponseIsCopiedWithinItsFrame) {
    CSMI_SAS_SMP_PASSTHRU_BUFFER buffer{};
    buffer.Response.bFrameType = 0x41;
    buffer.Response.bFunction = 0x10;
    buffer.Response.bFunctionResult = 0x16;
    // 255 dwords announced, all of them counted in: the frame holds only 1016.
    buffer.Response.bResponseLength = 0xFF;
    // 0xFF dwords are 1020 bytes, and with the 4 header bytes the count is 1024, more than the
    // 1016-byte additional area; the copy must stop at 1016 and leave the rest of the 2000-byte
    // output zero.
    buffer.uResponseBytes = 4 + 4 * 0xFF;
    std::memset(buffer.Response.bAdditionalResponseBytes, 0x3C,
                sizeof(buffer.Response.bAdditionalResponseBytes));
    std::vector<VK_BYTE> response(2000, 0);
    VK_BYTE type = 0;
    VK_BYTE function = 0;
    VK_BYTE result = 0;
    VK_BYTE length = 0;
    EXPECT_TRUE(
        __TakeCSMISMPPassthruReply(&buffer, &type, &function, &result, &length, response.data(), 2000));
    EXPECT_EQ(type, 0x41);
    EXPECT_EQ(function, 0x10);
    EXPECT_EQ(result, 0x16);
    EXPECT_EQ(length, 0xFF);
    for (size_t i = 0; i < response.size(); ++i) {
        ASSERT_EQ(response[i], i < 1016 ? 0x3C : 0) << i;
    }
}

// Both SMP reply readers, the CSMI driver's buffer and the frame tunnelled to a controller, take the
// same bytes of a response: what its header announces or, with response length 0, the older form's
// content of an accepted REPORT GENERAL or DISCOVER (24 or 48 bytes) with as much of its CRC dword as
// came, and otherwise what the expander sent; a response cut short of what it must bring takes nothing.
TEST(CSMIRecords, SMPResponseIsTakenAsFarAsItHolds) {
    // Per case: response_length is in dwords, arrived counts bytes behind the 4-byte header,
    // buffer is the caller's output size, and taken is the byte count expected in the output.
    const struct {
        const char* what;
        VK_BYTE function;
        VK_BYTE result;
        VK_BYTE response_length;
        size_t arrived; // additional bytes that came behind the header
        size_t buffer;
        std::optional<size_t> taken; // nothing: the request fails
    } cases[] = {
        {"DISCOVER announcing its 14 dwords", 0x10, 0, 14, 56, 100, 56},
        {"DISCOVER one byte short of its 14 dwords", 0x10, 0, 14, 55, 100, std::nullopt},
        {"DISCOVER announcing 3 dwords, ending before the attached address", 0x10, 0, 3, 60, 100, 12},
        {"DISCOVER announcing 5 dwords, ending before the virtual-phy bit", 0x10, 0, 5, 60, 100, 20},
        {"DISCOVER announcing 10 dwords, through byte 43", 0x10, 0, 10, 60, 100, 40},
        {"DISCOVER in the older form with its CRC", 0x10, 0, 0, 52, 100, 52},
        {"DISCOVER in the older form without its CRC", 0x10, 0, 0, 48, 100, 48},
        {"DISCOVER in the older form, 2 bytes of its CRC", 0x10, 0, 0, 50, 100, 50},
        {"DISCOVER in the older form, more bytes behind its CRC", 0x10, 0, 0, 1016, 100, 52},
        {"DISCOVER in the older form, one byte short of its content", 0x10, 0, 0, 47, 100, std::nullopt},
        {"DISCOVER in the older form, cut at 40 bytes", 0x10, 0, 0, 40, 100, std::nullopt},
        {"DISCOVER in the older form, only its header", 0x10, 0, 0, 0, 100, std::nullopt},
        {"DISCOVER in the older form into a 20-byte buffer", 0x10, 0, 0, 52, 20, 20},
        {"DISCOVER in the older form without its CRC into a 50-byte buffer", 0x10, 0, 0, 48, 50, 48},
        {"REPORT GENERAL in the older form with its CRC", 0x00, 0, 0, 28, 100, 28},
        {"REPORT GENERAL in the older form without its CRC", 0x00, 0, 0, 24, 100, 24},
        {"REPORT GENERAL in the older form, more bytes behind its CRC", 0x00, 0, 0, 60, 100, 28},
        {"REPORT GENERAL in the older form, one byte short of its content", 0x00, 0, 0, 23, 100,
         std::nullopt},
        {"REPORT GENERAL announcing 1 dword, ending before the phy count", 0x00, 0, 1, 28, 100, 4},
        {"older form of another function, as far as it came", 0x01, 0, 0, 60, 100, 60},
        {"older form of another function without data", 0x81, 0, 0, 0, 100, 0},
        {"a phy that does not exist: no data", 0x10, 0x10, 0, 0, 100, 0},
        {"a phy that does not exist, with the older form's response behind it", 0x10, 0x10, 0, 52, 100, 52},
        {"REPORT GENERAL not accepted, some bytes behind it", 0x00, 0x02, 0, 8, 100, 8},
        {"the longest response: 255 dwords, the frame's 1016 bytes", 0x10, 0, 0xFF, 1016, 2000, 1016},
    };
    // Each case goes through both readers, the driver buffer first and the tunnelled carrier
    // second, and both must agree on success and on the bytes copied.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VK_BYTE> additional(1016);
        for (size_t i = 0; i < additional.size(); ++i) {
            // Fill values run 1 to 251 and repeat every 251 bytes, so a copy taken from a shifted
            // offset does not match the pattern.
            additional[i] = static_cast<VK_BYTE>(i % 251 + 1);
        }
        // Bytes below taken must match the pattern, and the rest must keep the 0xEE fill, so
        // copying too much shows as well as copying too little.
        auto expect_taken = [&](const std::vector<VK_BYTE>& response, size_t taken) {
            for (size_t i = 0; i < response.size(); ++i) {
                ASSERT_EQ(response[i], i < taken ? additional[i] : 0xEE) << i;
            }
        };

        CSMI_SAS_SMP_PASSTHRU_BUFFER buffer{};
        buffer.Response.bFrameType = 0x41;
        buffer.Response.bFunction = c.function;
        buffer.Response.bFunctionResult = c.result;
        buffer.Response.bResponseLength = c.response_length;
        std::memcpy(buffer.Response.bAdditionalResponseBytes, additional.data(), additional.size());
        // uResponseBytes counts the 4 header bytes as well, so 4 + 56 models a DISCOVER that
        // brought exactly its 14 dwords.
        buffer.uResponseBytes = 4 + c.arrived;
        std::vector<VK_BYTE> response(c.buffer, 0xEE);
        // Outputs are seeded with 0x77 so a failed take is seen to leave result and length
        // untouched.
        VK_BYTE type = 0x40, function = 0x77, result = 0x77, length = 0x77;
        EXPECT_EQ(__TakeCSMISMPPassthruReply(&buffer, &type, &function, &result, &length, response.data(),
                                             static_cast<VK_DWORD>(response.size())),
                  c.taken.has_value());
        EXPECT_EQ(result, c.taken ? c.result : 0x77);
        EXPECT_EQ(length, c.taken ? c.response_length : 0x77);
        expect_taken(response, c.taken.value_or(0));

        // The same response laid out as the tunnelled carrier; its byte count is the offset of the
        // additional bytes plus arrived, which cuts the data where uResponseBytes does.
        pavlin::_MODIFIED_CSMI_SMPPT_BUFFER frame{};
        frame.bResponseFrameType = 0x41;
        frame.bResponseFunction = c.function;
        frame.bFunctionResult = c.result;
        frame.bResponseLength = c.response_length;
        std::memcpy(frame.bAdditionalResponseBytes, additional.data(), additional.size());
        std::vector<VK_BYTE> tunnelled(c.buffer, 0xEE);
        SMPRequest request{};
        request.header_frame_type = 0x40;
        request.header_function_result = 0x77;
        request.additional_response_data = tunnelled.data();
        request.additional_response_data_size = static_cast<VK_UINT32>(tunnelled.size());
        const VK_DWORD returned = static_cast<VK_DWORD>(
            offsetof(pavlin::_MODIFIED_CSMI_SMPPT_BUFFER, bAdditionalResponseBytes) + c.arrived);
        // On success low_level_status must be 0 and the function result copied; on failure it is
        // EIO and header_function_result keeps its 0x77 seed.
        EXPECT_EQ(pavlin::__TakeSMPCarrierReply(&request, 0x00, frame, returned), c.taken.has_value());
        EXPECT_EQ(request.header_function_result, c.taken ? c.result : 0x77);
        EXPECT_EQ(request.low_level_status, c.taken ? 0 : EIO);
        expect_taken(tunnelled, c.taken.value_or(0));
    }
}

// /dev/null refuses every request, and the buffer comes back as it went out.
class CSMIOnNull : public ::testing::Test {
protected:
    // O_RDWR on /dev/null opens, but the device rejects CSMI ioctls, so each test sees the
    // driver's error and the buffer as it was sent; the tests assert fd_ >= 0 before use.
    void SetUp() override { fd_ = open("/dev/null", O_RDWR); }
    void TearDown() override { close(fd_); }
    int fd_ = -1;
};

// The buffer as it went out: zeroed, with the header filled in.
template <typename Buffer, typename Sender> void ExpectSentHeader(int fd, Sender send, size_t size) {
    // Filling with 0xAA shows that the sender zeroes everything it does not set; the size assert
    // pins the struct size to what the driver expects.
    Buffer buffer;
    std::memset(&buffer, 0xAA, sizeof(buffer));
    ASSERT_EQ(sizeof(buffer), size);
    // Controller 5 is sent, and /dev/null answers the ioctl with ENOTTY, which the sender returns
    // as is.
    EXPECT_EQ(send(fd, 5, &buffer), static_cast<VK_DWORD>(ENOTTY));
    const auto* b = reinterpret_cast<const VK_BYTE*>(&buffer);
    EXPECT_EQ(LE64(b + 0), 5u);   // IOControllerNumber
    EXPECT_EQ(LE64(b + 8), size); // Length: the whole buffer
    EXPECT_EQ(LE64(b + 16), 0u);  // ReturnCode
    EXPECT_EQ(LE64(b + 24), 60u); // Timeout
    // Only the first two bytes at offset 32 are checked; bytes 34 to 39 are not examined.
    EXPECT_EQ(Hex(b + 32, 2), "00 00");
    for (size_t i = 40; i < size; ++i) {
        ASSERT_EQ(b[i], 0) << i;
    }
}

TEST_F(CSMIOnNull, InformationRequestsCarryTheirHeader) {
    ASSERT_GE(fd_, 0);
    // Expected struct sizes: driver info 216, controller config 240, controller status 88, phy
    // info 2096 bytes.
    ExpectSentHeader<CSMI_SAS_DRIVER_INFO_BUFFER>(fd_, SendCSMISASDriverInformationCommand, 216);
    ExpectSentHeader<CSMI_SAS_CNTLR_CONFIG_BUFFER>(fd_, SendCSMISASControllerConfigCommand, 240);
    ExpectSentHeader<CSMI_SAS_CNTLR_STATUS_BUFFER>(fd_, SendCSMISASControllerStatusCommand, 88);
    ExpectSentHeader<CSMI_SAS_PHY_INFO_BUFFER>(fd_, SendCSMISASPhyInfoCommand, 2096);
}

TEST_F(CSMIOnNull, FailedRequestsReportTheDriversError) {
    ASSERT_GE(fd_, 0);
    // Both the pause and resume forms reach the driver and come back with its ENOTTY.
    EXPECT_EQ(SendCSMISASPauseBackgroundActivityCommand(fd_, 0, 0, kSAS, kTrue),
              static_cast<VK_DWORD>(ENOTTY));
    EXPECT_EQ(SendCSMISASPauseBackgroundActivityCommand(fd_, 0, 0, kSAS, kFalse),
              static_cast<VK_DWORD>(ENOTTY));
    VK_BYTE type = 0x40;
    VK_BYTE function = 0x00;
    VK_BYTE result = 0xAB;
    VK_BYTE request[4] = {};
    VK_BYTE response[32];
    std::memset(response, 0x77, sizeof(response));
    // A null response-length pointer is passed; the failure happens at the ioctl, so it is never
    // written through here.
    EXPECT_EQ(SendCSMISASSMPCommand(fd_, 0, 0, 0, kSAS, &type, &function, 0, 0, request, 4, &result, nullptr,
                                    response, sizeof(response)),
              static_cast<VK_DWORD>(ENOTTY));
    // Nothing of a response that never came is handed back.
    EXPECT_EQ(result, 0xAB);
    EXPECT_EQ(response[0], 0x77);
    // A null buffer gives EINVAL rather than the ENOTTY a sent request gets, so it is refused
    // before the ioctl.
    EXPECT_EQ(SendCSMISASDriverInformationCommand(fd_, 0, nullptr), static_cast<VK_DWORD>(EINVAL));
}

} // namespace

} // namespace csmi_records_test
