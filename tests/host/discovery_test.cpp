// Controller discovery against simulated hosts: sysfs layouts, device nodes and
// driver replies.
#include "qvsim/gtest.h"

#include "pavl_descriptor.h"
#include "pavl_linux_x86.h"
#include "ppavl_debug.h"
#include "ppavl_discovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace discovery_test {

namespace {

using Bytes = std::vector<VK_BYTE>;

// Sizes the buffer from PN_GetDeviceSystemPropertySize, then fills it. A nonzero return from
// PN_GetDeviceSystemProperty only records a non-fatal failure, and the sized buffer is returned
// anyway, so decode goes on with the remaining properties.
Bytes property(DeviceDescriptor d, VK_BYTE id) {
    Bytes out(PN_GetDeviceSystemPropertySize(d, id));
    if (PN_GetDeviceSystemProperty(d, id, out.data(), static_cast<VK_DWORD>(out.size())) != 0) {
        ADD_FAILURE() << "property " << int(id) << " missing";
    }
    return out;
}

// Keeps every byte, a trailing zero included. That is why the driver name is compared as raw bytes
// against driver_bytes rather than as text.
std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Reads the bytes as a little-endian number by walking from the last byte down to the first,
// shifting left by eight each time. For example, {0x03, 0x1F, 0x5E, 0x01} gives 0x015E1F03. With
// more than eight bytes, only the first eight survive the shifts.
VK_QWORD le(const Bytes& b) {
    VK_QWORD v = 0;
    for (size_t i = b.size(); i-- > 0;) {
        v = (v << 8) | b[i];
    }
    return v;
}

// Everything a controller descriptor says, decoded.
struct Found {
    // The strings are property bytes taken as text. The address, driver and ids stay raw bytes,
    // and size is the length of the whole descriptor blob.
    std::string sys_path, node, pci_class;
    VK_QWORD protocol = 0, device_type = 0, device_number = 0, location = 0;
    Bytes address, driver, ids;
    size_t size = 0;
};

// Each property is fetched through the public calls and decoded as text, as a little-endian
// number, or left raw. The entry ids are then read by walking the blob directly, which checks its
// layout independently of those calls.
Found decode(DeviceDescriptor d) {
    Found f;
    f.sys_path = text(property(d, kDevicePropertySysPath));
    f.node = text(property(d, kDevicePropertyNodeName));
    f.protocol = le(property(d, kDevicePropertyProtocolType));
    f.address = property(d, kDevicePropertyProtocolAddress);
    f.device_type = le(property(d, kDevicePropertyDeviceType));
    f.device_number = le(property(d, kDevicePropertyDeviceNumber));
    f.location = le(property(d, kDevicePropertyPCILocation));
    f.pci_class = text(property(d, kDevicePropertyPCIClass));
    f.driver = property(d, kDevicePropertyDriverName);
    f.size = PN_GetDeviceDescriptorSize(d);
    // Entry ids in blob order.
    const auto* b = static_cast<const VK_BYTE*>(d);
    // Starts past the first two bytes. Each entry is a one-byte id, then a two-byte little-endian
    // length, then that many bytes. An entry of length 0x0010 at offset 2 puts the next one at 2 +
    // 3 + 16 = 21. The walk stops when fewer than three bytes remain.
    for (size_t pos = 2; pos + 3 <= f.size; pos += 3 + (b[pos + 1] | (b[pos + 2] << 8))) {
        f.ids.push_back(b[pos]);
    }
    return f;
}

// Decodes the items in iterator order and destroys only the iterator. The list stays with the
// caller, which may walk it again, as DescriptorTooLongIsSkipped does.
std::vector<Found> walk(DeviceDescriptorList list) {
    std::vector<Found> out;
    DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
    for (; !PN_IsDeviceListIteratorEnd(it); PN_MoveDeviceListIteratorNext(it)) {
        out.push_back(decode(PN_GetDeviceListItemAt(it)));
    }
    PN_DestroyDeviceListIterator(it);
    return out;
}

// Everything is copied into Found values before the list is destroyed, so the result outlives the
// list.
std::vector<Found> discover() {
    DeviceDescriptorList list = PN_CreateControllerDescriptorList();
    EXPECT_NE(list, nullptr);
    std::vector<Found> out = walk(list);
    PN_DestroyDeviceDescriptorList(list);
    return out;
}

// Builds the 16-byte protocol address the tests expect: bus, target and lun in bytes 0 to 2, byte
// 3 set to 1, and all other bytes zero.
Bytes address(VK_BYTE bus, VK_BYTE target, VK_BYTE lun) {
    Bytes a(16, 0);
    a[0] = bus;
    a[1] = target;
    a[2] = lun;
    a[3] = 1;
    return a;
}

// Appends one zero byte, since the descriptor's driver property is expected to carry its
// terminator.
Bytes driver_bytes(const std::string& name) {
    Bytes b(name.begin(), name.end());
    b.push_back(0);
    return b;
}

// Collects level-1 and level-2 library messages while alive.
class LogCapture {
public:
    // Clears the shared lines before raising both level masks to all bits and installing the sink.
    // The previous masks and callback are saved for the destructor. Because lines() is static, a
    // new capture wipes whatever an earlier one gathered.
    LogCapture() {
        lines().clear();
        mask1_ = PN_SetDebugLogLevelMask(1, 0xFFFFFFFF);
        mask2_ = PN_SetDebugLogLevelMask(2, 0xFFFFFFFF);
        sink_ = PN_SetDebugCallback(&LogCapture::sink);
    }
    // Restores the saved callback first, then the two masks.
    ~LogCapture() {
        PN_SetDebugCallback(sink_);
        PN_SetDebugLogLevelMask(1, mask1_);
        PN_SetDebugLogLevelMask(2, mask2_);
    }
    // A line matches only when its level is exactly the one asked for and its text contains part
    // as a substring.
    bool contains(VK_BYTE level, const std::string& part) const {
        return std::any_of(lines().begin(), lines().end(), [&](const auto& l) {
            return l.first == level && l.second.find(part) != std::string::npos;
        });
    }
    // A function-local static, so the capture-free static sink can reach the storage without any
    // object state.
    static std::vector<std::pair<VK_BYTE, std::string>>& lines() {
        static std::vector<std::pair<VK_BYTE, std::string>> l;
        return l;
    }

private:
    // The middle argument is ignored; only the level and the text are kept.
    static void sink(VK_BYTE level, VK_UINT32, const char* t) { lines().emplace_back(level, t); }
    VK_UINT32 mask1_, mask2_;
    DebugCallbackFunction sink_;
};

class Discovery : public qvsim::SimHostTest {};

// ---- one controller of each kind
// ------------------------------------------------------------

struct LayoutCase {
    const char* name;
    qvsim::Protocol protocol;
    const char* driver;
    const char* pci;
    const char* node;
    // protocol_type and location are the values the descriptor's protocol and PCI location
    // properties must decode to.
    VK_WORD protocol_type;
    Bytes address;
    VK_QWORD location;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class DiscoveryLayout : public Discovery, public ::testing::WithParamInterface<LayoutCase> {};

// Builds one controller of the case's kind, starts capturing only after the host is up, then
// checks every decoded property, the blob layout, the logged length and the requests sent to the
// node.
TEST_P(DiscoveryLayout, DescribesTheController) {
    const LayoutCase& c = GetParam();
    qvsim::Scenario s;
    if (c.protocol == qvsim::Protocol::kCiss) {
        s.add_ciss(c.driver, c.pci, 2, 1);
    } else if (c.protocol == qvsim::Protocol::kPqi) {
        s.add_pqi(c.driver, c.pci, 3, 7);
    } else {
        auto& sis = s.add_sis(c.driver, c.pci, 4);
        sis.sis.virtual_bus = 2;
        sis.sis.virtual_target = 0x105; // only the low byte goes into the address
        sis.sis.virtual_lun = 3;
    }
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    LogCapture log;

    const auto found = discover();
    ASSERT_EQ(found.size(), 1u);
    const Found& f = found[0];
    EXPECT_EQ(f.sys_path, std::string("/sys/devices/pci0000:00/") + c.pci);
    EXPECT_EQ(f.node, c.node);
    EXPECT_EQ(f.protocol, c.protocol_type);
    EXPECT_EQ(f.address, c.address);
    EXPECT_EQ(f.device_type, 1u);
    // A controller descriptor is expected to carry 0xFFFF as its device number.
    EXPECT_EQ(f.device_number, 0xFFFFu);
    EXPECT_EQ(f.location, c.location);
    EXPECT_EQ(f.pci_class, "010400");
    EXPECT_EQ(f.driver, driver_bytes(c.driver));
    // Nine entries, in the exact order they appear in the blob.
    EXPECT_EQ(f.ids, (Bytes{0x00, 0x01, 0x02, 0x03, 0x05, 0x06, 0x41, 0x44, 0x10}));
    // The two paths and the driver bytes vary in length; the rest is fixed. For the ciss case: 36
    // for the sys path, 8 for "/dev/sg1", 6, 5 for "qzvk" plus its zero, and 59, giving 114.
    const size_t expected_size = f.sys_path.size() + f.node.size() + 6 + f.driver.size() + 59;
    EXPECT_EQ(f.size, expected_size);
    EXPECT_TRUE(log.contains(2, "DeviceDescriptor length = " + std::to_string(expected_size)));

    // Every kind is asked for its PCI information on its own node.
    const auto requests = host().requests(c.node);
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) {
        return r.op == "ioctl" && r.request == kCISSGetPCIInfoRequest;
    }));
    // Only the SIS kind sends FIBs. Each one must carry the same header fields, and the commands
    // must be exactly 703 and then 706, in that order.
    if (c.protocol == qvsim::Protocol::kSis) {
        std::vector<unsigned> commands;
        for (const auto& r : requests) {
            if (r.request == kSISSendFIBRequest) {
                commands.push_back(r.decoded.at("Command").get<unsigned>());
                EXPECT_EQ(r.decoded.at("XferState"), 1);
                EXPECT_EQ(r.decoded.at("StructType"), 4);
                EXPECT_EQ(r.decoded.at("Size"), 4);
                EXPECT_EQ(r.decoded.at("SenderSize"), 512);
            }
        }
        EXPECT_EQ(commands, (std::vector<unsigned>{703, 706}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DiscoveryLayout,
    ::testing::Values(LayoutCase{"ciss", qvsim::Protocol::kCiss, "qzvk", "0000:3b:00.0", "/dev/sg1",
                                 kProtocolTypeCISS, address(0, 0, 0), 0x3B0000},
                      LayoutCase{"pqi", qvsim::Protocol::kPqi, "veskdq", "0001:5e:1f.3", "/dev/sg7",
                                 kProtocolTypePQI, address(0, 0, 0), 0x015E1F03},
                      // The SIS driver does not answer the CISS driver's request: location 0.
                      LayoutCase{"sis", qvsim::Protocol::kSis, "xovraid", "0000:86:00.0", "/dev/xov0",
                                 kProtocolTypeSIS, address(2, 5, 3), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers two empty hosts in turn: drivers that are present but have no devices, then no drivers at
// all. StartHost is called a second time within the same test.
TEST_F(Discovery, EmptyHostGivesAnEmptyList) {
    qvsim::Scenario s;
    s.empty_drivers = {"qzvk", "veskdq", "xovraid"};
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    EXPECT_TRUE(discover().empty());

    qvsim::Scenario none;
    ASSERT_NO_FATAL_FAILURE(StartHost(none));
    EXPECT_TRUE(discover().empty());
}

// ---- CISS and PQI command nodes
// --------------------------------------------------------------

TEST_F(Discovery, ControllerNodeIsTheRaidGenericDeviceBelowIt) {
    qvsim::Scenario s;
    // Listed first in the generic class, but below another controller.
    s.add_pqi("veskdqg", "0000:af:00.0", 7, 4);
    qvsim::Controller c;
    c.driver = "veskdq";
    c.protocol = qvsim::Protocol::kPqi;
    c.pci_address = "0000:5e:00.0";
    // Below host 3 sit a type "0" device, which is the disk, and a type "12" device. The type "12"
    // device, sg6, is expected to become the command node.
    c.host(3).scsi_generic(5, "0").scsi_generic(6, "12");
    s.add(c);
    // Only a disk below it: no command node, no descriptor.
    qvsim::Controller disk_only;
    disk_only.driver = "veskpqi";
    disk_only.protocol = qvsim::Protocol::kPqi;
    disk_only.pci_address = "0000:d8:00.0";
    disk_only.host(9).scsi_generic(8, "0");
    s.add(disk_only);
    ASSERT_NO_FATAL_FAILURE(StartHost(s));

    // The disk-only controller yields no descriptor, so only two remain. The first one listed in
    // the generic class still takes its own node, sg4, and not one belonging to the other
    // controller.
    const auto found = discover();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].sys_path, "/sys/devices/pci0000:00/0000:5e:00.0");
    EXPECT_EQ(found[0].node, "/dev/sg6");
    EXPECT_EQ(found[0].address, address(0, 0, 0));
    EXPECT_EQ(found[1].sys_path, "/sys/devices/pci0000:00/0000:af:00.0");
    EXPECT_EQ(found[1].node, "/dev/sg4");
}

// A device whose sysfs path merely extends the controller's name lies beside it, not below it: its
// RAID generic device is not this controller's command node.
TEST_F(Discovery, DeviceBesideTheControllerIsNotItsNode) {
    qvsim::Scenario s;
    qvsim::Controller c;
    c.driver = "veskdq";
    c.protocol = qvsim::Protocol::kPqi;
    c.pci_address = "0000:5e:00.0";
    c.host(3).scsi_generic(5, "0"); // a disk only: this controller has no command node
    s.add(c);
    // Listed before the disk in the generic class; its path starts with the controller's.
    s.add_pqi("veskdqg", "0000:5e:00.01", 7, 4);
    ASSERT_NO_FATAL_FAILURE(StartHost(s));

    const auto found = discover();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sys_path, "/sys/devices/pci0000:00/0000:5e:00.01");
    EXPECT_EQ(found[0].node, "/dev/sg4");
}

// Two failure modes are tested: the PCI information request fails with EIO, or opening the node
// fails with EACCES. Both controllers are still described, with location 0, and the second still
// reports its node path.
TEST_F(Discovery, FailedPciInformationLeavesLocationZero) {
    qvsim::Scenario s;
    s.add_ciss("qzvk", "0000:3b:00.0", 2, 1).fault({.request = kCISSGetPCIInfoRequest, .err = EIO});
    s.add_ciss("qzdvk", "0000:3c:00.0", 3, 2).fault({.on_open = true, .err = EACCES});
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    const auto found = discover();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].location, 0u);
    EXPECT_EQ(found[1].location, 0u);
    EXPECT_EQ(found[1].node, "/dev/sg2");
}

// The hex digits after "0x" are kept, cut to six. Fewer than six stay as they are, with no
// padding, as "abc" shows. A missing, empty or unreadable file gives six zeros.
TEST_F(Discovery, ClassFileGivesSixHexDigitsOrZeros) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        const char* expected;
    };
    const Case cases[] = {
        {"usual", "0x010700\n", "010700"},
        {"no file", std::nullopt, "000000"},
        {"empty", "", "000000"},
        {"not hex", "class\n", "000000"},
        {"no digits", "0x\n", "000000"},
        {"too many digits", "0x0104001234567\n", "010400"},
        {"fewer digits", "0xabc\n", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvsim::Scenario s;
        s.add_ciss("qzvk", "0000:3b:00.0", 2, 1).class_file = c.file;
        ASSERT_NO_FATAL_FAILURE(StartHost(s));
        const auto found = discover();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].pci_class, c.expected);
    }
}

// ---- SIS nodes
// -------------------------------------------------------------------------------

struct stat node_stat(const char* path) {
    // Zero-initialised, so a failed stat is reported without stopping the test and returns
    // all-zero fields.
    struct stat st {};
    EXPECT_EQ(stat(path, &st), 0) << path;
    return st;
}

// The two SIS hosts are 4 and 9, with a CISS host 5 between them. Only the SIS hosts count towards
// the index, so host 9 becomes xov1 with minor 1.
TEST_F(Discovery, SecondSisControllerGetsIndexOne) {
    qvsim::Scenario s;
    s.add_sis("xovraid", "0000:86:00.0", 4);
    s.add_ciss("qzvk", "0000:3b:00.0", 5,
               1); // a lower-numbered host of another driver
    auto& second = s.add_sis("xovraid", "0000:87:00.0", 9);
    second.sis.virtual_target = 7;
    ASSERT_NO_FATAL_FAILURE(StartHost(s));

    const auto found = discover();
    ASSERT_EQ(found.size(), 3u);
    // The index follows host numbers, whatever order the driver directory lists the two in.
    const auto by_path = [&](const char* pci) {
        return *std::find_if(found.begin(), found.end(), [&](const Found& f) {
            return f.sys_path == std::string("/sys/devices/pci0000:00/") + pci;
        });
    };
    // Checks that exactly two descriptors carry protocol value 1, before each one is looked up by
    // its path.
    ASSERT_EQ(std::count_if(found.begin(), found.end(), [](const Found& f) { return f.protocol == 1; }), 2);
    EXPECT_EQ(by_path("0000:86:00.0").node, "/dev/xov0");
    EXPECT_EQ(by_path("0000:87:00.0").node, "/dev/xov1");
    // Takes the target from virtual_target, 7; the bus and lun stay 0.
    EXPECT_EQ(by_path("0000:87:00.0").address, address(0, 7, 0));
    const struct stat st = node_stat("/dev/xov1");
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), qvsim::kDefaultSisMajor);
    EXPECT_EQ(minor(st.st_rdev), 1u);
    EXPECT_EQ(st.st_mode & 07777, 0u); // created without permission bits
}

// Starts with a node of the wrong major (200) and mode 0640. Discovery is expected to recreate it
// with the default major, minor 0 and no permission bits.
TEST_F(Discovery, StaleSisNodeIsReplaced) {
    qvsim::Scenario s;
    s.add_sis("xovraid", "0000:86:00.0", 4);
    s.nodes.push_back({.path = "/dev/xov0", .type = 'c', .major = 200, .minor = 0, .mode = 0640});
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    const auto found = discover();
    ASSERT_EQ(found.size(), 1u);
    const struct stat st = node_stat("/dev/xov0");
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), qvsim::kDefaultSisMajor);
    EXPECT_EQ(minor(st.st_rdev), 0u);
    EXPECT_EQ(st.st_mode & 07777, 0u);
}

// An unchanged inode and the kept 0640 mode show that a node with the right major and minor is not
// recreated.
TEST_F(Discovery, CorrectSisNodeIsLeftAlone) {
    qvsim::Scenario s;
    s.add_sis("xovraid", "0000:86:00.0", 4);
    s.nodes.push_back(
        {.path = "/dev/xov0", .type = 'c', .major = qvsim::kDefaultSisMajor, .minor = 0, .mode = 0640});
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    const struct stat before = node_stat("/dev/xov0");
    ASSERT_EQ(discover().size(), 1u);
    const struct stat after = node_stat("/dev/xov0");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// This /proc/devices lists no entry for the SIS driver. The SIS controller is dropped with a
// level-1 message and its node is never made, while the CISS controller is still found.
TEST_F(Discovery, SisControllerWithoutMajorNumberIsSkipped) {
    qvsim::Scenario s;
    s.add_sis("xovraid", "0000:86:00.0", 4);
    s.add_ciss("qzvk", "0000:3b:00.0", 2, 1);
    s.proc_devices = "Character devices:\n  1 mem\n 21 sg\n\nBlock devices:\n  8 sd\n";
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    LogCapture log;
    const auto found = discover();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].node, "/dev/sg1");
    EXPECT_TRUE(log.contains(1, "Did not find device major number"));
    struct stat st {};
    EXPECT_NE(stat("/dev/xov0", &st), 0);
}

// Each case must lose the controller entirely: options 0 without any fault, or options 0x10000
// with the first or the second FIB failing with EIO.
TEST_F(Discovery, SisControllerNeedsTheSupplementReply) {
    struct Case {
        const char* name;
        std::uint32_t options;
        std::optional<qvsim::Fault> fault;
    };
    const Case cases[] = {
        {"supplement not supported", 0, std::nullopt},
        {"adapter info fails", 0x10000, qvsim::Fault{.request = kSISSendFIBRequest, .nth = 1, .err = EIO}},
        {"supplement fails", 0x10000, qvsim::Fault{.request = kSISSendFIBRequest, .nth = 2, .err = EIO}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvsim::Scenario s;
        auto& sis = s.add_sis("xovraid", "0000:86:00.0", 4);
        sis.sis.supported_options = c.options;
        if (c.fault) {
            sis.fault(*c.fault);
        }
        ASSERT_NO_FATAL_FAILURE(StartHost(s));
        EXPECT_TRUE(discover().empty());
    }
}

// ---- what the driver directories hold
// ---------------------------------------------------------

TEST_F(Discovery, OnlyLinksBelowSysDevicesAreControllers) {
    qvsim::Scenario s;
    s.add_ciss("qzvk", "0000:3b:00.0", 2, 1);
    // This device is not linked into the driver directory, so only the first controller can be
    // found.
    s.add_ciss("qzvk", "0000:3c:00.0", 3, 2).bound = false;
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    // The driver's module link is already there; add a link to another sysfs
    // tree, a dangling link and a plain directory with a device's name.
    ASSERT_EQ(symlink("../../../../bus/pci", "/sys/bus/pci/drivers/qzvk/0000:3d:00.0"), 0);
    ASSERT_EQ(symlink("../../../../devices/nowhere", "/sys/bus/pci/drivers/qzvk/0000:3e:00.0"), 0);
    ASSERT_EQ(mkdir("/sys/bus/pci/drivers/qzvk/0000:3f:00.0", 0755), 0);

    const auto found = discover();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sys_path, "/sys/devices/pci0000:00/0000:3b:00.0");
}

// Calls __ProcessDriver directly on a host bus adapter list. The returned count stays at 5 when
// the descriptor is refused and becomes 6 when one is added. The second call states only five
// bytes, "qzvk" and its zero, and succeeds on the same list.
TEST_F(Discovery, DescriptorTooLongIsSkipped) {
    qvsim::Scenario s;
    s.add_ciss("qzvk", "0000:3b:00.0", 2, 1);
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    LogCapture log;

    // A driver name whose stated size pushes the descriptor past 65,535 bytes.
    std::vector<char> name(70000, '\0');
    std::memcpy(name.data(), "qzvk", 4);
    DeviceDescriptorList list = PN_CreateHostBusAdapterDescriptorList();
    EXPECT_EQ(__ProcessDriver(name.data(), name.size(), kProtocolTypeCISS, list, 5), 5u);
    EXPECT_TRUE(walk(list).empty());
    EXPECT_TRUE(log.contains(1, "Assertion 'descriptor_total_length <= (size_t)((VK_WORD)-1)' failed: "
                                "DeviceDescriptor too long"));

    EXPECT_EQ(__ProcessDriver(name.data(), 5, kProtocolTypeCISS, list, 5), 6u);
    EXPECT_EQ(walk(list).size(), 1u);
    PN_DestroyDeviceDescriptorList(list);
}

// Reads the driver directory in readdir order and keeps entries starting with "0000:", mapped to
// their /sys/devices path. A missing directory gives an empty list.
std::vector<std::string> bound_devices(const std::string& driver) {
    std::vector<std::string> out;
    DIR* d = opendir(("/sys/bus/pci/drivers/" + driver).c_str());
    if (d == nullptr) {
        return out;
    }
    while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, "0000:", 5) == 0) {
            out.push_back(std::string("/sys/devices/pci0000:00/") + e->d_name);
        }
    }
    closedir(d);
    return out;
}

// The devices are added in a mixed order. The expected list takes the drivers in a fixed order
// and, within each driver, the directory's own order, so the two qzvk devices follow readdir
// rather than their addresses.
TEST_F(Discovery, ListFollowsDriverOrderThenDirectoryOrder) {
    qvsim::Scenario s;
    s.add_pqi("veskswr", "0000:01:00.0", 1, 1);
    s.add_sis("xovraid", "0000:02:00.0", 2);
    s.add_ciss("qzvk", "0000:d8:00.0", 3, 3);
    s.add_pqi("veskdq", "0000:04:00.0", 4, 4);
    s.add_ciss("qzvk", "0000:12:00.0", 5, 5);
    s.add_ciss("qzdvkw", "0000:06:00.0", 6, 6);
    ASSERT_NO_FATAL_FAILURE(StartHost(s));

    std::vector<std::string> expected;
    for (const char* driver : {"qzvk", "qzdvkw", "veskdq", "xovraid", "veskswr"}) {
        const auto devices = bound_devices(driver);
        expected.insert(expected.end(), devices.begin(), devices.end());
    }
    // Confirms that all six devices were found in the driver directories, so the comparison below
    // covers every controller.
    ASSERT_EQ(expected.size(), 6u);

    std::vector<std::string> got;
    for (const auto& f : discover()) {
        got.push_back(f.sys_path);
    }
    EXPECT_EQ(got, expected);
}

} // namespace

} // namespace discovery_test
