// Self-tests of the simulated controller's writes: each accepted write changes what the later read
// returns at the controller's offsets, a refused one changes nothing; the backup power source,
// the password check, the NVRAM stores, online activation and the firmware flash.
#include <fcntl.h>
#include <linux/cciss_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fw_selftest_commands.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "selftest_util.h"

namespace sim_updates_selftest {

namespace {

using qvsim::BmicCdb;
using qvsim::Bytes;
using qvsim::Command;
using qvsim::FirmwareState;
using qvsim::FwController;
using qvsim::Reply;
using selftest::bmic_read;
using selftest::le;
using selftest::text;

// A BMIC write (CDB 27) carrying `data`, or a no-data command when it is empty.
Command bmic_write(std::uint8_t opcode, const Bytes& data, std::uint32_t detail = 0, std::uint16_t lun = 0) {
    // The logical unit number is split into two bytes, so lun 0x0300 sets lun_low to 0 and
    // lun_high to 3. The length field holds the data size cut to 16 bits.
    BmicCdb b;
    b.write = true;
    b.opcode = opcode;
    b.length = std::uint16_t(data.size());
    b.detail = detail;
    b.lun_low = std::uint8_t(lun);
    b.lun_high = std::uint8_t(lun >> 8);
    Command c;
    c.transport = "test";
    c.cdb = b.to_cdb();
    // An empty payload makes this a no-data command, as in the I2C address case; any payload goes
    // out as kOut with data_out holding a copy of it.
    c.direction = data.empty() ? qvsim::Direction::kNone : qvsim::Direction::kOut;
    c.data_out = data;
    return c;
}

// Works on its own copy of b and writes the bytes of v in order from off. Because it uses at(), an
// offset past the end throws std::out_of_range. For example, at(Bytes(4, 0), 1, {7, 8}) returns
// {0, 7, 8, 0}.
Bytes at(Bytes b, std::size_t off, std::initializer_list<std::uint8_t> v) {
    std::size_t k = off;
    for (auto x : v)
        b.at(k++) = x;
    return b;
}

// There is no bounds check, so the caller must ensure off + s.size() <= b.size(). No terminator is
// written. The label case relies on the buffer already being zero, so the byte after the text
// reads 0.
Bytes put_text(Bytes b, std::size_t off, const std::string& s) {
    std::memcpy(b.data() + off, s.data(), s.size());
    return b;
}

// Controller with logical drive 0 (failed) on drives 0-3 and logical drive 1 on drives 4-5.
FirmwareState two_drives() {
    // The six physical drives are added before the configured drives that use them.
    FirmwareState s;
    for (std::uint16_t d = 0; d < 6; ++d)
        s.add_drive(d);
    // Logical drive 0 starts with drive 2 in its failed list and unit_status 1. The "re-enable"
    // case in the first test checks that this list ends up empty.
    auto& a = s.add_configured_drive(0, {0, 1, 2, 3}, 1 << 20);
    a.fault_tolerance = 3;
    a.unit_status = 1;
    a.failed = {2};
    a.label = "old";
    // add_configured_drive returns a reference, so fault_tolerance is set directly on the stored
    // logical drive 1.
    s.add_configured_drive(1, {4, 5}, 1 << 20).fault_tolerance = 2;
    return s;
}

// Builds a fault entry for one BMIC opcode. The tests use nth to choose which matching command
// fails: fault(0xD2, 2) lets chunk 1 pass and fails chunk 2. err is the errno the reply carries,
// and err 0 is combined with a sense buffer to give a check condition instead.
qvsim::FwFault fault(std::uint8_t opcode, unsigned nth = 1, int err = EIO) {
    qvsim::FwFault f;
    f.bmic = opcode;
    f.nth = nth;
    f.err = err;
    return f;
}

// A reply counts as good only when the transport error and the SCSI status are both zero. Either
// an errno or a check condition makes it not good.
bool good(const Reply& r) {
    return r.err == 0 && r.scsi_status == 0;
}

// Returns byte 12 of the sense data, which is the additional sense code in fixed-format sense.
// Sense that is too short yields 0xFF, so it can never match any ASC the tests expect.
std::uint8_t asc(const Reply& r) {
    return r.sense.size() > 12 ? r.sense[12] : 0xFF;
}

// Detail bytes of chunk n of total t, as the flash sends them.
std::uint32_t chunk_detail(std::uint16_t n, std::uint16_t t) {
    // From the high byte to the low byte, the value is: total high, number high, total low, number
    // low. chunk_detail(257, 300) with 257 = 0x0101 and 300 = 0x012C gives 0x01012C01, the value
    // checked in the collect-buffer test.
    return (std::uint32_t(t >> 8) << 24) | (std::uint32_t(n >> 8) << 16) | (std::uint32_t(t & 0xFF) << 8) |
           (n & 0xFFu);
}

TEST(SimUpdates, EachWriteChangesWhatTheLaterReadReturns) {
    FwController fw(two_drives());
    // Keeps only data_in and ignores the status; writes are checked separately with good().
    auto read = [&](const Command& c) { return fw.execute(c).data_in; };
    // These snapshots are taken before any write. Each write is built from the controller's own
    // contents, so only the named bytes differ.
    const Bytes params = read(bmic_read(0x64, 344));
    const Bytes cache = read(bmic_read(0xC1, 512));
    const Bytes config0 = read(bmic_read(0x50, 652, 0, 0));
    Bytes lu_create(512, 0);
    // A 512-byte logical-unit cache body with eight bytes set from offset 3. The "modify" case
    // changes only offset 3.
    lu_create = at(lu_create, 3, {2, 1, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00});
    Bytes discovery = read(bmic_read(0x83, 98, 1));
    // The expected read-back is {3, 1, 2, 1}, not the {3, 0, 2, 1} written, so the controller does
    // not echo the byte at offset 3.
    discovery = at(discovery, 2, {3, 0, 2, 1});
    // Each case is one write, then one read; the read's bytes from offset must equal expect. Some
    // reads use a different layout from their write: the surface write of {2, 1, 3} reads back as
    // seven bytes ending in 100, 4, 3. The OOB write changes only the last four of the eight bytes
    // read.
    struct Case {
        const char* name;
        Command write;
        Command read;
        std::size_t offset;
        Bytes expect;
    } cases[] = {
        {"parameters: rebuild priority and boot LUN",
         bmic_write(0x63, at(at(params, 14, {118}), 156, {0xAB})),
         bmic_read(0x64, 344),
         14,
         {118}},
        {"parameters: boot LUN",
         bmic_write(0x63, at(params, 156, {0xAB, 0xCD})),
         bmic_read(0x64, 344),
         156,
         {0xAB, 0xCD}},
        {"cache sizes",
         bmic_write(0xC0, at(cache, 4, {0x00, 0x04, 0x00, 0x0A})),
         bmic_read(0xC1, 512),
         4,
         {0x00, 0x04, 0x00, 0x0A}},
        {"cache flags", bmic_write(0xC0, at(cache, 15, {0x06})), bmic_read(0xC1, 512), 15, {0x06}},
        {"surface delay and parallel count",
         bmic_write(0x60, at(Bytes(512, 0), 0, {0x02, 0x01, 0x03})),
         bmic_read(0x70, 6904),
         0,
         {0x02, 0x01, 0x00, 0x00, 100, 4, 3}},
        {"MNP delay",
         bmic_write(0x62, at(Bytes(512, 0), 0, {0xA1, 0x05})),
         bmic_read(0x72, 16),
         0,
         {0xA1, 0x05}},
        {"survival mode", bmic_write(0xEE, {0x03}, 2), bmic_read(0xEE, 17, 1), 16, {0x03}},
        {"I2C address (no data)",
         bmic_write(0x80, {}, 0x42000000, 0x05),
         bmic_read(0x80, 4, 0x10000),
         0,
         {0x42, 0x05}},
        {"OOB pending half only",
         bmic_write(0x80, {9, 9, 9, 9, 0x02, 0x01, 0x71, 0x00}, 0x50000),
         bmic_read(0x80, 8, 0x60000),
         0,
         {0x01, 0x02, 0x70, 0x00, 0x02, 0x01, 0x71, 0x00}},
        {"pending discovery", bmic_write(0x83, discovery, 2), bmic_read(0x83, 98, 1), 2, {3, 1, 2, 1}},
        {"label", bmic_write(0x57, put_text(Bytes(512, 0), 4, "Logical Drive 1"), 0, 1),
         bmic_read(0x10, 118, 0, 1), 38,
         Bytes{'L', 'o', 'g', 'i', 'c', 'a', 'l', ' ', 'D', 'r', 'i', 'v', 'e', ' ', '1', 0}},
        {"BIOS-disable flag",
         bmic_write(0x51, at(config0, 73, {0x02}), 0, 0),
         bmic_read(0x50, 652, 0, 0),
         73,
         {0x02}},
        {"BIOS flag through join",
         bmic_write(0x5E, at(config0, 73, {0x00}), 0, 0),
         bmic_read(0x50, 652, 0, 0),
         73,
         {0x00}},
        {"LU cache create",
         bmic_write(0xC0, lu_create, 0x10001, 1),
         bmic_read(0xC1, 512, 0x1, 1),
         3,
         {2, 1, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00}},
        {"LU cache modify",
         bmic_write(0xC0, at(lu_create, 3, {3}), 0x50001, 1),
         bmic_read(0xC1, 512, 0x1, 1),
         3,
         {3}},
        {"manufacturing record, function 1",
         bmic_write(0x82, at(Bytes(256, 0x20), 8, {'N', 'E', 'W'}), 1),
         bmic_read(0x82, 256, 1),
         7,
         {0x20, 'N', 'E', 'W', 0x20}},
        {"manufacturing record as the tool writes it (function 0)",
         bmic_write(0x82, Bytes(256, 0x31), 0),
         bmic_read(0x82, 256, 1),
         255,
         {0x31}},
        {"NVRAM data id 1",
         bmic_write(0x46, Bytes(256, 0x5A), 0x01010000),
         bmic_read(0x46, 256, 0x01000000),
         255,
         {0x5A}},
        {"re-enable after a failed transformation",
         bmic_write(0x52, {}, 0, 0),
         bmic_read(0x12, 3265, 0, 0),
         0,
         {0}},
    };
    // All cases run in order on one controller, so later cases see earlier effects. "LU cache
    // modify" needs the cache made by "LU cache create", and "BIOS flag through join" clears the
    // flag the case before it set. ASSERT stops at the first refused write and prints its ASC.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply w = fw.execute(c.write);
        ASSERT_TRUE(good(w)) << "sense asc " << int(asc(w));
        const Bytes r = read(c.read);
        // Checked first so that the slice below stays inside r.
        ASSERT_GE(r.size(), c.offset + c.expect.size());
        EXPECT_EQ(Bytes(r.begin() + std::ptrdiff_t(c.offset),
                        r.begin() + std::ptrdiff_t(c.offset + c.expect.size())),
                  c.expect);
    }
    // The parameters write leaves the clock and the total the controller's own.
    const Bytes now = read(bmic_read(0x64, 344));
    // Two 0x63 writes carried the old snapshot's other bytes, yet the 4-byte value at 188 reads
    // 344 and bytes 228 to 255 match the first read.
    EXPECT_EQ(le(now, 188, 4), 344u);
    EXPECT_EQ(Bytes(now.begin() + 228, now.begin() + 256), Bytes(params.begin() + 228, params.begin() + 256));
    // Every accepted write is kept with its length.
    const auto& log = fw.fw_state().updates.writes;
    // Every case's write was accepted, so the log has one entry per case in case order. Index 7 is
    // the no-data I2C write, with length 0, and index 10 is the label write to LUN 1.
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(log[0].opcode, 0x63);
    EXPECT_EQ(log[0].length, 344u);
    EXPECT_EQ(log[7].length, 0u);
    EXPECT_EQ(log[10].opcode, 0x57);
    EXPECT_EQ(log[10].lun, 1u);
    // The 0x52 case emptied logical drive 0's failed list and raised the enable count to one.
    EXPECT_EQ(fw.fw_state().find_configured_drive(0)->failed.size(), 0u);
    EXPECT_EQ(fw.fw_state().updates.enables, 1u);
}

TEST(SimUpdates, RefusedWritesGetCheckConditionAndChangeNothing) {
    FwController fw(two_drives());
    // The cache snapshot is compared again after every refusal. config1 is a real configuration
    // body, sent to logical drive 64.
    const Bytes cache = fw.execute(bmic_read(0xC1, 512)).data_in;
    const Bytes config1 = fw.execute(bmic_read(0x50, 652, 0, 1)).data_in;
    struct Case {
        const char* name;
        Command write;
        std::uint8_t asc;
    } cases[] = {
        {"cache sizes above the memory", bmic_write(0xC0, at(cache, 4, {0x00, 0x08, 0x01, 0x08})), 0x26},
        {"short parameters", bmic_write(0x63, Bytes(100, 0)), 0x1A},
        {"configuration of logical drive 64", bmic_write(0x51, config1, 0, 64), 0x24},
        {"short configuration", bmic_write(0x54, Bytes(200, 0), 0, 1), 0x1A},
        {"label of a drive that does not exist", bmic_write(0x57, Bytes(512, 0), 0, 9), 0x24},
        {"parallel scans above the limit", bmic_write(0x60, at(Bytes(512, 0), 2, {5})), 0x26},
        {"LU cache modify without a cache", bmic_write(0xC0, Bytes(512, 0), 0x50000, 1), 0x24},
        {"LU cache destroy without a cache", bmic_write(0xC0, Bytes(512, 0), 0x20000, 1), 0x24},
        {"power-mode write of an unknown function", bmic_write(0xEE, {0, 0, 0, 4}, 5), 0x24},
        {"manufacturing record of another OEM", bmic_write(0x82, Bytes(256, 0), 1, 0x0300), 0x24},
        {"short manufacturing record", bmic_write(0x82, Bytes(255, 0), 1), 0x1A},
        {"manufacturing record, function 2", bmic_write(0x82, Bytes(256, 0), 2), 0x24},
        {"NVRAM data id 2", bmic_write(0x46, Bytes(16, 0), 0x02010000), 0x24},
        {"NVRAM write marked as read", bmic_write(0x46, Bytes(16, 0), 0x01000000), 0x24},
        {"re-enable of a missing drive", bmic_write(0xE0, {}, 0, 7), 0x24},
        {"encryption write of an unknown function", bmic_write(0x1E, Bytes(20, 0), 0x0F), 0x24},
    };
    // Each refusal arrives as a transport success (err 0) with CHECK CONDITION status 0x02 and
    // sense key 0x05 in the low nibble of byte 2. The ASC follows the cases: 0x1A for short
    // lengths, 0x24 for bad CDB fields such as the LUN or function, and 0x26 for bad values inside
    // the data.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = fw.execute(c.write);
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.scsi_status, 0x02);
        ASSERT_GT(r.sense.size(), 12u);
        EXPECT_EQ(r.sense[2] & 0x0F, 0x05);
        EXPECT_EQ(r.sense[12], c.asc);
    }
    // Nothing changed: the cache reads as before, rebuild priority and the label keep their
    // values, and the log shows that refused writes are not recorded.
    EXPECT_EQ(fw.execute(bmic_read(0xC1, 512)).data_in, cache);
    EXPECT_EQ(fw.fw_state().parameters.rebuild_priority, 64);
    EXPECT_EQ(fw.fw_state().find_configured_drive(1)->label, two_drives().find_configured_drive(1)->label);
    EXPECT_TRUE(fw.fw_state().updates.writes.empty());
}

// The fault list reaches writes by opcode, function and direction; a refused write changes nothing.
TEST(SimUpdates, FaultsFailWritesWithoutTouchingReads) {
    FirmwareState s = two_drives();
    // Error 0 together with a fixed sense buffer makes the first 0x51 write fail as a check
    // condition with ASC 0x26 instead of an errno.
    s.faults.push_back(fault(0x51, 1, 0));
    s.faults.back().sense = qvsim::fixed_sense(0x05, 0x26, 0x00);
    s.faults.push_back(fault(0x82));
    // Limited to the write direction, so the 0x82 read further down still answers.
    s.faults.back().write = true;
    s.faults.back().count = 0;
    // nth 2 lets the first 0xD2 chunk through and fails the second.
    s.faults.push_back(fault(0xD2, 2));
    FwController fw(s);
    Bytes config = fw.execute(bmic_read(0x50, 652, 0, 0)).data_in;
    const Reply cc = fw.execute(bmic_write(0x51, at(config, 73, {0x02}), 0, 0));
    EXPECT_EQ(cc.scsi_status, 0x02);
    // Byte 73 still reads 0, so the faulted write left the configuration alone.
    EXPECT_EQ(fw.execute(bmic_read(0x50, 652, 0, 0)).data_in.at(73), 0x00);
    // The retry succeeds because the fault hit only the first matching write.
    EXPECT_TRUE(good(fw.execute(bmic_write(0x51, at(config, 73, {0x02}), 0, 0)))); // only the first

    EXPECT_EQ(fw.execute(bmic_write(0x82, Bytes(256, 1), 1)).err, EIO);
    EXPECT_TRUE(good(fw.execute(bmic_read(0x82, 256, 1)))); // the read of the same opcode answers

    // Chunk 2 fails: the collect buffer holds chunk 1 only and nothing can be activated.
    EXPECT_TRUE(good(fw.execute(bmic_write(0xD2, Bytes(16384, 1), chunk_detail(1, 3)))));
    EXPECT_EQ(fw.execute(bmic_write(0xD2, Bytes(100, 2), chunk_detail(2, 3))).err, EIO);
    // The failed chunk is not kept, so the buffer holds one chunk of a three-chunk image.
    // Activation (0xF7) then refuses with ASC 0x2C and nothing becomes pending.
    EXPECT_EQ(fw.fw_state().updates.flash.collect.chunks.size(), 1u);
    EXPECT_EQ(asc(fw.execute(bmic_write(0xF7, {}))), 0x2C);
    EXPECT_FALSE(fw.fw_state().updates.flash.pending);
}

TEST(SimUpdates, PasswordCheckAnswersCheckConditionForAWrongPassword) {
    FirmwareState s;
    // The brace list fills the first two password fields in order; the role byte of 0 or 1 picks
    // between them.
    s.updates.passwords = {"Officer1!", "ABCDEFGHIJKLMNOPQ"};
    FwController fw(s);
    // Builds the 20-byte body: up to 16 password bytes with no terminator required, the role at
    // byte 16, and detail 0x14.
    auto check = [&](const std::string& pw, std::uint8_t role) {
        Bytes d(20, 0);
        std::memcpy(d.data(), pw.data(), std::min<std::size_t>(pw.size(), 16));
        d[16] = role;
        return fw.execute(bmic_write(0x1E, d, 0x14));
    };
    EXPECT_TRUE(good(check("Officer1!", 0)));
    EXPECT_EQ(check("Officer1!", 1).scsi_status, 0x02);        // the other role's password
    EXPECT_EQ(check("Officer1", 0).scsi_status, 0x02);         // a prefix is not the password
    // The stored second password has 17 characters. A 16-byte match still passes, so the
    // comparison covers only the 16 bytes the body can carry.
    EXPECT_TRUE(good(check("ABCDEFGHIJKLMNOP", 1)));           // 16 characters, unterminated
    EXPECT_EQ(check("ABCDEFGHIJKLMNOP", 2).scsi_status, 0x02); // no third role
    // Only the two accepted checks are logged; the three refused ones add nothing.
    EXPECT_EQ(fw.fw_state().updates.writes.size(), 2u);
}

TEST(SimUpdates, BackupPowerSourceAtItsOffsets) {
    FirmwareState s;
    // The fields come out as consecutive 2-byte values from offset 0 to 17 in this order. Signed
    // values are stored in two's complement: -300 reads back as 0xFED4, and the int16 casts below
    // recover it.
    s.updates.backup_power = {.status = 0x0209,
                              .max_temperature = -5,
                              .max_voltage = 0x1234,
                              .temperature = -40,
                              .voltage = 0x0F00,
                              .current = -300,
                              .temperature_threshold = 70,
                              .health = 0x55,
                              .relative_charge = 87};
    // The second 0xBF read fails with EIO. The first read is checked field by field, and the third
    // read answers again.
    s.faults.push_back(fault(0xBF, 2));
    FwController fw(s);
    const Bytes r = fw.execute(bmic_read(0xBF, 512)).data_in;
    ASSERT_EQ(r.size(), 512u);
    EXPECT_EQ(le(r, 0, 2), 0x0209u);
    EXPECT_EQ(std::int16_t(le(r, 2, 2)), -5);
    EXPECT_EQ(le(r, 4, 2), 0x1234u);
    EXPECT_EQ(std::int16_t(le(r, 6, 2)), -40);
    EXPECT_EQ(le(r, 8, 2), 0x0F00u);
    EXPECT_EQ(std::int16_t(le(r, 10, 2)), -300);
    EXPECT_EQ(std::int16_t(le(r, 12, 2)), 70);
    EXPECT_EQ(le(r, 14, 2), 0x55u);
    EXPECT_EQ(le(r, 16, 2), 87u);
    // 512 minus the 18 field bytes leaves 494 bytes, and all of them are zero.
    EXPECT_EQ(Bytes(r.begin() + 18, r.end()), Bytes(494, 0));
    EXPECT_EQ(fw.execute(bmic_read(0xBF, 512)).err, EIO);
    // A shorter read gets exactly the 100 bytes it asked for.
    EXPECT_EQ(fw.execute(bmic_read(0xBF, 100)).data_in.size(), 100u);
}

// A fixed pattern where neighbouring bytes differ. It starts 0, 7, 14, and at i = 251 gives (1757
// + 1) mod 256 = 222. Misplaced or lost chunks therefore show up in comparisons, and the
// validation test relies on the first two bytes being 0 and 7.
Bytes image(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(i * 7 + i / 251);
    return b;
}

// Sends an image as the flash does: chunks of 16,384 bytes, numbered from 1.
void send_image(FwController& fw, const Bytes& img) {
    // Rounds up: 40,000 bytes gives (40000 + 16383) / 16384 = 3 chunks.
    const std::size_t total = (img.size() + 16383) / 16384;
    for (std::size_t n = 1; n <= total; ++n) {
        // The last chunk takes only what is left: 40000 - 32768 = 7232 bytes for chunk 3.
        const std::size_t from = (n - 1) * 16384, size = std::min<std::size_t>(16384, img.size() - from);
        const Bytes chunk(img.begin() + std::ptrdiff_t(from), img.begin() + std::ptrdiff_t(from + size));
        ASSERT_TRUE(
            good(fw.execute(bmic_write(0xD2, chunk, chunk_detail(std::uint16_t(n), std::uint16_t(total))))));
    }
}

TEST(SimUpdates, CollectBufferKeepsChunksAndActivationMakesThePendingImage) {
    FwController fw;
    const Bytes img = image(40000);
    send_image(fw, img);
    // f refers into the live state, so later checks see what each later command changed.
    const auto& f = fw.fw_state().updates.flash;
    ASSERT_EQ(f.collect.chunks.size(), 3u);
    EXPECT_EQ(f.collect.chunks[1].number, 2);
    EXPECT_EQ(f.collect.chunks[1].total, 3);
    EXPECT_EQ(f.collect.chunks[2].size, 7232u);
    EXPECT_EQ(f.collect.data, img);
    // The log entry for a chunk keeps its length but not its bytes.
    EXPECT_EQ(fw.fw_state().updates.writes.back().data.size(), 0u); // chunk data lives in the buffer
    EXPECT_EQ(fw.fw_state().updates.writes.back().length, 7232u);

    // Activation with detail 1 makes the pending image and leaves the three chunks in place.
    // Detail 0 activates again and then empties the buffer.
    EXPECT_TRUE(good(fw.execute(bmic_write(0xF7, {}, 1)))); // keep the buffer
    EXPECT_TRUE(f.pending);
    EXPECT_EQ(f.pending_image, img);
    EXPECT_EQ(f.collect.chunks.size(), 3u);
    // Validation (0xFD) of the kept buffer is accepted, and its verdict is recorded.
    EXPECT_TRUE(good(fw.execute(bmic_write(0xFD, {}, 1))));
    EXPECT_TRUE(good(fw.execute(bmic_write(0xF7, {}, 0)))); // free it
    EXPECT_TRUE(f.collect.chunks.empty());
    EXPECT_EQ(f.activations, 2u);
    // With the buffer empty, validation refuses with 0x2C and records no verdict, so the verdict
    // list still holds one entry.
    EXPECT_EQ(asc(fw.execute(bmic_write(0xFD, {}, 1))), 0x2C); // nothing left to validate
    EXPECT_EQ(f.verdicts, std::vector<bool>{true});

    // Chunk 300 of 300: the high bytes of the detail count too.
    EXPECT_TRUE(good(fw.execute(bmic_write(0xD2, Bytes(1, 0), chunk_detail(257, 300)))));
    // The logged detail carries the high bytes of both the number and the total, as chunk_detail
    // packs them.
    EXPECT_EQ(fw.fw_state().updates.writes.back().detail, 0x01012C01u);
    EXPECT_EQ(f.collect.chunks.back().number, 257);
    EXPECT_EQ(f.collect.chunks.back().total, 300);
    // 0xD3 empties the buffer and clears the announced total; frees then reads one.
    EXPECT_TRUE(good(fw.execute(bmic_write(0xD3, {}))));
    EXPECT_TRUE(f.collect.chunks.empty());
    EXPECT_FALSE(f.collect.total);
    EXPECT_EQ(f.frees, 1u);
}

TEST(SimUpdates, CollectBufferRefusesBadChunksAndIncompleteImages) {
    FwController fw;
    struct Case {
        const char* name;
        std::uint32_t detail;
        std::size_t size;
    } bad[] = {
        {"chunk 0", chunk_detail(0, 3), 10},
        {"total 0", chunk_detail(1, 0), 10},
        {"number above the total", chunk_detail(4, 3), 10},
        {"empty chunk", chunk_detail(1, 3), 0},
        {"chunk over 16,384 bytes", chunk_detail(1, 3), 16385},
    };
    // Each malformed chunk is refused with 0x24 and none is kept: number 0, total 0, number above
    // the total, no data, or more than 16,384 bytes.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(asc(fw.execute(bmic_write(0xD2, Bytes(c.size, 1), c.detail))), 0x24);
    }
    EXPECT_TRUE(fw.fw_state().updates.flash.collect.chunks.empty());
    // Another total than the buffer's first chunk announced.
    EXPECT_TRUE(good(fw.execute(bmic_write(0xD2, Bytes(10, 1), chunk_detail(1, 2)))));
    EXPECT_EQ(asc(fw.execute(bmic_write(0xD2, Bytes(10, 1), chunk_detail(2, 3)))), 0x24);
    // Out of order: kept, so a test sees it, but the image is not complete.
    EXPECT_TRUE(good(fw.execute(bmic_write(0xD2, Bytes(10, 1), chunk_detail(1, 2)))));
    // The buffer now holds chunk 1 twice and no chunk 2. Activation reports the image as
    // incomplete (0x2C), and activation with detail 2 is refused as a bad field (0x24).
    EXPECT_EQ(fw.fw_state().updates.flash.collect.chunks.size(), 2u);
    EXPECT_EQ(asc(fw.execute(bmic_write(0xF7, {}))), 0x2C);
    EXPECT_EQ(asc(fw.execute(bmic_write(0xF7, {}, 2))), 0x24);
    EXPECT_FALSE(fw.fw_state().updates.flash.pending);
}

TEST(SimUpdates, ValidationVerdictFollowsTheScenarioRule) {
    struct Case {
        const char* rule;
        Bytes prefix;
        bool accepted;
    } cases[] = {
        {"accept", {}, true},
        {"reject", {}, false},
        {"prefix", {0x00, 0x07}, true},
        {"prefix", {0x00, 0x08}, false},
    };
    // Each case builds a fresh controller, so verdicts and pending state start empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + qvsim::hex_bytes(c.prefix));
        FirmwareState s;
        s.updates.flash.validation = c.rule;
        // image(20000) starts with 0x00, 0x07, so prefix {0x00, 0x07} matches and {0x00, 0x08}
        // does not.
        s.updates.flash.valid_prefix = c.prefix;
        FwController fw(s);
        send_image(fw, image(20000));
        EXPECT_EQ(good(fw.execute(bmic_write(0xFD, {}, 1))), c.accepted);
        EXPECT_EQ(fw.fw_state().updates.flash.verdicts, std::vector<bool>{c.accepted});
        // Activation refuses what validation refuses.
        EXPECT_EQ(good(fw.execute(bmic_write(0xF7, {}))), c.accepted);
        EXPECT_EQ(fw.fw_state().updates.flash.pending, c.accepted);
    }
}

TEST(SimUpdates, RomToggleSwapsImagesUnlessUnsupported) {
    FirmwareState s;
    s.identify.active_rom_status = 0x04;
    FwController fw(s);
    // Starting from status 0x04, the first toggle turns byte 133 of the identify data into 0x05
    // with version "5.30". The second toggle gives back 0x04 and "5.32".
    ASSERT_TRUE(good(fw.execute(bmic_write(0xFC, {}))));
    Bytes id = fw.execute(bmic_read(0x11, 1024)).data_in;
    EXPECT_EQ(id[133], 0x05);
    EXPECT_EQ(text(id, 9, 4), "5.30");
    ASSERT_TRUE(good(fw.execute(bmic_write(0xFC, {}))));
    id = fw.execute(bmic_read(0x11, 1024)).data_in;
    EXPECT_EQ(id[133], 0x04);
    EXPECT_EQ(text(id, 9, 4), "5.32");
    // With status 0x10 the toggle refuses with 0x20; the toggle count stays at the two accepted
    // toggles.
    fw.fw_state().identify.active_rom_status = 0x10;
    EXPECT_EQ(asc(fw.execute(bmic_write(0xFC, {}))), 0x20);
    EXPECT_EQ(fw.fw_state().updates.flash.toggles, 2u);
}

TEST(SimUpdates, OnlineActivationInitiateAndSoftReset) {
    FwController fw;
    // The delay goes little-endian into bytes 0 and 1 of a 16-byte body, and the function goes in
    // the detail. Direction kBoth with a 16-byte data_in lets each call return the controller's
    // response.
    auto exchange = [&](std::uint8_t fn, std::uint16_t delay) {
        Command c =
            bmic_write(0xD4, at(Bytes(16, 0), 0, {std::uint8_t(delay), std::uint8_t(delay >> 8)}), fn);
        c.direction = qvsim::Direction::kBoth;
        c.data_in_length = 16;
        return fw.execute(c);
    };
    Reply r = exchange(2, 5);
    ASSERT_TRUE(good(r));
    EXPECT_EQ(r.data_in, Bytes(16, 0));
    // Function 3 reads the status. After a 5-second delay, byte 0 is 251 and the delay appears at
    // both offset 2 and offset 4; a delay of 0 gives byte 0 = 1.
    Bytes st = fw.execute(bmic_read(0xD4, 16, 3)).data_in;
    EXPECT_EQ(st[0], 251);
    EXPECT_EQ(le(st, 2, 2), 5u);
    EXPECT_EQ(le(st, 4, 2), 5u);
    ASSERT_TRUE(good(exchange(2, 0)));
    EXPECT_EQ(fw.execute(bmic_read(0xD4, 16, 3)).data_in[0], 1); // running at once

    // A refusing response comes back and changes nothing.
    fw.fw_state().ofa.response_code = 1;
    fw.fw_state().ofa.failure_reason = {0x05, 0x04};
    r = exchange(5, 0);
    ASSERT_TRUE(good(r));
    EXPECT_EQ(Bytes(r.data_in.begin(), r.data_in.begin() + 3), (Bytes{1, 0x05, 0x04}));
    EXPECT_EQ(fw.fw_state().updates.soft_resets, 0u);
    fw.fw_state().ofa.response_code = 0;
    // With the response code back at 0, function 5 counts one soft reset and the status byte reads
    // 255.
    ASSERT_TRUE(good(exchange(5, 0)));
    EXPECT_EQ(fw.fw_state().updates.soft_resets, 1u);
    EXPECT_EQ(fw.execute(bmic_read(0xD4, 16, 3)).data_in[0], 255);
    EXPECT_EQ(asc(exchange(3, 0)), 0x24); // status is a read only
}

TEST(SimUpdates, NvramStoresAndClearConfiguration) {
    FwController fw(two_drives());
    // The SEEPROM image is replaced whole; reads return at most what they ask for.
    ASSERT_TRUE(good(fw.execute(bmic_write(0x46, Bytes(300, 0xA5), 0x08010000))));
    // The read asks for 16,384 bytes but gets back only the 300 stored.
    const Bytes nv = fw.execute(bmic_read(0x46, 16384, 0x08000000)).data_in;
    EXPECT_EQ(nv, Bytes(300, 0xA5));
    // Store 1 is untouched by the write to store 8 and reads back 256 zero bytes.
    EXPECT_EQ(fw.execute(bmic_read(0x46, 256, 0x01000000)).data_in, Bytes(256, 0));

    // Clearing drive 4's configuration removes logical drive 1 only; "all" removes the rest.
    Bytes clear(512, 0);
    // Drive 4 goes into bytes 4 to 7. Only logical drive 1 uses drive 4, so it alone is removed,
    // and a read of LUN 1 now gets a check condition.
    ASSERT_TRUE(good(fw.execute(bmic_write(0x6E, at(clear, 4, {4, 0, 0, 0})))));
    EXPECT_EQ(fw.fw_state().logical_drives.size(), 1u);
    EXPECT_EQ(fw.execute(bmic_read(0x10, 118, 0, 1)).scsi_status, 0x02);
    // 0xFFFFFFFF clears every remaining logical drive, and the first four bytes of the LUN report
    // then read 0.
    ASSERT_TRUE(good(fw.execute(bmic_write(0x6E, at(clear, 4, {0xFF, 0xFF, 0xFF, 0xFF})))));
    EXPECT_TRUE(fw.fw_state().logical_drives.empty());
    EXPECT_EQ(le(fw.execute(selftest::report_luns(0xC2, 512)).data_in, 0, 4), 0u);
}

TEST(SimUpdates, JsonFormCarriesTheUpdates) {
    // The JSON gives valid_prefix as hex text and the fault opcode as a "0x" string; both are
    // parsed into numbers.
    auto j = nlohmann::json::parse(R"({
        "updates": {"backup_power": {"status": 8, "relative_charge": 12},
                    "passwords": {"user": "pw"},
                    "flash": {"validation": "prefix", "valid_prefix": "51 56", "active_rom": "6.00"}},
        "faults": [{"bmic": "0x82", "write": true, "errno": 5}]})");
    const FirmwareState s = FirmwareState::from_json(j);
    EXPECT_EQ(s.updates.backup_power.status, 8);
    EXPECT_EQ(s.updates.backup_power.relative_charge, 12);
    EXPECT_EQ(s.updates.passwords.user, "pw");
    EXPECT_EQ(s.updates.flash.valid_prefix, (Bytes{0x51, 0x56}));
    ASSERT_EQ(s.faults.size(), 1u);
    EXPECT_EQ(s.faults[0].write, true);
    // A round trip through to_json keeps the flash fields.
    const FirmwareState back = FirmwareState::from_json(s.to_json());
    EXPECT_EQ(back.updates.flash.active_rom, "6.00");
    EXPECT_EQ(back.updates.flash.validation, "prefix");
    // An unknown key such as "flsh" throws std::runtime_error instead of being ignored.
    EXPECT_THROW(FirmwareState::from_json(nlohmann::json::parse(R"({"updates": {"flsh": {}}})")),
                 std::runtime_error);
}

class SimUpdatesHost : public qvsim::SimHostTest {};

// Through the CISS node: the log shows the write with its length, and register-new-disks counts.
TEST_F(SimUpdatesHost, WritesAndRegisterNewDisksReachTheController) {
    qvsim::Scenario s;
    auto& c = s.add_ciss("qzvk", "0000:3b:00.0", 2, 1);
    // The controller is shared with the host, so its state can still be read after the device is
    // closed.
    auto fw = std::make_shared<FwController>();
    c.firmware = fw;
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    const int fd = ::open("/dev/sg1", O_RDWR);
    ASSERT_GE(fd, 0);
    Bytes data(512, 0);
    data[0] = 0x10;
    // The structure is zero-initialized. Only the CDB, its length, the type and direction and the
    // 512-byte write buffer are set, with the CDB taken from bmic_write.
    IOCTL_Command_struct io{};
    const Bytes cdb = bmic_write(0x62, data).cdb;
    io.Request.CDBLen = 16;
    io.Request.Type.Type = TYPE_CMD;
    io.Request.Type.Attribute = ATTR_SIMPLE;
    io.Request.Type.Direction = XFER_WRITE;
    std::memcpy(io.Request.CDB, cdb.data(), 16);
    io.buf_size = 512;
    io.buf = data.data();
    // The 0x62 write carries 0x10 in byte 0, which later shows up as the controller's mnp_delay.
    ASSERT_EQ(::ioctl(fd, CCISS_PASSTHRU, &io), 0);
    EXPECT_EQ(io.error_info.ScsiStatus, 0);
    // Each of the two register-new-disks calls is counted, giving 2.
    EXPECT_EQ(::ioctl(fd, CCISS_REGNEWD, nullptr), 0);
    EXPECT_EQ(::ioctl(fd, CCISS_REGNEWD, nullptr), 0);
    ::close(fd);
    EXPECT_EQ(fw->fw_state().mnp_delay, 0x10);
    EXPECT_EQ(fw->fw_state().updates.register_new_disks, 2u);
    // The host's request log for the node holds the passthrough with its buffer size and its data
    // shown as hex, so the data starts with "10".
    const auto reqs = host().requests("/dev/sg1");
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].decoded.at("buf_size"), 512);
    EXPECT_EQ(reqs[1].decoded.at("data_out").get<std::string>().substr(0, 2), "10");
}

} // namespace

} // namespace sim_updates_selftest
