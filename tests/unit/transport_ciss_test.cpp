// The CISS pass-through records, read back through the kernel's own definitions of them.
#include "pavl_extern.h"
#include "pavl_wire.h"
#include "transport_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Included last: it defines BYTE, WORD and DWORD.
#include <linux/cciss_ioctl.h>

namespace transport_ciss_test {

namespace {

using pavlin::CISSPassthrough;

// Builds one PQI-addressed SCSIRequest around its own CDB array and buffer. request points into
// cdb and buffer, and internal.request points at request, so the fixture must stay where it is
// while a record built from it is checked.
struct CISSRequestFixture {
    // Only the first six bytes are set and cdb_size is 6. The other ten bytes stay zero, and the
    // ordinary-record test expects all sixteen to be copied into the record's CDB field.
    VK_UINT8 cdb[16] = {0x12, 0x01, 0x80, 0x00, 0x60, 0x00};
    std::vector<VK_UINT8> buffer;
    SCSIRequest request{};
    PavlinInternalSCSIRequest internal{};

    CISSRequestFixture(EnTransferType transfer_type, VK_UINT32 size, VK_UINT32 timeout = 0)
        : buffer(size ? size : 1) {
        request.transfer_type = transfer_type;
        request.timeout_sec = timeout;
        request.cdb = cdb;
        request.cdb_size = 6;
        request.io_buffer = buffer.data();
        request.io_buffer_size = size;
        internal.request = &request;
        internal.command_target.protocol_type = kProtocolTypePQI;
        // Bytes 4 to 11 of this address are the eight bytes every test expects back in the
        // record's LunAddrBytes as A1 through A8.
        const VK_BYTE address[16] = {0,    0,    0,    0x05, 0xA1, 0xA2, 0xA3, 0xA4,
                                     0xA5, 0xA6, 0xA7, 0xA8, 0,    0,    0,    0};
        std::memcpy(internal.command_target.protocol_address, address, 16);
    }

    // EXPECT_TRUE rather than ASSERT lets Build still return the record, so a refused build is
    // reported and the caller goes on checking whatever was written.
    CISSPassthrough Build() {
        CISSPassthrough p;
        EXPECT_TRUE(pavlin::__BuildCISSPassthrough(internal, p));
        return p;
    }
};

// Direction follows the transfer type only when there is data. INOUT maps to XFER_RSVD, the two
// message types and NONE map to XFER_NONE, and IN or OUT with size 0 also fall to XFER_NONE. Type
// and attribute are the same in every case.
TEST(TransportCISS, DirectionFollowsTransferTypeAndSize) {
    const struct {
        EnTransferType type;
        VK_UINT32 size;
        unsigned direction;
    } cases[] = {
        {eDATA_TRANSFER_IN, 512, XFER_READ},         {eDATA_TRANSFER_OUT, 512, XFER_WRITE},
        {eDATA_TRANSFER_INOUT, 512, XFER_RSVD},      {eDATA_TRANSFER_NONE, 512, XFER_NONE},
        {eDATA_TRANSFER_IN_MESSAGE, 512, XFER_NONE}, {eDATA_TRANSFER_OUT_MESSAGE, 512, XFER_NONE},
        {eDATA_TRANSFER_IN, 0, XFER_NONE},           {eDATA_TRANSFER_OUT, 0, XFER_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
        CISSRequestFixture f(c.type, c.size);
        CISSPassthrough p = f.Build();
        ASSERT_FALSE(p.big);
        ::IOCTL_Command_struct k;
        // The record is copied into the kernel header's own IOCTL_Command_struct, so each field is
        // read at the offset the driver uses. A layout that differed would show up as a wrong
        // field value.
        std::memcpy(&k, &p.ordinary, sizeof k);
        EXPECT_EQ(k.Request.Type.Direction, c.direction);
        EXPECT_EQ(k.Request.Type.Type, TYPE_CMD);
        EXPECT_EQ(k.Request.Type.Attribute, ATTR_SIMPLE);
    }
}

// The time limit is clamped into 30..600 seconds. For example, 29 is raised to 30, 601 is lowered
// to 600, and 0xFFFFFFFF also ends at 600 rather than wrapping to a small value.
TEST(TransportCISS, TimeLimitIsClamped) {
    const struct {
        VK_UINT32 seconds;
        unsigned carried;
    } cases[] = {{0, 30},    {29, 30},   {30, 30},    {31, 31},
                 {600, 600}, {601, 600}, {3600, 600}, {0xFFFFFFFF, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        CISSRequestFixture f(eDATA_TRANSFER_IN, 512, c.seconds);
        CISSPassthrough p = f.Build();
        ::IOCTL_Command_struct k;
        std::memcpy(&k, &p.ordinary, sizeof k);
        EXPECT_EQ(k.Request.Timeout, c.carried);
    }
}

TEST(TransportCISS, OrdinaryRecordCarriesAddressCommandAndBuffer) {
    // A timeout of 45 lies inside 30..600, so it is carried unchanged.
    CISSRequestFixture f(eDATA_TRANSFER_IN, 1024, 45);
    CISSPassthrough p = f.Build();
    ASSERT_FALSE(p.big);
    // The request code and the record pointer must name the same record. The ordinary record pairs
    // with CCISS_PASSTHRU.
    EXPECT_EQ(p.RequestCode(), static_cast<unsigned long>(CCISS_PASSTHRU));
    EXPECT_EQ(p.Record(), static_cast<void*>(&p.ordinary));
    ::IOCTL_Command_struct k;
    std::memcpy(&k, &p.ordinary, sizeof k);
    EXPECT_EQ(transport_test::Hex(k.LUN_info.LunAddrBytes, 8), "A1 A2 A3 A4 A5 A6 A7 A8");
    EXPECT_EQ(k.Request.CDBLen, 6);
    EXPECT_EQ(transport_test::Hex(k.Request.CDB, 16), "12 01 80 00 60 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(k.Request.Timeout, 45);
    EXPECT_EQ(k.buf_size, 1024);
    // The record points at the caller's own buffer, not at a copy.
    EXPECT_EQ(k.buf, f.buffer.data());
    EXPECT_EQ(k.error_info.ScsiStatus, 0);
}

// The boundary sits at 65535, the largest value of the 16-bit size field. The chunk column is
// checked only for big records.
TEST(TransportCISS, BufferSizeChoosesTheRecord) {
    // The ordinary record's size field is 16 bits: everything larger goes in the big record.
    const struct {
        VK_UINT32 size;
        bool big;
        VK_UINT32 chunk;
    } cases[] = {
        {0, false, 0},        {65535, false, 0},    {65536, true, 3072},
        {127999, true, 5120}, {128000, true, 5120}, {31 * 128000, true, 128000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        CISSRequestFixture f(eDATA_TRANSFER_IN, c.size);
        CISSPassthrough p = f.Build();
        ASSERT_EQ(p.big, c.big);
        if (!c.big) {
            ::IOCTL_Command_struct k;
            std::memcpy(&k, &p.ordinary, sizeof k);
            EXPECT_EQ(k.buf_size, c.size);
            continue;
        }
        EXPECT_EQ(p.RequestCode(), static_cast<unsigned long>(CCISS_BIG_PASSTHRU));
        EXPECT_EQ(p.Record(), static_cast<void*>(&p.big_record));
        ::BIG_IOCTL_Command_struct k;
        std::memcpy(&k, &p.big_record, sizeof k);
        // These chunks fit the ChunkSize table: size / 31 rounded down, then raised to a multiple
        // of 1024. For example, 65536 / 31 = 2114, which becomes 3072, and 31 * 128000 / 31 =
        // 128000, which is already a multiple.
        EXPECT_EQ(k.malloc_size, c.chunk);
        EXPECT_EQ(k.buf_size, c.size);
        EXPECT_EQ(k.buf, f.buffer.data());
        EXPECT_EQ(transport_test::Hex(k.LUN_info.LunAddrBytes, 8), "A1 A2 A3 A4 A5 A6 A7 A8");
        EXPECT_EQ(k.Request.CDBLen, 6);
        EXPECT_EQ(k.Request.Type.Direction, XFER_READ);
        // The fixture gave no timeout, so the big record carries the 30-second floor.
        EXPECT_EQ(k.Request.Timeout, 30);
    }
}

// 31 * 1024 + 30 still gives 1024 because the 30 extra bytes do not make another whole 31-byte
// share, while 31 * 1025 gives 1025 per share and so the next multiple, 2048. A size of 30 still
// gets the 1024 minimum.
TEST(TransportCISS, ChunkSize) {
    const struct {
        VK_UINT32 size;
        VK_DWORD chunk;
    } cases[] = {{30, 1024}, {31 * 1024, 1024}, {31 * 1024 + 30, 1024}, {31 * 1025, 2048}, {128000, 5120}};
    for (const auto& c : cases) {
        EXPECT_EQ(pavlin::__CISSChunkSize(c.size), c.chunk) << c.size;
    }
}

// 17 is one more than the record's 16-byte CDB field, so the build must report false.
TEST(TransportCISS, CDBLongerThanTheRecordIsRefused) {
    CISSRequestFixture f(eDATA_TRANSFER_NONE, 0);
    VK_UINT8 long_cdb[17] = {};
    f.request.cdb = long_cdb;
    f.request.cdb_size = 17;
    CISSPassthrough p;
    EXPECT_FALSE(pavlin::__BuildCISSPassthrough(f.internal, p));
}

// valid is the reported length capped at the 32 bytes of bSenseInfo, whatever the caller's buffer.
// The copy is further limited by sense_data_size. For example, with 40 reported and a 16-byte
// buffer, valid is 32 and 16 bytes are copied. A zero-size buffer still reports 18 valid bytes.
TEST(TransportCISS, ReplyStatusesAndSenseAreBounded) {
    const struct {
        const char* name;
        VK_BYTE reported;
        VK_UINT32 buffer_size;
        VK_UINT32 valid;
        VK_UINT32 copied;
    } cases[] = {
        {"40 reported, 32 kept", 40, 32, 32, 32}, {"small caller buffer", 40, 16, 32, 16},
        {"shorter sense", 10, 32, 10, 10},        {"no sense", 0, 32, 0, 0},
        {"zero-size buffer", 18, 0, 18, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pavlin::CISSErrorInfo info{};
        info.bScsiStatus = 0x02;
        info.wCommandStatus = 0x0001;
        info.bSenseLen = c.reported;
        // Each of the 32 sense bytes gets a distinct value, so a copy that is shifted or too short
        // is visible.
        for (VK_BYTE i = 0; i < 32; ++i) {
            info.bSenseInfo[i] = static_cast<VK_BYTE>(0x40 + i);
        }
        // The 40 bytes are filled with 0xEE, more than the reply can hold, so any byte written
        // past the copied length shows.
        std::vector<VK_UINT8> sense(40, 0xEE);
        SCSIRequest r{};
        r.sense_data = sense.data();
        r.sense_data_size = c.buffer_size;
        pavlin::__TakeCISSReply(&r, info);
        EXPECT_EQ(r.scsi_status, 0x02);
        EXPECT_EQ(r.command_status, 0x0001);
        EXPECT_EQ(r.valid_sense_data_size, c.valid);
        for (VK_UINT32 i = 0; i < sense.size(); ++i) {
            ASSERT_EQ(sense[i], i < c.copied ? 0x40 + i : 0xEE) << i;
        }
    }
}

// A residual is a short transfer whether the driver states it as an underrun or leaves command status
// 0: either way the bytes past it never moved. Under CHECK CONDITION it still says what moved; a
// request without data moved nothing.
TEST(TransportCISS, ResidualCountsAsShortUnderEitherCommandStatus) {
    // A residual turns command status into 2 unless the SCSI status is nonzero. The transferred
    // size is 512 minus the residual, floored at 0. For example, a residual of 100 leaves 412,
    // while 600 or 513 leaves 0 rather than wrapping. With no data phase the transferred size is
    // always 0.
    const struct {
        const char* name;
        EnTransferType transfer_type;
        VK_BYTE scsi_status;
        VK_WORD command_status;
        VK_DWORD residual;
        VK_WORD expected_status;
        VK_UINT32 expected_transferred;
    } cases[] = {
        {"underrun read", eDATA_TRANSFER_IN, 0, 2, 100, 2, 412},
        {"read, residual under status 0", eDATA_TRANSFER_IN, 0, 0, 100, 2, 412},
        {"write, residual under status 0", eDATA_TRANSFER_OUT, 0, 0, 37, 2, 475},
        {"residual past the buffer", eDATA_TRANSFER_IN, 0, 0, 600, 2, 0},
        {"underrun past the buffer", eDATA_TRANSFER_IN, 0, 2, 513, 2, 0},
        {"whole read", eDATA_TRANSFER_IN, 0, 0, 0, 0, 512},
        {"check condition keeps its status, moved what the residual leaves", eDATA_TRANSFER_IN, 2, 1, 100, 1,
         412},
        {"no data phase", eDATA_TRANSFER_NONE, 0, 0, 100, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CISSRequestFixture f(c.transfer_type, 512);
        f.request.transferred_data_size = 512; // as the common path presets it
        pavlin::CISSErrorInfo info{};
        info.bScsiStatus = c.scsi_status;
        info.wCommandStatus = c.command_status;
        info.dwResidualCnt = c.residual;
        pavlin::__TakeCISSReply(&f.request, info);
        EXPECT_EQ(f.request.scsi_status, c.scsi_status);
        // Under CHECK CONDITION the driver's command status 1 is kept, yet the transferred size
        // still follows the residual.
        EXPECT_EQ(f.request.command_status, c.expected_status);
        EXPECT_EQ(f.request.transferred_data_size, c.expected_transferred);
    }
}

} // namespace

} // namespace transport_ciss_test
