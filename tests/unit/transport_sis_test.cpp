// SIS raw SRBs, the choice between them and tunnelling, and the CSMI SSP and SMP frames tunnelled
// inside BMIC 0x68.
#include "pavl_extern.h"
#include "pavl_wire.h"
#include "transport_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace transport_sis_test {

using transport_test::Hex;

namespace {

// Assembles the value byte by byte, low byte first, so the checks on SRB fields read the same on
// any host byte order.
VK_DWORD LE32(const VK_BYTE* p) {
    return static_cast<VK_DWORD>(p[0]) | static_cast<VK_DWORD>(p[1]) << 8 |
           static_cast<VK_DWORD>(p[2]) << 16 | static_cast<VK_DWORD>(p[3]) << 24;
}

// ---- Raw SRB ----------------------------------------------------------------------------------

TEST(TransportSIS, SRBWithoutDataStopsBeforeTheScatterGatherEntry) {
    // The first three builder arguments land at offsets 4, 8 and 12 and the CDB length at 32.
    // Without data, the SRB stops at 56 bytes, and the field at 24 carries that same size. The
    // four bytes at 52, where the scatter-gather count would go, stay zero.
    const VK_BYTE cdb[6] = {0x00, 0, 0, 0, 0, 0};
    pavlin::SISRawSRB srb;
    ASSERT_EQ(pavlin::__BuildSISRawSRB(1, 2, 3, 6, cdb, nullptr, 0, eDATA_TRANSFER_NONE, srb),
              kSISPassthroughDone);
    EXPECT_EQ(srb.srb_size, 56u);
    EXPECT_EQ(LE32(srb.bytes + 0), 0u);
    EXPECT_EQ(LE32(srb.bytes + 4), 1u);
    EXPECT_EQ(LE32(srb.bytes + 8), 2u);
    EXPECT_EQ(LE32(srb.bytes + 12), 3u);
    EXPECT_EQ(LE32(srb.bytes + 20), 0u);  // SrbFlags
    EXPECT_EQ(LE32(srb.bytes + 24), 56u); // DataTransferLength
    EXPECT_EQ(LE32(srb.bytes + 32), 6u);
    EXPECT_EQ(Hex(srb.bytes + 52, 4), "00 00 00 00");
    // The reply is read right behind the 56 bytes sent.
    srb.bytes[56 + 8] = 0x02;
    srb.bytes[56 + 16] = 18;
    const auto reply = srb.Reply();
    EXPECT_EQ(reply.ScsiStatus, 2u);
    EXPECT_EQ(reply.SenseInfoBufferLength, 18u);
}

// One data buffer adds a 12-byte scatter-gather entry, so 56 + 12 = 68. The flags are 0x40 for in
// and 0x80 for out. Both directions give their OR, 0xC0. The message types get none.
TEST(TransportSIS, SRBWithData) {
    const struct {
        EnTransferType type;
        VK_DWORD flags;
    } cases[] = {{eDATA_TRANSFER_IN, 0x40},
                 {eDATA_TRANSFER_OUT, 0x80},
                 {eDATA_TRANSFER_INOUT, 0xC0},
                 {eDATA_TRANSFER_IN_MESSAGE, 0x00},
                 {eDATA_TRANSFER_OUT_MESSAGE, 0x00}};
    std::vector<VK_BYTE> data(512);
    // The entry must hold the address of the vector's own storage. On a host with 32-bit pointers,
    // the high half checked at offset 60 is 0.
    const auto address = reinterpret_cast<std::uintptr_t>(data.data());
    const VK_BYTE cdb[10] = {0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        pavlin::SISRawSRB srb;
        ASSERT_EQ(pavlin::__BuildSISRawSRB(0, 7, 0, 10, cdb, data.data(), 512, c.type, srb),
                  kSISPassthroughDone);
        EXPECT_EQ(srb.srb_size, 68u);
        EXPECT_EQ(LE32(srb.bytes + 8), 7u);
        EXPECT_EQ(LE32(srb.bytes + 20), c.flags);
        EXPECT_EQ(LE32(srb.bytes + 24), 68u);
        EXPECT_EQ(LE32(srb.bytes + 32), 10u);
        // The CDB sits in a fixed 16-byte field at 36, zero-padded after its 10 bytes.
        EXPECT_EQ(Hex(srb.bytes + 36, 16), "28 00 00 00 00 10 00 00 01 00 00 00 00 00 00 00");
        EXPECT_EQ(srb.bytes[52] | srb.bytes[53] << 8, 1);                // SgCount
        EXPECT_EQ(LE32(srb.bytes + 56), static_cast<VK_DWORD>(address)); // low half first
        EXPECT_EQ(LE32(srb.bytes + 60), static_cast<VK_DWORD>(static_cast<std::uint64_t>(address) >> 32));
        EXPECT_EQ(LE32(srb.bytes + 64), 512u);
    }
}

// Three requests are refused before anything is sent: an in-transfer with a buffer but zero
// length, a nonzero length with no buffer, and a 17-byte CDB that cannot fit the 16-byte CDB
// field.
TEST(TransportSIS, SRBThatCannotBeBuiltIsNotSent) {
    VK_BYTE data[8];
    VK_BYTE long_cdb[17] = {};
    pavlin::SISRawSRB srb;
    EXPECT_EQ(pavlin::__BuildSISRawSRB(0, 0, 0, 6, long_cdb, data, 0, eDATA_TRANSFER_IN, srb),
              kSISPassthroughNotSent);
    EXPECT_EQ(pavlin::__BuildSISRawSRB(0, 0, 0, 6, long_cdb, nullptr, 8, eDATA_TRANSFER_OUT, srb),
              kSISPassthroughNotSent);
    EXPECT_EQ(pavlin::__BuildSISRawSRB(0, 0, 0, 17, long_cdb, data, 8, eDATA_TRANSFER_OUT, srb),
              kSISPassthroughNotSent);
}

TEST(TransportSIS, SendReportsWhyNothingCameBack) {
    const VK_BYTE cdb[6] = {};
    VK_BYTE data[16];
    VK_BYTE sense[32];
    // The outputs start at 7 so the test can see them reset to 0 even when the SRB is never built.
    VK_DWORD transferred = 7, sense_length = 7;
    VK_BYTE scsi = 7, srb = 7;
    // Not built: nothing reaches the (invalid) handle.
    EXPECT_EQ(__SendSISSCSIPassthrough(-1, 0, 0, 0, 6, cdb, &transferred, data, 0, eDATA_TRANSFER_IN,
                                       &sense_length, sense, 32, &scsi, &srb),
              kSISPassthroughNotSent);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(scsi, 0);
    EXPECT_EQ(srb, 0);
    // The same request with length 16 can be built, so it reaches the handle -1. The ioctl fails
    // there, which reads as kSISPassthroughFailed, not NotSent.
    EXPECT_EQ(__SendSISSCSIPassthrough(-1, 0, 0, 0, 6, cdb, &transferred, data, 16, eDATA_TRANSFER_IN,
                                       &sense_length, sense, 32, &scsi, &srb),
              kSISPassthroughFailed);
    // A node whose driver does not know the request.
    const int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    // An open descriptor whose driver rejects the ioctl gives kSISPassthroughUnknownRequest, a
    // result distinct from a failure on a bad handle.
    EXPECT_EQ(__SendSISSCSIPassthrough(fd, 0, 0, 0, 6, cdb, &transferred, data, 16, eDATA_TRANSFER_IN,
                                       &sense_length, sense, 32, &scsi, &srb),
              kSISPassthroughUnknownRequest);
    close(fd);
}

TEST(TransportSIS, SrbStatusesOfACompletedRequest) {
    // Success and data overrun completed, whatever the status; error completed with the status that
    // says which; the flags ride along.
    const struct {
        VK_BYTE srb;
        VK_BYTE scsi;
    } completed[] = {{0x01, 0x00}, {0x04, 0x02}, {0x12, 0x00}, {0x41, 0x00}, {0x84, 0x08}, {0xD2, 0x00}};
    for (const auto& c : completed) {
        EXPECT_TRUE(pavlin::__SISRequestCompleted(c.srb, c.scsi)) << int(c.srb) << " " << int(c.scsi);
    }
    // An error that came with GOOD names no status the device returned.
    for (VK_BYTE status : {0x04, 0x44, 0x84}) {
        EXPECT_FALSE(pavlin::__SISRequestCompleted(status, 0x00)) << int(status);
    }
    // Pending, aborted, abort failed, busy, invalid request, no device, timeouts, bus reset and the
    // rest did not, with or without the flags.
    for (VK_BYTE status :
         {0x00, 0x02, 0x03, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x0B, 0x0E, 0x13, 0x3F, 0x42, 0x89}) {
        // A SCSI status of CHECK CONDITION here shows that no status rescues these codes; 0x3F,
        // 0x42 and 0x89 show the flag bits do not either.
        EXPECT_FALSE(pavlin::__SISRequestCompleted(status, 0x02)) << int(status);
    }
}

// ---- Tunnel or not ----------------------------------------------------------------------------

TEST(TransportSIS, TunnelDecision) {
    // The address has the controller's bus at byte 0, its target at byte 1 and the flags at byte
    // 3, with an 8-byte LUN from byte 4. Flags 0x01 name the controller and are never tunnelled,
    // and 0x05 is a logical drive, always tunnelled. With 0x03, LUN byte 6 is compared with the
    // target and the low six bits of byte 7 with the bus, so 0x42 still matches bus 2. Setting
    // only the high bits of LUN byte 3 keeps the match.
    struct Case {
        const char* name;
        VK_BYTE flags;
        VK_BYTE lun3, lun6, lun7;
        bool tunnel;
    };
    // Controller at bus 2, target 5.
    const Case cases[] = {
        {"the controller itself", 0x01, 0x3F, 9, 9, false},
        // A logical drive has no bus and target of its own, whatever its bytes 6 and 7 hold.
        {"logical drive, bytes naming the controller's bus and target", 0x05, 0x00, 5, 2, true},
        {"logical drive, bytes 6 and 7 zero", 0x05, 0x00, 0, 0, true},
        {"physical device at the controller's bus and target", 0x03, 0x00, 5, 2, false},
        {"only the high bits of the bus byte differ", 0x03, 0x00, 5, 0x42, false},
        {"only the high bits of byte 3 set", 0x03, 0xC0, 5, 2, false},
        {"low bits of byte 3 set", 0x05, 0x01, 5, 2, true},
        {"another bus", 0x03, 0x00, 5, 3, true},
        {"another target", 0x03, 0x00, 6, 2, true},
        {"physical flag alone", 0x02, 0x00, 6, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller is bus 2, target 5, so a LUN with byte 6 of 5 and byte 7 of 2 names the
        // controller's own address.
        VK_BYTE address[16] = {2, 5, 0, c.flags};
        address[4 + 3] = c.lun3;
        address[4 + 6] = c.lun6;
        address[4 + 7] = c.lun7;
        EXPECT_EQ(pavlin::__SISNeedsTunnel(address), c.tunnel);
    }
}

// ---- SSP frame --------------------------------------------------------------------------------

struct TunnelFixture {
    // The data bytes follow i * 7 so copies in and out of the frame are recognisable. Sense is
    // prefilled with 0xEE so the tests can count the bytes written. Address bytes 4 to 11 are the
    // LUN that the frame carries at offset 40.
    VK_UINT8 cdb[10] = {0x28, 0, 0, 0, 0, 0x20, 0, 0, 1, 0};
    std::vector<VK_UINT8> data;
    VK_UINT8 sense[48];
    SCSIRequest request{};
    PavlinInternalSCSIRequest internal{};

    TunnelFixture(EnTransferType type, VK_UINT32 size) : data(size) {
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<VK_UINT8>(i * 7);
        }
        std::memset(sense, 0xEE, sizeof sense);
        request.transfer_type = type;
        request.cdb = cdb;
        request.cdb_size = sizeof cdb;
        request.io_buffer = data.data();
        request.io_buffer_size = size;
        request.sense_data = sense;
        request.sense_data_size = 32;
        internal.request = &request;
        internal.command_target.protocol_type = kProtocolTypeSIS;
        const VK_BYTE address[16] = {0, 1, 0, 0x03, 0x00, 0x11, 0x22, 0x01, 0x44, 0x55, 0x06, 0x07};
        std::memcpy(internal.command_target.protocol_address, address, 16);
    }
    // The frame is sized by __SSPTunnelFrameSize and zero-filled, so any byte the builder does not
    // set reads as 0.
    std::vector<VK_BYTE> Frame() {
        const VK_DWORD size = pavlin::__SSPTunnelFrameSize(request.io_buffer_size);
        std::vector<VK_BYTE> frame(size, 0);
        pavlin::__BuildSSPTunnelFrame(internal, frame.data(), size);
        return frame;
    }
};

TEST(TransportSIS, SSPFrameForARead) {
    TunnelFixture f(eDATA_TRANSFER_IN, 512);
    const auto frame = f.Frame();
    // 884 is 372 fixed bytes plus the 512 of data. The length field at 24 is the frame size minus
    // the 28-byte header, 856.
    ASSERT_EQ(frame.size(), 884u);
    EXPECT_EQ(LE32(&frame[0]), 28u); // HeaderLength
    EXPECT_EQ(Hex(&frame[4], 8), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(LE32(&frame[12]), 60u); // Timeout
    EXPECT_EQ(LE32(&frame[16]), 24u); // ControlCode
    EXPECT_EQ(LE32(&frame[20]), 0u);
    EXPECT_EQ(LE32(&frame[24]), 884u - 28u);
    EXPECT_EQ(Hex(&frame[28], 12), "00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(Hex(&frame[40], 8), "00 11 22 01 44 55 06 07"); // the CISS LUN address
    EXPECT_EQ(frame[48], 10);
    EXPECT_EQ(Hex(&frame[52], 16), "28 00 00 00 00 20 00 00 01 00 00 00 00 00 00 00");
    // The flags at 68 are 1 for a read, and the data length at 96 is the buffer size.
    EXPECT_EQ(LE32(&frame[68]), 1u);
    EXPECT_EQ(LE32(&frame[96]), 512u);
    for (size_t i = 368; i < frame.size(); ++i) {
        ASSERT_EQ(frame[i], 0) << i; // nothing goes out with a read
    }
}

// The flags at 68 are 1 for in, 2 for out, 3 for both, 4 for none and 0 for the message types. The
// caller's data is copied into the frame at 368 only for out and both.
TEST(TransportSIS, SSPFrameFlagsAndDataOut) {
    const struct {
        EnTransferType type;
        VK_DWORD flags;
        bool data_out;
    } cases[] = {{eDATA_TRANSFER_IN, 1, false},         {eDATA_TRANSFER_OUT, 2, true},
                 {eDATA_TRANSFER_INOUT, 3, true},       {eDATA_TRANSFER_NONE, 4, false},
                 {eDATA_TRANSFER_IN_MESSAGE, 0, false}, {eDATA_TRANSFER_OUT_MESSAGE, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TunnelFixture f(c.type, 64);
        const auto frame = f.Frame();
        EXPECT_EQ(LE32(&frame[68]), c.flags);
        EXPECT_EQ(std::memcmp(&frame[368], f.data.data(), 64) == 0, c.data_out);
    }
}

TEST(TransportSIS, SSPFrameMustFitTheCarriersLength) {
    // The frame size is 372 plus the data, and it must fit in 65535, so 65163 bytes is the most
    // data. 0xFFFFFFFF must give 0: in 32 bits, 0xFFFFFFFF + 372 wraps to 371, which a plain sum
    // check would accept.
    EXPECT_EQ(pavlin::__SSPTunnelFrameSize(0), 372u);
    EXPECT_EQ(pavlin::__SSPTunnelFrameSize(65535 - 372), 65535u);
    EXPECT_EQ(pavlin::__SSPTunnelFrameSize(65535 - 372 + 1), 0u);
    EXPECT_EQ(pavlin::__SSPTunnelFrameSize(0xFFFFFFFF), 0u);
}

// The status is at 105 and a data-present byte at 104, where 2 means sense follows. A big-endian
// response length sits at 106 and 107, and the 256 response bytes start at 108. Valid sense is the
// smaller of that length and 256; the copy is further capped by sense_data_size. Thus 300 gives
// 256 valid but only 32 copied, and 18 with an 8-byte buffer gives 18 valid and 8 copied.
TEST(TransportSIS, TunnelReplyIsTheTunnelledCommands) {
    struct Case {
        const char* name;
        VK_BYTE status;
        VK_BYTE data_present;
        VK_WORD response_length;
        VK_UINT32 sense_size;
        VK_UINT32 valid;
        VK_UINT32 copied;
    };
    const Case cases[] = {
        {"check condition with sense", 0x02, 2, 18, 32, 18, 18},
        {"response longer than its field", 0x02, 2, 300, 32, 256, 32},
        {"small sense buffer", 0x02, 2, 18, 8, 18, 8},
        {"no response data", 0x00, 0, 18, 32, 0, 0},
        {"response data of length 0", 0x00, 2, 0, 32, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TunnelFixture f(eDATA_TRANSFER_IN, 512);
        auto frame = f.Frame();
        frame[105] = c.status;
        frame[104] = c.data_present;
        frame[106] = static_cast<VK_BYTE>(c.response_length >> 8);
        frame[107] = static_cast<VK_BYTE>(c.response_length);
        for (size_t i = 0; i < 256; ++i) {
            frame[108 + i] = static_cast<VK_BYTE>(0x80 + i);
        }
        for (size_t i = 0; i < 512; ++i) {
            frame[368 + i] = static_cast<VK_BYTE>(0xA5 ^ i);
        }
        // Byte 365 of the little-endian uDataBytes at 364 set to 0x02 makes 0x200, that is 512.
        frame[364 + 1] = 0x02; // uDataBytes 512
        f.request.sense_data_size = c.sense_size;
        // Starting at 99 makes the cases expecting 0 prove the field is written.
        f.request.valid_sense_data_size = 99;
        EXPECT_TRUE(
            pavlin::__TakeSSPTunnelReply(&f.request, frame.data(), static_cast<VK_DWORD>(frame.size())));
        EXPECT_EQ(f.request.scsi_status, c.status);
        EXPECT_EQ(f.request.valid_sense_data_size, c.valid);
        for (size_t i = 0; i < sizeof f.sense; ++i) {
            ASSERT_EQ(f.sense[i], i < c.copied ? static_cast<VK_BYTE>(0x80 + i) : 0xEE) << i;
        }
        EXPECT_EQ(std::memcmp(f.data.data(), &frame[368], 512), 0);
    }
}

// For an out transfer, the frame's data area is never copied back, so the caller's buffer keeps
// what it sent.
TEST(TransportSIS, TunnelReplyLeavesAWritersBufferAlone) {
    TunnelFixture f(eDATA_TRANSFER_OUT, 64);
    const auto original = f.data;
    auto frame = f.Frame();
    std::memset(&frame[368], 0x5A, 64);
    pavlin::__TakeSSPTunnelReply(&f.request, frame.data(), static_cast<VK_DWORD>(frame.size()));
    EXPECT_EQ(f.data, original);
}

TEST(TransportSIS, TunnelReplyShorterThanItsRecordIsNotRead) {
    TunnelFixture f(eDATA_TRANSFER_IN, 512);
    const auto original = f.data;
    // A heap block of exactly 100 bytes: the status byte at 105 lies beyond it.
    std::vector<VK_BYTE> frame(100, 0x02);
    f.request.scsi_status = 0;
    f.request.valid_sense_data_size = 99;
    EXPECT_FALSE(pavlin::__TakeSSPTunnelReply(&f.request, frame.data(), static_cast<VK_DWORD>(frame.size())));
    EXPECT_EQ(f.request.scsi_status, 0);
    // A refused frame still clears valid_sense_data_size from 99 to 0 but leaves scsi_status and
    // the data as they were.
    EXPECT_EQ(f.request.valid_sense_data_size, 0u);
    EXPECT_EQ(f.data, original);
}

// With a nonzero carrier status, the carrier's own status and its 18 bytes of sense become the
// answer, and the frame's claimed GOOD status, sense and data are all ignored. With carrier status
// 0, the frame is read as usual: 4 sense bytes, the rest of the sense buffer untouched, and 64
// data bytes copied.
TEST(TransportSIS, CarrierFailureIsNotReadAsTheTunnelledAnswer) {
    const VK_BYTE carrier_sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00};
    for (const VK_BYTE carrier_status : {VK_BYTE{0x00}, VK_BYTE{0x02}}) {
        SCOPED_TRACE(int(carrier_status));
        TunnelFixture f(eDATA_TRANSFER_IN, 64);
        const auto before = f.data;
        auto frame = f.Frame();
        frame[104] = 2; // the frame claims sense and a GOOD status of its own
        frame[105] = 0x00;
        frame[107] = 4;
        std::memset(&frame[108], 0x99, 4);
        std::memset(&frame[368], 0x5A, 64);
        frame[364] = 64; // uDataBytes
        EXPECT_TRUE(pavlin::__TakeSSPTunnelCarrierReply(&f.request, carrier_status, carrier_sense,
                                                        sizeof carrier_sense, frame.data(),
                                                        static_cast<VK_DWORD>(frame.size())));
        if (carrier_status != 0) {
            EXPECT_EQ(f.request.scsi_status, 0x02);
            EXPECT_EQ(f.request.valid_sense_data_size, 18u);
            EXPECT_EQ(std::memcmp(f.sense, carrier_sense, 18), 0);
            EXPECT_EQ(f.data, before);
        } else {
            EXPECT_EQ(f.request.scsi_status, 0x00);
            EXPECT_EQ(f.request.valid_sense_data_size, 4u);
            EXPECT_EQ(Hex(f.sense, 5), "99 99 99 99 EE");
            EXPECT_EQ(f.data, std::vector<VK_UINT8>(64, 0x5A));
        }
    }
}

// Coming back with 367 bytes stops one short of the data area at 368. A nonzero return code also
// makes the frame unanswered. Each case returns false and leaves scsi_status, command_status and
// the data untouched.
TEST(TransportSIS, TunnelFrameWithoutAnAnswerIsNoReply) {
    // Each frame claims CHECK CONDITION-free success with data and sense; none of it was answered.
    const struct {
        const char* name;
        VK_DWORD returned; // bytes of the 884-byte frame the carrier brought back
        VK_BYTE return_code;
    } cases[] = {
        {"came back short of its data", 367, 0},
        {"nothing came back", 0, 0},
        {"failed by the controller", 884, 1},
        {"failed, return code in its high byte", 884, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TunnelFixture f(eDATA_TRANSFER_IN, 512);
        const auto before = f.data;
        auto frame = f.Frame();
        // The return code is the little-endian word at 20, so byte 23 is its top byte: 0x80 there
        // is 0x80000000.
        frame[c.return_code == 0x80 ? 23 : 20] = c.return_code;
        frame[104] = 2;
        frame[107] = 4;
        frame[364 + 1] = 0x02; // uDataBytes 512
        std::memset(&frame[368], 0x5A, 512);
        f.request.scsi_status = 0x77;
        f.request.command_status = 0;
        EXPECT_FALSE(pavlin::__TakeSSPTunnelReply(&f.request, frame.data(), c.returned));
        EXPECT_EQ(f.request.scsi_status, 0x77);
        EXPECT_EQ(f.request.valid_sense_data_size, 0u);
        EXPECT_EQ(f.request.command_status, 0);
        EXPECT_EQ(f.data, before);
    }
}

// The transferred count is the least of uDataBytes, the buffer size and the data bytes that came
// back (returned minus 368). So a frame cut at 368 + 200 gives 200, and a claim of 4096 is held to
// 512. command_status 2 marks a GOOD reply that moved less than asked. A short write reports 300
// but copies nothing back.
TEST(TransportSIS, TunnelShortTransferIsAnUnderrun) {
    const struct {
        const char* name;
        EnTransferType type;
        VK_BYTE status;
        VK_DWORD data_bytes; // uDataBytes
        VK_DWORD returned;   // of the 368 + 512 + 4-byte frame
        VK_WORD command_status;
        VK_UINT32 transferred;
        size_t copied;
    } cases[] = {
        {"all arrived", eDATA_TRANSFER_IN, 0x00, 512, 884, 0, 512, 512},
        {"100 of 512 arrived", eDATA_TRANSFER_IN, 0x00, 100, 884, 2, 100, 100},
        {"frame came back cut within its data", eDATA_TRANSFER_IN, 0x00, 512, 368 + 200, 2, 200, 200},
        {"device claims more than asked", eDATA_TRANSFER_IN, 0x00, 4096, 884, 0, 512, 512},
        {"CHECK CONDITION that moved nothing", eDATA_TRANSFER_IN, 0x02, 0, 884, 0, 0, 0},
        {"a write that went out short", eDATA_TRANSFER_OUT, 0x00, 300, 884, 2, 300, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TunnelFixture f(c.type, 512);
        const auto before = f.data;
        auto frame = f.Frame();
        frame[105] = c.status;
        // This writes uDataBytes at 364 from the case value.
        std::memcpy(&frame[364], &c.data_bytes, 4);
        std::memset(&frame[368], 0x5A, 512);
        f.request.command_status = 0;
        f.request.transferred_data_size = 512;
        EXPECT_TRUE(pavlin::__TakeSSPTunnelReply(&f.request, frame.data(), c.returned));
        EXPECT_EQ(f.request.command_status, c.command_status);
        EXPECT_EQ(f.request.transferred_data_size, c.transferred);
        for (size_t i = 0; i < f.data.size(); ++i) {
            ASSERT_EQ(f.data[i], i < c.copied ? 0x5A : before[i]) << i;
        }
    }
}

// ---- SMP frame --------------------------------------------------------------------------------

struct SMPFixture {
    // Both vectors hold at least one byte so data() is usable even for size 0, while the request
    // still announces the true size. The request bytes count up from 1, and the response is
    // prefilled with 0xEE to show what gets copied.
    std::vector<VK_UINT8> request_data;
    std::vector<VK_UINT8> response;
    SMPRequest request{};

    SMPFixture(VK_UINT32 request_size, VK_UINT32 response_size)
        : request_data(request_size ? request_size : 1), response(response_size ? response_size : 1, 0xEE) {
        for (size_t i = 0; i < request_data.size(); ++i) {
            request_data[i] = static_cast<VK_UINT8>(i + 1);
        }
        request.phy_identifier = 0x09;
        request.port_identifier = 0x03;
        const VK_UINT8 sas[8] = {0x50, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
        std::memcpy(request.sas_address, sas, 8);
        request.header_frame_type = 0x40;
        request.header_function = 0x10;
        request.header_allocation_response_size = 0x11;
        request.header_request_length = 0x02;
        request.additional_request_data = request_data.data();
        request.additional_request_data_size = request_size;
        request.additional_response_data = response.data();
        request.additional_response_data_size = response_size;
    }
};

// The header is 28 bytes, with timeout 60, control code 23 and length 2064 after it. Phy and port
// go at 28 and 29 and the SAS address at 32, with the request length at 40. The four header bytes
// follow at 44 and the extra request bytes at 48, with a zero after the 8 given.
TEST(TransportSIS, SMPFrameCarriesTheRequest) {
    SMPFixture f(8, 64);
    pavlin::_MODIFIED_CSMI_SMPPT_BUFFER frame;
    ASSERT_TRUE(pavlin::__BuildSMPFrame(&f.request, frame));
    const auto* b = reinterpret_cast<const VK_BYTE*>(&frame);
    EXPECT_EQ(LE32(b + 0), 28u);
    EXPECT_EQ(LE32(b + 12), 60u);
    EXPECT_EQ(LE32(b + 16), 23u);
    EXPECT_EQ(LE32(b + 24), 2064u);
    EXPECT_EQ(Hex(b + 28, 4), "09 03 00 00");
    EXPECT_EQ(Hex(b + 32, 8), "50 01 02 03 04 05 06 07");
    EXPECT_EQ(LE32(b + 40), 8u);
    EXPECT_EQ(Hex(b + 44, 4), "40 10 11 02");
    EXPECT_EQ(Hex(b + 48, 9), "01 02 03 04 05 06 07 08 00");
}

// The extra request field holds 1016 bytes: 1016 fits and its last byte is copied, while 1017 is
// refused. A size of 4 with no buffer is refused too.
TEST(TransportSIS, SMPRequestLargerThanTheFrameIsRefused) {
    SMPFixture fits(1016, 0);
    pavlin::_MODIFIED_CSMI_SMPPT_BUFFER frame;
    EXPECT_TRUE(pavlin::__BuildSMPFrame(&fits.request, frame));
    EXPECT_EQ(frame.bAdditionalRequestBytes[1015], static_cast<VK_BYTE>(1016));
    SMPFixture too_big(1017, 0);
    EXPECT_FALSE(pavlin::__BuildSMPFrame(&too_big.request, frame));
    SMPFixture no_buffer(0, 0);
    no_buffer.request.additional_request_data = nullptr;
    no_buffer.request.additional_request_data_size = 4;
    EXPECT_FALSE(pavlin::__BuildSMPFrame(&no_buffer.request, frame));
}

// The response copy is the smaller of the caller's buffer and the 1016-byte frame field. The four
// header fields are always copied into the request, even when the buffer is 0.
TEST(TransportSIS, SMPResponseIsBoundedByFrameAndBuffer) {
    const struct {
        VK_UINT32 buffer;
        VK_UINT32 copied;
    } cases[] = {{2000, 1016}, {1016, 1016}, {10, 10}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffer);
        SMPFixture f(0, c.buffer);
        pavlin::_MODIFIED_CSMI_SMPPT_BUFFER frame{};
        frame.bResponseFrameType = 0x41;
        frame.bResponseFunction = 0x10;
        frame.bFunctionResult = 0x00;
        frame.bResponseLength = 0x0E;
        std::memset(frame.bAdditionalResponseBytes, 0x3C, sizeof frame.bAdditionalResponseBytes);
        pavlin::__TakeSMPResponse(&f.request, frame, sizeof frame.bAdditionalResponseBytes);
        EXPECT_EQ(f.request.header_frame_type, 0x41);
        EXPECT_EQ(f.request.header_function, 0x10);
        EXPECT_EQ(f.request.header_function_result, 0x00);
        EXPECT_EQ(f.request.header_response_size, 0x0E);
        for (size_t i = 0; i < f.response.size(); ++i) {
            ASSERT_EQ(f.response[i], i < c.copied ? 0x3C : 0xEE) << i;
        }
    }
}

TEST(TransportSIS, SMPCarrierFailureGivesNoResponse) {
    // A zeroed frame would read as an accepted answer, so any failure that still read it would
    // change the request's fields.
    pavlin::_MODIFIED_CSMI_SMPPT_BUFFER frame{}; // an unanswered frame: function result 0, "accepted"
    const struct {
        const char* name;
        VK_BYTE carrier_status;
        VK_DWORD returned;
        VK_DWORD return_code;
    } failures[] = {
        {"carrier CHECK CONDITION", 0x02, 2092, 0},
        {"frame came back short of its response", 0x00, 1075, 0},
        {"frame failed by the controller", 0x00, 2092, 4},
    };
    // Each failure returns false and sets low_level_status to EIO. The function result stays 0x77,
    // the frame type stays 0x40 and the response stays 0xEE. 1075 returned bytes is one short of
    // the 1076 that counts as answered below.
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        frame.IoctlHeader.ReturnCode = c.return_code;
        SMPFixture failed(0, 16);
        failed.request.header_function_result = 0x77;
        EXPECT_FALSE(pavlin::__TakeSMPCarrierReply(&failed.request, c.carrier_status, frame, c.returned));
        EXPECT_EQ(failed.request.low_level_status, EIO);
        EXPECT_EQ(failed.request.header_function_result, 0x77);
        EXPECT_EQ(failed.request.header_frame_type, 0x40);
        EXPECT_EQ(failed.response, std::vector<VK_UINT8>(16, 0xEE));
    }

    SMPFixture answered(0, 16);
    frame.IoctlHeader.ReturnCode = 0;
    frame.bResponseFrameType = 0x41;
    frame.bFunctionResult = 0x10;
    // 1076 returned bytes with carrier status 0 and return code 0 is enough for the frame's header
    // fields to be taken.
    EXPECT_TRUE(pavlin::__TakeSMPCarrierReply(&answered.request, 0x00, frame, 1076));
    EXPECT_EQ(answered.request.header_frame_type, 0x41);
    EXPECT_EQ(answered.request.header_function_result, 0x10);
}

} // namespace

} // namespace transport_sis_test
