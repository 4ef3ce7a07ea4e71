// The platform library's execute functions over the simulated drivers: what each request
// looks like once the kernel driver has decoded it, and what the caller gets back.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "pavl_linux_x86.h"
#include "ppavl_commands.h"
#include "ppavl_discovery.h"
#include "qvsim/controller_fw.h"
#include "qvsim/gtest.h"
#include "qvsim/script.h"

namespace transport_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using qvsim::Direction;
using qvsim::Reply;
using qvsim::Scenario;
using BMIC = std::remove_pointer_t<PBMICRequest>;
using SCSI = std::remove_pointer_t<PSCSIRequest>;
using ATA = std::remove_pointer_t<PATARequest>;
using SMP = std::remove_pointer_t<PSMPRequest>;
using IO = std::remove_pointer_t<PIORequest>;

// Protocol codes, stored little-endian in entry 0x02 of a Descriptor. The unknown-protocol case
// uses 7, which matches none of them.
constexpr std::uint16_t kCiss = 0, kSis = 1, kPqi = 2, kNativeScsi = 4;
// Bits of address byte 3. kAccepts alone is used for controller and block targets, and is combined
// with kPhysical or kLogical for the drive, volume and expander targets.
constexpr std::uint8_t kAccepts = 1, kPhysical = 2, kLogical = 4;

// A descriptor blob: total length, then (id, length, data) entries.
class Descriptor {
public:
    // Entries go in a fixed order: node name, protocol, 16-byte address, type and a 0xFFFF entry.
    // With "/dev/sg1" the blob is 2 + 11 + 5 + 19 + 5 + 5 = 47 bytes, so the header reads 47, 0.
    Descriptor(const std::string& node, std::uint16_t protocol, const Bytes& address, std::uint16_t type) {
        blob_ = {0, 0};
        add(0x01, Bytes(node.begin(), node.end()));
        add(0x02, {static_cast<std::uint8_t>(protocol), static_cast<std::uint8_t>(protocol >> 8)});
        add(0x03, address);
        add(0x05, {static_cast<std::uint8_t>(type), 0});
        add(0x06, {0xFF, 0xFF});
    }
    // A pointer into blob_. It stays valid only while this Descriptor lives and gets no more
    // entries, which the fixture members and the case-local descriptors satisfy.
    DeviceDescriptor get() { return blob_.data(); }

private:
    // Each entry is its id, a little-endian 16-bit length and the data. The header is rewritten
    // after every entry, so it always counts the whole blob, itself included.
    void add(std::uint8_t id, const Bytes& data) {
        blob_.push_back(id);
        blob_.push_back(static_cast<std::uint8_t>(data.size()));
        blob_.push_back(static_cast<std::uint8_t>(data.size() >> 8));
        blob_.insert(blob_.end(), data.begin(), data.end());
        blob_[0] = static_cast<std::uint8_t>(blob_.size());
        blob_[1] = static_cast<std::uint8_t>(blob_.size() >> 8);
    }
    Bytes blob_;
};

// Protocol address: SIS bus, target, LUN, flags, then the 8-byte CISS LUN address.
Bytes address(std::uint8_t flags, const Bytes& lun = Bytes(8, 0), std::uint8_t bus = 0,
              std::uint8_t target = 1, std::uint8_t sis_lun = 0) {
    // Bytes 12 to 15 stay zero. The 8-byte LUNs used here fill bytes 4 to 11.
    Bytes a(16, 0);
    a[0] = bus;
    a[1] = target;
    a[2] = sis_lun;
    a[3] = flags;
    std::copy(lun.begin(), lun.end(), a.begin() + 4);
    return a;
}

// These fill address bytes 4 to 11. The decoded "lun" fields of the CISS and PQI cases repeat them
// unchanged.
const Bytes kDriveLun = {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kVolumeLun = {0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00};
const Bytes kSisVolumeLun = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
const Bytes kSisRemoteDriveLun = {0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}; // byte 3: tunnelled
const Bytes kSisLocalDriveLun = {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};  // bus 0, target 1

std::string hex(const Bytes& b) {
    return qvsim::hex_bytes(b.data(), b.size());
}

// Byte i is seed + i modulo 256, so pattern(3, 0xFE) is FE FF 00. Against a 0xCC-filled buffer it
// shows exactly which bytes the device supplied.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i);
    return b;
}

// Three controllers, one per protocol, each with a firmware object the tests program after start.
// The descriptors are the targets the library is handed.
class ProductTransport : public qvsim::SimHostTest {
public: // the case tables reach the targets through the fixture
    // Shared with the scenario, so handlers installed in a test body after SetUp answer that
    // controller's requests.
    std::shared_ptr<qvsim::ControllerFirmware> ciss_fw = std::make_shared<qvsim::ControllerFirmware>();
    std::shared_ptr<qvsim::ControllerFirmware> pqi_fw = std::make_shared<qvsim::ControllerFirmware>();
    std::shared_ptr<qvsim::ControllerFirmware> sis_fw = std::make_shared<qvsim::ControllerFirmware>();

    Descriptor ciss_ctl{"/dev/sg1", kCiss, address(kAccepts), 1};
    Descriptor ciss_drive{"/dev/sg1", kCiss, address(kAccepts | kPhysical, kDriveLun), 2};
    Descriptor pqi_volume{"/dev/sg2", kPqi, address(kAccepts | kLogical, kVolumeLun), 9};
    Descriptor pqi_expander{"/dev/sg2", kPqi, address(kAccepts | kPhysical, kDriveLun), 5};
    Descriptor block{"/dev/sg1", kNativeScsi, address(kAccepts), 11};
    Descriptor sis_ctl{"/dev/xov0", kSis, address(kAccepts), 1};
    Descriptor sis_volume{"/dev/xov0", kSis, address(kAccepts | kLogical, kSisVolumeLun), 9};
    Descriptor sis_remote{"/dev/xov0", kSis, address(kAccepts | kPhysical, kSisRemoteDriveLun), 2};
    Descriptor sis_local{"/dev/xov0", kSis, address(kAccepts | kPhysical, kSisLocalDriveLun), 2};
    // Same LUN as sis_local but target 2, which the SIS SMP case expects to see in TargetId.
    Descriptor sis_expander{"/dev/xov0", kSis, address(kAccepts | kPhysical, kSisLocalDriveLun, 0, 2, 0), 5};

    void SetUp() override {
        Scenario s;
        // The firmware is assigned on the controller entry the scenario returns, so the running
        // simulation answers with these objects.
        s.add_ciss("qzvk", "0000:3b:00.0", 2, 1).firmware = ciss_fw;
        s.add_pqi("veskdq", "0000:5e:00.0", 3, 2).firmware = pqi_fw;
        s.add_sis("xovraid", "0000:86:00.0", 4).firmware = sis_fw;
        ASSERT_NO_FATAL_FAILURE(StartHost(s));
        // The SIS node is made here as a character device; on failure the message shows the errno
        // text.
        ASSERT_EQ(::mknod("/dev/xov0", S_IFCHR, makedev(245, 0)), 0) << std::strerror(errno);
    }

    // The driver requests (not the opens) the nodes saw since the last call.
    std::vector<qvsim::RequestRecord> take_ioctls() {
        // Clears every record, opens included, so each call returns only the driver requests made
        // since the previous one.
        std::vector<qvsim::RequestRecord> out;
        for (auto& r : host().requests())
            if (r.op == "ioctl")
                out.push_back(r);
        host().clear_requests();
        return out;
    }
};

// Override 0 leaves the block count to the buffer size. Bytes 7 and 8 of the CDB carry 1024 as 04
// 00, while override 1 gives 00 01.
EnCommandStatus bmic_read(DeviceDescriptor d, std::uint8_t opcode, Bytes& buf,
                          std::uint32_t override_count = 0, std::uint32_t timeout = 0) {
    BMIC r{};
    r.transfer_type = eDATA_TRANSFER_IN;
    r.timeout_sec = timeout;
    r.bmic_opcode = opcode;
    r.io_buffer = buf.data();
    r.io_buffer_size = static_cast<VK_UINT32>(buf.size());
    r.block_count_override = override_count;
    return PN_ExecuteBMICCommand(d, &r);
}

// An empty buffer is passed as a null pointer with size 0. When out is given, it receives the
// request after the call, with the status fields the library wrote into it.
EnCommandStatus scsi(DeviceDescriptor d, Bytes cdb, EnTransferType t, Bytes& buf, std::uint32_t timeout = 0,
                     Bytes* sense = nullptr, SCSI* out = nullptr) {
    SCSI r{};
    r.transfer_type = t;
    r.timeout_sec = timeout;
    r.cdb = cdb.data();
    r.cdb_size = static_cast<VK_UINT8>(cdb.size());
    r.io_buffer = buf.empty() ? nullptr : buf.data();
    r.io_buffer_size = static_cast<VK_UINT32>(buf.size());
    if (sense) {
        r.sense_data = sense->data();
        r.sense_data_size = static_cast<VK_UINT32>(sense->size());
    }
    const EnCommandStatus st = PN_ExecuteSCSICommand(d, &r);
    if (out)
        *out = r;
    return st;
}

// Always 512-byte blocks, so a 4096-byte buffer is a count of 8.
EnCommandStatus block_write(DeviceDescriptor d, VK_UINT64 lba, Bytes& buf) {
    IO r{};
    r.transfer_type = eDATA_TRANSFER_OUT;
    r.lba_offset = lba;
    r.io_buffer = buf.data();
    r.io_buffer_size = static_cast<VK_UINT32>(buf.size());
    r.block_size_in_bytes = 512;
    return PN_ExecuteIORequest(d, &r);
}

// Phy 3, port 0xFF, SAS address 50 to 57 and an 8-byte request. The decoded frame shows the header
// fields as 40 10 0F 02.
EnCommandStatus smp_discover(DeviceDescriptor d, Bytes& response, SMP* out = nullptr) {
    Bytes request = {0, 0, 0, 0, 0, 7, 0, 0};
    SMP r{};
    r.phy_identifier = 3;
    r.port_identifier = 0xFF;
    for (int i = 0; i < 8; ++i)
        r.sas_address[i] = static_cast<VK_UINT8>(0x50 + i);
    r.header_frame_type = 0x40;
    r.header_function = 0x10;
    r.header_allocation_response_size = 0x0F;
    r.header_request_length = 2;
    r.additional_request_data = request.data();
    r.additional_request_data_size = static_cast<VK_UINT32>(request.size());
    r.additional_response_data = response.data();
    r.additional_response_data_size = static_cast<VK_UINT32>(response.size());
    const EnCommandStatus st = PN_ExecuteSMPCommand(d, &r);
    if (out)
        *out = r;
    return st;
}

// One request of the product and the driver request it must become, field by field.
struct WireCase {
    const char* what;
    // Builds and sends one request through the fixture's targets.
    std::function<EnCommandStatus(ProductTransport&)> run;
    const char* node;
    const char* request;
    // Only the listed keys are compared, and other decoded fields may hold anything.
    nlohmann::json expect; // fields of the decoded record
};

TEST_F(ProductTransport, RequestsReachTheDriverByteExact) {
    // Block I/O succeeds only when the drive answers GOOD: these take the writes.
    pqi_fw->on_scsi(0x8A, [](auto&, const qvsim::Command&) { return Reply{}; });
    sis_fw->on_bmic(qvsim::BmicDirection::kWrite, 0x30,
                    [](auto&, const qvsim::Command&, const qvsim::BmicCdb&) { return Reply{}; });
    // The LUN of every controller-level target.
    const std::string zero_lun = "00 00 00 00 00 00 00 00";
    std::vector<WireCase> cases = {
        {"BMIC read 0x11 of 1024 bytes, time limit 0",
         [](auto& t) {
             // Time limit 0 goes out as 30 seconds, and the 1024-byte size fills CDB bytes 7 and
             // 8.
             Bytes b(1024);
             return bmic_read(t.ciss_ctl.get(), 0x11, b);
         },
         "/dev/sg1",
         "CCISS_PASSTHRU",
         {{"cdb", "26 00 00 00 00 00 11 04 00 00 00 00 00 00 00 00"},
          {"cdb_len", 16},
          {"direction", 2},
          {"attribute", 4},
          {"type", 0},
          {"timeout", 30},
          {"buf_size", 1024},
          {"lun", zero_lun}}},
        {"override 1 with 512 bytes, time limit 3600",
         [](auto& t) {
             Bytes b(512);
             // The override replaces the size in bytes 7 and 8 (00 01), and 3600 seconds goes out
             // as 600.
             return bmic_read(t.ciss_ctl.get(), 0x11, b, 1, 3600);
         },
         "/dev/sg1",
         "CCISS_PASSTHRU",
         {{"cdb", "26 00 00 00 00 00 11 00 01 00 00 00 00 00 00 00"}, {"timeout", 600}, {"buf_size", 512}}},
        {"70,000 bytes with an override go in the big record",
         [](auto& t) {
             // The ordinary record's size field cannot hold 70,000, so the big record carries it.
             // Bytes 7 and 8 carry the override, 2.
             Bytes b(70000);
             return bmic_read(t.ciss_ctl.get(), 0x11, b, 2);
         },
         "/dev/sg1",
         "CCISS_BIG_PASSTHRU",
         {{"cdb", "26 00 00 00 00 00 11 00 02 00 00 00 00 00 00 00"}, {"buf_size", 70000}}},
        {"65,535 bytes fit the ordinary record",
         [](auto& t) {
             // 65,535 is the largest length a 16-bit size field holds.
             Bytes b(65535);
             return scsi(t.ciss_ctl.get(), {0x3C, 2, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, eDATA_TRANSFER_IN, b);
         },
         "/dev/sg1",
         "CCISS_PASSTHRU",
         {{"buf_size", 65535}, {"cdb", "3C 02 00 00 00 00 00 FF FF 00"}, {"cdb_len", 10}}},
        {"65,536 bytes do not fit the ordinary record's size field",
         [](auto& t) {
             Bytes b(65536);
             // One byte more needs the big record.
             return scsi(t.ciss_ctl.get(), {0x3C, 2, 0, 0, 0, 0, 1, 0, 0, 0}, eDATA_TRANSFER_IN, b);
         },
         "/dev/sg1",
         "CCISS_BIG_PASSTHRU",
         {{"buf_size", 65536}}},
        {"128,000 bytes: big record, chunk 5120",
         [](auto& t) {
             // Only the size, the chunk of 5120, the direction and the timeout are checked here.
             Bytes b(128000);
             return scsi(t.ciss_ctl.get(), {0x3C, 2, 0, 0, 0, 0, 1, 0xF4, 0, 0}, eDATA_TRANSFER_IN, b);
         },
         "/dev/sg1",
         "CCISS_BIG_PASSTHRU",
         {{"buf_size", 128000}, {"malloc_size", 5120}, {"direction", 2}, {"timeout", 30}}},
        {"data in of 0 bytes carries no direction",
         [](auto& t) {
             // A read of no bytes goes out with direction 0.
             Bytes none;
             return scsi(t.ciss_ctl.get(), {0, 0, 0, 0, 0, 0}, eDATA_TRANSFER_IN, none);
         },
         "/dev/sg1",
         "CCISS_PASSTHRU",
         {{"direction", 0}, {"buf_size", 0}, {"cdb", "00 00 00 00 00 00"}}},
        {"BMIC write carries its data out",
         [](auto&) {
             // Worked CDB: byte 1 (01) is the low byte of LUN number 0x0201 and bytes 2 to 5 the
             // detail 01 02 03 04. Byte 6 is the opcode and bytes 7 and 8 the size 00 04. Byte 9
             // (02) is the LUN's high byte and bytes 10 to 15 the additional detail A1 to A6.
             Bytes b = {1, 2, 3, 4};
             BMIC r{};
             r.transfer_type = eDATA_TRANSFER_OUT;
             r.bmic_opcode = 0x52;
             r.bmic_detail = 0x01020304;
             r.LUN.lun_number = 0x0201;
             r.bmic_additional_detail = 0xA1A2A3A4A5A6ull;
             r.io_buffer = b.data();
             r.io_buffer_size = 4;
             // Local to the lambda; get() is used only while d is in scope.
             Descriptor d{"/dev/sg1", kCiss, address(kAccepts), 1};
             return PN_ExecuteBMICCommand(d.get(), &r);
         },
         "/dev/sg1",
         "CCISS_PASSTHRU",
         {{"cdb", "27 01 01 02 03 04 52 00 04 02 A1 A2 A3 A4 A5 A6"},
          {"direction", 1},
          {"data_out", "01 02 03 04"}}},
        {"ATA IDENTIFY DEVICE to a drive",
         [](auto& t) {
             // Goes out as a 16-byte CDB to the drive's own LUN, with the ATA command byte 0xEC at
             // CDB byte 14.
             Bytes b(512);
             ATA r{};
             r.transfer_type = eDATA_TRANSFER_IN;
             r.u.Registers.current_command = 0xEC;
             r.io_buffer = b.data();
             r.io_buffer_size = 512;
             return PN_ExecuteATACommand(t.ciss_drive.get(), &r);
         },
         "/dev/sg1",
         "CCISS_PASSTHRU",
         {{"cdb", "85 09 2E 00 00 00 01 00 00 00 00 00 00 00 EC 00"},
          {"lun", "05 00 00 00 00 00 00 00"},
          {"direction", 2},
          {"buf_size", 512}}},
        {"PQI logical-drive write of 8 blocks at 0x1_0000_0002",
         [](auto& t) {
             // LBA 0x1_0000_0002 fills CDB bytes 2 to 9 as 00 00 00 01 00 00 00 02. The 4096 / 512
             // = 8 blocks fill bytes 10 to 13.
             Bytes b(4096);
             return block_write(t.pqi_volume.get(), 0x100000002ull, b);
         },
         "/dev/sg2",
         "CCISS_PASSTHRU",
         {{"cdb", "8A 00 00 00 00 01 00 00 00 02 00 00 00 08 00 00"},
          {"lun", "01 00 00 40 00 00 00 00"},
          {"direction", 1},
          {"timeout", 30},
          {"buf_size", 4096}}},
        {"SIS logical-drive write goes to the controller as BMIC 0x30",
         [](auto& t) {
             // The same LBA is split here: the low 32 bits, 00 00 00 02, go in bytes 2 to 5 and
             // the 01 above them in byte 13. The 8 blocks go in bytes 7 and 8.
             Bytes b(4096);
             return block_write(t.sis_volume.get(), 0x100000002ull, b);
         },
         "/dev/xov0",
         "SIS_SEND_RAW_SRB",
         {{"cdb", "27 03 00 00 00 02 30 00 08 00 00 00 00 01 00 00"},
          {"Bus", 0},
          {"TargetId", 1},
          {"Lun", 0},
          {"SrbFlags", 0x80},
          {"DataTransferLength", 68},
          {"SgCount", 1},
          {"SgByteCount", 4096}}},
        {"SIS: 0xC2 goes out as 0xC4",
         [](auto& t) {
             // Only the opcode changes on the way out; the rest of the CDB is sent as given.
             Bytes b(64);
             return scsi(t.sis_ctl.get(), {0xC2, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0}, eDATA_TRANSFER_IN, b);
         },
         "/dev/xov0",
         "SIS_SEND_RAW_SRB",
         {{"cdb", "C4 00 00 00 00 00 00 00 00 40 00 00"}, {"SrbFlags", 0x40}, {"CdbLength", 12}}},
        {"SIS request without data sends the 56-byte SRB",
         [](auto& t) {
             // With no data, the request is the 56-byte SRB alone.
             Bytes none;
             return scsi(t.sis_ctl.get(), {0, 0, 0, 0, 0, 0}, eDATA_TRANSFER_NONE, none);
         },
         "/dev/xov0",
         "SIS_SEND_RAW_SRB",
         {{"DataTransferLength", 56}, {"SrbFlags", 0}, {"Function", 0}, {"TimeOutValue", 0}}},
        {"SIS drive at the controller's own bus and target goes directly",
         [](auto& t) {
             // This drive's bus 0 and target 1 match the controller's, so the CDB goes in the SRB
             // unwrapped.
             Bytes b(512);
             return scsi(t.sis_local.get(), {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, eDATA_TRANSFER_IN, b);
         },
         "/dev/xov0",
         "SIS_SEND_RAW_SRB",
         {{"cdb", "28 00 00 00 00 00 00 00 01 00"}, {"SgByteCount", 512}, {"TargetId", 1}}},
        {"SIS drive elsewhere is tunnelled: 884-byte frame",
         [](auto& t) {
             // The frame is 884 = 372 + 512 bytes, with a 28-byte header and a length of 856 = 884
             // - 28. CDB bytes 7 and 8 (03 74) announce 884, and byte 5 carries control code 0x18.
             Bytes b(512);
             return scsi(t.sis_remote.get(), {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, eDATA_TRANSFER_IN, b);
         },
         "/dev/xov0",
         "SIS_SEND_RAW_SRB",
         {{"cdb", "27 00 00 00 00 18 68 03 74 00 00 00 00 00 00 00"},
          {"SrbFlags", 0xC0},
          {"SgByteCount", 884},
          {"TargetId", 1},
          {"csmi",
           {{"kind", "ssp"},
            {"control_code", 0x18},
            {"frame_size", 884},
            {"header",
             {{"header_length", 28},
              {"signature", "00 00 00 00 00 00 00 00"},
              {"timeout", 60},
              {"control_code", 24},
              {"return_code", 0},
              {"length", 856}}},
            {"phy", 0},
            {"port", 0},
            {"sas_address", zero_lun},
            {"lun", "05 00 00 01 00 00 00 00"},
            {"cdb_length", 10},
            {"cdb", "28 00 00 00 00 00 00 00 01 00"},
            {"flags", 1},
            {"data_length", 512}}}}},
        {"tunnelled write carries its data in the frame, both ways: the answer comes back in it",
         [](auto& t) {
             // Four bytes out make a 376 = 372 + 4 byte frame, announced as 01 78.
             Bytes b = {9, 8, 7, 6};
             return scsi(t.sis_remote.get(), {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, eDATA_TRANSFER_OUT, b);
         },
         "/dev/xov0",
         "SIS_SEND_RAW_SRB",
         {{"cdb", "27 00 00 00 00 18 68 01 78 00 00 00 00 00 00 00"},
          {"SrbFlags", 0xC0},
          {"SgByteCount", 376}}},
        {"SMP to a SIS expander",
         [](auto& t) {
             // The SMP frame is 2092 bytes (08 2C): a 2064-byte body after the 28-byte header,
             // whatever size the response buffer is.
             Bytes resp(64);
             return smp_discover(t.sis_expander.get(), resp);
         },
         "/dev/xov0",
         "SIS_SEND_RAW_SRB",
         {{"cdb", "27 00 00 00 00 17 68 08 2C 00 00 00 00 00 00 00"},
          {"SrbFlags", 0xC0},
          {"SgByteCount", 2092},
          {"TargetId", 2},
          {"csmi",
           {{"kind", "smp"},
            {"control_code", 0x17},
            {"frame_size", 2092},
            {"header",
             {{"header_length", 28},
              {"signature", "00 00 00 00 00 00 00 00"},
              {"timeout", 60},
              {"control_code", 23},
              {"return_code", 0},
              {"length", 2064}}},
            {"phy", 3},
            {"port", 0xFF},
            {"sas_address", "50 51 52 53 54 55 56 57"},
            {"request_length", 8},
            {"request_header", "40 10 0F 02"},
            {"request_head", "00 00 00 00 00 07 00 00"}}}}},
        {"SMP to a PQI expander",
         [](auto& t) {
             Bytes resp(64);
             // On PQI the same frame goes as a pass-through with direction 3, addressed to the
             // expander's LUN.
             return smp_discover(t.pqi_expander.get(), resp);
         },
         "/dev/sg2",
         "CCISS_PASSTHRU",
         {{"cdb", "27 00 00 00 00 17 68 08 2C 00 00 00 00 00 00 00"},
          {"direction", 3},
          {"timeout", 30},
          {"buf_size", 2092},
          {"lun", "05 00 00 00 00 00 00 00"}}},
        {"SG_IO to a host block device, time limit 10",
         [](auto& t) {
             // Direction -3 is data from the device. Ten seconds go out as 10,001 ms, and with no
             // sense buffer given, 32 bytes of sense room are announced.
             Bytes b(96);
             return scsi(t.block.get(), {0x12, 0, 0, 0, 96, 0}, eDATA_TRANSFER_IN, b, 10);
         },
         "/dev/sg1",
         "SG_IO",
         {{"interface_id", 'S'},
          {"dxfer_direction", -3},
          {"cmd_len", 6},
          {"cdb", "12 00 00 00 60 00"},
          {"dxfer_len", 96},
          {"timeout_ms", 10001},
          {"mx_sb_len", 32},
          {"iovec_count", 0}}},
        {"SG_IO announces at most 255 bytes of sense room",
         [](auto& t) {
             // 300 bytes of sense room are announced as 255. No data gives direction -1, and time
             // limit 0 gives 1 ms.
             Bytes none, sense(300);
             return scsi(t.block.get(), {0, 0, 0, 0, 0, 0}, eDATA_TRANSFER_NONE, none, 0, &sense);
         },
         "/dev/sg1",
         "SG_IO",
         {{"dxfer_direction", -1}, {"mx_sb_len", 255}, {"timeout_ms", 1}}},
        {"register new disks to a CISS controller",
         [](auto& t) { return PN_ExecuteRegNewDiskMessage(t.ciss_ctl.get()); }, "/dev/sg1", "CCISS_REGNEWD",
         nlohmann::json::object()},
        {"SIS reset",
         [](auto& t) {
             // The driver-soft reset is sent as reset type 2.
             return PN_SendResetControllerCommand(t.sis_ctl.get(), kResetControllerTypeDriverSoft);
         },
         "/dev/xov0",
         "SIS_RESET",
         {{"reset_type", 2}}},
    };

    // The expanders the SMP cases address answer DISCOVER: one nobody has fails the request.
    for (auto* fw : {sis_fw.get(), pqi_fw.get()}) {
        fw->on_smp(0x10, [](auto&, const qvsim::SmpRequest& req) {
            qvsim::SmpReply r;
            r.function = req.function;
            return r;
        });
    }
    // Drops whatever earlier requests left, so the first case sees only its own.
    take_ioctls();
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(*this), eCOMMAND_STATUS_OK);
        auto reqs = take_ioctls();
        // Each library request becomes exactly one driver request.
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].node, c.node);
        EXPECT_EQ(reqs[0].name, c.request);
        EXPECT_EQ(reqs[0].err, 0);
        // operator[] on the non-const decoded record yields null for a field it lacks, so a listed
        // field that was not decoded fails the comparison.
        for (auto it = c.expect.begin(); it != c.expect.end(); ++it)
            EXPECT_EQ(reqs[0].decoded[it.key()], it.value()) << it.key();
    }
}

TEST_F(ProductTransport, RequestsThatMustSendNothing) {
    struct Case {
        const char* what;
        std::function<EnCommandStatus(ProductTransport&)> run;
        EnCommandStatus status;
    };
    const Case cases[] = {
        {"register new disks to PQI", [](auto& t) { return PN_ExecuteRegNewDiskMessage(t.pqi_volume.get()); },
         eCOMMAND_STATUS_OK},
        {"register new disks to SIS", [](auto& t) { return PN_ExecuteRegNewDiskMessage(t.sis_ctl.get()); },
         eCOMMAND_STATUS_OK},
        {"BMIC of 70,000 bytes without override",
         [](auto& t) {
             // Without an override the ordinary record would have to carry 70,000 bytes, and the
             // request fails before any driver call.
             Bytes b(70000);
             return bmic_read(t.ciss_ctl.get(), 0x11, b);
         },
         eCOMMAND_STATUS_FAILED},
        {"CDB longer than 16 bytes",
         [](auto& t) {
             Bytes b(16);
             // One byte past the 16 that the pass-through record's CDB holds.
             return scsi(t.ciss_ctl.get(), Bytes(17, 0), eDATA_TRANSFER_IN, b);
         },
         eCOMMAND_STATUS_FAILED},
        {"SIS read without a buffer",
         [](auto& t) {
             Bytes none;
             return scsi(t.sis_ctl.get(), {0x12, 0, 0, 0, 36, 0}, eDATA_TRANSFER_IN, none);
         },
         eCOMMAND_STATUS_FAILED},
        {"block I/O to a controller",
         [](auto& t) {
             Bytes b(512);
             // A controller descriptor is refused as a block I/O target.
             return block_write(t.ciss_ctl.get(), 0, b);
         },
         eCOMMAND_STATUS_FAILED},
        {"block I/O with block size 0",
         [](auto& t) {
             Bytes b(512);
             // block_size_in_bytes stays 0 from the value-initialisation.
             IO r{};
             r.transfer_type = eDATA_TRANSFER_IN;
             r.io_buffer = b.data();
             r.io_buffer_size = 512;
             return PN_ExecuteIORequest(t.pqi_volume.get(), &r);
         },
         eCOMMAND_STATUS_FAILED},
        {"an unknown protocol type",
         [](auto&) {
             Bytes b(16);
             Descriptor d{"/dev/sg1", 7, address(kAccepts), 1};
             return scsi(d.get(), {0x12, 0, 0, 0, 16, 0}, eDATA_TRANSFER_IN, b);
         },
         eCOMMAND_STATUS_FAILED},
        {"tunnelled command too large for the frame announcement",
         [](auto& t) {
             // 65,164 bytes plus the 372-byte frame overhead is 65,536, one more than bytes 7 and
             // 8 of the carrying CDB can announce.
             Bytes b(65535 - 372 + 1);
             return scsi(t.sis_remote.get(), {0x28, 0, 0, 0, 0, 0, 0, 0, 0x80, 0}, eDATA_TRANSFER_IN, b);
         },
         eCOMMAND_STATUS_FAILED},
    };
    take_ioctls();
    // Each case must return its status and leave no driver request behind. The two
    // register-new-disk cases count as OK with nothing sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(*this), c.status);
        EXPECT_TRUE(take_ioctls().empty());
    }
}

TEST_F(ProductTransport, CissSenseIsCutToTheRecordAndThenToTheCallersBuffer) {
    ciss_fw->on_bmic(qvsim::BmicDirection::kRead, 0x11,
                     [](auto&, const qvsim::Command&, const qvsim::BmicCdb&) {
                         Reply r;
                         r.scsi_status = 2;
                         r.command_status = 1;
                         // The firmware returns 40 bytes of sense. The record keeps 32, and the
                         // caller's 16 bytes of room get the first 16 of those.
                         r.sense = pattern(40, 0x70);
                         r.data_in = pattern(1024, 0);
                         return r;
                     });
    Bytes buf(1024, 0), sense(20, 0xCC);
    BMIC r{};
    r.transfer_type = eDATA_TRANSFER_IN;
    r.bmic_opcode = 0x11;
    r.io_buffer = buf.data();
    r.io_buffer_size = 1024;
    r.sense_data = sense.data();
    // Room for 16 of the 20-byte buffer, so bytes 16 to 19 must keep their 0xCC.
    r.sense_data_size = 16;
    // A SCSI status of 2 with command status 1 still returns OK; both come back in the request
    // fields.
    ASSERT_EQ(PN_ExecuteBMICCommand(ciss_ctl.get(), &r), eCOMMAND_STATUS_OK);
    EXPECT_EQ(r.scsi_status, 2);
    EXPECT_EQ(r.command_status, 1);
    EXPECT_EQ(r.valid_sense_data_size, 32u);
    EXPECT_EQ(Bytes(sense.begin(), sense.begin() + 16), pattern(16, 0x70));
    EXPECT_EQ(Bytes(sense.begin() + 16, sense.end()), Bytes(4, 0xCC));
    EXPECT_EQ(buf, pattern(1024, 0));
    // Zero, because the driver request itself succeeded.
    EXPECT_EQ(r.low_level_status, 0);
}

TEST_F(ProductTransport, SgIoReportsTheFullStatusAndTheSenseTheKernelWrote) {
    // The sense check_condition builds is 18 bytes long, with its second value at byte 12.
    ciss_fw->on_scsi(0x12,
                     [](auto&, const qvsim::Command&) { return qvsim::check_condition(0x05, 0x24, 0x00); });
    Bytes buf(36), sense(64, 0xCC);
    SCSI out{};
    ASSERT_EQ(scsi(block.get(), {0x12, 0, 0, 0, 36, 0}, eDATA_TRANSFER_IN, buf, 5, &sense, &out),
              eCOMMAND_STATUS_OK);
    EXPECT_EQ(out.scsi_status, 2) << "not the kernel's masked status";
    EXPECT_EQ(out.valid_sense_data_size, 18u) << "sb_len_wr, not the buffer size";
    EXPECT_EQ(sense[12], 0x24);
    // Byte 18 keeps its fill, so only the 18 bytes the kernel wrote were counted.
    EXPECT_EQ(sense[18], 0xCC);
}

TEST_F(ProductTransport, TunnelledCommandReportsItsOwnStatusSenseAndData) {
    qvsim::Command inner;
    // Keeps the command as the drive received it, to check how it travelled.
    sis_fw->on_scsi(0x28, [&](auto&, const qvsim::Command& c) {
        inner = c;
        // A CHECK CONDITION that also carries data, which must reach the caller as well.
        Reply r = qvsim::check_condition(0x03, 0x11, 0x00);
        r.data_in = pattern(512, 0x21);
        return r;
    });
    Bytes buf(512, 0), sense(32, 0xCC);
    SCSI out{};
    ASSERT_EQ(
        scsi(sis_remote.get(), {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, eDATA_TRANSFER_IN, buf, 0, &sense, &out),
        eCOMMAND_STATUS_OK);
    // The command reached the drive through the SSP tunnel, addressed with the drive's own LUN.
    EXPECT_EQ(inner.transport, "csmi-ssp");
    EXPECT_EQ(hex(Bytes(inner.lun_address.begin(), inner.lun_address.end())), hex(kSisRemoteDriveLun));
    EXPECT_EQ(out.low_level_status, 0);
    EXPECT_EQ(out.scsi_status, 2) << "the drive's CHECK CONDITION, not the carrier's GOOD";
    EXPECT_EQ(out.valid_sense_data_size, 18u);
    // Sense byte 2 holds check_condition's first value and byte 12 its second.
    EXPECT_EQ(sense[2], 0x03);
    EXPECT_EQ(sense[12], 0x11);
    EXPECT_EQ(sense[18], 0xCC);
    EXPECT_EQ(buf, pattern(512, 0x21));
}

TEST_F(ProductTransport, SmpResponseComesBackFromTheFrame) {
    for (auto* fw : {sis_fw.get(), pqi_fw.get()}) {
        fw->on_smp(0x10, [](auto&, const qvsim::SmpRequest& req) {
            qvsim::SmpReply r;
            r.function = req.function;
            r.function_result = 0;
            r.response_length = 0xFF; // more than the frame's 1016 bytes hold
            // 2000 bytes are offered, and only the first 1016 may reach the caller's buffer.
            r.additional_response = pattern(2000, 0x11);
            return r;
        });
    }
    for (Descriptor* d : {&sis_expander, &pqi_expander}) {
        Bytes resp(2000, 0xCC);
        SMP out{};
        ASSERT_EQ(smp_discover(d->get(), resp, &out), eCOMMAND_STATUS_OK);
        EXPECT_EQ(out.low_level_status, 0);
        // The response's frame type, where the request went out as 0x40.
        EXPECT_EQ(out.header_frame_type, 0x41);
        EXPECT_EQ(out.header_function, 0x10);
        EXPECT_EQ(out.header_function_result, 0);
        // The response size is reported as the device stated it, though fewer bytes fit.
        EXPECT_EQ(out.header_response_size, 0xFF);
        EXPECT_EQ(Bytes(resp.begin(), resp.begin() + 1016), pattern(1016, 0x11));
        // Bytes past 1016 keep the 0xCC fill on both transports.
        EXPECT_EQ(Bytes(resp.begin() + 1016, resp.end()), Bytes(2000 - 1016, 0xCC));
    }
}

TEST_F(ProductTransport, FailedOpenOrDriverRequestIsReportedWithItsErrno) {
    auto ciss = host().device("/dev/sg1");
    auto sis = host().device("/dev/xov0");
    // Both nodes must exist before a Fault can be attached to them.
    ASSERT_TRUE(ciss && sis);
    struct Case {
        const char* what;
        std::shared_ptr<qvsim::Device> dev;
        qvsim::Fault fault;
        DeviceDescriptor target;
        bool ioctl_sent;
    };
    // The refused open sends no driver request; the other three reach the driver and are refused
    // there.
    const Case cases[] = {
        {"open refused", ciss, {.on_open = true, .err = EACCES}, ciss_ctl.get(), false},
        {"pass-through refused", ciss, {.request = 0xC058420B, .err = EIO}, ciss_ctl.get(), true},
        {"SG_IO refused", ciss, {.request = 0x2285, .err = ENODEV}, block.get(), true},
        {"raw SRB refused", sis, {.request = 0x4204C, .err = EBUSY}, sis_ctl.get(), true},
    };
    take_ioctls();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.dev->add_fault(c.fault);
        Bytes buf(36);
        SCSI out{};
        EXPECT_EQ(scsi(c.target, {0x12, 0, 0, 0, 36, 0}, eDATA_TRANSFER_IN, buf, 0, nullptr, &out),
                  eCOMMAND_STATUS_FAILED);
        // The raw SRB reports its own code (2: the driver refused), the others the errno.
        const int want = c.dev == sis && c.ioctl_sent ? 2 : c.fault.err;
        EXPECT_EQ(out.low_level_status, want);
        // A refused open leaves no driver request; a refused request leaves exactly one.
        EXPECT_EQ(take_ioctls().size(), c.ioctl_sent ? 1u : 0u);
    }
}

// A program that embeds the library and starts a child while a command is in flight hands the child
// no node: discovery's opens, each command's open and a read-only open are all close-on-exec.
TEST_F(ProductTransport, EveryNodeIsOpenedCloseOnExec) {
    // Starts empty so that only the opens made by this test are checked.
    host().clear_requests();
    // Discovery opens the nodes it finds; creating the list and destroying it at once is enough to
    // record those opens.
    DeviceDescriptorList list = PN_CreateControllerDescriptorList();
    ASSERT_NE(list, nullptr);
    PN_DestroyDeviceDescriptorList(list);
    // The results are ignored, because only the opens each command makes are checked.
    for (DeviceDescriptor target : {ciss_ctl.get(), pqi_volume.get(), sis_ctl.get(), block.get()}) {
        Bytes buf(36);
        scsi(target, {0x12, 0, 0, 0, 36, 0}, eDATA_TRANSFER_IN, buf);
    }
    for (VK_BOOL read_only : {kFalse, kTrue}) {
        int handle = -1;
        // Direct opens in both modes are checked on the returned handle itself.
        ASSERT_EQ(_PN_OpenDeviceNode("/dev/sg2", &handle, read_only), 0u);
        EXPECT_NE(::fcntl(handle, F_GETFD) & FD_CLOEXEC, 0) << "read-only " << read_only;
        _PN_CloseDeviceNode(handle);
    }
    std::set<std::string> opened;
    for (const auto& r : host().requests()) {
        if (r.op != "open") {
            continue;
        }
        opened.insert(r.node);
        // Every open the simulated host recorded must carry O_CLOEXEC in its flags.
        EXPECT_NE(r.decoded.at("flags").get<int>() & O_CLOEXEC, 0) << r.node << " " << r.decoded.dump();
    }
    // The targets, discovery and the direct opens together cover exactly these three nodes.
    EXPECT_EQ(opened, (std::set<std::string>{"/dev/sg1", "/dev/sg2", "/dev/xov0"}));
}

// The SRB status says whether the controller completed the request; only then does the SCSI status
// say how. One that did not complete is FAILED with its SRB status, even with a SCSI status of 0, and a
// tunnelled command's frame is not read from such a carrier.
TEST_F(ProductTransport, SisRequestThatDidNotCompleteFailsWithItsSrbStatus) {
    // Both handlers answer in full, so only the injected SRB status decides each outcome.
    sis_fw->on_scsi(0x12, [](auto&, const qvsim::Command&) {
        Reply r;
        r.data_in = pattern(36, 0x40);
        return r;
    });
    sis_fw->on_scsi(0x28, [](auto&, const qvsim::Command&) {
        Reply r;
        r.data_in = pattern(512, 0x21);
        return r;
    });
    auto sis = host().device("/dev/xov0");
    ASSERT_TRUE(sis);
    struct Case {
        const char* what;
        std::uint32_t srb_status;
        std::uint8_t scsi_status;
        EnCommandStatus expected;
        int low_level_status;
    };
    // A high bit changes nothing: 0x41 succeeds as 0x01 does, and 0x8A fails and reports the whole
    // value. Error 0x04 is OK when a SCSI status says how the command ended, and FAILED when that
    // status is GOOD. Data overrun 0x12 counts as OK.
    const Case cases[] = {
        {"success", 0x01, 0, eCOMMAND_STATUS_OK, 0},
        {"success, queue frozen", 0x41, 0, eCOMMAND_STATUS_OK, 0},
        {"error with a SCSI status", 0x04, 0x08, eCOMMAND_STATUS_OK, 0},
        {"error with GOOD names no status", 0x04, 0, eCOMMAND_STATUS_FAILED, 0x04},
        {"data overrun", 0x12, 0, eCOMMAND_STATUS_OK, 0},
        {"pending", 0x00, 0, eCOMMAND_STATUS_FAILED, 0x00},
        {"aborted", 0x02, 0, eCOMMAND_STATUS_FAILED, 0x02},
        {"busy", 0x05, 0, eCOMMAND_STATUS_FAILED, 0x05},
        {"timed out", 0x09, 0, eCOMMAND_STATUS_FAILED, 0x09},
        {"selection timeout, sense valid", 0x8A, 0, eCOMMAND_STATUS_FAILED, 0x8A},
        {"bus reset", 0x0E, 0, eCOMMAND_STATUS_FAILED, 0x0E},
    };
    for (const Case& c : cases) {
        for (Descriptor* d : {&sis_ctl, &sis_remote}) {
            SCOPED_TRACE(std::string(c.what) + (d == &sis_ctl ? ", direct" : ", tunnelled"));
            qvsim::Fault f;
            // Count 1: the Fault acts on the next request only.
            f.count = 1;
            f.srb_status = c.srb_status;
            // A SCSI status of 0 is left unset, so the Fault carries only the SRB status.
            if (c.scsi_status != 0) {
                f.scsi_status = c.scsi_status;
            }
            sis->add_fault(f);
            const bool direct = d == &sis_ctl;
            Bytes buf(direct ? 36 : 512, 0xCC);
            SCSI out{};
            const Bytes cdb = direct ? Bytes{0x12, 0, 0, 0, 36, 0} : Bytes{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
            EXPECT_EQ(scsi(d->get(), cdb, eDATA_TRANSFER_IN, buf, 0, nullptr, &out), c.expected);
            EXPECT_EQ(out.low_level_status, c.low_level_status);
            // A tunnelled request that failed must not copy anything out of its frame.
            if (!direct && c.expected == eCOMMAND_STATUS_FAILED) {
                EXPECT_EQ(buf, Bytes(512, 0xCC)) << "nothing taken from the frame";
            }
        }
    }
    // The SMP carrier too: no response is read from a frame whose carrier did not complete.
    sis_fw->on_smp(0x10, [](auto&, const qvsim::SmpRequest& req) {
        qvsim::SmpReply r;
        r.function = req.function;
        r.response_length = 0x20;
        r.additional_response = pattern(64, 0x11);
        return r;
    });
    qvsim::Fault aborted;
    aborted.srb_status = 0x02;
    sis->add_fault(aborted);
    Bytes resp(64, 0xCC);
    SMP out{};
    EXPECT_EQ(smp_discover(sis_expander.get(), resp, &out), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(out.low_level_status, 0x02);
    // No response header is taken from the frame either.
    EXPECT_EQ(out.header_response_size, 0);
    EXPECT_EQ(resp, Bytes(64, 0xCC));
}

// A tunnelled command's status comes only from the frame the controller sent back: whatever the
// command moves, NOT READY reaches the caller, and a frame failed by the controller or cut short of
// its answer is a failed request, nothing taken from it.
TEST_F(ProductTransport, TunnelledStatusComesOnlyFromTheReturnedFrame) {
    // Both no-data commands answer CHECK CONDITION with sense key 2. Their third values differ, so
    // sense byte 13 shows which one answered.
    sis_fw->on_scsi(0x00,
                    [](auto&, const qvsim::Command&) { return qvsim::check_condition(0x02, 0x04, 0x02); });
    sis_fw->on_scsi(0x1B,
                    [](auto&, const qvsim::Command&) { return qvsim::check_condition(0x02, 0x04, 0x01); });
    sis_fw->on_scsi(0x28, [](auto&, const qvsim::Command&) {
        Reply r;
        r.data_in = pattern(512, 0x21);
        return r;
    });
    for (const std::uint8_t opcode : {std::uint8_t{0x00}, std::uint8_t{0x1B}}) {
        SCOPED_TRACE(int(opcode));
        Bytes none;
        Bytes sense(32, 0xCC);
        SCSI out{};
        EXPECT_EQ(scsi(sis_remote.get(), {opcode, 0, 0, 0, 0, 0}, eDATA_TRANSFER_NONE, none, 0, &sense, &out),
                  eCOMMAND_STATUS_OK);
        EXPECT_EQ(out.scsi_status, 0x02);
        // The low nibble of byte 2 is the sense key.
        EXPECT_EQ(sense[2] & 0x0F, 0x02) << "NOT READY";
        EXPECT_EQ(sense[12], 0x04);
        EXPECT_EQ(sense[13], opcode == 0 ? 0x02 : 0x01);
    }
    auto sis = host().device("/dev/xov0");
    ASSERT_TRUE(sis);
    // Two ways a frame comes back without an answer: failed by the controller, or returned with
    // only 300 bytes.
    const struct {
        const char* what;
        qvsim::Fault fault;
    } unanswered[] = {
        {"frame failed by the controller", {.opcode = 0x27, .frame_return_code = 1}},
        {"frame came back short of its answer", {.opcode = 0x27, .data_in_length = 300}},
    };
    for (const auto& c : unanswered) {
        SCOPED_TRACE(c.what);
        sis->add_fault(c.fault);
        Bytes buf(512, 0xCC);
        SCSI out{};
        EXPECT_EQ(scsi(sis_remote.get(), {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, eDATA_TRANSFER_IN, buf, 0,
                       nullptr, &out),
                  eCOMMAND_STATUS_FAILED);
        // Both are reported as EIO, with no sense and no data counted.
        EXPECT_EQ(out.low_level_status, EIO);
        EXPECT_EQ(out.valid_sense_data_size, 0u);
        EXPECT_EQ(out.transferred_data_size, 0u);
        EXPECT_EQ(buf, Bytes(512, 0xCC));
    }
    // The SMP frame likewise: a failed frame is no "function accepted".
    sis_fw->on_smp(0x10, [](auto&, const qvsim::SmpRequest& req) {
        qvsim::SmpReply r;
        r.function = req.function;
        r.additional_response = pattern(64, 0x11);
        return r;
    });
    // Return code 2 on the SMP frame has the same effect.
    sis->add_fault({.opcode = 0x27, .frame_return_code = 2});
    Bytes resp(64, 0xCC);
    SMP smp{};
    EXPECT_EQ(smp_discover(sis_expander.get(), resp, &smp), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(smp.low_level_status, EIO);
    EXPECT_EQ(resp, Bytes(64, 0xCC));
}

// Each transport reports a transfer that came short the way the CISS transport does: command status 2
// and the bytes that arrived, whatever field its driver states them in.
TEST_F(ProductTransport, EveryTransportReportsAShortTransferAsAnUnderrun) {
    // Each handler returns only n bytes, whatever length the CDB asked for.
    auto short_reply = [](std::size_t n, std::uint8_t seed) {
        return [n, seed](auto&, const qvsim::Command&) {
            Reply r;
            r.data_in = pattern(n, seed);
            return r;
        };
    };
    sis_fw->on_scsi(0x12, short_reply(20, 0x40));
    sis_fw->on_scsi(0x28, short_reply(200, 0x21));
    ciss_fw->on_scsi(0x12, short_reply(40, 0x60));
    const struct {
        const char* what;
        Descriptor* target;
        Bytes cdb;
        std::size_t size;
        std::size_t arrived;
        std::uint8_t seed;
    } cases[] = {
        {"SIS raw SRB: DataTransferLength", &sis_ctl, {0x12, 0, 0, 0, 36, 0}, 36, 20, 0x40},
        {"tunnelled SSP frame: uDataBytes", &sis_remote, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, 200, 0x21},
        {"SG_IO: resid", &block, {0x12, 0, 0, 0, 96, 0}, 96, 40, 0x60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes buf(c.size, 0xCC);
        SCSI out{};
        EXPECT_EQ(scsi(c.target->get(), c.cdb, eDATA_TRANSFER_IN, buf, 0, nullptr, &out), eCOMMAND_STATUS_OK);
        // A short transfer keeps GOOD status. Command status 2 marks the underrun,
        // transferred_data_size counts only the bytes that arrived, and the rest of the buffer is
        // untouched.
        EXPECT_EQ(out.scsi_status, 0);
        EXPECT_EQ(out.command_status, 2);
        EXPECT_EQ(out.transferred_data_size, c.arrived);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.arrived), pattern(c.arrived, c.seed));
        EXPECT_EQ(Bytes(buf.begin() + c.arrived, buf.end()), Bytes(c.size - c.arrived, 0xCC));
    }
    // Whole transfers stay command status 0 with every byte counted.
    sis_fw->on_scsi(0x12, short_reply(36, 0x40));
    Bytes buf(36);
    SCSI out{};
    EXPECT_EQ(scsi(sis_ctl.get(), {0x12, 0, 0, 0, 36, 0}, eDATA_TRANSFER_IN, buf, 0, nullptr, &out),
              eCOMMAND_STATUS_OK);
    EXPECT_EQ(out.command_status, 0);
    EXPECT_EQ(out.transferred_data_size, 36u);
}

// Block I/O answers OK only when every byte of the buffer moved: a read or write that its driver reports
// cut short fails on every transport, also when what did move is whole blocks.
TEST_F(ProductTransport, BlockTransferCutShortFailsOnEveryTransport) {
    std::optional<std::size_t> moves; // what the device moves of each transfer; unset: all of it
    // A read returns moves bytes when set, otherwise the whole length the command asked for.
    auto read = [&moves](const qvsim::Command& c) {
        Reply r;
        r.data_in = pattern(moves.value_or(c.data_in_length), 0x31);
        return r;
    };
    // A write reports moves as its transferred length.
    auto write = [&moves](const qvsim::Command&) {
        Reply r;
        r.reported_data_length = moves;
        return r;
    };
    // 0x88 and 0x8A are answered on all three controllers. The SIS logical drive also takes BMIC
    // 0x20 reads and 0x30 writes.
    for (const auto& fw : {ciss_fw, pqi_fw, sis_fw}) {
        fw->on_scsi(0x88, [read](auto&, const qvsim::Command& c) { return read(c); });
        fw->on_scsi(0x8A, [write](auto&, const qvsim::Command& c) { return write(c); });
    }
    sis_fw->on_bmic(qvsim::BmicDirection::kRead, 0x20,
                    [read](auto&, const qvsim::Command& c, const qvsim::BmicCdb&) { return read(c); });
    sis_fw->on_bmic(qvsim::BmicDirection::kWrite, 0x30,
                    [write](auto&, const qvsim::Command& c, const qvsim::BmicCdb&) { return write(c); });

    // A native SCSI drive target local to this test; it lives through all the loops below.
    Descriptor sg_drive{"/dev/sg1", kNativeScsi, address(kAccepts | kPhysical), 2};
    const struct {
        const char* what;
        Descriptor* target;
        const char* node;
        const char* request;
        bool tunnelled;
    } targets[] = {
        {"CISS drive", &ciss_drive, "/dev/sg1", "CCISS_PASSTHRU", false},
        {"PQI logical drive", &pqi_volume, "/dev/sg2", "CCISS_PASSTHRU", false},
        {"SIS logical drive through the controller", &sis_volume, "/dev/xov0", "SIS_SEND_RAW_SRB", false},
        {"SIS drive, direct SRB", &sis_local, "/dev/xov0", "SIS_SEND_RAW_SRB", false},
        {"SIS drive, tunnelled frame", &sis_remote, "/dev/xov0", "SIS_SEND_RAW_SRB", true},
        {"SG_IO", &sg_drive, "/dev/sg1", "SG_IO", false},
    };
    // 1024 bytes are two 512-byte blocks, so 512 is one whole block, yet it still fails.
    const struct {
        const char* what;
        std::optional<std::size_t> moves;
        EnCommandStatus status;
    } amounts[] = {
        {"every byte", std::nullopt, eCOMMAND_STATUS_OK},
        {"one block of two", 512, eCOMMAND_STATUS_FAILED},
        {"part of a block", 100, eCOMMAND_STATUS_FAILED},
        {"nothing", 0, eCOMMAND_STATUS_FAILED},
    };
    // Six targets by four amounts by two directions make 48 requests, each checked on its own.
    for (const auto& t : targets) {
        for (const auto& a : amounts) {
            for (const EnTransferType direction : {eDATA_TRANSFER_IN, eDATA_TRANSFER_OUT}) {
                SCOPED_TRACE(std::string(t.what) + ", " + a.what +
                             (direction == eDATA_TRANSFER_IN ? " read" : " written"));
                moves = a.moves;
                // Reads start from 0xCC and writes carry a pattern, so a complete read shows up as
                // pattern(1024, 0x31).
                Bytes buf = direction == eDATA_TRANSFER_IN ? Bytes(1024, 0xCC) : pattern(1024, 0x52);
                IO r{};
                r.transfer_type = direction;
                r.lba_offset = 6;
                r.io_buffer = buf.data();
                r.io_buffer_size = 1024;
                r.block_size_in_bytes = 512;
                take_ioctls();
                EXPECT_EQ(PN_ExecuteIORequest(t.target->get(), &r), a.status);
                // scsi_status stays 0 even in the failing cases: the short transfer alone makes
                // them fail.
                EXPECT_EQ(r.scsi_status, 0);
                const auto reqs = take_ioctls();
                ASSERT_EQ(reqs.size(), 1u) << "one transfer, carried";
                EXPECT_EQ(reqs[0].node, t.node);
                EXPECT_EQ(reqs[0].name, t.request);
                // Only the tunnelled target's request carries a csmi frame.
                EXPECT_EQ(reqs[0].decoded.contains("csmi"), t.tunnelled);
                // Contents are checked only for complete reads.
                if (direction == eDATA_TRANSFER_IN && a.status == eCOMMAND_STATUS_OK) {
                    EXPECT_EQ(buf, pattern(1024, 0x31));
                }
            }
        }
    }
}

// The kernel returns the NVMe status of an admin command the device rejected as the request's value:
// that is a failure, with the status in low_level_status, as much as an errno is.
TEST_F(ProductTransport, RejectedNvmeCommandFailsWithItsStatus) {
    auto ciss = host().device("/dev/sg1");
    ASSERT_TRUE(ciss);
    const struct {
        const char* what;
        std::optional<qvsim::Fault> fault;
        EnCommandStatus expected;
        int low_level_status;
    } cases[] = {
        {"rejected: invalid field", qvsim::Fault{.opcode = 0x06, .nvme_status = 0x4002},
         eCOMMAND_STATUS_FAILED, 0x4002},
        {"answered", qvsim::Fault{.opcode = 0x06, .scsi_status = 0}, eCOMMAND_STATUS_OK, 0},
        {"unknown to the driver", std::nullopt, eCOMMAND_STATUS_FAILED, ENOTTY},
    };
    // Faults are added in case order. The last case adds none, so the driver's own answer, ENOTTY,
    // is what comes back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault) {
            ciss->add_fault(*c.fault);
        }
        Bytes data(4096, 0);
        NVMERequest r{};
        r.command[0] = 0x06; // IDENTIFY
        r.command[10] = 1;   // the controller's data structure
        r.queue_id = 30000;
        // A rejected command's NVMe status lands in low_level_status as an errno would.
        EXPECT_EQ(PN_ExecuteNVMECommand(ciss_ctl.get(), &r), c.expected);
        EXPECT_EQ(r.low_level_status, c.low_level_status);
    }
}

} // namespace

} // namespace transport_test
