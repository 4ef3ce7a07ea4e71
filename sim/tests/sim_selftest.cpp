// Self-tests of the simulated host: namespace and mount safety, interposer routing, faults,
// the JSON loader and the launcher.
#include <fcntl.h>
#include <linux/cciss_ioctl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qvsim/gtest.h"
#include "selftest_util.h"

namespace sim_selftest {

namespace {

using selftest::exists;
using selftest::read_file;
using selftest::real_path;

using qvsim::Fault;
using qvsim::Protocol;
using qvsim::Scenario;

// The ioctl request number for sending a FIB to the SIS node. The request log names it
// SIS_SEND_FIB.
constexpr unsigned long kSendFib = 0x42008;

// Returns what /proc/self/fd/N links to, or an empty string if readlink fails. readlink does not
// NUL-terminate, so the string is built from the returned length.
std::string fd_target(int fd) {
    char buf[PATH_MAX] = {};
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Later tests expect /dev/sg1 under the CISS controller at 0000:3b:02.5, and scsi_host host4 with
// virtual target 7 under the SIS controller.
Scenario two_controllers() {
    Scenario s;
    s.add_ciss("qzvk", "0000:3b:02.5", 2, 1).board_id = 0xABCD0001;
    s.add_sis("xovraid", "0000:86:00.0", 4).sis.virtual_target = 7;
    return s;
}

// A FIB as the SIS driver expects it: header, then request data.
struct Fib {
    std::uint8_t bytes[2048] = {};
    explicit Fib(std::uint16_t command) {
        qvsim::put_le32(bytes + 0, 1); // XferState: host owned
        qvsim::put_le16(bytes + 4, command);
        bytes[6] = 4;                     // StructType: FIB2
        qvsim::put_le16(bytes + 8, 4);    // Size
        qvsim::put_le16(bytes + 10, 512); // SenderSize
    }
};

// StartHost() and host() come from qvsim::SimHostTest.
class SimHost : public qvsim::SimHostTest {};

// --- namespace and mount safety -------------------------------------------------------------

TEST_F(SimHost, LaysOutSysfsDevAndProcAsLinux) {
    Scenario s = two_controllers();
    s.nodes.push_back({"/dev/xov0", 'c', 200, 0, 0600});
    s.fstab = "/dev/sdb2 none swap sw 0 0\n";
    s.mounts.push_back({"/dev/sdb1", "data"});
    ASSERT_NO_FATAL_FAILURE(StartHost(s));

    // With no pci_parent given, the controller sits under pci0000:00.
    const std::string ctl = "/sys/devices/pci0000:00/0000:3b:02.5";
    EXPECT_EQ(real_path("/sys/bus/pci/drivers/qzvk/0000:3b:02.5"), ctl);
    // The driver's module link resolves outside /sys/devices, as on a real host.
    EXPECT_EQ(real_path("/sys/bus/pci/drivers/qzvk/module"), "/sys/module/qzvk");
    EXPECT_EQ(read_file(ctl + "/class"), "0x010400\n");
    std::string type = real_path("/sys/class/scsi_generic/sg1/device/type");
    // rfind(prefix, 0) == 0 is a prefix test: the sg node's device must lie inside the
    // controller's directory.
    EXPECT_EQ(type.rfind(ctl + "/", 0), 0u) << type;
    EXPECT_EQ(read_file(type), "12\n");
    EXPECT_EQ(read_file("/sys/class/scsi_host/host4/proc_name"), "xovraid\n");
    EXPECT_TRUE(exists("/sys/devices/pci0000:00/0000:86:00.0/host4"));

    struct stat st {};
    ASSERT_EQ(::stat("/dev/sg1", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Major 21 is the Linux scsi_generic major, and the minor follows the sg number.
    EXPECT_EQ(st.st_rdev, makedev(21, 1));
    ASSERT_EQ(::stat("/dev/xov0", &st), 0);
    EXPECT_EQ(st.st_rdev, makedev(200, 0));
    // 245 is the SIS major that a scenario with a SIS controller gets by default.
    EXPECT_NE(read_file("/proc/devices").find("\n245 xovraid\n"), std::string::npos);
    EXPECT_EQ(read_file("/etc/fstab"), s.fstab);
    // Each scenario mount is listed in mtab as tmpfs at the host's mount point for its name.
    EXPECT_NE(read_file("/etc/mtab").find("/dev/sdb1 " + host().mount_point("data") + " tmpfs"),
              std::string::npos);
}

TEST_F(SimHost, TeardownRestoresTheRealHost) {
    std::string staging;
    {
        // The Sandbox undoes everything when it goes out of scope. The checks after the block
        // prove that the markers, the staging directory, the /proc/devices entry and the registry
        // are all gone.
        qvsim::Sandbox box(two_controllers());
        ASSERT_TRUE(box.verify());
        staging = box.staging();
        EXPECT_TRUE(exists("/dev/.qvsim-sandbox"));
    }
    EXPECT_FALSE(exists("/sys/.qvsim-sandbox"));
    EXPECT_FALSE(exists("/dev/.qvsim-sandbox"));
    EXPECT_FALSE(exists(staging));
    EXPECT_EQ(read_file("/proc/devices").find("xovraid"), std::string::npos);
    EXPECT_TRUE(qvsim::Registry::instance().empty());
}

TEST_F(SimHost, FailedSetupUndoesEverythingAndThrows) {
    char parent[] = "/tmp/qvsim-selftest.XXXXXX";
    ASSERT_NE(::mkdtemp(parent), nullptr);
    qvsim::Sandbox::Options opt;
    opt.staging_parent = parent;

    // Four copies of the valid scenario, each broken one way.
    std::vector<Scenario> bad(4, two_controllers());
    bad[0].controllers[1].pci_address = "0000:3b:02.5";       // two controllers at one address
    bad[1].nodes.push_back({"/etc/passwd", 'c', 1, 3, 0600}); // node outside /dev
    bad[2].controllers[0].scsi[0].sg = "../../etc";           // escapes the tree
    bad[3].controllers[0].scsi[0].host_index = 3;             // names no host
    for (std::size_t i = 0; i < bad.size(); ++i) {
        // Each broken scenario must throw SetupError from the constructor and leave no marker and
        // no registry entry behind.
        EXPECT_THROW(qvsim::Sandbox(bad[i], opt), qvsim::SetupError) << "case " << i;
        EXPECT_FALSE(exists("/sys/.qvsim-sandbox")) << "case " << i;
        EXPECT_FALSE(exists("/dev/.qvsim-sandbox")) << "case " << i;
        EXPECT_TRUE(qvsim::Registry::instance().empty()) << "case " << i;
    }
    // rmdir succeeds only on an empty directory, so this proves no staging directory was left in
    // the parent.
    EXPECT_EQ(::rmdir(parent), 0) << "staging directories left behind";

    opt.staging_parent = "/nonexistent-qvsim-parent";
    // An unusable staging parent is also a setup error.
    EXPECT_THROW(qvsim::Sandbox(two_controllers(), opt), qvsim::SetupError);
}

TEST_F(SimHost, OneHostAtATimeAndVerifySeesALostMount) {
    ASSERT_NO_FATAL_FAILURE(StartHost(two_controllers()));
    // A second sandbox while one is running is refused.
    EXPECT_THROW(qvsim::Sandbox{two_controllers()}, qvsim::SetupError);
    EXPECT_TRUE(host().verify());

    // Something else mounted over our /sys: product code must not run on it.
    ASSERT_EQ(::mount("other", "/sys", "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    // verify() fails while another mount covers /sys, and passes again once it is gone.
    EXPECT_FALSE(host().verify());
    ASSERT_EQ(::umount("/sys"), 0);
    EXPECT_TRUE(host().verify());
}

// --- interposer routing ---------------------------------------------------------------------

TEST_F(SimHost, RegisteredNodeReachesItsDevice) {
    ASSERT_NO_FATAL_FAILURE(StartHost(two_controllers()));
    int fd = ::open("/dev/sg1", O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // A routed open yields a memfd whose name carries the node path.
    EXPECT_NE(fd_target(fd).find("memfd:qvsim:/dev/sg1"), std::string::npos) << fd_target(fd);

    cciss_pci_info_struct info{};
    ASSERT_EQ(::ioctl(fd, CCISS_GETPCIINFO, &info), 0) << std::strerror(errno);
    EXPECT_EQ(info.bus, 0x3B);
    // dev_fn packs the slot into the upper bits and the function into the low three: 02.5 gives (2
    // << 3) | 5 = 0x15. The bus 0x3B comes from the address as well.
    EXPECT_EQ(info.dev_fn, (2 << 3) | 5);
    EXPECT_EQ(info.domain, 0);
    EXPECT_EQ(info.board_id, 0xABCD0001u);

    // A duplicate descriptor reaches the same device; unknown requests and a NULL argument fail
    // as the driver would fail them.
    int dupfd = ::dup(fd);
    EXPECT_EQ(::ioctl(dupfd, CCISS_GETPCIINFO, &info), 0);
    errno = 0;
    EXPECT_EQ(::ioctl(fd, 0x4242, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    errno = 0;
    EXPECT_EQ(::ioctl(fd, CCISS_GETPCIINFO, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    ::close(dupfd);
    ::close(fd);

    auto reqs = host().requests("/dev/sg1");
    // Five logged requests: the open, the ioctl on fd, the ioctl on dupfd, the unknown request and
    // the NULL argument. The closes are not logged.
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[0].op, "open");
    EXPECT_EQ(reqs[0].decoded["access"], "rw");
    EXPECT_EQ(reqs[1].request, CCISS_GETPCIINFO);
    EXPECT_EQ(reqs[1].reply["bus"], 0x3B);
    EXPECT_EQ(reqs[3].name, "unknown");
    EXPECT_EQ(reqs[3].err, ENOTTY);
    EXPECT_EQ(reqs[4].err, EFAULT);
}

// Bindings of closed descriptors are dropped as opens pile up; a descriptor still held, or its
// duplicate once the original is closed, keeps reaching the device.
TEST_F(SimHost, ManyOpensKeepHeldDescriptorsRouted) {
    ASSERT_NO_FATAL_FAILURE(StartHost(two_controllers()));
    const int held = ::open("/dev/sg1", O_RDWR);
    ASSERT_GE(held, 0) << std::strerror(errno);
    const int copy = ::dup(held);
    // 300 open/close cycles of the same node churn the bindings while held stays open.
    for (int i = 0; i < 300; ++i) {
        const int fd = ::open("/dev/sg1", O_RDWR);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
    }
    cciss_pci_info_struct info{};
    EXPECT_EQ(::ioctl(held, CCISS_GETPCIINFO, &info), 0) << std::strerror(errno);
    ::close(held);
    // After held is closed, its duplicate copy must still be routed through another 300 cycles.
    for (int i = 0; i < 300; ++i) {
        ::close(::open("/dev/sg1", O_RDWR));
    }
    info = {};
    EXPECT_EQ(::ioctl(copy, CCISS_GETPCIINFO, &info), 0) << std::strerror(errno);
    EXPECT_EQ(info.bus, 0x3B);
    ::close(copy);
}

// A number closed and taken again belongs to the file now behind it: a plain file there reaches no
// device, and a simulated node opened there reaches its own; a duplicate made by dup2 onto another
// number reaches the device its original did.
TEST_F(SimHost, AReusedDescriptorNumberReachesOnlyItsOwnFile) {
    ASSERT_NO_FATAL_FAILURE(StartHost(two_controllers()));
    const int node = ::open("/dev/sg1", O_RDWR);
    ASSERT_GE(node, 0) << std::strerror(errno);
    ::close(node);
    // The lowest free number is reused, so the memfd gets the number just freed by the node.
    const int plain = ::memfd_create("plain", 0);
    ASSERT_EQ(plain, node);
    cciss_pci_info_struct info{};
    errno = 0;
    EXPECT_EQ(::ioctl(plain, CCISS_GETPCIINFO, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    // A dup2 of the plain file is not routed either.
    const int copy = ::dup2(plain, 100);
    ASSERT_EQ(copy, 100);
    errno = 0;
    EXPECT_EQ(::ioctl(copy, CCISS_GETPCIINFO, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    ::close(plain);
    const int again = ::open("/dev/sg1", O_RDWR);
    ASSERT_EQ(again, node);
    // dup2 onto 100 replaces the earlier plain-file binding. After again is closed, 100 alone
    // keeps reaching /dev/sg1.
    ASSERT_EQ(::dup2(again, 100), 100);
    ::close(again);
    info = {};
    EXPECT_EQ(::ioctl(100, CCISS_GETPCIINFO, &info), 0) << std::strerror(errno);
    EXPECT_EQ(info.bus, 0x3B);
    ::close(100);
}

TEST_F(SimHost, EveryOpenEntryPointIsRouted) {
    ASSERT_NO_FATAL_FAILURE(StartHost(two_controllers()));
    int dir = ::open("/dev", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    // open read-only with O_NONBLOCK, open64, openat relative to the /dev directory descriptor,
    // and openat64 with AT_FDCWD.
    std::vector<int> fds = {::open("/dev/sg1", O_RDONLY | O_NONBLOCK), ::open64("/dev/sg1", O_RDWR),
                            ::openat(dir, "sg1", O_RDWR), ::openat64(AT_FDCWD, "/dev/sg1", O_RDWR)};
    ::close(dir);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        ASSERT_GE(fds[i], 0) << "entry point " << i;
        cciss_pci_info_struct info{};
        EXPECT_EQ(::ioctl(fds[i], CCISS_GETPCIINFO, &info), 0) << "entry point " << i;
        EXPECT_EQ(info.bus, 0x3B) << "entry point " << i;
        ::close(fds[i]);
    }
    auto reqs = host().requests("/dev/sg1");
    ASSERT_FALSE(reqs.empty());
    // The first logged open is the O_RDONLY | O_NONBLOCK one, so it decodes as read-only and
    // nonblocking.
    EXPECT_EQ(reqs[0].decoded["access"], "r");
    EXPECT_EQ(reqs[0].decoded["nonblock"], true);
}

TEST_F(SimHost, OtherFilesAndReusedDescriptorsGoToTheRealSystem) {
    Scenario s = two_controllers();
    // Protocol kNone gives a node with no simulated device behind it.
    s.add_ciss("ahci", "0000:00:17.0", 0, 0).protocol = Protocol::kNone; // plain sg0
    ASSERT_NO_FATAL_FAILURE(StartHost(s));

    // A node without a simulated device has no driver behind it.
    errno = 0;
    EXPECT_EQ(::open("/dev/sg0", O_RDWR), -1);
    EXPECT_TRUE(errno == ENXIO || errno == ENODEV) << std::strerror(errno);

    int fd = ::open("/dev/sg1", O_RDWR);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // /dev/null takes the number just freed by sg1, and its ioctl goes to the real file, which
    // answers ENOTTY.
    int again = ::open("/dev/null", O_RDWR);
    ASSERT_EQ(again, fd) << "expected the descriptor number to be reused";
    cciss_pci_info_struct info{};
    errno = 0;
    EXPECT_EQ(::ioctl(again, CCISS_GETPCIINFO, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    ::close(again);
    // Only one request is logged for sg1, because the close is not logged and the later ioctl went
    // to /dev/null.
    EXPECT_EQ(host().requests("/dev/sg1").size(), 1u) << "only the open reached the device";
}

TEST_F(SimHost, SisNodeMadeByTheCallerAnswersAdapterInfo) {
    Scenario s = two_controllers();
    s.nodes.push_back({"/dev/xov1", 'c', 200, 0, 0}); // same minor, wrong major
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    // The node is created by the test after start-up, at major 245, and is still routed by major
    // and minor.
    ASSERT_EQ(::mknod("/dev/xov0", S_IFCHR, makedev(245, 0)), 0) << std::strerror(errno);

    int fd = ::open("/dev/xov0", O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    Fib info(703);
    ASSERT_EQ(::ioctl(fd, kSendFib, info.bytes), 0) << std::strerror(errno);
    EXPECT_EQ(qvsim::get_le32(info.bytes + 32 + 80), 0x10000u); // SupportedOptions
    // The reply fills the data area only; the command word at offset 4 is unchanged.
    EXPECT_EQ(qvsim::get_le16(info.bytes + 4), 703) << "header left as sent";
    Fib supplement(706);
    ASSERT_EQ(::ioctl(fd, kSendFib, supplement.bytes), 0);
    // 7 is the sis.virtual_target set in two_controllers.
    EXPECT_EQ(qvsim::get_le16(supplement.bytes + 32 + 202), 7); // VirtualScsiDeviceTarget
    // The CISS request is not the SIS driver's.
    cciss_pci_info_struct pci{};
    errno = 0;
    EXPECT_EQ(::ioctl(fd, CCISS_GETPCIINFO, &pci), -1);
    EXPECT_EQ(errno, ENOTTY);
    ::close(fd);

    auto reqs = host().requests("/dev/xov0");
    // The open, FIB 703, FIB 706 and the CCISS request. The decoded data are the first four bytes
    // of the zeroed request area.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].name, "SIS_SEND_FIB");
    EXPECT_EQ(reqs[1].decoded["Command"], 703);
    EXPECT_EQ(reqs[1].decoded["SenderSize"], 512);
    EXPECT_EQ(reqs[1].decoded["data"], "00 00 00 00");
    EXPECT_EQ(reqs[2].reply["VirtualScsiDeviceTarget"], 7);

    errno = 0;
    // /dev/xov1 has the right minor but major 200, so it is not the SIS device.
    EXPECT_EQ(::open("/dev/xov1", O_RDWR), -1) << "a node of another major reaches no device";
}

TEST_F(SimHost, SisRejectsMalformedFibsAndUnsupportedSupplement) {
    Scenario s = two_controllers();
    // With no supported options, supplement command 706 is refused (the last case below).
    s.controllers[1].sis.supported_options = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    ASSERT_EQ(::mknod("/dev/xov0", S_IFCHR, makedev(245, 0)), 0);
    int fd = ::open("/dev/xov0", O_RDWR);
    ASSERT_GE(fd, 0);

    // Each case overwrites one field of an otherwise valid FIB 703: width 1, 2 or 4 picks a byte,
    // 16-bit or 32-bit little-endian write at offset.
    struct Case {
        const char* what;
        std::size_t offset;
        int width;
        std::uint32_t value;
    } cases[] = {{"struct type", 6, 1, 3},   {"size", 8, 2, 481},         {"sender size", 10, 2, 513},
                 {"sender size", 10, 2, 16}, {"not host owned", 0, 4, 0}, {"command", 4, 2, 999},
                 {"supplement", 4, 2, 706}};
    for (const auto& c : cases) {
        Fib fib(703);
        if (c.width == 1)
            fib.bytes[c.offset] = static_cast<std::uint8_t>(c.value);
        if (c.width == 2)
            qvsim::put_le16(fib.bytes + c.offset, static_cast<std::uint16_t>(c.value));
        if (c.width == 4)
            qvsim::put_le32(fib.bytes + c.offset, c.value);
        errno = 0;
        EXPECT_EQ(::ioctl(fd, kSendFib, fib.bytes), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
    }
    // A short sender FIB gets no more than it holds.
    Fib small(703);
    // The sender size is set to 64, and bytes 64 to 127 are filled with 0xEE. The reply must stop
    // at 64 bytes, so byte 64 keeps 0xEE.
    qvsim::put_le16(small.bytes + 10, 64);
    std::memset(small.bytes + 64, 0xEE, 64);
    ASSERT_EQ(::ioctl(fd, kSendFib, small.bytes), 0);
    EXPECT_EQ(small.bytes[64], 0xEE);
    ::close(fd);
}

// --- fault injection ------------------------------------------------------------------------

TEST_F(SimHost, FaultsFailTheChosenRequests) {
    // A request of 0 matches any request, and a count of 0 means every request from the nth on.
    // For example, nth 3 with count 2 fails the third and fourth calls. A fault on kSendFib never
    // touches GETPCIINFO.
    struct Case {
        const char* what;
        unsigned long request;
        unsigned nth, count;
        int err;
        std::vector<int> expected; // errno of six successive PCI-information requests
    } cases[] = {
        {"second only", CCISS_GETPCIINFO, 2, 1, EIO, {0, EIO, 0, 0, 0, 0}},
        {"two from third", 0, 3, 2, EBUSY, {0, 0, EBUSY, EBUSY, 0, 0}},
        {"all from fifth", 0, 5, 0, EAGAIN, {0, 0, 0, 0, EAGAIN, EAGAIN}},
        {"other request", kSendFib, 1, 1, EIO, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Every case starts a fresh host, so faults and logs do not carry over between cases.
        Scenario s = two_controllers();
        // Field by field: a designated-initializer temporary trips GCC 12's maybe-uninitialized
        // under the sanitizers.
        qvsim::Fault f;
        f.request = c.request;
        f.nth = c.nth;
        f.count = c.count;
        f.err = c.err;
        s.controllers[0].fault(f);
        ASSERT_NO_FATAL_FAILURE(StartHost(s)) << c.what;
        int fd = ::open("/dev/sg1", O_RDWR);
        ASSERT_GE(fd, 0) << c.what;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            cciss_pci_info_struct info{};
            errno = 0;
            int rc = ::ioctl(fd, CCISS_GETPCIINFO, &info);
            EXPECT_EQ(rc == 0 ? 0 : errno, c.expected[i]) << c.what << ", request " << i + 1;
        }
        ::close(fd);
        auto reqs = host().requests("/dev/sg1");
        // Seven entries: the open, then the six ioctls. reqs[i + 1] skips the open, and injected
        // must be set exactly where an errno was expected.
        ASSERT_EQ(reqs.size(), 7u) << c.what;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(reqs[i + 1].injected, c.expected[i] != 0) << c.what << ", request " << i + 1;
        }
    }
}

TEST_F(SimHost, OpenFaultAndLiveFault) {
    Scenario s = two_controllers();
    // An open fault without nth or count fails only the first open; the second one succeeds.
    s.controllers[0].fault({.on_open = true, .err = EACCES});
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    errno = 0;
    EXPECT_EQ(::open("/dev/sg1", O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
    int fd = ::open("/dev/sg1", O_RDWR);
    ASSERT_GE(fd, 0);
    // A fault added to the live device fails only the next request; the one after it succeeds.
    host().device("/dev/sg1")->add_fault({.err = EIO});
    cciss_pci_info_struct info{};
    EXPECT_EQ(::ioctl(fd, CCISS_GETPCIINFO, &info), -1);
    EXPECT_EQ(::ioctl(fd, CCISS_GETPCIINFO, &info), 0);
    ::close(fd);
}

TEST_F(SimHost, CommandFaultsRewriteTheFirmwareReply) {
    auto fw = std::make_shared<qvsim::ScriptedFirmware>();
    // Opcode 0x12 (INQUIRY) is scripted to answer with 36 bytes of 0x41.
    fw->on(0x12, [](const qvsim::Command&) {
        qvsim::Reply r;
        r.data_in.assign(36, 0x41);
        return r;
    });
    Scenario s = two_controllers();
    s.controllers[0].firmware = fw;
    // Faults hit the 2nd INQUIRY (data cut to 5 bytes), the 3rd (status 2 with 40 bytes of sense)
    // and the 4th (EIO). The 1st and 5th pass through unchanged.
    s.controllers[0].fault({.opcode = 0x12, .nth = 2, .data_in_length = 5});
    s.controllers[0].fault(
        {.opcode = 0x12, .nth = 3, .scsi_status = 2, .sense = std::vector<std::uint8_t>(40, 1)});
    s.controllers[0].fault({.opcode = 0x12, .nth = 4, .err = EIO});
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    auto dev = host().device("/dev/sg1");
    ASSERT_TRUE(dev);
    qvsim::Command inquiry;
    // An INQUIRY CDB with an allocation length of 36.
    inquiry.cdb = {0x12, 0, 0, 0, 36, 0};

    qvsim::Reply r = dev->execute(inquiry);
    EXPECT_EQ(r.data_in.size(), 36u);
    EXPECT_EQ(dev->execute(inquiry).data_in.size(), 5u);
    r = dev->execute(inquiry);
    EXPECT_EQ(r.scsi_status, 2);
    EXPECT_EQ(r.sense.size(), 40u);
    EXPECT_EQ(dev->execute(inquiry).err, EIO);
    EXPECT_EQ(dev->execute(inquiry).data_in.size(), 36u);

    qvsim::Command other;
    // An opcode with no script falls to the default firmware. Sense key 5 at byte 2 is ILLEGAL
    // REQUEST, and ASC 0x20 at byte 12 is an invalid operation code.
    other.cdb = {0x26};
    r = dev->execute(other);
    EXPECT_EQ(r.scsi_status, 2); // default firmware: ILLEGAL REQUEST
    ASSERT_GE(r.sense.size(), 14u);
    EXPECT_EQ(r.sense[2], 0x05);
    EXPECT_EQ(r.sense[12], 0x20);
}

// A command the controller did not take never reaches the firmware: its status alone comes back,
// with no data and no sense, and the firmware's state is as it was.
TEST_F(SimHost, NotExecutedFaultAnswersWithoutRunningTheFirmware) {
    auto fw = std::make_shared<qvsim::ScriptedFirmware>();
    // Counts how many times the firmware actually ran.
    int ran = 0;
    fw->on(0x12, [&ran](const qvsim::Command&) {
        ++ran;
        qvsim::Reply r;
        r.data_in.assign(36, 0x41);
        r.sense.assign(18, 0x70);
        return r;
    });
    Scenario s = two_controllers();
    s.controllers[0].firmware = fw;
    // not_executed becomes the reply's SCSI status. The second fault also sets srb_status, which
    // the first leaves empty.
    s.controllers[0].fault({.opcode = 0x12, .nth = 2, .command_status = 1, .not_executed = 0x28});
    s.controllers[0].fault({.opcode = 0x12, .nth = 3, .not_executed = 0x08, .srb_status = 0x02});
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    auto dev = host().device("/dev/sg1");
    ASSERT_TRUE(dev);
    qvsim::Command inquiry;
    inquiry.cdb = {0x12, 0, 0, 0, 36, 0};

    EXPECT_EQ(dev->execute(inquiry).data_in.size(), 36u);
    EXPECT_EQ(ran, 1);
    qvsim::Reply r = dev->execute(inquiry);
    EXPECT_EQ(ran, 1) << "a command the controller did not take ran the firmware";
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.scsi_status, 0x28);
    EXPECT_EQ(r.command_status, 1);
    EXPECT_TRUE(r.data_in.empty());
    EXPECT_TRUE(r.sense.empty());
    EXPECT_FALSE(r.srb_status.has_value());
    r = dev->execute(inquiry);
    EXPECT_EQ(r.scsi_status, 0x08);
    EXPECT_EQ(r.srb_status, 0x02u);
    EXPECT_EQ(ran, 1);
    // The fourth INQUIRY runs the firmware again.
    EXPECT_EQ(dev->execute(inquiry).scsi_status, 0);
    EXPECT_EQ(ran, 2);
}

// --- JSON scenarios -------------------------------------------------------------------------

TEST(SimScenario, JsonLoadsEveryFieldAndRoundTrips) {
    const char* text = R"({
    "controllers": [
      {"driver": "veskdq", "protocol": "pqi", "pci_address": "0000:5e:00.0",
       "pci_parent": "pci0000:5d/0000:5d:00.0", "class": null, "hosts": [3, 5],
       "proc_name": "other", "board_id": 7,
       "scsi": [{"minor": 2, "type": "13", "host_index": 1, "target": 4, "routed": false}],
       "faults": [{"request": "0x80084201", "nth": 2, "count": 0, "errno": 5},
                  {"opcode": 18, "sense": [112, 0, 5], "data_in_length": 3},
                  {"opcode": 40, "not_executed": 8, "command_status": 1, "srb_status": 9}]},
      {"driver": "xovraid", "protocol": "sis", "pci_address": "0000:86:00.0", "hosts": [4],
       "sis": {"supported_options": 0, "virtual_lun": 2, "minor": 3, "node": "/dev/xov9"}}
    ],
    "nodes": [{"path": "/dev/xov0", "major": 200, "minor": 0}],
    "empty_drivers": ["qzdvk"], "fstab": "x\n", "mounts": [{"source": "/dev/sdb1", "name": "d"}]
  })";
    Scenario s = Scenario::from_json(nlohmann::json::parse(text));
    ASSERT_EQ(s.controllers.size(), 2u);
    const auto& pqi = s.controllers[0];
    EXPECT_EQ(pqi.protocol, Protocol::kPqi);
    // The sysfs path joins pci_parent and pci_address.
    EXPECT_EQ(pqi.sysfs_path(), "/sys/devices/pci0000:5d/0000:5d:00.0/0000:5e:00.0");
    // A class of null means no class file at all, not an empty one.
    EXPECT_FALSE(pqi.class_file.has_value());
    EXPECT_EQ(pqi.proc_name_text(), "other");
    ASSERT_EQ(pqi.scsi.size(), 1u);
    // The sg name comes from the minor: minor 2 gives sg2.
    EXPECT_EQ(pqi.scsi[0].sg, "sg2");
    EXPECT_EQ(pqi.scsi[0].type, "13");
    EXPECT_FALSE(pqi.scsi[0].routed);
    ASSERT_EQ(pqi.faults.size(), 3u);
    // The request string is parsed as hexadecimal.
    EXPECT_EQ(pqi.faults[0].request, 0x80084201UL);
    EXPECT_EQ(pqi.faults[0].count, 0u);
    EXPECT_EQ(pqi.faults[1].opcode, 18);
    EXPECT_EQ(pqi.faults[2].not_executed, 8);
    EXPECT_EQ(pqi.faults[2].srb_status, 9u);
    // sis_major is absent from the JSON, so 245 comes from the SIS controller. sis_minor and
    // sis_node are indexed by controller.
    EXPECT_EQ(s.sis_major, 245u) << "a SIS controller brings the default major";
    EXPECT_EQ(s.sis_minor(1), 3u);
    EXPECT_EQ(s.sis_node(1), "/dev/xov9");
    // A node without a type defaults to a character device.
    EXPECT_EQ(s.nodes.at(0).type, 'c');
    EXPECT_EQ(s.mounts.at(0).source, "/dev/sdb1");

    EXPECT_EQ(Scenario::from_json(s.to_json()).to_json(), s.to_json());
    // The built-in scenario must also survive the round trip.
    Scenario d = Scenario::builtin_default();
    EXPECT_GE(d.controllers.size(), 2u);
    EXPECT_EQ(Scenario::from_json(d.to_json()).to_json(), d.to_json());
}

TEST(SimScenario, JsonErrorsNameThePlace) {
    struct Case {
        const char* json;
        const char* expect;
    } cases[] = {
        {R"({"controllers": [{"driver": "x", "colour": 1}]})", "controllers[0]: unknown key \"colour\""},
        {R"({"controllers": [{"driver": "x", "protocol": "scsi"}]})", "unknown protocol"},
        {R"({"controllers": [{"protocol": "ciss"}]})", "controllers[0].driver"},
        {R"({"controllers": [{"driver": "x", "faults": [{"request": "0xZZ"}]}]})", "request must be"},
        {R"({"controllers": [{"driver": "x", "faults": [{"nth": 0}]}]})", "counts from 1"},
        {R"({"nodes": [{"path": "/dev/a", "type": "x"}]})", "nodes[0].type"},
        {R"({"controllers": [{"driver": "x", "hosts": "2"}]})", "controllers[0].hosts"},
        {R"({"bogus": 1})", "unknown key \"bogus\""},
    };
    // Each case must throw runtime_error with the expected place in its message; a case that
    // parses is reported as accepted.
    for (const auto& c : cases) {
        try {
            Scenario::from_json(nlohmann::json::parse(c.json));
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
        }
    }
    // An explicit null sis_major turns the SIS major off even with a SIS controller present, so
    // /proc/devices lists no xov entry.
    Scenario none = Scenario::from_json(nlohmann::json::parse(
        R"({"controllers": [{"driver": "xovraid", "protocol": "sis"}], "sis_major": null})"));
    EXPECT_FALSE(none.sis_major.has_value());
    EXPECT_EQ(none.proc_devices_text().find("xov"), std::string::npos);
}

// --- the launcher ---------------------------------------------------------------------------

struct RunResult {
    // Stays -1 when the pipe cannot be made.
    int status = -1;
    std::string out;
};

// Runs args[0] as the child's program with its stdout redirected into a pipe, and returns the exit
// status and output. The child exits with 126 if execv fails. The parent closes its own write end
// before reading, otherwise the read would never see end of file.
RunResult run(std::vector<std::string> args) {
    int pipefd[2];
    RunResult r;
    if (::pipe(pipefd) != 0)
        return r;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        // args is a copy owned by this call, so data() gives the writable char* that execv needs.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
    ::close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit gives its code from 0 to 255. Death by a signal gives 1000 plus the signal,
    // e.g. 1009 for signal 9, so the two can never be confused.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return r;
}

std::string temp_path(const std::string& name) {
    // The pid keeps the names of concurrent test processes apart.
    return "/tmp/qvsim-selftest-" + std::to_string(::getpid()) + "-" + name;
}

TEST(SimLauncher, PassesExitCodesBack) {
    // The probe's own exit code passes through. A probe killed by signal 15 gives 143, i.e. 128 +
    // 15. A program that cannot be run gives 127, and a missing scenario file or a missing "--"
    // gives 2.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{QVSIM_LAUNCHER, "--", QVSIM_PROBE, "exit", "0"}, 0},
        {{QVSIM_LAUNCHER, "--", QVSIM_PROBE, "exit", "14"}, 14},
        {{QVSIM_LAUNCHER, "--", QVSIM_PROBE, "signal", "15"}, 128 + 15},
        {{QVSIM_LAUNCHER, "--", "/nonexistent/program"}, 127},
        {{QVSIM_LAUNCHER, "--scenario", "/nonexistent.json", "--", QVSIM_PROBE, "exit", "0"}, 2},
        {{QVSIM_LAUNCHER, QVSIM_PROBE}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.args).status, c.status) << c.args.back();
}

TEST(SimLauncher, RunsOnTheDefaultHostAndWritesTheRequestLog) {
    std::string log = temp_path("log.jsonl");
    RunResult r = run({QVSIM_LAUNCHER, "--log", log, "--", QVSIM_PROBE, "pciinfo", "/dev/sg1"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The default host puts sg1 on bus 0x3b, device 0, function 0, unlike two_controllers.
    EXPECT_EQ(r.out, "bus=3b dev_fn=00 domain=0000\n");
    std::vector<nlohmann::json> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    ::unlink(log.c_str());
    // One line for the open and one for the ioctl.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["op"], "open");
    EXPECT_EQ(lines[1]["node"], "/dev/sg1");
    EXPECT_EQ(lines[1]["name"], "CCISS_GETPCIINFO");
    EXPECT_EQ(lines[1]["request"], "0x80084201");
    EXPECT_EQ(lines[1]["reply"]["bus"], 0x3B);
    // The launcher's namespace went away with it.
    EXPECT_FALSE(exists("/sys/.qvsim-sandbox"));
}

TEST(SimLauncher, ScenarioFileWithFault) {
    std::string file = temp_path("scenario.json");
    // Minor 4 makes the node /dev/sg4. Request 0x80084201 is CCISS_GETPCIINFO, as the log check
    // above shows, and errno 5 matches strerror(EIO) below. With no nth given, the first such
    // request fails.
    std::ofstream(file) << R"({"controllers": [{"driver": "qzvk", "pci_address": "0000:12:03.1",
    "hosts": [1], "scsi": [{"minor": 4}], "faults": [{"request": "0x80084201", "errno": 5}]}]})";
    std::string log = temp_path("fault.jsonl");
    RunResult first =
        run({QVSIM_LAUNCHER, "--scenario", file, "--log", log, "--", QVSIM_PROBE, "pciinfo", "/dev/sg4"});
    // The probe reports the failed ioctl with exit code 4 and a strerror line.
    EXPECT_EQ(first.status, 4);
    EXPECT_EQ(first.out, std::string("ioctl: ") + std::strerror(EIO) + "\n");
    std::string text = read_file(log);
    EXPECT_NE(text.find("\"injected\":true"), std::string::npos) << text;
    ::unlink(file.c_str());
    ::unlink(log.c_str());
}

} // namespace

} // namespace sim_selftest
