// Replies that came back cut short or from a device that was never reached, on every transport: the
// transferred length the driver reports, sense only as far as it came, SMP responses only as far as
// they announce and arrived, frames whose connection never opened, and VPD pages cut short.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pavl_csmi.h"
#include "pavl_descriptor.h"
#include "pavl_linux_x86.h"
#include "ppavl_commands.h"
#include "ppavl_discovery.h"
#include "ppavl_info.h"
#include "qvsim/block.h"
#include "qvsim/controller_fw.h"
#include "qvsim/csmi.h"
#include "qvsim/gtest.h"

#include "descriptor_text.h"

namespace cut_replies_host_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using qvsim::Reply;

constexpr const char* kCsmiNode = "/dev/csmi0";
constexpr const char* kCsmiDisk = "5000C50000000001";
constexpr const char* kCsmiExpander = "500605B000000010";
constexpr VK_BYTE kCommands = 0x01, kPhysical = 0x02;

Bytes Pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + 3 * i);
    return b;
}

Bytes SasAddress(const std::string& digits) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// A target as an embedding program describes it: node, protocol, 16-byte address, device type.
struct Target {
    const char* what;
    std::string node;
    VK_WORD protocol;
    Bytes address;
    VK_WORD type;

    DeviceDescriptor Build() const {
        const std::vector<DeviceDescriptorEntry> entries = {
            {kDevicePropertyNodeName, node.data(), node.size()},
            {kDevicePropertyProtocolType, &protocol, sizeof(protocol)},
            {kDevicePropertyProtocolAddress, address.data(), address.size()},
            {kDevicePropertyDeviceType, &type, sizeof(type)},
        };
        return _PN_BuildDeviceDescriptor(entries);
    }
};

// SIS bus, target and LUN, the flags, then the 8-byte LUN address (or, for CSMI, the phy, the
// controller number at 4 and the SAS address at 8).
Bytes Address(std::uint8_t bus, std::uint8_t target, std::uint8_t flags, const Bytes& tail) {
    Bytes a(16, 0);
    a[0] = bus;
    a[1] = target;
    a[3] = flags;
    std::copy(tail.begin(), tail.end(), a.begin() + 4);
    return a;
}

Bytes CsmiAddress(const std::string& sas) {
    Bytes a = Address(0, 0, kCommands | kPhysical, {7, 0, 0, 0});
    const Bytes s = SasAddress(sas);
    std::copy(s.begin(), s.end(), a.begin() + 8);
    return a;
}

// LUN addresses: one the controller reaches only through the tunnel (byte 3), and ones at the
// controller's own bus 0 and target 1 or 0 (bytes 7 and 6), sent as plain SRBs.
const Bytes kTunnelledLun = {0x05, 0, 0, 0x01, 0, 0, 0, 0};
const Bytes kLocalLunAt01 = {0x06, 0, 0, 0, 0, 0, 0x01, 0};
const Bytes kLocalLunAt00 = {0x06, 0, 0, 0, 0, 0, 0x00, 0};

const Target kCissController{"CISS controller", "/dev/sg1", kProtocolTypeCISS, Address(0, 0, kCommands, {}),
                             1};
const Target kCissDrive{"CISS drive", "/dev/sg1", kProtocolTypeCISS,
                        Address(0, 0, kCommands | kPhysical, {0x05, 0, 0, 0, 0, 0, 0, 0}), 2};
const Target kPqiDrive{"PQI drive", "/dev/sg2", kProtocolTypePQI,
                       Address(0, 0, kCommands | kPhysical, {0x07, 0, 0, 0, 0, 0, 0, 0}), 2};
const Target kSisController01{"SIS controller at 0:1", "/dev/xov0", kProtocolTypeSIS,
                              Address(0, 1, kCommands, {}), 1};
const Target kSisController00{"SIS controller at 0:0", "/dev/xov0", kProtocolTypeSIS,
                              Address(0, 0, kCommands, {}), 1};
const Target kSisLocal01{"SIS drive at 0:1, plain SRB", "/dev/xov0", kProtocolTypeSIS,
                         Address(0, 1, kCommands | kPhysical, kLocalLunAt01), 2};
const Target kSisLocal00{"SIS drive at 0:0, plain SRB", "/dev/xov0", kProtocolTypeSIS,
                         Address(0, 0, kCommands | kPhysical, kLocalLunAt00), 2};
const Target kSisTunnel01{"SIS drive tunnelled, controller at 0:1", "/dev/xov0", kProtocolTypeSIS,
                          Address(0, 1, kCommands | kPhysical, kTunnelledLun), 2};
const Target kSisTunnel00{"SIS drive tunnelled, controller at 0:0", "/dev/xov0", kProtocolTypeSIS,
                          Address(0, 0, kCommands | kPhysical, kTunnelledLun), 2};
const Target kBlock{"SG_IO block device", "/dev/sg1", kProtocolTypeNativeSCSI, Address(0, 0, kCommands, {}),
                    11};
const Target kCsmiDevice{"CSMI device", kCsmiNode, kProtocolTypeCSMI, CsmiAddress(kCsmiDisk), 2};

// The CISS driver reads into a zeroed buffer of its own and copies all of it back: past what moved,
// the caller's buffer holds the driver's zeros, never anything the library made up.
std::uint8_t Untouched(const Target& t) {
    return t.protocol == kProtocolTypeCISS || t.protocol == kProtocolTypePQI ? 0x00 : 0xCC;
}

struct Descriptor {
    DeviceDescriptor d;
    explicit Descriptor(const Target& t) : d(t.Build()) {}
    ~Descriptor() { PN_DestroyDeviceDescriptor(d); }
};

// A CISS, a PQI and a SIS controller, and a CSMI node with one disk and one expander.
class CutReplies : public qvsim::SimHostTest {
protected:
    std::shared_ptr<qvsim::ControllerFirmware> ciss_fw = std::make_shared<qvsim::ControllerFirmware>();
    std::shared_ptr<qvsim::ControllerFirmware> pqi_fw = std::make_shared<qvsim::ControllerFirmware>();
    std::shared_ptr<qvsim::ControllerFirmware> sis_fw = std::make_shared<qvsim::ControllerFirmware>();
    unsigned answered = 0; // commands the devices' handlers saw

    void SetUp() override {
        qvsim::Scenario s;
        s.add_ciss("qzvk", "0000:3b:00.0", 2, 1).firmware = ciss_fw;
        s.add_pqi("veskdq", "0000:5e:00.0", 3, 2).firmware = pqi_fw;
        s.add_sis("xovraid", "0000:86:00.0", 4).firmware = sis_fw;
        qvsim::CsmiNode n;
        n.add_end_device(kCsmiDisk);
        n.add_expander(kCsmiExpander).phys = {{.attached = n.sas_address}, {.attached = kCsmiDisk}};
        n.phy(kCsmiExpander);
        qvsim::add_csmi_node(s, n);
        ASSERT_NO_FATAL_FAILURE(StartHost(s));
        ASSERT_EQ(::mknod("/dev/xov0", S_IFCHR, makedev(245, 0)), 0) << std::strerror(errno);
    }

    // Every controller answers `opcode` with `reply`; the CSMI node's own answer is rewritten by a fault
    // into the same status, sense and data length (its data are zeros).
    void Answer(std::uint8_t opcode, const Reply& reply) {
        for (auto* fw : {ciss_fw.get(), pqi_fw.get(), sis_fw.get()}) {
            fw->on_scsi(opcode, [this, reply](auto&, const qvsim::Command&) {
                ++answered;
                return reply;
            });
        }
        auto csmi = host().device(kCsmiNode);
        ASSERT_TRUE(csmi);
        csmi->set_faults({});
        csmi->add_fault({.opcode = opcode,
                         .count = 0,
                         .scsi_status = reply.scsi_status,
                         .sense = reply.sense,
                         .data_in_length = reply.data_in.size()});
    }
};

SCSIRequest ReadRequest(Bytes& cdb, Bytes& data, Bytes& sense) {
    SCSIRequest r{};
    r.transfer_type = eDATA_TRANSFER_IN;
    r.cdb = cdb.data();
    r.cdb_size = static_cast<VK_UINT8>(cdb.size());
    r.io_buffer = data.data();
    r.io_buffer_size = static_cast<VK_UINT32>(data.size());
    r.sense_data = sense.data();
    r.sense_data_size = static_cast<VK_UINT32>(sense.size());
    return r;
}

// The transferred length is what the driver reports moved, whatever the status; the caller's buffer is
// written no further, and the sense buffer no further than the sense that came.
TEST_F(CutReplies, TransferredLengthAndSenseAreWhatArrivedWhateverTheStatus) {
    const Bytes sense18 = {0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x11, 0x04, 0, 0, 0, 0};
    const struct {
        const char* what;
        std::uint8_t status;
        std::size_t moved;
        Bytes sense;
        VK_UINT16 command_status;
    } replies[] = {
        {"GOOD, every byte", 0x00, 512, {}, 0},
        {"GOOD, cut to 100", 0x00, 100, {}, 2},
        {"CHECK CONDITION after 100 bytes", 0x02, 100, sense18, 0},
        {"CHECK CONDITION that moved nothing", 0x02, 0, sense18, 0},
        {"CHECK CONDITION, sense cut at 8 bytes", 0x02, 0, Bytes(sense18.begin(), sense18.begin() + 8), 0},
    };
    for (const Target* t : {&kCissController, &kPqiDrive, &kSisController01, &kSisController00, &kSisTunnel01,
                            &kSisTunnel00, &kBlock, &kCsmiDevice}) {
        Descriptor d(*t);
        for (const auto& c : replies) {
            SCOPED_TRACE(std::string(t->what) + ": " + c.what);
            Reply reply;
            reply.scsi_status = c.status;
            reply.sense = c.sense;
            reply.data_in = Pattern(c.moved, 0x21);
            ASSERT_NO_FATAL_FAILURE(Answer(0x28, reply));
            Bytes cdb = {0x28, 0, 0, 0, 0, 0x40, 0, 0, 1, 0};
            Bytes data(512, 0xCC), sense(32, 0xEE);
            SCSIRequest r = ReadRequest(cdb, data, sense);
            ASSERT_EQ(PN_ExecuteSCSICommand(d.d, &r), eCOMMAND_STATUS_OK);
            EXPECT_EQ(r.scsi_status, c.status);
            EXPECT_EQ(r.command_status, c.command_status);
            EXPECT_EQ(r.transferred_data_size, c.moved);
            EXPECT_EQ(Bytes(data.begin() + c.moved, data.end()), Bytes(512 - c.moved, Untouched(*t)));
            if (t != &kCsmiDevice) { // the CSMI node's data are its own zeros
                EXPECT_EQ(Bytes(data.begin(), data.begin() + c.moved), Pattern(c.moved, 0x21));
            }
            EXPECT_EQ(r.valid_sense_data_size, c.sense.size());
            EXPECT_EQ(Bytes(sense.begin(), sense.begin() + c.sense.size()), c.sense);
            EXPECT_EQ(Bytes(sense.begin() + c.sense.size(), sense.end()), Bytes(32 - c.sense.size(), 0xEE));
        }
        // A driver request that failed itself brought neither data nor sense.
        SCOPED_TRACE(std::string(t->what) + ": the driver request failed");
        auto node = host().device(t->node);
        ASSERT_TRUE(node);
        node->set_faults({});
        node->add_fault({.err = EIO});
        Bytes cdb = {0x28, 0, 0, 0, 0, 0x40, 0, 0, 1, 0};
        Bytes data(512, 0xCC), sense(32, 0xEE);
        SCSIRequest r = ReadRequest(cdb, data, sense);
        r.valid_sense_data_size = 7;
        r.transferred_data_size = 9;
        EXPECT_EQ(PN_ExecuteSCSICommand(d.d, &r), eCOMMAND_STATUS_FAILED);
        EXPECT_EQ(r.transferred_data_size, 0u);
        EXPECT_EQ(r.valid_sense_data_size, 0u);
        EXPECT_EQ(sense, Bytes(32, 0xEE));
        node->set_faults({});
    }
}

// ATA PASS-THROUGH asks for CHECK CONDITION always, so every ATA reply comes with sense. The return
// registers, the valid sense length and the error check see only the sense that arrived: sense cut
// before its registers is no register set, never an ATA status of 0x00 with "no error".
TEST_F(CutReplies, AtaRegistersAndErrorCheckReadOnlyTheSenseThatArrived) {
    // Descriptor sense with the ATA status return descriptor: error 0, count 0x11 0x12, LBA 0x13 to
    // 0x18, device 0xA0, status 0x50.
    const Bytes descriptor = {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    0x0E, 0x09, 0x0C, 0x00,
                              0x00, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0xA0, 0x50};
    // Fixed sense: error 0, status 0x50, device 0xA0, count 0x01; LBA bytes 0x21 to 0x24.
    const Bytes fixed = {0x70, 0,    0x01, 0x00, 0x50, 0xA0, 0x01, 0x0A, 0x21,
                         0x22, 0x23, 0x24, 0x00, 0x1D, 0,    0,    0,    0};
    auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    const struct {
        const char* what;
        Bytes sense;
        std::size_t moved;
        std::uint8_t sense_format, status, device, lba_high_lsb;
        bool no_error;
    } replies[] = {
        {"descriptor sense whole, IDENTIFY whole", descriptor, 512, 0x72, 0x50, 0xA0, 0x18, true},
        {"descriptor sense whole, IDENTIFY cut to 100", descriptor, 100, 0x72, 0x50, 0xA0, 0x18, true},
        {"descriptor sense cut at 12", cut(descriptor, 12), 512, 0, 0, 0, 0, false},
        {"descriptor sense cut before its status byte", cut(descriptor, 21), 512, 0, 0, 0, 0, false},
        {"fixed sense whole", fixed, 512, 0x70, 0x50, 0xA0, 0x22, true},
        {"fixed sense cut before its LBA bytes", cut(fixed, 10), 512, 0, 0, 0, 0, false},
        {"fixed sense cut at 5", cut(fixed, 5), 512, 0, 0, 0, 0, false},
    };
    for (const Target* t :
         {&kCissDrive, &kPqiDrive, &kSisLocal01, &kSisLocal00, &kSisTunnel01, &kSisTunnel00, &kCsmiDevice}) {
        Descriptor d(*t);
        for (const auto& c : replies) {
            SCOPED_TRACE(std::string(t->what) + ": " + c.what);
            Reply reply;
            reply.scsi_status = 0x02;
            reply.sense = c.sense;
            reply.data_in = Pattern(c.moved, 0x40);
            ASSERT_NO_FATAL_FAILURE(Answer(0x85, reply));
            Bytes identity(512, 0xCC), sense(32, 0xEE);
            ATARequest r{};
            r.transfer_type = eDATA_TRANSFER_IN;
            r.u.Registers.current_command = 0xEC;
            r.io_buffer = identity.data();
            r.io_buffer_size = 512;
            r.sense_data = sense.data();
            r.sense_data_size = 32;
            ASSERT_EQ(PN_ExecuteATACommand(d.d, &r), eCOMMAND_STATUS_OK);
            EXPECT_EQ(r.scsi_status, 0x02);
            EXPECT_EQ(r.transferred_data_size, c.moved);
            EXPECT_EQ(Bytes(identity.begin() + c.moved, identity.end()), Bytes(512 - c.moved, Untouched(*t)));
            EXPECT_EQ(r.valid_sense_data_size, c.sense.size());
            EXPECT_EQ(Bytes(sense.begin(), sense.begin() + c.sense.size()), c.sense);
            EXPECT_EQ(Bytes(sense.begin() + c.sense.size(), sense.end()), Bytes(32 - c.sense.size(), 0xEE))
                << "nothing past the sense that came";
            EXPECT_EQ(r.ReturnRegisters.sense_format, c.sense_format);
            EXPECT_EQ(r.ReturnRegisters.status, c.status);
            EXPECT_EQ(r.ReturnRegisters.device, c.device);
            EXPECT_EQ(r.ReturnRegisters.lba_high_lsb, c.lba_high_lsb);
            EXPECT_EQ(CheckATAPassthroughSenseData(sense.data(), r.valid_sense_data_size),
                      c.no_error ? kTrue : kFalse);
        }
    }
}

SMPRequest Discover(Bytes& request, Bytes& response) {
    SMPRequest r{};
    r.phy_identifier = 2;
    r.port_identifier = 0xFF;
    const Bytes sas = SasAddress("500605B0000000A0");
    std::memcpy(r.sas_address, sas.data(), sas.size());
    r.header_frame_type = 0x40;
    r.header_function = 0x10;
    r.header_allocation_response_size = 0x0E;
    r.header_request_length = 2;
    r.additional_request_data = request.data();
    r.additional_request_data_size = static_cast<VK_UINT32>(request.size());
    r.additional_response_data = response.data();
    r.additional_response_data_size = static_cast<VK_UINT32>(response.size());
    r.header_function_result = 0x77; // what was there before
    return r;
}

// An SMP response is used only as far as its header announces and the frame came back with it, and
// only from an expander the controller reached: a DISCOVER cut short is no "accepted" with zeros.
TEST_F(CutReplies, SmpResponseIsUsedOnlyWhenItArrivedAsFarAsItAnnounces) {
    for (auto* fw : {sis_fw.get(), pqi_fw.get()}) {
        fw->on_smp(0x10, [](auto&, const qvsim::SmpRequest& req) {
            qvsim::SmpReply r;
            r.function = req.function;
            r.response_length = 14; // 56 bytes
            r.additional_response = Pattern(56, 0x61);
            return r;
        });
    }
    const Target sis_expander{"SIS expander", "/dev/xov0", kProtocolTypeSIS,
                              Address(0, 2, kCommands | kPhysical, kLocalLunAt01), 5};
    const Target sis00_expander{"SIS expander, controller at 0:0", "/dev/xov0", kProtocolTypeSIS,
                                Address(0, 0, kCommands | kPhysical, kLocalLunAt00), 5};
    const Target pqi_expander{"PQI expander", "/dev/sg2", kProtocolTypePQI,
                              Address(0, 0, kCommands | kPhysical, {0x08, 0, 0, 0, 0, 0, 0, 0}), 5};
    const struct {
        const char* what;
        qvsim::Fault fault; // on the carrier
        bool ok;
    } frames[] = {
        {"frame whole", {.opcode = 0x27, .count = 0}, true},
        {"frame back exactly to the response's end",
         {.opcode = 0x27, .count = 0, .data_in_length = 1132},
         true},
        {"one byte short of the response", {.opcode = 0x27, .count = 0, .data_in_length = 1131}, false},
        {"1080 of 2092 bytes", {.opcode = 0x27, .count = 0, .data_in_length = 1080}, false},
        {"short of the response header", {.opcode = 0x27, .count = 0, .data_in_length = 1075}, false},
        {"connection never opened", {.opcode = 0x27, .count = 0, .frame_connection_status = 1}, false},
    };
    for (const Target* t : {&sis_expander, &sis00_expander, &pqi_expander}) {
        Descriptor d(*t);
        auto dev = host().device(t->node);
        ASSERT_TRUE(dev);
        for (const auto& c : frames) {
            SCOPED_TRACE(std::string(t->what) + ": " + c.what);
            dev->set_faults({});
            dev->add_fault(c.fault);
            Bytes request = {0, 0, 0, 0, 0, 3, 0, 0}, response(100, 0xCC);
            SMPRequest r = Discover(request, response);
            EXPECT_EQ(PN_ExecuteSMPCommand(d.d, &r), c.ok ? eCOMMAND_STATUS_OK : eCOMMAND_STATUS_FAILED);
            if (c.ok) {
                EXPECT_EQ(r.low_level_status, 0);
                EXPECT_EQ(r.header_function_result, 0);
                EXPECT_EQ(r.header_response_size, 14);
                EXPECT_EQ(Bytes(response.begin(), response.begin() + 56), Pattern(56, 0x61));
                EXPECT_EQ(Bytes(response.begin() + 56, response.end()), Bytes(44, 0xCC))
                    << "nothing past what the response announces";
            } else {
                EXPECT_EQ(r.low_level_status, EIO);
                EXPECT_EQ(r.header_function_result, 0x77);
                EXPECT_EQ(r.header_response_size, 0);
                EXPECT_EQ(response, Bytes(100, 0xCC));
            }
        }
        dev->set_faults({});
    }
}

// Without a handler of the test's own the firmware answers as a controller does for a SAS address no
// expander has: the frame's connection status says so, and that is no "accepted".
TEST_F(CutReplies, SmpToASasAddressNobodyHasFails) {
    const Target sis_expander{"SIS", "/dev/xov0", kProtocolTypeSIS,
                              Address(0, 2, kCommands | kPhysical, kLocalLunAt01), 5};
    const Target pqi_expander{"PQI", "/dev/sg2", kProtocolTypePQI,
                              Address(0, 0, kCommands | kPhysical, {0x08, 0, 0, 0, 0, 0, 0, 0}), 5};
    for (const Target* t : {&sis_expander, &pqi_expander}) {
        SCOPED_TRACE(t->what);
        Descriptor d(*t);
        Bytes request = {0, 0, 0, 0, 0, 3, 0, 0}, response(64, 0xCC);
        SMPRequest r = Discover(request, response);
        EXPECT_EQ(PN_ExecuteSMPCommand(d.d, &r), eCOMMAND_STATUS_FAILED);
        EXPECT_EQ(r.low_level_status, EIO);
        EXPECT_EQ(r.header_function_result, 0x77);
        EXPECT_EQ(response, Bytes(64, 0xCC));
    }
}

// The CSMI driver's SMP pass-through: the response counts only through a connection that opened and
// only as far as `uResponseBytes` says it came.
TEST_F(CutReplies, CsmiSmpResponseIsUsedOnlyWhenItArrivedWhole) {
    auto csmi = host().device(kCsmiNode);
    ASSERT_TRUE(csmi);
    int handle = -1;
    ASSERT_EQ(_PN_OpenDeviceNode(kCsmiNode, &handle, kFalse), 0u);
    const struct {
        const char* what;
        const char* sas;
        std::optional<std::size_t> response_bytes;
        VK_DWORD result;
    } cases[] = {
        {"DISCOVER whole", kCsmiExpander, std::nullopt, 0},
        {"exactly its 60 bytes counted", kCsmiExpander, 60, 0},
        {"59 of its 60 bytes", kCsmiExpander, 59, 1},
        {"only the header", kCsmiExpander, 4, 1},
        {"an address nobody has", "5000C500000000FF", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        csmi->set_faults({});
        if (c.response_bytes) {
            csmi->add_fault({.opcode = 0x40, .reported_data_length = c.response_bytes});
        }
        const Bytes sas = SasAddress(c.sas);
        Bytes request(8, 0), response(100, 0xCC);
        request[5] = 1; // phy 1: the disk
        VK_BYTE type = 0x40, function = 0x10, result = 0x77, length = 0x77;
        EXPECT_EQ(SendCSMISASSMPCommand(handle, 7, 1, 0xFF, sas.data(), &type, &function, 0x0E, 2,
                                        request.data(), static_cast<VK_DWORD>(request.size()), &result,
                                        &length, response.data(), static_cast<VK_DWORD>(response.size())),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(length, 14);
            EXPECT_EQ(Bytes(response.begin() + 20, response.begin() + 28), SasAddress(kCsmiDisk))
                << "the attached SAS address";
            EXPECT_EQ(Bytes(response.begin() + 56, response.end()), Bytes(44, 0xCC));
        } else {
            EXPECT_EQ(result, 0x77);
            EXPECT_EQ(length, 0x77);
            EXPECT_EQ(response, Bytes(100, 0xCC));
        }
    }
    _PN_CloseDeviceNode(handle);
}

// A tunnelled SSP frame whose connection to the device never opened, or a CSMI SSP request to a SAS
// address nobody has, reached no device: FAILED, nothing moved, no status or sense taken.
TEST_F(CutReplies, SspFrameThatReachedNoDeviceFails) {
    Reply good;
    good.data_in = Pattern(512, 0x33);
    ASSERT_NO_FATAL_FAILURE(Answer(0x28, good));
    auto sis = host().device("/dev/xov0");
    ASSERT_TRUE(sis);
    const Target csmi_nobody{"CSMI device nobody has", kCsmiNode, kProtocolTypeCSMI,
                             CsmiAddress("5000C500000000FF"), 2};
    const struct {
        const Target* target;
        bool fault;
        int low_level_status;
    } cases[] = {
        {&kSisTunnel01, true, EIO},
        {&kSisTunnel00, true, EIO},
        {&csmi_nobody, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target->what);
        Descriptor d(*c.target);
        sis->set_faults({});
        if (c.fault) {
            sis->add_fault({.opcode = 0x27, .frame_connection_status = 1});
        }
        answered = 0;
        Bytes cdb = {0x28, 0, 0, 0, 0, 0x40, 0, 0, 1, 0};
        Bytes data(512, 0xCC), sense(32, 0xEE);
        SCSIRequest r = ReadRequest(cdb, data, sense);
        EXPECT_EQ(PN_ExecuteSCSICommand(d.d, &r), eCOMMAND_STATUS_FAILED);
        EXPECT_EQ(r.low_level_status, c.low_level_status);
        EXPECT_EQ(r.scsi_status, 0);
        EXPECT_EQ(r.transferred_data_size, 0u);
        EXPECT_EQ(r.valid_sense_data_size, 0u);
        EXPECT_EQ(data, Bytes(512, 0xCC));
        EXPECT_EQ(sense, Bytes(32, 0xEE));
        EXPECT_EQ(answered, 0u) << "the device never saw the command";
    }
}

using qvtest::Text;

// A host volume's unique id and serial number come only from VPD pages that arrived whole: a page the
// device cut short of the length it announces is no page. One longer than the 96 bytes asked for is
// whole as far as it was asked.
class CutVpdPages : public qvsim::SimHostTest {};

TEST_F(CutVpdPages, UniqueIdAndSerialOnlyFromWholePages) {
    const std::string naa = "600508B1001C5A2B3C4D5E6F70819203";
    const Bytes designator = {0x01, 0x03, 0x00, 0x10, 0x60, 0x05, 0x08, 0xB1, 0x00, 0x1C,
                              0x5A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92, 0x03};
    auto page = [](std::uint8_t code, std::size_t announced, const Bytes& body, std::size_t arrived) {
        Bytes p(4 + body.size(), 0);
        p[1] = code;
        p[2] = static_cast<std::uint8_t>(announced >> 8);
        p[3] = static_cast<std::uint8_t>(announced);
        std::copy(body.begin(), body.end(), p.begin() + 4);
        p.resize(arrived, 0);
        return p;
    };
    const Bytes serial = {'Q', 'V', '-', 'S', 'N', '-', '7', '3'};
    Bytes long_serial(200);
    for (std::size_t i = 0; i < long_serial.size(); ++i)
        long_serial[i] = static_cast<std::uint8_t>('A' + i % 26);
    const struct {
        const char* what;
        Bytes page80, page83;
        std::optional<std::string> id, serial;
    } cases[] = {
        {"both pages whole", page(0x80, 8, serial, 12), page(0x83, 20, designator, 24), "S" + naa,
         "QV-SN-73"},
        {"page 0x83 of 12 bytes announcing its 16-byte designator", page(0x80, 8, serial, 12),
         page(0x83, 20, designator, 12), std::nullopt, "QV-SN-73"},
        {"page 0x83 one byte short", page(0x80, 8, serial, 12), page(0x83, 20, designator, 23), std::nullopt,
         "QV-SN-73"},
        {"page 0x83 whose designator came but whose page did not", page(0x80, 8, serial, 12),
         page(0x83, 40, designator, 24), std::nullopt, "QV-SN-73"},
        {"page 0x80 of 8 bytes announcing 12", page(0x80, 12, serial, 8), page(0x83, 20, designator, 24),
         "S" + naa, std::nullopt},
        {"page 0x80 longer than asked: whole as far as asked", page(0x80, 200, long_serial, 96),
         page(0x83, 20, designator, 24), "S" + naa,
         std::string(long_serial.begin(), long_serial.begin() + 92)},
        // The page length is two bytes: the low byte alone would make these pages whole.
        {"page 0x80 of 40 bytes announcing 264", page(0x80, 264, long_serial, 40),
         page(0x83, 20, designator, 24), "S" + naa, std::nullopt},
        {"page 0x83 of 24 bytes announcing 276", page(0x80, 8, serial, 12), page(0x83, 276, designator, 24),
         std::nullopt, "QV-SN-73"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvsim::Scenario s;
        s.add_ciss("qzvk", "0000:3b:00.0", 2, 1);
        auto& v = qvsim::add_volume(s, "0000:3b:00.0", "sdb", 16);
        v.vpd_raw[0x80] = c.page80;
        v.vpd_raw[0x83] = c.page83;
        // No unique_id in sysfs and no ATA identity: the pages are the only source.
        ASSERT_NO_FATAL_FAILURE(StartHost(s));
        DeviceDescriptorList controllers = PN_CreateControllerDescriptorList();
        ASSERT_NE(controllers, nullptr);
        DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(controllers);
        ASSERT_FALSE(PN_IsDeviceListIteratorEnd(it));
        DeviceDescriptorList volumes = PN_CreateStorageVolumeDeviceDescriptorList(PN_GetDeviceListItemAt(it));
        PN_DestroyDeviceListIterator(it);
        ASSERT_NE(volumes, nullptr);
        DeviceDescriptorListIterator vit = PN_CreateDeviceListIterator(volumes);
        ASSERT_FALSE(PN_IsDeviceListIteratorEnd(vit)) << "the volume is listed all the same";
        DeviceDescriptor d = PN_GetDeviceListItemAt(vit);
        EXPECT_EQ(Text(d, kDevicePropertyVolumeNodeName), "/dev/sdb");
        EXPECT_EQ(Text(d, kDevicePropertyUniqueVolumeID), c.id);
        EXPECT_EQ(Text(d, kDevicePropertySerialNumber), c.serial);
        PN_DestroyDeviceListIterator(vit);
        PN_DestroyDeviceDescriptorList(volumes);
        PN_DestroyDeviceDescriptorList(controllers);
    }
}

} // namespace

} // namespace cut_replies_host_test
