// The SCSI generic SG_IO header for host block devices, and what is read back from it.
#include "pavl_extern.h"
#include "pavl_wire.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace transport_sgio_test {

namespace {

struct SGIOFixture {
    // The fixture owns every buffer the request points into, so tests can check that the header
    // carries these exact addresses rather than copies. The sense array is 300 bytes while only 32
    // are announced, so a test can raise the announced size past 255 and still have room behind
    // it.
    VK_UINT8 cdb[6] = {0x12, 0x01, 0x00, 0x00, 0x60, 0x00};
    VK_UINT8 data[96] = {};
    VK_UINT8 sense[300] = {};
    SCSIRequest request{};

    SGIOFixture() {
        request.transfer_type = eDATA_TRANSFER_IN;
        request.timeout_sec = 10;
        request.cdb = cdb;
        request.cdb_size = sizeof cdb;
        request.io_buffer = data;
        request.io_buffer_size = sizeof data;
        request.sense_data = sense;
        request.sense_data_size = 32;
    }
    sg_io_hdr_t Build() {
        sg_io_hdr_t h;
        // Filling the header with 0xEE first means any field __BuildSGIOHeader leaves unset reads
        // back as 0xEE bytes instead of a lucky zero, which is what gives the checks on
        // iovec_count, flags, pack_id and usr_ptr their meaning.
        std::memset(&h, 0xEE, sizeof h);
        pavlin::__BuildSGIOHeader(&request, h);
        return h;
    }
};

TEST(TransportSGIO, HeaderCarriesTheRequest) {
    SGIOFixture f;
    const sg_io_hdr_t h = f.Build();
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(h.cmd_len, 6);
    EXPECT_EQ(h.cmdp, f.cdb);
    EXPECT_EQ(h.sbp, f.sense);
    EXPECT_EQ(h.mx_sb_len, 32);
    EXPECT_EQ(h.dxferp, f.data);
    EXPECT_EQ(h.dxfer_len, 96u);
    // Ten seconds become 10001 milliseconds: seconds times 1000, plus one, as the time-limit cases
    // trace.
    EXPECT_EQ(h.timeout, 10001u);
    EXPECT_EQ(h.iovec_count, 0);
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(h.pack_id, 0);
    EXPECT_EQ(h.usr_ptr, nullptr);
}

// The two message transfer types have no data phase in the SG_IO header, so they map to
// SG_DXFER_NONE like a plain no-data request.
TEST(TransportSGIO, DirectionPerTransferType) {
    const struct {
        EnTransferType type;
        int direction;
    } cases[] = {{eDATA_TRANSFER_IN, SG_DXFER_FROM_DEV},       {eDATA_TRANSFER_OUT, SG_DXFER_TO_DEV},
                 {eDATA_TRANSFER_INOUT, SG_DXFER_TO_FROM_DEV}, {eDATA_TRANSFER_NONE, SG_DXFER_NONE},
                 {eDATA_TRANSFER_IN_MESSAGE, SG_DXFER_NONE},   {eDATA_TRANSFER_OUT_MESSAGE, SG_DXFER_NONE}};
    for (const auto& c : cases) {
        SGIOFixture f;
        f.request.transfer_type = c.type;
        EXPECT_EQ(f.Build().dxfer_direction, c.direction) << c.type;
    }
}

// The limit is seconds * 1000 + 1, saturated at UINT_MAX. Here (UINT_MAX - 1) / 1000 is 4294967,
// giving 4294967001, which still fits under 4294967295. One more second would give 4294968001, so
// it is clamped instead of wrapping. Zero seconds gives 1.
TEST(TransportSGIO, TimeLimitInMilliseconds) {
    const struct {
        VK_UINT32 seconds;
        unsigned milliseconds;
    } cases[] = {{0, 1},
                 {10, 10001},
                 {30, 30001},
                 {(UINT_MAX - 1) / 1000, ((UINT_MAX - 1) / 1000) * 1000 + 1},
                 {(UINT_MAX - 1) / 1000 + 1, UINT_MAX},
                 {UINT_MAX, UINT_MAX}};
    for (const auto& c : cases) {
        SGIOFixture f;
        f.request.timeout_sec = c.seconds;
        EXPECT_EQ(f.Build().timeout, c.milliseconds) << c.seconds;
    }
}

// mx_sb_len is a single unsigned byte, so any announced size above 255 is capped at 255. Without a
// sense buffer nothing is announced, even when the size field says 32.
TEST(TransportSGIO, SenseSizeFitsTheKernelsByte) {
    const struct {
        bool buffer;
        VK_UINT32 size;
        unsigned announced;
    } cases[] = {{true, 32, 32}, {true, 255, 255}, {true, 256, 255}, {true, 300, 255}, {false, 32, 0}};
    for (const auto& c : cases) {
        SGIOFixture f;
        f.request.sense_data = c.buffer ? f.sense : nullptr;
        f.request.sense_data_size = c.size;
        EXPECT_EQ(f.Build().mx_sb_len, c.announced) << c.size;
    }
}

// scsi_status takes the full status byte, not masked_status; masked_status is set to status >> 1
// so the two differ. Valid sense is the smaller of sb_len_wr and mx_sb_len, so 40 written into 32
// of room gives 32.
TEST(TransportSGIO, ReplyGivesFullStatusAndWrittenSense) {
    const struct {
        unsigned char status;
        unsigned char written;
        unsigned char room;
        VK_UINT32 valid;
    } cases[] = {{0x02, 18, 32, 18}, {0x00, 0, 32, 0}, {0x08, 0, 32, 0}, {0x02, 40, 32, 32}};
    for (const auto& c : cases) {
        SGIOFixture f;
        sg_io_hdr_t h = f.Build();
        h.mx_sb_len = c.room;
        h.status = c.status;
        h.masked_status = static_cast<unsigned char>(c.status >> 1);
        h.sb_len_wr = c.written;
        // The field is preset to 32 so the cases expecting 0 prove that the reply overwrites it.
        f.request.valid_sense_data_size = 32;
        EXPECT_TRUE(pavlin::__TakeSGIOReply(&f.request, h));
        EXPECT_EQ(f.request.scsi_status, c.status);
        EXPECT_EQ(f.request.valid_sense_data_size, c.valid);
    }
}

// Any nonzero host_status fails the reply. For driver_status, 0x08 and 0x28 still count as
// completed while 0x06 and 0x0E do not, so a nonzero driver byte alone does not decide. A failed
// reply returns false and sets low_level_status to EIO.
TEST(TransportSGIO, HostOrDriverErrorIsNoCompletion) {
    // A command that timed out or lost its device comes back with status 0: it must not read as done.
    const struct {
        unsigned short host_status;
        unsigned short driver_status;
        bool completed;
    } cases[] = {{0x00, 0x00, true},  {0x00, 0x08, true},  {0x03, 0x00, false}, {0x01, 0x00, false},
                 {0x00, 0x06, false}, {0x00, 0x0E, false}, {0x00, 0x28, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "host " << c.host_status << " driver " << c.driver_status);
        SGIOFixture f;
        sg_io_hdr_t h = f.Build();
        h.status = 0;
        h.sb_len_wr = 0;
        h.host_status = c.host_status;
        h.driver_status = c.driver_status;
        // Zeroing the field first shows that a completed reply leaves it at 0, not merely that it
        // kept an earlier value.
        f.request.low_level_status = 0;
        EXPECT_EQ(pavlin::__TakeSGIOReply(&f.request, h), c.completed);
        EXPECT_EQ(f.request.low_level_status, c.completed ? 0 : EIO);
    }
}

// The amount transferred is the buffer size minus resid, floored at 0 (500 gives 0). A negative
// resid is ignored, so the full 96 count. With no data phase, nothing is counted. command_status 2
// marks a short transfer only on a GOOD status.
TEST(TransportSGIO, ResidualIsAShortTransferOfAGoodReply) {
    // What did not move is the residual, whatever the status; only a GOOD reply is marked short by it.
    const struct {
        const char* name;
        EnTransferType type;
        int resid;
        unsigned char status;
        VK_WORD command_status;
        VK_UINT32 transferred;
    } cases[] = {
        {"all moved", eDATA_TRANSFER_IN, 0, 0x00, 0, 96},
        {"40 bytes short", eDATA_TRANSFER_IN, 40, 0x00, 2, 56},
        {"a write 1 byte short", eDATA_TRANSFER_OUT, 1, 0x00, 2, 95},
        {"nothing moved", eDATA_TRANSFER_IN, 96, 0x00, 2, 0},
        {"residual past the buffer", eDATA_TRANSFER_IN, 500, 0x00, 2, 0},
        {"negative residual", eDATA_TRANSFER_IN, -4, 0x00, 0, 96},
        {"CHECK CONDITION: what moved, its status says the rest", eDATA_TRANSFER_IN, 40, 0x02, 0, 56},
        {"CHECK CONDITION that moved nothing", eDATA_TRANSFER_IN, 96, 0x02, 0, 0},
        {"no data phase moves nothing", eDATA_TRANSFER_NONE, 40, 0x00, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SGIOFixture f;
        f.request.transfer_type = c.type;
        sg_io_hdr_t h = f.Build();
        h.status = c.status;
        h.resid = c.resid;
        f.request.command_status = 0;
        // Starting from the full 96 bytes makes each expected value one that the reply itself
        // wrote.
        f.request.transferred_data_size = sizeof f.data;
        EXPECT_TRUE(pavlin::__TakeSGIOReply(&f.request, h));
        EXPECT_EQ(f.request.command_status, c.command_status);
        EXPECT_EQ(f.request.transferred_data_size, c.transferred);
    }
}

} // namespace

} // namespace transport_sgio_test
