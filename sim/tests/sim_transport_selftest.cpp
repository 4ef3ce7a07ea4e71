// Self-tests of the simulated pass-through endpoints: each caller's record is decoded with the
// kernel's own definition (or the SRB's byte table), the reply is written back within the room
// the record has, and the scripted and stateful firmwares answer what reaches them.
#include <fcntl.h>
#include <linux/cciss_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qvsim/controller_fw.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "qvsim/script.h"

namespace sim_transport_selftest {

namespace {

using Bytes = std::vector<std::uint8_t>;
using qvsim::Direction;
using qvsim::Expectation;
using qvsim::Reply;
using qvsim::Scenario;
using qvsim::Script;

constexpr unsigned long kSendSrb = 0x4204C;
constexpr unsigned long kSisReset = 0x42170;

// Builds a 16-byte BMIC CDB: byte 0 is 0x26 for a read or 0x27 for a write, byte 6 holds the BMIC
// opcode, and bytes 7–8 hold the length, most significant byte first. For example, bmic(0x11,
// 1024) puts 0x04 in byte 7 and 0x00 in byte 8, which gives the logged "26 00 00 00 00 00 11 04 00
// …".
Bytes bmic(std::uint8_t opcode, std::uint16_t length, bool write = false) {
    Bytes c(16, 0);
    c[0] = write ? 0x27 : 0x26;
    c[6] = opcode;
    c[7] = static_cast<std::uint8_t>(length >> 8);
    c[8] = static_cast<std::uint8_t>(length);
    return c;
}

// Fills n bytes counting up from seed and wrapping at 256, so pattern(3, 0xFE) is FE FF 00. A
// shifted, truncated or missing byte then shows up when the buffer is compared with a fresh
// pattern.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i);
    return b;
}

// The reply carries SCSI status 0x02 and command status 1, with sense bytes counting up from 0x70.
// The tests pass 40 so that the sense is longer than the room the callers' records give it: 32 in
// the CISS error info, 16 offered through SG_IO, and 30 in the SRB reply.
Reply check_condition_with(std::size_t sense_length) {
    Reply r;
    r.scsi_status = 0x02;
    r.command_status = 0x0001;
    r.sense = pattern(sense_length, 0x70);
    return r;
}

// Formats bytes the way the request log's decoded fields do, so data_out can be compared as a
// string.
std::string hex(const Bytes& b) {
    return qvsim::hex_bytes(b.data(), b.size());
}

// Opens the node, sends one request and closes it; 0 or the errno of the request.
int send(const char* node, unsigned long request, void* arg) {
    // Each call opens the node anew, so every send also passes through the simulator's open
    // handling. This is why ioctls() filters out the open records.
    const int fd = ::open(node, O_RDWR);
    if (fd < 0)
        return errno;
    const int rc = ::ioctl(fd, request, arg);
    // errno is captured here, before close(), because close could overwrite it.
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// Fills a CCISS record from a CDB vector. CDBLen takes the vector's real size, but only up to 16
// bytes are copied into the CDB array. Tests that need a bad length patch CDBLen afterwards.
// buf_size is a WORD, so buffers above 0xFFFF must use the big record instead.
IOCTL_Command_struct passthru(const Bytes& cdb, unsigned direction, Bytes& buf, unsigned timeout = 30) {
    IOCTL_Command_struct io{};
    io.Request.CDBLen = static_cast<BYTE>(cdb.size());
    io.Request.Type.Type = TYPE_CMD;
    io.Request.Type.Attribute = ATTR_SIMPLE;
    // Only the two low bits are kept for the direction field.
    io.Request.Type.Direction = direction & 3;
    io.Request.Timeout = static_cast<WORD>(timeout);
    std::memcpy(io.Request.CDB, cdb.data(), std::min<std::size_t>(cdb.size(), 16));
    io.buf_size = static_cast<WORD>(buf.size());
    // An empty buffer yields a null pointer, which is what the "data phase of 0 bytes" case sends.
    io.buf = buf.empty() ? nullptr : buf.data();
    return io;
}

// A SIS SRB with room for its reply, laid out by the byte table: 32-bit fields, CDB at 36,
// scatter-gather count at 52 and its one entry at 56.
struct SrbBuffer {
    // Room for the 68-byte SRB, then its 52-byte reply, then 16 guard bytes. The tests read the
    // byte right after the reply to see that nothing was written past 52 bytes.
    std::uint8_t bytes[68 + 52 + 16] = {};
    SrbBuffer(const Bytes& cdb, std::uint32_t flags, void* data, std::uint32_t size, std::uint32_t target) {
        // The whole buffer is first filled with 0xEE. Then only the SRB and its reply room are
        // zeroed: 120 bytes with data, 108 without. The bytes after the reply therefore stay 0xEE
        // as a guard.
        std::memset(bytes, 0xEE, sizeof bytes);
        std::memset(bytes, 0, data ? 68 + 52 : 56 + 52);
        // Field at 8 is logged as TargetId.
        qvsim::put_le32(bytes + 8, target);
        // Field at 20 is logged as SrbFlags. The tests use 0x40 with read data, 0x80 with write
        // data and 0xC0 for a frame sent both ways.
        qvsim::put_le32(bytes + 20, flags);
        // Field at 24 is logged as DataTransferLength: 68 when there is a scatter-gather entry and
        // 56 without one. result() must be given the same size.
        qvsim::put_le32(bytes + 24, data ? 68 : 56);
        qvsim::put_le32(bytes + 32, static_cast<std::uint32_t>(cdb.size()));
        // The CDB is copied at 36 with its own length recorded at 32. The long-CDB case only
        // rewrites the length field.
        std::memcpy(bytes + 36, cdb.data(), cdb.size());
        if (data) {
            // One scatter-gather entry: the user address split into low and high 32-bit halves at
            // 56 and 60, and the byte count at 64.
            qvsim::put_le16(bytes + 52, 1);
            const auto address = reinterpret_cast<std::uintptr_t>(data);
            qvsim::put_le32(bytes + 56, static_cast<std::uint32_t>(address));
            // The address is widened to 64 bits before the shift, so shifting by 32 stays defined
            // where uintptr_t is 32 bits wide.
            qvsim::put_le32(bytes + 60, static_cast<std::uint32_t>(std::uint64_t{address} >> 32));
            qvsim::put_le32(bytes + 64, size);
        }
    }
    // The reply starts right after the SRB, so results are read at srb_size + offset. For example,
    // result(68, 12) reads bytes 80–83 as a little-endian word.
    std::uint32_t result(std::size_t srb_size, std::size_t offset) const {
        return qvsim::get_le32(bytes + srb_size + offset);
    }
};

// A CSMI SSP frame for `cdb` with `data_length` bytes of data room, by the frame's byte table.
Bytes ssp_frame(const Bytes& cdb, std::uint32_t flags, std::uint32_t data_length, const Bytes& lun) {
    // The frame is 372 header bytes plus the data room. The tests read the returned data at 368
    // and its byte count at 364. The field at 24 holds the size less 28. For example, 512 bytes of
    // data give an 884-byte frame and 856 in that field. The carrier's BMIC length is then 884,
    // which is logged as "03 74".
    Bytes f(372 + data_length, 0);
    qvsim::put_le32(&f[0], 28);
    qvsim::put_le32(&f[12], 60);
    qvsim::put_le32(&f[16], 24);
    qvsim::put_le32(&f[24], static_cast<std::uint32_t>(f.size() - 28));
    std::memcpy(&f[40], lun.data(), 8);
    f[48] = static_cast<std::uint8_t>(cdb.size());
    std::memcpy(&f[52], cdb.data(), cdb.size());
    qvsim::put_le32(&f[68], flags);
    // The controller checks the data length at 96 against the room. A frame that announces 513
    // bytes with 512 of room is refused.
    qvsim::put_le32(&f[96], data_length);
    return f;
}

// Wraps a frame as a BMIC 0x68 write and puts the control code in CDB byte 5. The tests use 0x18
// for SSP and 0x17 for SMP. The frame goes out and an equal length is asked back, so the firmware
// can return the filled-in frame.
qvsim::Command carrier(std::uint8_t control_code, const Bytes& frame) {
    qvsim::Command c;
    c.transport = "sis-srb";
    c.cdb = bmic(0x68, static_cast<std::uint16_t>(frame.size()), true);
    c.cdb[5] = control_code;
    c.direction = Direction::kBoth;
    c.data_out = frame;
    c.data_in_length = frame.size();
    return c;
}

// Fixed-format sense with sense key 0x05 in byte 2, additional length 10 in byte 7 and ASC 0x20 in
// byte 12. The dispatch test overwrites byte 12 for the CDB-shape case.
const Bytes kIllegalOpcodeSense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0};

class SimTransport : public qvsim::SimHostTest {
protected:
    // Shared with the running host, so the test can still check what was consumed after StartHost.
    std::shared_ptr<Script> script = std::make_shared<Script>();

    void StartCiss() {
        Scenario s;
        // One CISS controller answered by the test's script. Its requests are sent on /dev/sg1.
        s.add_ciss("qzvk", "0000:3b:00.0", 2, 1).firmware = script;
        ASSERT_NO_FATAL_FAILURE(StartHost(s));
    }
    void StartSis() {
        Scenario s;
        s.add_sis("xovraid", "0000:86:00.0", 4).firmware = script;
        ASSERT_NO_FATAL_FAILURE(StartHost(s));
        // The /dev/xov0 character node is created after the host starts. The test stops at once,
        // with the errno text, if mknod fails.
        ASSERT_EQ(::mknod("/dev/xov0", S_IFCHR, makedev(245, 0)), 0) << std::strerror(errno);
    }
    // The ioctl records of a node (opens left out).
    std::vector<qvsim::RequestRecord> ioctls(const std::string& node) {
        // Only ioctl records are kept, so counts and indices here match the sends even though each
        // send also opens the node.
        std::vector<qvsim::RequestRecord> out;
        for (auto& r : host().requests(node))
            if (r.op == "ioctl")
                out.push_back(r);
        return out;
    }
};

// --- CISS pass-through ----------------------------------------------------------------------

TEST_F(SimTransport, CissPassthruIsDecodedWithTheKernelRecord) {
    // The expectation matches only if transport, direction, timeout, data length and LUN all agree
    // with what the decoded record carries.
    Expectation& e = script->expect(bmic(0x11, 1024), check_condition_with(40));
    e.transport = "ciss";
    e.direction = Direction::kIn;
    e.timeout_sec = 30;
    e.data_in_length = 1024;
    e.lun_address = std::array<std::uint8_t, 8>{0x00, 0x00, 0x00, 0x40, 1, 2, 3, 4};
    // 1000 of the 1024 bytes asked for, so the residual must come out as 24.
    e.reply.data_in = pattern(1000, 1); // 24 bytes short
    ASSERT_NO_FATAL_FAILURE(StartCiss());

    Bytes buf(1024, 0xCC);
    IOCTL_Command_struct io = passthru(bmic(0x11, 1024), XFER_READ, buf);
    const BYTE lun[8] = {0x00, 0x00, 0x00, 0x40, 1, 2, 3, 4};
    // The LUN must equal the expectation's lun_address or the command would not match.
    std::memcpy(io.LUN_info.LunAddrBytes, lun, 8);
    ASSERT_EQ(send("/dev/sg1", CCISS_PASSTHRU, &io), 0);

    EXPECT_EQ(io.error_info.ScsiStatus, 2);
    EXPECT_EQ(io.error_info.CommandStatus, 1);
    EXPECT_EQ(io.error_info.SenseLen, 40) << "the controller's length; only the record's room is copied";
    // Only the 32 bytes of SenseInfo room are compared. The reply's other 8 sense bytes have
    // nowhere to go.
    EXPECT_EQ(Bytes(io.error_info.SenseInfo, io.error_info.SenseInfo + 32), pattern(32, 0x70));
    EXPECT_EQ(io.error_info.ResidualCnt, 24u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 1000), pattern(1000, 1));
    EXPECT_EQ(Bytes(buf.begin() + 1000, buf.end()), Bytes(24, 0)) << "the driver's bounce buffer is zeroed";
    EXPECT_EQ(script->ExpectNoneLeft(), "");

    auto reqs = ioctls("/dev/sg1");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].name, "CCISS_PASSTHRU");
    // The decoded CDB is the full 16 bytes built by bmic(), with length 1024 as "04 00".
    EXPECT_EQ(reqs[0].decoded["cdb"], "26 00 00 00 00 00 11 04 00 00 00 00 00 00 00 00");
    EXPECT_EQ(reqs[0].decoded["lun"], "00 00 00 40 01 02 03 04");
    EXPECT_EQ(reqs[0].decoded["direction"], XFER_READ);
    EXPECT_EQ(reqs[0].decoded["attribute"], ATTR_SIMPLE);
    EXPECT_EQ(reqs[0].decoded["timeout"], 30);
    EXPECT_EQ(reqs[0].decoded["buf_size"], 1024);
}

TEST_F(SimTransport, CissWriteAndBigRecordCarryTheirData) {
    const Bytes out = pattern(512, 9);
    // The write expectation also checks the bytes that arrive, so a write record that dropped its
    // data would not match.
    Expectation& w = script->expect(bmic(0x52, 512, true));
    w.transport = "ciss";
    w.direction = Direction::kOut;
    w.data_out = out;
    // This expectation is matched only on the big record's transport, its CDB and its data length.
    Expectation& big = script->expect({0x3C, 0x02, 0, 0, 0, 0, 0, 0x01, 0xF4, 0x01, 0});
    big.transport = "ciss-big";
    big.data_in_length = 128000;
    big.reply.data_in = pattern(128000, 3);
    ASSERT_NO_FATAL_FAILURE(StartCiss());

    Bytes wbuf = out;
    IOCTL_Command_struct io = passthru(bmic(0x52, 512, true), XFER_WRITE, wbuf);
    ASSERT_EQ(send("/dev/sg1", CCISS_PASSTHRU, &io), 0);

    Bytes rbuf(128000, 0);
    BIG_IOCTL_Command_struct bio{};
    const Bytes read_buffer = {0x3C, 0x02, 0, 0, 0, 0, 0, 0x01, 0xF4, 0x01, 0};
    bio.Request.CDBLen = static_cast<BYTE>(read_buffer.size());
    bio.Request.Type.Attribute = ATTR_SIMPLE;
    bio.Request.Type.Direction = XFER_READ;
    std::memcpy(bio.Request.CDB, read_buffer.data(), read_buffer.size());
    // 128000 bytes in 5120-byte chunks is 25 chunks. That stays under the 32-chunk limit the
    // refusal test probes.
    bio.malloc_size = 5120;
    bio.buf_size = 128000;
    bio.buf = rbuf.data();
    ASSERT_EQ(send("/dev/sg1", CCISS_BIG_PASSTHRU, &bio), 0);
    EXPECT_EQ(rbuf, pattern(128000, 3));
    EXPECT_EQ(bio.error_info.ResidualCnt, 0u);
    EXPECT_EQ(script->ExpectNoneLeft(), "");

    auto reqs = ioctls("/dev/sg1");
    ASSERT_EQ(reqs.size(), 2u);
    // The write's outgoing bytes are logged in hex, and they match what was sent.
    EXPECT_EQ(reqs[0].decoded["data_out"], hex(out));
    EXPECT_EQ(reqs[1].name, "CCISS_BIG_PASSTHRU");
    EXPECT_EQ(reqs[1].decoded["malloc_size"], 5120);
    EXPECT_EQ(reqs[1].decoded["buf_size"], 128000);
}

TEST_F(SimTransport, CissDriverRefusesMalformedRecordsBeforeTheController) {
    ASSERT_NO_FATAL_FAILURE(StartCiss());
    Bytes buf(512, 0);
    Bytes none;
    struct Case {
        const char* what;
        IOCTL_Command_struct io;
        int err;
    };
    // The three records differ from a valid 512-byte read in one field each. Each one checks a
    // single refusal.
    std::vector<Case> cases = {
        {"data phase of 0 bytes", passthru(bmic(0x11, 0), XFER_READ, none), EINVAL},
        {"CDB of 17 bytes", passthru(bmic(0x11, 512), XFER_READ, buf), EINVAL},
        {"no buffer for the data", passthru(bmic(0x11, 512), XFER_READ, buf), EFAULT},
    };
    // Patched after construction because passthru() always sets CDBLen from the vector's size.
    cases[1].io.Request.CDBLen = 17;
    // buf_size stays 512 while the pointer is null, which is refused with EFAULT rather than
    // EINVAL.
    cases[2].io.buf = nullptr;
    for (auto& c : cases)
        EXPECT_EQ(send("/dev/sg1", CCISS_PASSTHRU, &c.io), c.err) << c.what;

    struct BigCase {
        const char* what;
        DWORD malloc_size, buf_size;
    };
    for (const BigCase& c :
         {BigCase{"no chunk size", 0, 512}, BigCase{"chunk above the driver's limit", 128001, 512},
          BigCase{"more than 32 chunks", 1024, 32 * 1024 + 1}}) {
        Bytes big(c.buf_size, 0);
        BIG_IOCTL_Command_struct bio{};
        bio.Request.CDBLen = 16;
        bio.Request.Type.Direction = XFER_READ;
        bio.malloc_size = c.malloc_size;
        bio.buf_size = c.buf_size;
        bio.buf = big.data();
        EXPECT_EQ(send("/dev/sg1", CCISS_BIG_PASSTHRU, &bio), EINVAL) << c.what;
    }
    // None of the refused records counts as consumed, so every refusal happened before the
    // firmware.
    EXPECT_EQ(script->consumed(), 0u);
    EXPECT_EQ(script->ExpectNoneLeft(), "") << "no refused record may reach the controller";
}

// --- SG_IO ----------------------------------------------------------------------------------

TEST_F(SimTransport, SgIoClipsSenseToTheCallersBufferAndReportsTheResidual) {
    const Bytes inquiry = {0x12, 0, 0, 0, 96, 0};
    // The first expectation checks the SG_IO transport fields. The second matches on the CDB alone
    // and serves the repeat send under the fault.
    Expectation& e = script->expect(inquiry, check_condition_with(40));
    e.transport = "sg_io";
    e.direction = Direction::kIn;
    e.data_in_length = 96;
    e.reply.data_in = pattern(36, 0x20);
    script->expect(inquiry).reply = check_condition_with(40);
    ASSERT_NO_FATAL_FAILURE(StartCiss());

    Bytes data(96, 0xCC);
    // 16 bytes are offered through mx_sb_len. The 4 bytes after them must remain 0xCC.
    Bytes sense(20, 0xCC); // 16 offered, 4 guard bytes
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.cmd_len = static_cast<unsigned char>(inquiry.size());
    h.cmdp = const_cast<unsigned char*>(inquiry.data());
    h.mx_sb_len = 16;
    h.sbp = sense.data();
    h.dxfer_len = 96;
    h.dxferp = data.data();
    // 10001 is an uncommon value, so the decoded timeout_ms shows it was passed through in
    // milliseconds unchanged.
    h.timeout = 10001;
    ASSERT_EQ(send("/dev/sg1", SG_IO, &h), 0);
    EXPECT_EQ(h.status, 2);
    EXPECT_EQ(h.masked_status, 1) << "the kernel shifts the status right by one";
    EXPECT_EQ(h.sb_len_wr, 16);
    EXPECT_EQ(Bytes(sense.begin(), sense.begin() + 16), pattern(16, 0x70));
    EXPECT_EQ(Bytes(sense.begin() + 16, sense.end()), Bytes(4, 0xCC)) << "sense written past mx_sb_len";
    // 96 bytes asked, 36 delivered: resid is 96 − 36 = 60.
    EXPECT_EQ(h.resid, 60);
    EXPECT_EQ(h.driver_status & 0x08, 0x08);
    // SG_INFO_CHECK is set because the status is not GOOD.
    EXPECT_EQ(h.info & SG_INFO_CHECK, SG_INFO_CHECK);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 36), pattern(36, 0x20));
    EXPECT_EQ(Bytes(data.begin() + 36, data.end()), Bytes(60, 0xCC));

    // A lying sense length (a fault) is reported as such; the bytes still stop at mx_sb_len.
    host().device("/dev/sg1")->add_fault({.opcode = 0x12, .reported_sense_length = 200});
    // The sense buffer is refilled so that the guard check tests this send only.
    sense.assign(20, 0xCC);
    ASSERT_EQ(send("/dev/sg1", SG_IO, &h), 0);
    // sb_len_wr reports the faulted 200 even though only 16 bytes may be written.
    EXPECT_EQ(h.sb_len_wr, 200);
    EXPECT_EQ(Bytes(sense.begin() + 16, sense.end()), Bytes(4, 0xCC));
    EXPECT_EQ(script->ExpectNoneLeft(), "");

    auto reqs = ioctls("/dev/sg1");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].name, "SG_IO");
    EXPECT_EQ(reqs[0].decoded["timeout_ms"], 10001);
    EXPECT_EQ(reqs[0].decoded["mx_sb_len"], 16);
    EXPECT_EQ(reqs[0].decoded["cdb"], "12 00 00 00 60 00");

    // Headers the kernel refuses.
    sg_io_hdr_t bad = h;
    bad.interface_id = 'Q';
    // An interface_id other than 'S' is refused with ENOSYS before any other check.
    EXPECT_EQ(send("/dev/sg1", SG_IO, &bad), ENOSYS);
    bad = h;
    Bytes long_cdb(17, 0);
    bad.cmdp = long_cdb.data();
    bad.cmd_len = 17;
    EXPECT_EQ(send("/dev/sg1", SG_IO, &bad), EINVAL);
    bad = h;
    // mx_sb_len is still 16, so a null sense pointer is refused with EFAULT.
    bad.sbp = nullptr;
    EXPECT_EQ(send("/dev/sg1", SG_IO, &bad), EFAULT);
    // Both expectations were already consumed. A refused header that reached the script would
    // therefore leave an "expected no more commands" failure here.
    EXPECT_EQ(script->ExpectNoneLeft(), "");
}

// --- SIS raw SRB ----------------------------------------------------------------------------

TEST_F(SimTransport, SisSrbReplyFollowsTheSrbOfEitherSize) {
    Expectation& read = script->expect(bmic(0x11, 1024));
    read.transport = "sis-srb";
    read.direction = Direction::kIn;
    read.data_in_length = 1024;
    read.target = 1;
    read.reply.data_in = pattern(1024, 5);
    // A six-byte all-zero CDB with no data phase; it is answered with 40 bytes of sense.
    script->expect({0, 0, 0, 0, 0, 0}, check_condition_with(40)).direction = Direction::kNone;
    ASSERT_NO_FATAL_FAILURE(StartSis());

    Bytes data(1024, 0);
    SrbBuffer with_data(bmic(0x11, 1024), 0x40, data.data(), 1024, 1);
    ASSERT_EQ(send("/dev/xov0", kSendSrb, with_data.bytes), 0);
    EXPECT_EQ(data, pattern(1024, 5));
    // The reply words after the SRB are: SrbStatus at +4, SCSI status at +8 and the bytes
    // transferred at +12.
    EXPECT_EQ(with_data.result(68, 4), 1u) << "SrbStatus success";
    EXPECT_EQ(with_data.result(68, 8), 0u);
    EXPECT_EQ(with_data.result(68, 12), 1024u);
    EXPECT_EQ(with_data.bytes[68 + 52], 0xEE) << "reply larger than 52 bytes";

    SrbBuffer no_data({0, 0, 0, 0, 0, 0}, 0, nullptr, 0, 0);
    ASSERT_EQ(send("/dev/xov0", kSendSrb, no_data.bytes), 0);
    // The no-data SRB is 56 bytes, so its reply starts at 56.
    EXPECT_EQ(no_data.result(56, 8), 2u);
    // The sense length field at +16 keeps the controller's 40. The sense bytes themselves start at
    // +20 and fill only 30 bytes of room.
    EXPECT_EQ(no_data.result(56, 16), 40u) << "the controller's length; the field holds 30 bytes";
    EXPECT_EQ(Bytes(no_data.bytes + 56 + 20, no_data.bytes + 56 + 50), pattern(30, 0x70));
    EXPECT_EQ(no_data.bytes[56 + 52], 0xEE) << "reply larger than 52 bytes";
    EXPECT_EQ(script->ExpectNoneLeft(), "");

    auto reqs = ioctls("/dev/xov0");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].name, "SIS_SEND_RAW_SRB");
    EXPECT_EQ(reqs[0].decoded["DataTransferLength"], 68);
    EXPECT_EQ(reqs[0].decoded["SrbFlags"], 0x40);
    EXPECT_EQ(reqs[0].decoded["TargetId"], 1);
    EXPECT_EQ(reqs[0].decoded["SgByteCount"], 1024);
    EXPECT_EQ(reqs[1].decoded["DataTransferLength"], 56);
    // The log records where the reply was written, which follows the SRB's own size.
    EXPECT_EQ(reqs[1].reply["result_offset"], 56);

    // SRBs the driver refuses: a size that is neither 56 nor 68, a data phase without its
    // scatter-gather entry, a CDB longer than 16 bytes.
    SrbBuffer odd_size({0, 0, 0, 0, 0, 0}, 0, nullptr, 0, 0);
    // 60 is neither 56 nor 68, so the SRB is refused.
    qvsim::put_le32(odd_size.bytes + 24, 60);
    // The data-in flag 0x40 without a data pointer leaves a 56-byte SRB with no scatter-gather
    // entry.
    SrbBuffer data_in_short_srb({0x12, 0, 0, 0, 36, 0}, 0x40, nullptr, 0, 0);
    SrbBuffer long_cdb({0, 0, 0, 0, 0, 0}, 0, nullptr, 0, 0);
    // Only the length field claims 17 bytes; the CDB bytes themselves are six.
    qvsim::put_le32(long_cdb.bytes + 32, 17);
    for (SrbBuffer* b : {&odd_size, &data_in_short_srb, &long_cdb})
        EXPECT_EQ(send("/dev/xov0", kSendSrb, b->bytes), EINVAL);
    // A refused SRB that reached the script would show up here as an unexpected command.
    EXPECT_EQ(script->ExpectNoneLeft(), "");
}

TEST_F(SimTransport, SisSrbCarriesATunnelledSspFrameBothWays) {
    const Bytes lun = {0x00, 0x00, 0x00, 0x41, 0, 0, 0, 0};
    const Bytes read10 = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    Expectation& e = script->expect(read10);
    e.transport = "csmi-ssp";
    e.direction = Direction::kIn;
    e.data_in_length = 512;
    e.lun_address = std::array<std::uint8_t, 8>{0x00, 0x00, 0x00, 0x41, 0, 0, 0, 0};
    e.reply.data_in = pattern(512, 0x33);
    ASSERT_NO_FATAL_FAILURE(StartSis());

    Bytes frame = ssp_frame(read10, 1, 512, lun);
    Bytes cdb = bmic(0x68, static_cast<std::uint16_t>(frame.size()), true);
    // Control code 0x18 is logged under the frame header as control_code 24.
    cdb[5] = 0x18;
    // Flags 0xC0 send the frame out and take it back. This is needed because the reply is written
    // into the frame.
    SrbBuffer srb(cdb, 0xC0, frame.data(), static_cast<std::uint32_t>(frame.size()), 0);
    ASSERT_EQ(send("/dev/xov0", kSendSrb, srb.bytes), 0);
    EXPECT_EQ(script->ExpectNoneLeft(), "");
    // The 512 data bytes land in the frame at 368, and the count at 364 says 512.
    EXPECT_EQ(Bytes(frame.begin() + 368, frame.begin() + 368 + 512), pattern(512, 0x33));
    EXPECT_EQ(qvsim::get_le32(&frame[364]), 512u);
    // Byte 104 is 0 because a GOOD inner command carries no response data.
    EXPECT_EQ(frame[104], 0) << "no response data";

    auto reqs = ioctls("/dev/xov0");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].decoded["cdb"], "27 00 00 00 00 18 68 03 74 00 00 00 00 00 00 00");
    EXPECT_EQ(reqs[0].decoded["csmi"]["kind"], "ssp");
    EXPECT_EQ(reqs[0].decoded["csmi"]["cdb"], "28 00 00 00 00 00 00 00 01 00");
    EXPECT_EQ(reqs[0].decoded["csmi"]["data_length"], 512);
    EXPECT_EQ(reqs[0].decoded["csmi"]["header"]["control_code"], 24);
}

TEST_F(SimTransport, SisDriveAnswersThroughABothWaysFrameAndFaultsReachIt) {
    qvsim::FirmwareState state;
    auto& drive = state.add_drive(5, 2);
    // A drive that is not ready answers TEST UNIT READY with CHECK CONDITION. It lists only VPD
    // pages 0x00 and 0x80.
    drive.scsi.ready = false;
    drive.scsi.vpd_pages = {0x00, 0x80};
    Scenario s;
    // FwController answers from the FirmwareState instead of a script, so replies come from the
    // drive's settings.
    s.add_sis("xovraid", "0000:86:00.0", 4).firmware = std::make_shared<qvsim::FwController>(state);
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    ASSERT_EQ(::mknod("/dev/xov0", S_IFCHR, makedev(245, 0)), 0) << std::strerror(errno);
    const Bytes lun = {0, 0, 0, 0, 0, 0, 5, 1}; // drive 5 as REPORT PHYSICAL LUNS gives it

    // The tunnelled command's answer travels in the frame, so only a frame sent both ways returns it.
    auto tunnel = [&](const Bytes& inner, std::uint32_t flags, std::uint32_t data, std::uint32_t srb_flags) {
        Bytes frame = ssp_frame(inner, flags, data, lun);
        Bytes cdb = bmic(0x68, static_cast<std::uint16_t>(frame.size()), true);
        cdb[5] = 0x18;
        SrbBuffer srb(cdb, srb_flags, frame.data(), static_cast<std::uint32_t>(frame.size()), 0);
        EXPECT_EQ(send("/dev/xov0", kSendSrb, srb.bytes), 0);
        EXPECT_EQ(srb.result(68, 8), 0u) << "the carrier itself is GOOD";
        return frame;
    };
    const Bytes tur = {0, 0, 0, 0, 0, 0};
    Bytes f = tunnel(tur, 4, 0, 0xC0);
    // The inner status is at 105. 104 holds 2 when sense follows. The sense starts at 108, with
    // its key in the low nibble of byte 2 and its ASC in byte 12.
    EXPECT_EQ(f[105], 0x02) << "NOT READY drive: CHECK CONDITION";
    EXPECT_EQ(f[104], 2);
    EXPECT_EQ((f[108 + 2] & 0x0F), 0x02);
    EXPECT_EQ(f[108 + 12], 0x04);
    // With 0x80 nothing is copied back, so the status bytes keep the zeros ssp_frame() wrote.
    f = tunnel(tur, 4, 0, 0x80);
    EXPECT_EQ(f[105], 0x00) << "sent out only, the frame comes back as it went";
    EXPECT_EQ(f[104], 0);

    // INQUIRY with EVPD asks for page 0x83, which the drive does not list. This gives sense key 5
    // and ASC 0x24.
    f = tunnel({0x12, 0x01, 0x83, 0x00, 0x40, 0x00}, 1, 64, 0xC0);
    EXPECT_EQ(f[105], 0x02) << "a page the drive does not list";
    EXPECT_EQ((f[108 + 2] & 0x0F), 0x05);
    EXPECT_EQ(f[108 + 12], 0x24);
    f = tunnel({0x12, 0x01, 0x80, 0x00, 0x40, 0x00}, 1, 64, 0xC0);
    EXPECT_EQ(f[105], 0x00);
    // 9 bytes arrived: the page's 4-byte header and the 5-character serial, out of 64 asked.
    EXPECT_EQ(qvsim::get_le32(&f[364]), 9u) << "the serial page, \"QVSD5\" behind its header: what arrived";
    EXPECT_EQ(qvsim::get_le32(&f[20]), 0u);

    // The controller fails the frame itself: GOOD carrier, a return code in the frame.
    auto dev = host().device("/dev/xov0");
    ASSERT_TRUE(dev);
    // The fault is keyed to 0x27, the BMIC write opcode of the carrier and not of the inner
    // command. So the carrier stays GOOD and the frame holds return code 3 at offset 20.
    dev->add_fault({.opcode = 0x27, .frame_return_code = 3});
    f = tunnel(tur, 4, 0, 0xC0);
    EXPECT_EQ(qvsim::get_le32(&f[20]), 3u);

    // A direct SRB cut short reports the bytes that moved in its DataTransferLength.
    dev->add_fault({.opcode = 0x26, .data_in_length = 100});
    Bytes data(1024, 0xCC);
    SrbBuffer read(bmic(0x11, 1024), 0x40, data.data(), 1024, 0);
    ASSERT_EQ(send("/dev/xov0", kSendSrb, read.bytes), 0);
    EXPECT_EQ(read.result(68, 8), 0u);
    // DataTransferLength reports the 100 bytes that moved. The other 924 bytes of the buffer keep
    // their 0xCC fill.
    EXPECT_EQ(read.result(68, 12), 100u);
    EXPECT_EQ(Bytes(data.begin() + 100, data.end()), Bytes(924, 0xCC));
}

// --- requests that are not SCSI commands, and faults ----------------------------------------

TEST_F(SimTransport, RegisterNewDisksAndResetAreLoggedAndCanFail) {
    Scenario s;
    s.add_ciss("qzvk", "0000:3b:00.0", 2, 1);
    // The fault fires on the second reset request only, so the first reset succeeds and the second
    // returns EIO.
    s.add_sis("xovraid", "0000:86:00.0", 4).fault({.request = kSisReset, .nth = 2, .err = EIO});
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    ASSERT_EQ(::mknod("/dev/xov0", S_IFCHR, makedev(245, 0)), 0);

    // This request takes no argument, so a null pointer is passed.
    EXPECT_EQ(send("/dev/sg1", CCISS_REGNEWD, nullptr), 0);
    std::uint8_t type = 2;
    EXPECT_EQ(send("/dev/xov0", kSisReset, &type), 0);
    EXPECT_EQ(send("/dev/xov0", kSisReset, &type), EIO);

    auto ciss = ioctls("/dev/sg1");
    ASSERT_EQ(ciss.size(), 1u);
    EXPECT_EQ(ciss[0].name, "CCISS_REGNEWD");
    // The record keeps the raw request number alongside its decoded name.
    EXPECT_EQ(ciss[0].request, 0x420Eu);
    auto sis = ioctls("/dev/xov0");
    ASSERT_EQ(sis.size(), 2u);
    EXPECT_EQ(sis[0].name, "SIS_RESET");
    EXPECT_EQ(sis[0].decoded["reset_type"], 2);
    // The failed request is still logged, marked as injected.
    EXPECT_TRUE(sis[1].injected);
}

// A close is not seen, so the bindings of closed nodes are pruned once the table has grown. A node
// another thread opens while the prune runs keeps its binding: every request of every thread reaches
// the controller its node belongs to, however many opens pass the prune size.
TEST_F(SimTransport, NodesOpenedOnSeveralThreadsKeepTheirControllersAcrossPrunes) {
    constexpr unsigned kControllers = 4, kThreads = 7, kOpens = 400;
    Scenario s;
    for (unsigned i = 0; i < kControllers; ++i) {
        char pci[16];
        // Each controller gets its own PCI address, 0x3b onward.
        std::snprintf(pci, sizeof pci, "0000:%02x:00.0", 0x3b + i);
        qvsim::FirmwareState state;
        // A distinct product id per controller lets each reply show which controller answered it.
        state.identify.product_id = "PQ-" + std::to_string(i) + "i Sim";
        s.add_ciss("qzvk", pci, 2 + i, 1 + i).firmware = std::make_shared<qvsim::FwController>(state);
    }
    ASSERT_NO_FATAL_FAILURE(StartHost(s));

    std::vector<std::string> lost(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        // Each thread writes only its own slot of `lost`, so the threads share no written state.
        threads.emplace_back([t, &lost] {
            unsigned failed = 0;
            for (unsigned n = 0; n < kOpens; ++n) {
                // Each thread turns through the controllers from its own start, so all nodes are
                // opened from all threads at once.
                const unsigned c = (t + n) % kControllers;
                const std::string node = "/dev/sg" + std::to_string(1 + c);
                Bytes buf(1024, 0);
                IOCTL_Command_struct io = passthru(bmic(0x11, 1024), XFER_READ, buf);
                const int err = send(node.c_str(), CCISS_PASSTHRU, &io);
                // The product id is read as 16 bytes at offset 208 of the reply, padded with
                // spaces. "PQ-0i Sim" is 9 characters, which leaves 7 spaces of padding.
                const std::string product(reinterpret_cast<const char*>(buf.data()) + 208, 16);
                if (err != 0 || io.error_info.CommandStatus != 0 ||
                    product != "PQ-" + std::to_string(c) + "i Sim       ") {
                    ++failed;
                    // Only the first failure is described; the total count is appended after the
                    // loop.
                    if (lost[t].empty())
                        lost[t] = node + ": errno " + std::to_string(err) + ", product '" + product + "'";
                }
            }
            if (failed != 0)
                lost[t] += " (" + std::to_string(failed) + " requests lost)";
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (unsigned t = 0; t < kThreads; ++t)
        EXPECT_EQ(lost[t], "") << "thread " << t;
    for (unsigned c = 0; c < kControllers; ++c)
        EXPECT_EQ(ioctls("/dev/sg" + std::to_string(1 + c)).size(), kThreads * kOpens / kControllers);
}

TEST_F(SimTransport, CommandFaultsReachTheCallersRecord) {
    auto fw = std::make_shared<qvsim::ControllerFirmware>();
    // The handler always returns 36 bytes of data, so every difference in the cases comes from a
    // fault.
    fw->on_scsi(0x12, [](qvsim::ControllerFirmware&, const qvsim::Command&) {
        Reply r;
        r.data_in = pattern(36, 0x40);
        return r;
    });
    Scenario s;
    s.add_ciss("qzvk", "0000:3b:00.0", 2, 1).firmware = fw;
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    auto dev = host().device("/dev/sg1");
    ASSERT_TRUE(dev);

    struct Case {
        const char* what;
        qvsim::Fault fault;
        int err;
        BYTE scsi_status, sense_len;
        DWORD residual;
    };
    // In "no fault" the fault is set for a far later command, so it does not fire here. Residuals
    // follow from the 36-byte buffer. "Short data" moves 10 bytes, so 36 − 10 = 26. "Lying
    // lengths" reports 4, so 36 − 4 = 32, and it reports 250 bytes of sense.
    const Case cases[] = {
        {"no fault", {.opcode = 0x12, .nth = 1000}, 0, 0, 0, 0},
        {"errno from the ioctl", {.request = CCISS_PASSTHRU, .err = EIO}, EIO, 0, 0, 0},
        {"errno from the command", {.opcode = 0x12, .err = ENXIO}, ENXIO, 0, 0, 0},
        {"short data", {.opcode = 0x12, .data_in_length = 10}, 0, 0, 0, 26},
        {"check condition", {.opcode = 0x12, .scsi_status = 2, .sense = Bytes(18, 0x70)}, 0, 2, 18, 0},
        {"lying lengths",
         {.opcode = 0x12, .reported_sense_length = 250, .reported_data_length = 4},
         0,
         0,
         250,
         32},
    };
    for (const Case& c : cases) {
        dev->add_fault(c.fault);
        Bytes buf(36, 0xCC);
        IOCTL_Command_struct io = passthru({0x12, 0, 0, 0, 36, 0}, XFER_READ, buf);
        EXPECT_EQ(send("/dev/sg1", CCISS_PASSTHRU, &io), c.err) << c.what;
        // When the request fails with an errno, its error_info is not checked.
        if (c.err)
            continue;
        EXPECT_EQ(io.error_info.ScsiStatus, c.scsi_status) << c.what;
        EXPECT_EQ(io.error_info.SenseLen, c.sense_len) << c.what;
        EXPECT_EQ(io.error_info.ResidualCnt, c.residual) << c.what;
    }
}

// Buffer mode 1 moves less than asked (READ BUFFER gives 100 bytes, WRITE BUFFER takes 200), mode 0
// the whole buffer, and a READ BUFFER in mode 2 is refused.
std::shared_ptr<qvsim::ControllerFirmware> ShortBufferFirmware() {
    auto fw = std::make_shared<qvsim::ControllerFirmware>();
    fw->on_scsi(0x3C, [](qvsim::ControllerFirmware&, const qvsim::Command& c) {
        Reply r;
        // READ BUFFER's mode is in CDB byte 8. Mode 1 gives 100 bytes, and the other modes fill
        // the length asked.
        r.data_in = pattern(c.cdb[8] == 0x01 ? 100 : c.data_in_length, 0x21); // READ BUFFER: 100 bytes
        if (c.cdb[8] == 0x02)
            r = check_condition_with(18);
        return r;
    });
    fw->on_scsi(0x3B, [](qvsim::ControllerFirmware&, const qvsim::Command& c) {
        Reply r;
        if (c.cdb[8] == 0x01)
            r.reported_data_length = 200; // WRITE BUFFER: the device took 200 bytes
        return r;
    });
    return fw;
}

// A GOOD command that moved less than its buffer comes back as the driver reports it: command status
// 2 (data underrun) with the bytes that did not move as the residual, reads and writes alike, on CISS
// and PQI nodes and in the big record. A refused command keeps its own status.
TEST_F(SimTransport, ShortTransfersAreUnderrunsWithTheirResidual) {
    const auto fw = ShortBufferFirmware();
    Scenario s;
    s.add_ciss("qzvk", "0000:3b:00.0", 2, 1).firmware = fw;
    // The PQI controller shares the same firmware, so the two nodes must report identical results.
    s.add_pqi("veskdq", "0000:5e:00.0", 3, 2).firmware = fw;
    ASSERT_NO_FATAL_FAILURE(StartHost(s));

    struct Case {
        const char* what;
        std::uint8_t opcode, mode;
        unsigned direction;
        std::size_t size;
        BYTE scsi_status;
        WORD command_status;
        DWORD residual;
    };
    // Residual is size less moved: 512 − 100 = 412, 512 − 200 = 312, 70000 − 100 = 69900 and 70000
    // − 200 = 69800. The refused read moved nothing, so its residual is 512.
    const Case cases[] = {
        {"short read", 0x3C, 0x01, XFER_READ, 512, 0, CMD_DATA_UNDERRUN, 412},
        {"whole read", 0x3C, 0x00, XFER_READ, 512, 0, CMD_SUCCESS, 0},
        {"refused read", 0x3C, 0x02, XFER_READ, 512, 2, CMD_TARGET_STATUS, 512},
        {"short write", 0x3B, 0x01, XFER_WRITE, 512, 0, CMD_DATA_UNDERRUN, 312},
        {"whole write", 0x3B, 0x00, XFER_WRITE, 512, 0, CMD_SUCCESS, 0},
        {"short read, big record", 0x3C, 0x01, XFER_READ, 70000, 0, CMD_DATA_UNDERRUN, 69900},
        {"short write, big record", 0x3B, 0x01, XFER_WRITE, 70000, 0, CMD_DATA_UNDERRUN, 69800},
    };
    for (const char* node : {"/dev/sg1", "/dev/sg2"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(node) + ": " + c.what);
            const Bytes cdb = {c.opcode, 0x02, 0, 0, 0, 0, 0, 0, c.mode, 0};
            Bytes buf = c.direction == XFER_WRITE ? pattern(c.size, 0x55) : Bytes(c.size, 0xCC);
            ErrorInfo_struct info{};
            // Sizes that fit the WORD buf_size use the small record; 70000 needs the big one.
            if (c.size <= 0xFFFF) {
                IOCTL_Command_struct io = passthru(cdb, c.direction, buf);
                ASSERT_EQ(send(node, CCISS_PASSTHRU, &io), 0);
                info = io.error_info;
            } else {
                BIG_IOCTL_Command_struct bio{};
                bio.Request.CDBLen = static_cast<BYTE>(cdb.size());
                bio.Request.Type.Attribute = ATTR_SIMPLE;
                bio.Request.Type.Direction = static_cast<BYTE>(c.direction);
                std::memcpy(bio.Request.CDB, cdb.data(), cdb.size());
                // 70000 bytes in 3072-byte chunks is 23 chunks, within the 32-chunk limit.
                bio.malloc_size = 3072;
                bio.buf_size = static_cast<DWORD>(c.size);
                bio.buf = buf.data();
                ASSERT_EQ(send(node, CCISS_BIG_PASSTHRU, &bio), 0);
                info = bio.error_info;
            }
            EXPECT_EQ(info.ScsiStatus, c.scsi_status);
            EXPECT_EQ(info.CommandStatus, c.command_status);
            EXPECT_EQ(info.ResidualCnt, c.residual);
            // Data is checked only on GOOD reads, and only over the bytes that moved.
            if (c.direction == XFER_READ && c.scsi_status == 0) {
                const std::size_t moved = c.size - c.residual;
                EXPECT_EQ(Bytes(buf.begin(), buf.begin() + std::ptrdiff_t(moved)), pattern(moved, 0x21));
            }
        }
    }
}

// SG_IO and the SIS SRB state a short transfer in their own field, reads and writes alike: SG_IO the
// bytes that did not move in `resid`, the SRB the bytes that did in `DataTransferLength`, the status
// staying GOOD.
TEST_F(SimTransport, SgIoAndSisSrbStateShortTransfersInTheirOwnField) {
    const auto fw = ShortBufferFirmware();
    Scenario s;
    s.add_ciss("qzvk", "0000:3b:00.0", 2, 1).firmware = fw;
    s.add_sis("xovraid", "0000:86:00.0", 4).firmware = fw;
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    ASSERT_EQ(::mknod("/dev/xov0", S_IFCHR, makedev(245, 0)), 0) << std::strerror(errno);

    const struct {
        const char* what;
        std::uint8_t opcode, mode;
        std::size_t moved;
    } cases[] = {
        {"short read", 0x3C, 0x01, 100},
        {"whole read", 0x3C, 0x00, 512},
        {"short write", 0x3B, 0x01, 200},
        {"whole write", 0x3B, 0x00, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool read = c.opcode == 0x3C;
        const Bytes cdb = {c.opcode, 0x02, 0, 0, 0, 0, 0, 0, c.mode, 0};

        Bytes buf = read ? Bytes(512, 0xCC) : pattern(512, 0x55);
        // No sense buffer is given, because every case here ends GOOD.
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.dxfer_direction = read ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        h.cmd_len = static_cast<unsigned char>(cdb.size());
        h.cmdp = const_cast<unsigned char*>(cdb.data());
        h.dxfer_len = 512;
        h.dxferp = buf.data();
        h.timeout = 10000;
        ASSERT_EQ(send("/dev/sg1", SG_IO, &h), 0);
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.host_status, 0);
        EXPECT_EQ(h.driver_status, 0);
        // resid counts the bytes that did not move: 412 for the short read, 312 for the short
        // write.
        EXPECT_EQ(h.resid, static_cast<int>(512 - c.moved)) << "SG_IO";
        if (read) {
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + std::ptrdiff_t(c.moved)), pattern(c.moved, 0x21));
            EXPECT_EQ(Bytes(buf.begin() + std::ptrdiff_t(c.moved), buf.end()), Bytes(512 - c.moved, 0xCC));
        }

        // The buffer is refilled because the SG_IO read above wrote into it.
        buf = read ? Bytes(512, 0xCC) : pattern(512, 0x55);
        SrbBuffer srb(cdb, read ? 0x40 : 0x80, buf.data(), 512, 1);
        ASSERT_EQ(send("/dev/xov0", kSendSrb, srb.bytes), 0);
        EXPECT_EQ(srb.result(68, 4), 1u) << "SrbStatus success";
        EXPECT_EQ(srb.result(68, 8), 0u) << "GOOD";
        // Unlike SG_IO, the SRB reports the bytes that did move.
        EXPECT_EQ(srb.result(68, 12), c.moved) << "DataTransferLength";
        if (read) {
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + std::ptrdiff_t(c.moved)), pattern(c.moved, 0x21));
        }
    }
}

// --- scripted firmware ----------------------------------------------------------------------

TEST(SimScript, MismatchSaysWhatCameAndWhatWasExpected) {
    Script script;
    Expectation& first = script.expect(bmic(0x11, 1024));
    first.transport = "ciss";
    first.direction = Direction::kIn;
    first.data_in_length = 1024;
    Expectation& second = script.expect(bmic(0x52, 4, true));
    second.data_out = Bytes{1, 2, 3, 4};

    qvsim::Command wrong;
    wrong.transport = "ciss";
    wrong.cdb = bmic(0x11, 512);
    wrong.direction = Direction::kIn;
    wrong.timeout_sec = 30;
    wrong.data_in_length = 512;
    // The mismatch fails with EIO and leaves the first expectation in place. The message names the
    // first differing CDB byte, and its "expected" side lists only the fields the expectation set.
    EXPECT_EQ(script.execute(wrong).err, EIO);
    ASSERT_EQ(script.failures().size(), 1u);
    EXPECT_EQ(
        script.failures()[0],
        "command #1: got ciss cdb=[26 00 00 00 00 00 11 02 00 00 00 00 00 00 00 00] dir=in timeout=30 in=512 "
        "out=0, expected ciss cdb=[26 00 00 00 00 00 11 04 00 00 00 00 00 00 00 00] dir=in in=1024 (CDB byte "
        "7 "
        "is 02, expected 04)");

    qvsim::Command right = wrong;
    right.cdb = bmic(0x11, 1024);
    right.data_in_length = 1024;
    // The command matches the first expectation, which was not consumed by the mismatch. Command
    // numbers count every executed command, so the write below is #3.
    EXPECT_EQ(script.execute(right).err, 0);

    qvsim::Command write;
    write.cdb = bmic(0x52, 4, true);
    write.data_out = {1, 2, 9, 4};
    EXPECT_EQ(script.execute(write).err, EIO);
    // The data mismatch does not consume the second expectation, so one remains.
    EXPECT_EQ(script.remaining(), 1u);
    // ExpectNoneLeft joins all failures and each unconsumed expectation, one per line.
    EXPECT_EQ(
        script.ExpectNoneLeft(),
        script.failures()[0] + "\n" +
            "command #3: got  cdb=[27 00 00 00 00 00 52 00 04 00 00 00 00 00 00 00] dir=none timeout=0 in=0 "
            "out=4, expected cdb=[27 00 00 00 00 00 52 00 04 00 00 00 00 00 00 00] out=4 (data out byte 2 is "
            "09, expected 03; got [01 02 09 04])\n"
            "expectation #2 not consumed: cdb=[27 00 00 00 00 00 52 00 04 00 00 00 00 00 00 00] out=4\n");

    Script extra;
    // An empty script fails any command with EIO and reports that none was expected.
    EXPECT_EQ(extra.execute(right).err, EIO);
    EXPECT_NE(extra.ExpectNoneLeft().find("expected no more commands"), std::string::npos);
}

// --- stateful controller dispatch -----------------------------------------------------------

TEST(SimControllerFirmware, DispatchesByOpcodeAndRefusesTheRest) {
    qvsim::ControllerFirmware fw;
    qvsim::BmicCdb seen;
    fw.on_bmic(qvsim::BmicDirection::kRead, 0x11, [&](auto&, const qvsim::Command&, const qvsim::BmicCdb& b) {
        seen = b;
        Reply r;
        r.data_in = {0x11};
        return r;
    });
    fw.on_scsi(0x12, [](auto&, const qvsim::Command&) {
        Reply r;
        r.data_in = {0x12};
        return r;
    });

    qvsim::Command c;
    // Fields are placed so each decoded value is distinct. The LUN comes from bytes 9 and 1, the
    // detail from bytes 2–5, the length from 7–8 and the additional detail from 10–15.
    c.cdb = {0x26, 0x05, 0x01, 0x02, 0x03, 0x04, 0x11, 0x04, 0x00, 0x07, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    EXPECT_EQ(fw.execute(c).data_in, Bytes{0x11});
    EXPECT_FALSE(seen.write);
    // Byte 9 (0x07) is the high byte and byte 1 (0x05) the low byte, giving 0x0705.
    EXPECT_EQ(seen.lun(), 0x0705);
    EXPECT_EQ(seen.detail, 0x01020304u);
    EXPECT_EQ(seen.length, 1024);
    EXPECT_EQ(seen.additional_detail, 0xA1A2A3A4A5A6u);
    // to_cdb rebuilds exactly the 16 bytes that were parsed.
    EXPECT_EQ(seen.to_cdb(), c.cdb);

    c.cdb = {0x12, 0, 0, 0, 36, 0};
    EXPECT_EQ(fw.execute(c).data_in, Bytes{0x12});

    struct Refused {
        const char* what;
        Bytes cdb;
        std::uint8_t asc;
    };
    // Only a read handler is registered for 0x11, so the write has none. 0xA0 has no handler
    // either. The 10-byte CDB with BMIC opcode 0x26 is refused with ASC 0x24 instead of 0x20.
    for (const Refused& r :
         {Refused{"BMIC write without handler", bmic(0x11, 0, true), 0x20},
          Refused{"SCSI opcode without handler", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x20},
          Refused{"BMIC CDB not 16 bytes", {0x26, 0, 0, 0, 0, 0, 0x11, 0, 0, 0}, 0x24}}) {
        c.cdb = r.cdb;
        const Reply rep = fw.execute(c);
        EXPECT_EQ(rep.scsi_status, 2) << r.what;
        Bytes want = kIllegalOpcodeSense;
        want[12] = r.asc;
        EXPECT_EQ(rep.sense, want) << r.what;
    }
}

TEST(SimControllerFirmware, UnwrapsTunnelledSspAndSmpFrames) {
    qvsim::ControllerFirmware fw;
    const Bytes lun = {0x00, 0x00, 0x00, 0x41, 0, 0, 0, 0};
    qvsim::Command inner_seen;
    fw.on_scsi(0x28, [&](auto&, const qvsim::Command& inner) {
        inner_seen = inner;
        // The handler returns both sense and 100 data bytes, so the frame must carry both.
        Reply r = check_condition_with(18);
        r.data_in = pattern(100, 0x50);
        return r;
    });
    qvsim::SmpRequest smp_seen;
    fw.on_smp(0x10, [&](auto&, const qvsim::SmpRequest& req) {
        smp_seen = req;
        qvsim::SmpReply r;
        r.function = 0x10;
        r.response_length = 0x0F;
        r.additional_response = pattern(60, 0x90);
        return r;
    });

    const Bytes read10 = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    const Bytes frame = ssp_frame(read10, 1, 512, lun);
    Reply r = fw.execute(carrier(0x18, frame));
    EXPECT_EQ(r.scsi_status, 0) << "the carrier itself succeeded";
    // The whole frame comes back at its original size, with the inner result written into it.
    ASSERT_EQ(r.data_in.size(), frame.size());
    EXPECT_EQ(inner_seen.transport, "csmi-ssp");
    EXPECT_EQ(inner_seen.cdb, read10);
    EXPECT_EQ(Bytes(inner_seen.lun_address.begin(), inner_seen.lun_address.end()), lun);
    EXPECT_EQ(inner_seen.direction, Direction::kIn);
    EXPECT_EQ(inner_seen.data_in_length, 512u);
    const Bytes& f = r.data_in;
    EXPECT_EQ(f[105], 2) << "bStatus";
    EXPECT_EQ(f[104], 2) << "bDataPresent";
    EXPECT_EQ(f[106], 0x00);
    // The response length is in 106–107, most significant byte first, so 18 fills byte 107.
    EXPECT_EQ(f[107], 18) << "bResponseLength, most significant byte first";
    EXPECT_EQ(Bytes(f.begin() + 108, f.begin() + 126), pattern(18, 0x70));
    EXPECT_EQ(qvsim::get_le32(&f[364]), 100u);
    EXPECT_EQ(Bytes(f.begin() + 368, f.begin() + 468), pattern(100, 0x50));

    // A frame announcing more data than it holds is refused by the carrier.
    Bytes bad = frame;
    // 513 bytes are announced against 512 bytes of room, so the carrier itself is refused with ASC
    // 0x26.
    qvsim::put_le32(&bad[96], 513);
    r = fw.execute(carrier(0x18, bad));
    EXPECT_EQ(r.scsi_status, 2);
    ASSERT_GE(r.sense.size(), 13u);
    EXPECT_EQ(r.sense[12], 0x26);

    Bytes smp(2092, 0);
    // SMP request fields are set by offset: the value at 16, the phy at 28, the 8-byte SAS address
    // at 32, the request length at 40, and the frame type and function at 44–45.
    qvsim::put_le32(&smp[16], 23);
    smp[28] = 3;
    for (int i = 0; i < 8; ++i)
        smp[32 + i] = static_cast<std::uint8_t>(0x50 + i);
    qvsim::put_le32(&smp[40], 8);
    smp[44] = 0x40;
    smp[45] = 0x10;
    smp[47] = 2;
    smp[48 + 5] = 7; // the phy asked for
    r = fw.execute(carrier(0x17, smp));
    ASSERT_EQ(r.data_in.size(), 2092u);
    EXPECT_EQ(smp_seen.phy_identifier, 3);
    EXPECT_EQ(smp_seen.sas_address[7], 0x57);
    EXPECT_EQ(smp_seen.frame_type, 0x40);
    EXPECT_EQ(smp_seen.additional_request.size(), 8u);
    EXPECT_EQ(smp_seen.additional_request[5], 7);
    // The handler set only the function and length, and the reply header starts with 0x41. The 64
    // at 1068 is 4 header bytes plus the 60-byte additional response.
    EXPECT_EQ(Bytes(r.data_in.begin() + 1072, r.data_in.begin() + 1076), (Bytes{0x41, 0x10, 0x00, 0x0F}));
    EXPECT_EQ(qvsim::get_le32(&r.data_in[1068]), 64u);
    EXPECT_EQ(Bytes(r.data_in.begin() + 1076, r.data_in.begin() + 1136), pattern(60, 0x90));
}

} // namespace

} // namespace sim_transport_selftest
