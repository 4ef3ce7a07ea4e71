// What the platform library sends, and to whom, when a reply comes back cut short or a request names a
// device it cannot reach: REPORT LUNS replies cut at several lengths on every transport, the execute
// functions through descriptors their own permission checks refuse, a SIS controller's logical drives
// wherever the controller sits, block I/O per transfer type, empty CDBs, the "none" logical-drive
// number and the CSMI message types. The simulator's request log says what went out.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pavl_csmi.h"
#include "pavl_descriptor.h"
#include "ppavl_commands.h"
#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "ppavl_reportluns.h"
#include "qvsim/controller_fw.h"
#include "qvsim/csmi.h"
#include "qvsim/gtest.h"

namespace platform_reach_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using qvsim::Reply;

constexpr VK_BYTE kAccepts = 1, kPhysical = 2, kLogical = 4;

struct DescriptorDeleter {
    void operator()(void* d) const { PN_DestroyDeviceDescriptor(d); }
};
using Owned = std::unique_ptr<void, DescriptorDeleter>;

// Protocol address: SIS bus, target, LUN, flags, then the 8-byte CISS LUN address.
Owned Make(const char* node, VK_WORD protocol, VK_BYTE flags, const Bytes& lun, VK_WORD type, VK_BYTE bus = 0,
           VK_BYTE target = 0) {
    VK_BYTE address[16] = {bus, target, 0, flags};
    std::memcpy(address + 4, lun.data(), lun.size());
    const VK_WORD number = 0xFFFF;
    const DeviceDescriptorEntry entries[] = {
        {kDevicePropertyNodeName, node, std::strlen(node)},
        {kDevicePropertyProtocolType, &protocol, sizeof(protocol)},
        {kDevicePropertyProtocolAddress, address, sizeof(address)},
        {kDevicePropertyDeviceType, &type, sizeof(type)},
        {kDevicePropertyDeviceNumber, &number, sizeof(number)},
    };
    return Owned(_PN_BuildDeviceDescriptor(entries));
}

std::string Property(DeviceDescriptor d, VK_BYTE id) {
    VK_BYTE b[16] = {};
    const VK_WORD n = PN_GetDeviceSystemPropertySize(d, id);
    if (n > sizeof(b) || PN_GetDeviceSystemProperty(d, id, b, sizeof(b)) != 0) {
        return "absent";
    }
    return qvsim::hex_bytes(b, n);
}

std::vector<DeviceDescriptor> Items(DeviceDescriptorList list) {
    std::vector<DeviceDescriptor> out;
    DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
    for (; !PN_IsDeviceListIteratorEnd(it); PN_MoveDeviceListIteratorNext(it)) {
        out.push_back(PN_GetDeviceListItemAt(it));
    }
    PN_DestroyDeviceListIterator(it);
    return out;
}

struct ListDeleter {
    void operator()(void* l) const { PN_DestroyDeviceDescriptorList(l); }
};
using OwnedList = std::unique_ptr<void, ListDeleter>;

// A report: list length, four unread bytes, then the entries.
Bytes Report(const std::vector<Bytes>& entries) {
    const auto length = static_cast<std::uint32_t>(24 * entries.size());
    Bytes r = {std::uint8_t(length >> 24),
               std::uint8_t(length >> 16),
               std::uint8_t(length >> 8),
               std::uint8_t(length),
               0,
               0,
               0,
               0};
    for (const Bytes& e : entries) {
        r.insert(r.end(), e.begin(), e.end());
    }
    return r;
}

// A local logical drive's entry: number low byte first, 0x40 in byte 3, a unique id of its own.
Bytes LogicalEntry(std::uint16_t number) {
    Bytes e = {std::uint8_t(number), std::uint8_t(number >> 8), 0, 0x40, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        e.push_back(std::uint8_t(0xA0 + number + i));
    }
    return e;
}

Bytes PhysicalEntry(const Bytes& address, std::uint8_t device_type) {
    Bytes e = address;
    for (int i = 0; i < 8; ++i) {
        e.push_back(std::uint8_t(0x50 + device_type + i)); // SAS WWID
    }
    e.push_back(device_type);
    e.resize(24, 0);
    return e;
}

// Drive 5 (device type 1) and expander 9 (device type 5), both behind bus 1 of the controller.
const Bytes kDrive5 = {0, 0, 0, 0, 0, 0, 5, 1};
const Bytes kExpander9 = {0, 0, 0, 0, 0, 0, 9, 1};

class PlatformReach : public qvsim::SimHostTest {
public:
    std::shared_ptr<qvsim::ControllerFirmware> ciss_fw = std::make_shared<qvsim::ControllerFirmware>();
    std::shared_ptr<qvsim::ControllerFirmware> pqi_fw = std::make_shared<qvsim::ControllerFirmware>();
    std::shared_ptr<qvsim::ControllerFirmware> sis_fw = std::make_shared<qvsim::ControllerFirmware>();

    // The controllers as discovery describes them; the SIS controller at virtual bus 0, target 1 and
    // at bus 0, target 0 (the same simulated board: its firmware answers either address).
    struct Controller {
        const char* what;
        const char* node;
        Owned descriptor;
        qvsim::ControllerFirmware* fw;
        VK_BYTE bus, target;
    };
    std::vector<Controller> controllers;

    // What the firmware's reports list, and how much of each reply the driver delivers at most.
    Bytes logical_report = Report({LogicalEntry(3), LogicalEntry(7)});
    Bytes physical_report = Report({PhysicalEntry(kDrive5, 1), PhysicalEntry(kExpander9, 5)});
    std::optional<std::size_t> cut;

    void SetUp() override {
        qvsim::Scenario s;
        s.add_ciss("qzvk", "0000:3b:00.0", 2, 1).firmware = ciss_fw;
        s.add_pqi("veskdq", "0000:5e:00.0", 3, 2).firmware = pqi_fw;
        s.add_sis("xovraid", "0000:86:00.0", 4).firmware = sis_fw;
        ASSERT_NO_FATAL_FAILURE(StartHost(s));
        ASSERT_EQ(::mknod("/dev/xov0", S_IFCHR, makedev(245, 0)), 0) << std::strerror(errno);
        const Bytes zero(8, 0);
        controllers.push_back({"CISS", "/dev/sg1", Make("/dev/sg1", kProtocolTypeCISS, kAccepts, zero, 1),
                               ciss_fw.get(), 0, 0});
        controllers.push_back(
            {"PQI", "/dev/sg2", Make("/dev/sg2", kProtocolTypePQI, kAccepts, zero, 1), pqi_fw.get(), 0, 0});
        controllers.push_back({"SIS at 0:1", "/dev/xov0",
                               Make("/dev/xov0", kProtocolTypeSIS, kAccepts, zero, 1, 0, 1), sis_fw.get(), 0,
                               1});
        controllers.push_back({"SIS at 0:0", "/dev/xov0",
                               Make("/dev/xov0", kProtocolTypeSIS, kAccepts, zero, 1, 0, 0), sis_fw.get(), 0,
                               0});
        for (auto* fw : {ciss_fw.get(), pqi_fw.get(), sis_fw.get()}) {
            auto serve = [this](const Bytes* report) {
                return [this, report](auto&, const qvsim::Command& c) {
                    const std::size_t allocation =
                        (std::size_t{c.cdb[6]} << 24) | (c.cdb[7] << 16) | (c.cdb[8] << 8) | c.cdb[9];
                    Reply r;
                    r.data_in = *report;
                    r.data_in.resize(std::min({report->size(), allocation, cut.value_or(allocation)}));
                    return r;
                };
            };
            fw->on_scsi(0xC2, serve(&logical_report));
            fw->on_scsi(0xC4, serve(&logical_report)); // the SIS transport's logical report
            fw->on_scsi(0xC3, serve(&physical_report));
        }
    }

    // The driver requests (not the opens) the nodes saw since the last call.
    std::vector<qvsim::RequestRecord> take_ioctls() {
        std::vector<qvsim::RequestRecord> out;
        for (auto& r : host().requests())
            if (r.op == "ioctl")
                out.push_back(r);
        host().clear_requests();
        return out;
    }
};

EnCommandStatus Inquiry(DeviceDescriptor d, SCSIRequest* out = nullptr) {
    VK_BYTE cdb[6] = {0x12, 0, 0, 0, 36, 0};
    VK_BYTE data[36] = {};
    SCSIRequest r{};
    r.transfer_type = eDATA_TRANSFER_IN;
    r.cdb = cdb;
    r.cdb_size = sizeof(cdb);
    r.io_buffer = data;
    r.io_buffer_size = sizeof(data);
    r.low_level_status = -7;
    r.transferred_data_size = 99;
    r.valid_sense_data_size = 33;
    r.scsi_status = 0x02;
    r.command_status = 5;
    const EnCommandStatus status = PN_ExecuteSCSICommand(d, &r);
    if (out != nullptr) {
        *out = r;
    }
    return status;
}

EnCommandStatus Identify(DeviceDescriptor d, ATARequest* out) {
    VK_BYTE data[512] = {};
    ATARequest r{};
    r.transfer_type = eDATA_TRANSFER_IN;
    r.u.Registers.current_command = 0xEC;
    r.io_buffer = data;
    r.io_buffer_size = sizeof(data);
    r.low_level_status = -7;
    r.transferred_data_size = 99;
    r.valid_sense_data_size = 33;
    const EnCommandStatus status = PN_ExecuteATACommand(d, &r);
    *out = r;
    return status;
}

EnCommandStatus Discover(DeviceDescriptor d, SMPRequest* out) {
    VK_BYTE request[8] = {0, 0, 0, 0, 0, 2, 0, 0};
    VK_BYTE response[64] = {};
    SMPRequest r{};
    r.port_identifier = 0xFF;
    r.header_frame_type = 0x40;
    r.header_function = 0x10;
    r.header_request_length = 2;
    r.additional_request_data = request;
    r.additional_request_data_size = sizeof(request);
    r.additional_response_data = response;
    r.additional_response_data_size = sizeof(response);
    r.low_level_status = -7;
    const EnCommandStatus status = PN_ExecuteSMPCommand(d, &r);
    *out = r;
    return status;
}

// A report cut short is no report: its zero-filled rest would list drives whose address is the
// controller's own. Cut anywhere before the last entry it announces (in the header, after it, inside an
// entry, one byte short), the report reader answers NULL and every factory an empty list, on every
// transport; the whole reply lists exactly its entries.
TEST_F(PlatformReach, ReportLunsCutShortIsNoReport) {
    const std::optional<std::size_t> cuts[] = {0, 4, 8, 20, 31, 32, 55, std::nullopt};
    for (const Controller& c : controllers) {
        for (const auto& at : cuts) {
            SCOPED_TRACE(std::string(c.what) + ", reply cut at " + (at ? std::to_string(*at) : "nothing"));
            cut = at;
            DeviceDescriptor ctl = c.descriptor.get();
            take_ioctls();

            VK_BYTE* report = CISS_Report_LogicalEx(ctl);
            EXPECT_EQ(report != nullptr, !at.has_value());
            VK_free(report);
            OwnedList logical(PN_CreateAllLogicalDeviceDescriptorList(ctl));
            OwnedList physical(PN_CreateAllPhysicalDeviceDescriptorList(ctl));
            VK_WORD numbers[] = {3, 7};
            OwnedList by_number(PN_CreateLogicalDeviceDescriptorList(ctl, numbers, 2));
            // One report each: a cut reply is not read again.
            EXPECT_EQ(take_ioctls().size(), 4u);

            const auto l = Items(logical.get());
            const auto p = Items(physical.get());
            const auto n = Items(by_number.get());
            if (at) {
                EXPECT_TRUE(l.empty());
                EXPECT_TRUE(p.empty());
                EXPECT_TRUE(n.empty());
                continue;
            }
            ASSERT_EQ(l.size(), 2u);
            EXPECT_EQ(Property(l[0], kDevicePropertyDeviceNumber), "03 00");
            EXPECT_EQ(Property(l[1], kDevicePropertyDeviceNumber), "07 00");
            const std::string btl = qvsim::hex_bytes(Bytes{c.bus, c.target, 0});
            EXPECT_EQ(Property(l[1], kDevicePropertyProtocolAddress),
                      btl + " 05 07 00 00 40 00 00 00 00 00 00 00 00");
            ASSERT_EQ(p.size(), 2u);
            EXPECT_EQ(Property(p[0], kDevicePropertyDeviceNumber), "05 00");
            EXPECT_EQ(Property(p[0], kDevicePropertyDeviceType), "02 00");
            EXPECT_EQ(Property(p[1], kDevicePropertyDeviceNumber), "09 00");
            EXPECT_EQ(Property(p[1], kDevicePropertyDeviceType), "05 00");
            EXPECT_EQ(Property(p[1], kDevicePropertyProtocolAddress),
                      btl + " 03 00 00 00 00 00 00 09 01 00 00 00 00");
            EXPECT_EQ(n.size(), 2u);
        }
    }
}

// A list longer than the first buffer is read again at its length: the first reply, full to its
// allocation, is no cut; a second one that stops short of the announced entries is.
TEST_F(PlatformReach, ReportReadAgainAtItsLengthMustComeWhole) {
    std::vector<Bytes> thirty;
    for (std::uint16_t i = 0; i < 30; ++i) {
        thirty.push_back(LogicalEntry(i));
    }
    logical_report = Report(thirty); // 728 bytes; the first read asks for 512
    const struct {
        std::optional<std::size_t> at;
        std::size_t drives;
    } cases[] = {{512, 0}, {600, 0}, {727, 0}, {std::nullopt, 30}};
    for (const Controller& c : controllers) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(c.what) + ", reply cut at " +
                         (k.at ? std::to_string(*k.at) : "nothing"));
            cut = k.at;
            take_ioctls();
            OwnedList logical(PN_CreateAllLogicalDeviceDescriptorList(c.descriptor.get()));
            EXPECT_EQ(take_ioctls().size(), 2u);
            const auto l = Items(logical.get());
            ASSERT_EQ(l.size(), k.drives);
            if (k.drives != 0) {
                EXPECT_EQ(Property(l[29], kDevicePropertyDeviceNumber), "1D 00");
            }
        }
    }
}

// A drive the report does not list (999) or an enclosure processor it does not list (64) gets a
// descriptor that accepts no commands; its address is the controller's own. SCSI, ATA and SMP through
// it are refused unsent, as is SMP through a listed drive's descriptor (the carrier would go to the
// drive). A listed drive takes SCSI; where SMP travels (not CISS), a listed expander and the
// controller's own descriptor (which forwards the frame to the SAS address) take SMP.
TEST_F(PlatformReach, ExecuteRefusesWhatItsPermissionCheckRefuses) {
    for (const Controller& c : controllers) {
        SCOPED_TRACE(c.what);
        DeviceDescriptor ctl = c.descriptor.get();
        VK_WORD drive[] = {999};
        VK_WORD sep[] = {64};
        OwnedList absent_drive(PN_CreatePhysicalDriveDescriptorList(ctl, drive, 1));
        OwnedList absent_sep(PN_CreateSEPDescriptorList(ctl, sep, 1));
        OwnedList listed(PN_CreateAllPhysicalDeviceDescriptorList(ctl));
        const auto d = Items(absent_drive.get());
        const auto s = Items(absent_sep.get());
        const auto all = Items(listed.get());
        ASSERT_EQ(d.size(), 1u);
        ASSERT_EQ(s.size(), 1u);
        ASSERT_EQ(all.size(), 2u);
        const bool smp_travels = c.fw != ciss_fw.get();

        for (DeviceDescriptor absent : {d[0], s[0]}) {
            EXPECT_EQ(PN_CanExecuteSCSICommand(absent), kCanExecuteSCSICommandNotSupported);
            EXPECT_EQ(PN_CanExecuteATACommand(absent), kCanExecuteATACommandNotSupported);
            take_ioctls();
            SCSIRequest scsi{};
            EXPECT_EQ(Inquiry(absent, &scsi), eCOMMAND_STATUS_FAILED);
            EXPECT_EQ(scsi.low_level_status, EINVAL);
            EXPECT_EQ(scsi.transferred_data_size, 0u);
            EXPECT_EQ(scsi.valid_sense_data_size, 0u);
            EXPECT_EQ(scsi.scsi_status, 0);
            EXPECT_EQ(scsi.command_status, 0);
            ATARequest ata{};
            EXPECT_EQ(Identify(absent, &ata), eCOMMAND_STATUS_FAILED);
            EXPECT_EQ(ata.low_level_status, EINVAL);
            EXPECT_EQ(ata.transferred_data_size, 0u);
            EXPECT_EQ(ata.valid_sense_data_size, 0u);
            EXPECT_TRUE(take_ioctls().empty());
        }

        // The NVMe admin command names no device: only the controller's own descriptor sends it.
        for (DeviceDescriptor behind : {d[0], s[0], all[0], all[1]}) {
            NVMERequest nvme{};
            nvme.command[0] = 0x06;
            nvme.low_level_status = -7;
            EXPECT_EQ(PN_ExecuteNVMECommand(behind, &nvme), eCOMMAND_STATUS_FAILED);
            EXPECT_EQ(nvme.low_level_status, EINVAL);
            EXPECT_TRUE(take_ioctls().empty());
        }
        NVMERequest nvme{};
        nvme.command[0] = 0x06;
        PN_ExecuteNVMECommand(ctl, &nvme);
        EXPECT_EQ(take_ioctls().size(), 1u);

        for (DeviceDescriptor not_expander : {d[0], s[0], all[0]}) {
            EXPECT_EQ(PN_CanExecuteSMPCommand(not_expander), kCanExecuteSMPCommandNotSupported);
            SMPRequest smp{};
            EXPECT_EQ(Discover(not_expander, &smp), eCOMMAND_STATUS_FAILED);
            EXPECT_EQ(smp.low_level_status, EINVAL);
            EXPECT_TRUE(take_ioctls().empty());
        }

        EXPECT_EQ(Inquiry(all[0]), eCOMMAND_STATUS_OK);
        EXPECT_EQ(take_ioctls().size(), 1u);
        EXPECT_EQ(PN_CanExecuteSMPCommand(all[1]),
                  smp_travels ? kCanExecuteSMPCommandOK : kCanExecuteSMPCommandNotSupported);
        for (DeviceDescriptor reaches : {all[1], ctl}) {
            SMPRequest smp{};
            Discover(reaches, &smp);
            const auto sent = take_ioctls();
            EXPECT_EQ(sent.size(), smp_travels ? 1u : 0u);
            EXPECT_EQ(smp.low_level_status == EINVAL, !smp_travels);
        }
    }
}

// A logical drive has no bus and target of its own, so its commands are tunnelled to the LUN address
// the controller reports, wherever the controller sits; at 0:0 they once went to the controller
// itself. A physical device is reached directly only at the controller's own bus and target.
TEST_F(PlatformReach, SisLogicalDriveIsTunnelledWhereverTheControllerSits) {
    std::optional<qvsim::Command> inner;
    sis_fw->on_scsi(0x12, [&inner](auto&, const qvsim::Command& c) {
        inner = c;
        Reply r;
        r.data_in = Bytes(36, 0x21);
        return r;
    });
    for (const Controller& c : controllers) {
        if (c.fw != sis_fw.get()) {
            continue;
        }
        Owned listed_by_number(PN_CreateSingleLogicalDeviceDescriptor(c.descriptor.get(), 3));
        Owned local_drive = Make("/dev/xov0", kProtocolTypeSIS, kAccepts | kPhysical,
                                 {5, 0, 0, 0, 0, 0, c.target, c.bus}, 2, c.bus, c.target);
        Owned other_drive = Make("/dev/xov0", kProtocolTypeSIS, kAccepts | kPhysical,
                                 {5, 0, 0, 0, 0, 0, 2, c.bus}, 2, c.bus, c.target);
        const struct {
            const char* what;
            DeviceDescriptor d;
            const char* transport;
            std::string lun;
        } cases[] = {
            {"logical drive 3", listed_by_number.get(), "csmi-ssp", "03 00 00 40 00 00 00 00"},
            {"drive at the controller's bus and target", local_drive.get(), "sis-srb",
             "00 00 00 00 00 00 00 00"},
            {"drive at another target", other_drive.get(), "csmi-ssp",
             qvsim::hex_bytes(Bytes{5, 0, 0, 0, 0, 0, 2, c.bus})},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + k.what);
            inner.reset();
            take_ioctls();
            EXPECT_EQ(Inquiry(k.d), eCOMMAND_STATUS_OK);
            const auto reqs = take_ioctls();
            ASSERT_EQ(reqs.size(), 1u);
            EXPECT_EQ(reqs[0].decoded.value("Bus", 99u), c.bus);
            EXPECT_EQ(reqs[0].decoded.value("TargetId", 99u), c.target);
            ASSERT_TRUE(inner.has_value());
            EXPECT_EQ(inner->transport, k.transport);
            EXPECT_EQ(qvsim::hex_bytes(inner->lun_address.data(), 8), k.lun);
        }
    }
}

// Block I/O writes for every type but a read; a type that carries no data (none, the message types, a
// value no transport knows) would send a write CDB without the blocks, so nothing goes out.
TEST_F(PlatformReach, BlockIOSendsNothingForATypeWithoutData) {
    for (auto* fw : {ciss_fw.get(), pqi_fw.get()}) {
        fw->on_scsi(0x8A, [](auto&, const qvsim::Command&) { return Reply{}; });
    }
    sis_fw->on_bmic(qvsim::BmicDirection::kWrite, 0x30,
                    [](auto&, const qvsim::Command&, const qvsim::BmicCdb&) { return Reply{}; });
    const Bytes volume = {3, 0, 0, 0x40, 0, 0, 0, 0};
    const struct {
        const char* what;
        Owned d;
    } targets[] = {
        {"CISS drive", Make("/dev/sg1", kProtocolTypeCISS, kAccepts | kPhysical, kDrive5, 2)},
        {"PQI logical drive", Make("/dev/sg2", kProtocolTypePQI, kAccepts | kLogical, volume, 9)},
        {"SIS logical drive at 0:1",
         Make("/dev/xov0", kProtocolTypeSIS, kAccepts | kLogical, volume, 9, 0, 1)},
        {"SIS logical drive at 0:0",
         Make("/dev/xov0", kProtocolTypeSIS, kAccepts | kLogical, volume, 9, 0, 0)},
    };
    const struct {
        const char* what;
        EnTransferType type;
        bool sent;
    } types[] = {
        {"none", eDATA_TRANSFER_NONE, false},
        {"in-message", eDATA_TRANSFER_IN_MESSAGE, false},
        {"out-message", eDATA_TRANSFER_OUT_MESSAGE, false},
        {"unknown 9", 9, false},
        {"out", eDATA_TRANSFER_OUT, true},
    };
    for (const auto& t : targets) {
        for (const auto& k : types) {
            SCOPED_TRACE(std::string(t.what) + ", " + k.what);
            Bytes buf(1024, 0x5A);
            IORequest r{};
            r.transfer_type = k.type;
            r.lba_offset = 6;
            r.io_buffer = buf.data();
            r.io_buffer_size = 1024;
            r.block_size_in_bytes = 512;
            take_ioctls();
            EXPECT_EQ(PN_ExecuteIORequest(t.d.get(), &r),
                      k.sent ? eCOMMAND_STATUS_OK : eCOMMAND_STATUS_FAILED);
            EXPECT_EQ(r.low_level_status, k.sent ? 0 : EINVAL);
            EXPECT_EQ(take_ioctls().size(), k.sent ? 1u : 0u);
        }
    }
}

// A CDB of no bytes (or none at all) is refused before anything is sent, on every transport.
TEST_F(PlatformReach, EmptyCdbIsRefusedUnsent) {
    Owned host_volume = Make("/dev/sg1", kProtocolTypeNativeSCSI, kAccepts, Bytes(8, 0), 11);
    std::vector<DeviceDescriptor> targets = {host_volume.get()};
    for (const Controller& c : controllers) {
        targets.push_back(c.descriptor.get());
    }
    VK_BYTE cdb[6] = {0x12, 0, 0, 0, 36, 0};
    const struct {
        VK_BYTE* cdb;
        VK_BYTE size;
    } cases[] = {{cdb, 0}, {nullptr, 6}, {nullptr, 0}};
    for (DeviceDescriptor d : targets) {
        for (const auto& k : cases) {
            SCOPED_TRACE(Property(d, kDevicePropertyProtocolType) + " at " +
                         Property(d, kDevicePropertyProtocolAddress) + ", size " + std::to_string(k.size));
            VK_BYTE data[36] = {};
            SCSIRequest r{};
            r.transfer_type = eDATA_TRANSFER_IN;
            r.cdb = k.cdb;
            r.cdb_size = k.size;
            r.io_buffer = data;
            r.io_buffer_size = sizeof(data);
            take_ioctls();
            EXPECT_EQ(PN_ExecuteSCSICommand(d, &r), eCOMMAND_STATUS_FAILED);
            EXPECT_EQ(r.low_level_status, EINVAL);
            EXPECT_EQ(r.transferred_data_size, 0u);
            EXPECT_TRUE(take_ioctls().empty());
        }
    }
}

// 0xFFFF is a controller's device number: no logical drive is built from it. The number below it is.
TEST_F(PlatformReach, SingleLogicalDriveFactoryRefusesTheNoneNumber) {
    for (const Controller& c : controllers) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PN_CreateSingleLogicalDeviceDescriptor(c.descriptor.get(), 0xFFFF), nullptr);
        Owned last(PN_CreateSingleLogicalDeviceDescriptor(c.descriptor.get(), 0xFFFE));
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(Property(last.get(), kDevicePropertyDeviceNumber), "FE FF");
    }
    EXPECT_TRUE(take_ioctls().empty());
}

// The CSMI SSP pass-through carries the message types without a data direction: uFlags 4 (no data),
// which the driver takes, where 0 is refused.
class CsmiMessages : public qvsim::SimHostTest {};

TEST_F(CsmiMessages, MessageTypesGoWithTheNoDataFlag) {
    qvsim::Scenario s;
    qvsim::CsmiNode n;
    n.add_end_device("5000C50000000001");
    n.phy("5000C50000000001");
    qvsim::add_csmi_node(s, n);
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    // Controller number 7, phy 0, the disk's SAS address.
    Owned disk = Make("/dev/csmi0", kProtocolTypeCSMI, kAccepts, Bytes(8, 0), 2);
    VK_BYTE address[16] = {0, 0, 0, kAccepts, 7, 0, 0, 0, 0x50, 0x00, 0xC5, 0x00, 0x00, 0x00, 0x00, 0x01};
    ASSERT_EQ(PN_ChangeDeviceSystemProperty(disk.get(), kDevicePropertyProtocolAddress, address, 16), 0);
    const struct {
        const char* what;
        EnTransferType type;
        std::uint64_t flags;
    } cases[] = {
        {"in-message", eDATA_TRANSFER_IN_MESSAGE, 4},
        {"out-message", eDATA_TRANSFER_OUT_MESSAGE, 4},
        {"none", eDATA_TRANSFER_NONE, 4},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        host().clear_requests();
        VK_BYTE cdb[6] = {0x00, 0, 0, 0, 0, 0}; // TEST UNIT READY
        SCSIRequest r{};
        r.transfer_type = k.type;
        r.cdb = cdb;
        r.cdb_size = sizeof(cdb);
        EXPECT_EQ(PN_ExecuteSCSICommand(disk.get(), &r), eCOMMAND_STATUS_OK);
        EXPECT_EQ(r.low_level_status, 0);
        std::vector<qvsim::RequestRecord> ssp;
        for (const auto& q : host().requests("/dev/csmi0")) {
            if (q.op == "ioctl" && q.request == kCSMISASSSPPassthroughRequest) {
                ssp.push_back(q);
            }
        }
        ASSERT_EQ(ssp.size(), 1u);
        EXPECT_EQ(ssp[0].decoded.value("flags", 0u), k.flags);
        EXPECT_EQ(ssp[0].decoded.value("sas_address", ""), "50 00 C5 00 00 00 00 01");
    }
}

} // namespace

} // namespace platform_reach_test
