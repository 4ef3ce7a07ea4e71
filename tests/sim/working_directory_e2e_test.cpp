// The files the tool opens by name in the directory it runs in, when whoever can write that directory
// has put something else there: a link to a file elsewhere, a FIFO, a directory, a device. Each run
// ends in bounded time with the failure its command gives for a file it cannot open, and nothing
// outside the working directory changes.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvel_run.h"

namespace working_directory_e2e_test {

namespace {

using json = nlohmann::json;
using qvtest::WorkDir;

const std::string kBanner = "Quorvel Version 5.6.1 \n";
const std::string kNode = "/dev/sg1";
// Far beyond a run of the tool; only a run that blocks reaches it.
constexpr std::chrono::seconds kLimit{30};

using Sent = qvtest::Sent;
const std::vector<Sent> kStartUp = {qvtest::kIdentify, qvtest::kParameters, qvtest::kCacheStatus};
const Sent kRecordRead{"26 00 00 00 00 01 82 01 00 00 00 00 00 00 00 00", ""};
const Sent kI2CRecordRead{"26 00 01 00 00 00 46 01 00 00 00 00 00 00 00 00", ""};

const std::string kNoLog = "Failed to open file : diagslog.txt \n";
const std::string kVersion = "Quorvel Version = 5.6.1 \n";
const std::string kCfgRequired =
    "ERROR!!! Configuration file is required for the Cache size verification test.\n";
const std::string kCfgUnread = "Config file read error (nil)\r\n";
const std::string kDefaults =
    "WARNING!!! Unable to read configuration file.\nFactory Default values will be used for the verification "
    "tests.\n";
const std::string kOpenFailed = "Opening file : FAILED\n";
const std::string kOpenFailedLog = "Opening file : FAILED \r\n";

// A file of the test's own beside the working directory, which no run may change, and a name beside
// it that no run may create.
const std::string kOutsideContent = "a file of the test's own\n";

std::string Outside(const WorkDir& dir) {
    return dir.path() + ".outside";
}

std::string Unmade(const WorkDir& dir) {
    return dir.path() + ".unmade";
}

// Writes the outside file, and removes both names at the end whatever the run did.
class Beside {
public:
    explicit Beside(const WorkDir& dir) : outside_(Outside(dir)), unmade_(Unmade(dir)) {
        std::ofstream(outside_, std::ios::binary) << kOutsideContent;
    }
    ~Beside() {
        std::error_code ec;
        std::filesystem::remove(outside_, ec);
        std::filesystem::remove(unmade_, ec);
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

private:
    std::string outside_;
    std::string unmade_;
};

json OneController() {
    json c = qvtest::Controller("qzvk", "0000:3b:00.0", 2, 1);
    c["fw"] = {{"cache", {{"total_memory", 3856}}}, {"identify", {{"firmware_version", "1.99"}}}};
    return qvtest::Scenario({c});
}

using Setup = std::function<void(const WorkDir&)>;

Setup LinkTo(const std::string& name, std::function<std::string(const WorkDir&)> target) {
    return [name, target](const WorkDir& dir) {
        ASSERT_EQ(::symlink(target(dir).c_str(), dir.at(name).c_str()), 0);
    };
}

Setup Fifo(const std::string& name) {
    return [name](const WorkDir& dir) { ASSERT_EQ(::mkfifo(dir.at(name).c_str(), 0600), 0); };
}

Setup Directory(const std::string& name) {
    return [name](const WorkDir& dir) { ASSERT_EQ(::mkdir(dir.at(name).c_str(), 0755), 0); };
}

Setup HardLinkToOutside(const std::string& name) {
    return [name](const WorkDir& dir) { ASSERT_EQ(::link(Outside(dir).c_str(), dir.at(name).c_str()), 0); };
}

Setup Both(Setup a, Setup b) {
    return [a, b](const WorkDir& dir) {
        a(dir);
        b(dir);
    };
}

std::string ToOutside(const WorkDir& dir) {
    return Outside(dir);
}

std::string ToUnmade(const WorkDir& dir) {
    return Unmade(dir);
}

std::string ToZero(const WorkDir&) {
    return "/dev/zero";
}

struct Case {
    std::string name;
    Setup setup;
    std::vector<std::string> args;
    std::string out; // after the banner
    int status;
    // After the header; none when the run must have left no diagslog.txt file of its own.
    std::optional<std::string> log;
    std::vector<Sent> sent;
};

std::vector<Sent> Then(std::vector<Sent> first, const Sent& next) {
    first.push_back(next);
    return first;
}

TEST(QuorvelWorkingDirectory, FilesThatAreNotTheToolsOwn) {
    const std::string fw_pass = "Firmware version verification test: PASS (eValue: 1.99/aValue: 1.99) ";
    const std::string cache_fail = "Cache size verification test: FAIL (eValue: 4096/aValue: 3856) ";
    const Case cases[] = {
        // The log: the run goes on without it.
        {"log is a link to a file elsewhere",
         LinkTo("diagslog.txt", ToOutside),
         {"version"},
         kNoLog + kVersion,
         0,
         std::nullopt,
         kStartUp},
        {"log is a link to a name elsewhere",
         LinkTo("diagslog.txt", ToUnmade),
         {"version"},
         kNoLog + kVersion,
         0,
         std::nullopt,
         kStartUp},
        {"log is a hard link to a file elsewhere",
         HardLinkToOutside("diagslog.txt"),
         {"version"},
         kNoLog + kVersion,
         0,
         kOutsideContent,
         kStartUp},
        {"log is a FIFO", Fifo("diagslog.txt"), {"version"}, kNoLog + kVersion, 0, std::nullopt, kStartUp},
        {"log is a directory",
         Directory("diagslog.txt"),
         {"version"},
         kNoLog + kVersion,
         0,
         std::nullopt,
         kStartUp},
        {"help without a log",
         Fifo("diagslog.txt"),
         {"help", "verifyfwversion"},
         kNoLog +
             "Quorvel - Help Menu\n Usage: quorvel verifyfwversion <ControllerNumber>\n Info: This test "
             "verifies "
             "the controller firmware is programmed correctly\n Example: quorvel verifyfwversion 1\n Sample "
             "Output:\n Firmware version verification test: PASS (eValue: 1.32/aValue: 1.32)\n\n",
         0,
         std::nullopt,
         {}},
        // The expected-values file: each command's own path for a file that cannot be read.
        {"expected values from a FIFO, cache size",
         Fifo("veskroc.cfg"),
         {"verifycachesize", "1"},
         kCfgRequired,
         2,
         kCfgUnread,
         kStartUp},
        {"expected values from a FIFO, firmware version",
         Fifo("veskroc.cfg"),
         {"verifyfwversion", "1"},
         kDefaults + fw_pass + "\n",
         0,
         kCfgUnread + fw_pass + "\r\n",
         kStartUp},
        {"expected values linked to /dev/zero",
         LinkTo("veskroc.cfg", ToZero),
         {"verifycachesize", "1"},
         kCfgRequired,
         2,
         kCfgUnread,
         kStartUp},
        {"expected values after -f from a directory",
         Directory("conf.d"),
         {"verifycachesize", "1", "-f", "conf.d"},
         kCfgRequired,
         2,
         kCfgUnread,
         kStartUp},
        {"expected values through a link to a regular file",
         Both([](const WorkDir& dir) { dir.write("real.cfg", "cachesize 4096\n"); },
              LinkTo("veskroc.cfg", [](const WorkDir& dir) { return dir.at("real.cfg"); })),
         {"verifycachesize", "1"},
         cache_fail + "\n",
         0,
         cache_fail + "\r\n",
         kStartUp},
        // Image files: the command's file-open failure, nothing sent.
        {"firmware image is a FIFO",
         Fifo("fw.bin"),
         {"--flash=fw.bin", "1"},
         kOpenFailed,
         0,
         kOpenFailedLog,
         kStartUp},
        {"manufacturing data is a FIFO",
         Fifo("m.bin"),
         {"--flash-mfgdata=m.bin", "1"},
         kOpenFailed,
         0,
         kOpenFailedLog,
         kStartUp},
        {"NVRAM image linked to /dev/zero",
         LinkTo("nv.bin", ToZero),
         {"--flash-nvram=nv.bin", "1"},
         kOpenFailed,
         0,
         kOpenFailedLog,
         kStartUp},
        {"preserved NVRAM image is a directory",
         Directory("nv.bin"),
         {"--preserve=nv.bin", "1"},
         "Get Manufacturing Data : SUCCESS\n" + kOpenFailed,
         0,
         kOpenFailedLog,
         Then(kStartUp, kRecordRead)},
        // The manufacturing-data output file: read from the controller, then refused.
        {"read-mfgdata target is a link to a file elsewhere",
         LinkTo("mfg.bin", ToOutside),
         {"--read-mfgdata=mfg.bin", "1"},
         kOpenFailed,
         0,
         kOpenFailedLog,
         Then(kStartUp, kI2CRecordRead)},
        {"read-mfgdata target is a link to a name elsewhere",
         LinkTo("mfg.bin", ToUnmade),
         {"--read-mfgdata=mfg.bin", "1"},
         kOpenFailed,
         0,
         kOpenFailedLog,
         Then(kStartUp, kI2CRecordRead)},
        {"read-mfgdata target is a FIFO",
         Fifo("mfg.bin"),
         {"--read-mfgdata=mfg.bin", "1"},
         kOpenFailed,
         0,
         kOpenFailedLog,
         Then(kStartUp, kI2CRecordRead)},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(c.name + ": quorvel " + line);
        WorkDir dir;
        const Beside beside(dir);
        ASSERT_NO_FATAL_FAILURE(c.setup(dir));

        const auto started = std::chrono::steady_clock::now();
        const qvtest::Run run = qvtest::RunQuorvel(dir, OneController(), c.args, kLimit);
        EXPECT_LT(std::chrono::steady_clock::now() - started, kLimit);

        EXPECT_EQ(run.out, kBanner + c.out);
        EXPECT_EQ(run.status, c.status);
        if (c.log.has_value() && c.log != kOutsideContent) {
            ASSERT_TRUE(run.log.has_value());
            EXPECT_EQ(qvtest::MaskTimes(*run.log), qvtest::LogHeader(c.args) + *c.log);
        } else {
            EXPECT_EQ(run.log, c.log);
        }
        EXPECT_EQ(qvtest::Received(run, kNode), c.sent);

        std::ifstream outside(Outside(dir), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), kOutsideContent);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Unmade(dir))));
    }
}

// The check before an open sees a regular file (or none), and the interposer then puts something
// else under the name just before the open: only the open's own flags and the check on the
// descriptor stand between the tool and what was swapped in.
TEST(QuorvelWorkingDirectory, SwappedBetweenTheCheckAndTheOpen) {
    const std::string fw_pass = "Firmware version verification test: PASS (eValue: 1.99/aValue: 1.99) ";
    struct SwapCase {
        std::string name;
        json swap; // without the link's target, which is the outside file
        std::vector<std::string> args;
        std::string out; // after the banner
        std::optional<std::string> log;
        std::vector<Sent> sent;
    };
    const SwapCase cases[] = {
        // Needs the open's O_NOFOLLOW: the check found no file at all.
        {"log becomes a link to a file elsewhere",
         {{"path", "diagslog.txt"}, {"to", "symlink"}},
         {"version"},
         kNoLog + kVersion,
         std::nullopt,
         kStartUp},
        {"read-mfgdata target becomes a link to a file elsewhere",
         {{"path", "mfg.bin"}, {"to", "symlink"}},
         {"--read-mfgdata=mfg.bin", "1"},
         kOpenFailed,
         kOpenFailedLog,
         Then(kStartUp, kI2CRecordRead)},
        // Need the check on the descriptor: a directory opens for reading and then fails its reads,
        // and a FIFO without a writer reads as an empty file.
        {"expected values become a directory",
         {{"path", "veskroc.cfg"}, {"to", "directory"}},
         {"verifyfwversion", "1"},
         kDefaults + fw_pass + "\n",
         kCfgUnread + fw_pass + "\r\n",
         kStartUp},
        {"expected values become a FIFO",
         {{"path", "veskroc.cfg"}, {"to", "fifo"}},
         {"verifyfwversion", "1"},
         kDefaults + fw_pass + "\n",
         kCfgUnread + fw_pass + "\r\n",
         kStartUp},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir dir;
        const Beside beside(dir);
        dir.write("veskroc.cfg", "fwversion 1.50\n");
        dir.write("mfg.bin", "");
        json swap = c.swap;
        swap["target"] = Outside(dir);
        json scenario = OneController();
        scenario["open_swaps"] = json::array({swap});

        const qvtest::Run run = qvtest::RunQuorvel(dir, scenario, c.args, kLimit);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + c.out);
        if (c.log.has_value()) {
            ASSERT_TRUE(run.log.has_value());
            EXPECT_EQ(qvtest::MaskTimes(*run.log), qvtest::LogHeader(c.args) + *c.log);
        } else {
            EXPECT_EQ(run.log, std::nullopt);
        }
        EXPECT_EQ(qvtest::Received(run, kNode), c.sent);
        std::ifstream outside(Outside(dir), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), kOutsideContent);
    }
}

// No descriptor the tool opens by name outlives an exec: the host files discovery reads (sysfs,
// /proc, the mount tables) as much as the log, the expected values and the output file.
TEST(QuorvelWorkingDirectory, EveryFileOpenedIsCloseOnExec) {
    const std::vector<std::vector<std::string>> commands = {
        {"listcontrollers"}, {"showdrives", "1"}, {"verifyfwversion", "1"}, {"--read-mfgdata=mfg.bin", "1"}};
    std::set<std::string> opened;
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        WorkDir dir;
        dir.write("veskroc.cfg", "fwversion 1.99\n");
        json scenario = OneController();
        scenario["log_file_opens"] = true;
        const qvtest::Run run = qvtest::RunQuorvel(dir, scenario, args, kLimit);
        EXPECT_EQ(run.status, 0);
        for (const auto& r : run.requests) {
            if (r.value("op", "") == "file") {
                const std::string path = r.value("node", "");
                EXPECT_TRUE(r["decoded"].value("cloexec", false)) << path;
                opened.insert(path.rfind("/sys/", 0) == 0 ? "/sys/..." : path);
            }
        }
    }
    // What the runs opened, so that the check above is known to have seen each kind of file.
    for (const char* kind : {"diagslog.txt", "veskroc.cfg", "mfg.bin", "/sys/..."}) {
        EXPECT_EQ(opened.count(kind), 1u) << kind;
    }
}

// A file the tool creates has the modes it always had: 0666 less the umask.
TEST(QuorvelWorkingDirectory, NewFilesTakeTheUmask) {
    WorkDir dir;
    const mode_t saved = ::umask(027);
    const qvtest::Run run = qvtest::RunQuorvel(dir, OneController(), {"--read-mfgdata=mfg.bin", "1"}, kLimit);
    ::umask(saved);
    EXPECT_EQ(run.out, kBanner + "Read Controller Manufacturing Data status : SUCCESS\n");
    for (const char* name : {"diagslog.txt", "mfg.bin"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::lstat(dir.at(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    EXPECT_EQ(dir.read("mfg.bin").value_or("").size(), 256u);
}

// The --read-mfgdata= target named through directories: a link on the way is followed only when root
// owns it, so another user's link cannot lead the record out of the directory; root's own links,
// and plain subdirectories, still work.
TEST(QuorvelWorkingDirectory, ManufacturingDataPathFollowsOnlyRootsLinks) {
    const std::string ok = "Read Controller Manufacturing Data status : SUCCESS";
    struct PathCase {
        std::string name;
        std::string target; // the operand's path
        std::string out;    // after the banner
        std::string log;    // after the header
        std::string file;   // where the record lands, or empty
    };
    const PathCase cases[] = {
        {"through another user's link out of the directory", "planted/x.bin", kOpenFailed, kOpenFailedLog,
         ""},
        {"through root's link to a link of another user's", "own_to_planted/x.bin", kOpenFailed,
         kOpenFailedLog, ""},
        {"through root's link", "own/x.bin", ok + "\n", ok + " \r\n", "real/x.bin"},
        {"through a subdirectory", "real/../real/y.bin", ok + "\n", ok + " \r\n", "real/y.bin"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir dir;
        const Beside beside(dir);
        const std::string elsewhere = dir.path() + ".elsewhere";
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.at("real").c_str(), 0755), 0);
        const std::pair<std::string, std::pair<std::string, uid_t>> links[] = {
            {"planted", {elsewhere, 65534}}, {"own", {"real", 0}}, {"own_to_planted", {"planted", 0}}};
        for (const auto& [name, target] : links) {
            ASSERT_EQ(::symlink(target.first.c_str(), dir.at(name).c_str()), 0);
            ASSERT_EQ(::lchown(dir.at(name).c_str(), target.second, target.second), 0);
        }

        const std::vector<std::string> args = {"--read-mfgdata=" + c.target, "1"};
        const qvtest::Run run = qvtest::RunQuorvel(dir, OneController(), args, kLimit);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + c.out);
        ASSERT_TRUE(run.log.has_value());
        EXPECT_EQ(qvtest::MaskTimes(*run.log), qvtest::LogHeader(args) + c.log);
        EXPECT_EQ(qvtest::Received(run, kNode), Then(kStartUp, kI2CRecordRead));
        if (!c.file.empty()) {
            EXPECT_EQ(dir.read(c.file).value_or("").size(), 256u);
        }
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        std::filesystem::remove_all(elsewhere);
        std::ifstream outside(Outside(dir), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), kOutsideContent);
    }
}

// A working directory on a file system too small for the record: the write stops part way or at its
// first byte, and the file is left as it was before the run, an existing one cut back to its bytes
// and a new one removed. The tmpfs holds two pages: one for the log, one for the file already there.
TEST(QuorvelWorkingDirectory, ManufacturingDataOnAFullFileSystem) {
    // Mounted in a namespace of this test's own, so that nothing outside it sees the tmpfs.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const std::string failed = "Writing Manufacturing data to binary file : FAILED";
    // 4000 bytes, so that an append fills the rest of the file's page and then finds no other.
    std::string existing;
    for (int i = 0; i < 4000; ++i) {
        existing += static_cast<char>('a' + i % 26);
    }
    struct FullCase {
        std::string name;
        std::string file;   // the operand's file, with these bytes before the run; none if empty
        std::string filler; // another file that takes the page mfg.bin does not
    };
    const FullCase cases[] = {
        {"an existing file takes part of the record", existing, ""},
        {"a new file takes none of it", "", std::string(4096, 'f')},
    };
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir dir;
        ASSERT_EQ(::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k,mode=0700"), 0)
            << std::strerror(errno);
        // Unmounted before the directory is removed, however the case ends.
        const std::unique_ptr<const WorkDir, void (*)(const WorkDir*)> mounted(
            &dir, [](const WorkDir* d) { ::umount2(d->path().c_str(), MNT_DETACH); });
        if (!c.file.empty()) {
            dir.write("mfg.bin", c.file);
        }
        if (!c.filler.empty()) {
            dir.write("filler", c.filler);
        }

        const std::vector<std::string> args = {"--read-mfgdata=mfg.bin", "1"};
        const qvtest::Run run = qvtest::RunQuorvel(dir, OneController(), args, kLimit);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + failed + "\n");
        ASSERT_TRUE(run.log.has_value());
        EXPECT_EQ(qvtest::MaskTimes(*run.log), qvtest::LogHeader(args) + failed + " \r\n");
        EXPECT_EQ(qvtest::Received(run, kNode), Then(kStartUp, kI2CRecordRead));
        if (c.file.empty()) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.at("mfg.bin"))));
        } else {
            const std::string after = dir.read("mfg.bin").value_or("");
            EXPECT_EQ(after.size(), c.file.size());
            EXPECT_TRUE(after == c.file);
        }
    }
}

// The expected-values file measured small and then grown before its lines are read: the bound holds
// on what the reads yield, to the byte. The interposer appends right after the tool's second fstat of
// the file, the regular-file check's being the first and the size bound's the second.
TEST(QuorvelWorkingDirectory, ExpectedValuesThatGrowAfterTheirSizeWasMeasured) {
    const std::string before = "fwversion 1.50\n";
    const std::string last = "fwversion 1.99\n";
    const std::string pad(8192 - before.size() - last.size(), '\n');
    struct GrowCase {
        std::string name;
        std::string append;
        int status;
        std::string out; // after the banner
        std::string log; // after the header
    };
    const std::string pass = "Firmware version verification test: PASS (eValue: 1.99/aValue: 1.99) ";
    const GrowCase cases[] = {
        {"to one byte over the bound", pad + last + "\n", 2,
         "ERROR!!! Configuration file is larger than 8192 bytes\n", ""},
        {"to the bound: the line it gained is read", pad + last, 0, pass + "\n", pass + "\r\n"},
    };
    const std::vector<std::string> args = {"verifyfwversion", "1"};
    for (const GrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir dir;
        dir.write("veskroc.cfg", before);
        json scenario = OneController();
        scenario["open_swaps"] = {
            {{"path", "veskroc.cfg"}, {"to", "grows"}, {"append", c.append}, {"after_stat", 2}}};

        const qvtest::Run run = qvtest::RunQuorvel(dir, scenario, args, kLimit);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, kBanner + c.out);
        ASSERT_TRUE(run.log.has_value());
        EXPECT_EQ(qvtest::MaskTimes(*run.log), qvtest::LogHeader(args) + c.log);
        EXPECT_EQ(qvtest::Received(run, kNode), kStartUp);
        EXPECT_EQ(dir.read("veskroc.cfg").value_or("").size(), before.size() + c.append.size());
    }
}

} // namespace

} // namespace working_directory_e2e_test
