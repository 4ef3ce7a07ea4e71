// A run interrupted by SIGINT, SIGTERM or SIGHUP on a simulated controller that answers one chosen
// request late, so that the signal comes at a known point of the command. Inside a section that must
// not be cut short (background activity paused until it is resumed; a saved manufacturing record not
// yet written back) the signal waits for the section's end, and the run then ends with 128 + the
// signal; elsewhere the signal ends the run at once. Either way diagslog.txt holds every line written
// before the signal, and nothing outside the working directory changes.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_run.h"

namespace interruption_e2e_test {

namespace {

using json = nlohmann::json;
using qvtest::Sent;
using qvtest::WorkDir;

const std::string kBanner = "Quorvel Version 5.6.1 \n";
const std::string kNode = "/dev/sg1";
constexpr std::chrono::seconds kLimit{30};

const std::vector<Sent> kStartUp = {qvtest::kIdentify, qvtest::kParameters, qvtest::kCacheStatus};
const Sent kFeaturePages{"26 00 FF FF 00 00 61 02 59 00 00 00 00 00 00 00", ""};
const Sent kActivationStatus{"26 00 00 00 00 03 D4 00 10 00 00 00 00 00 00 00", ""};
const Sent kPause{"27 00 00 00 00 01 98 00 00 00 00 00 00 00 00 00", ""};
const Sent kResume{"27 00 00 00 00 00 99 00 00 00 00 00 00 00 00 00", ""};
const Sent kFree{"27 00 00 00 00 00 D3 00 00 00 00 00 00 00 00 00", ""};
// The one chunk of a 100-byte image of 0x5A bytes.
const Sent kChunk{"27 00 00 00 01 01 D2 00 64 00 00 00 00 00 00 00", [] {
                      std::string hex = "5A";
                      for (int i = 1; i < 100; ++i) {
                          hex += " 5A";
                      }
                      return hex;
                  }()};
const Sent kValidate{"27 00 00 00 00 01 FD 00 00 00 00 00 00 00 00 00", ""};
const Sent kActivate{"27 00 00 00 00 00 F7 00 00 00 00 00 00 00 00 00", ""};
const Sent kRecordRead{"26 00 00 00 00 01 82 01 00 00 00 00 00 00 00 00", ""};
const Sent kRecordWrite{"27 00 00 00 00 00 82 01 00 00 00 00 00 00 00 00", ""};
const Sent kNvramWrite{"27 00 08 01 00 00 46 40 00 00 00 00 00 00 00 00", ""};

const std::string kFlashed =
    "Flashing Controller : SUCCESS\n\rA reboot will be required for changes to take effect.";
const std::string kNvramFlashed =
    "Flashing entire SEEPROM NVRAM of Controller : SUCCESS\n\rA reboot will be required for changes to take "
    "effect.";
const std::string kPreserved = "Preserve Current Manufacturing Data of the Controller : SUCCESS\n\rA reboot "
                               "will be required for changes to take effect.";

// One controller whose `bmic` request, the `nth` of its kind, is answered two seconds late.
json SlowController(int bmic, unsigned nth) {
    json c = qvtest::Controller("qzvk", "0000:3b:00.0", 2, 1);
    c["faults"] = {{{"bmic", bmic}, {"nth", nth}, {"count", 1}, {"delay_ms", 2000}}};
    return qvtest::Scenario({c});
}

// The tool's process: the one running the tool's binary in this working directory.
pid_t FindTool(const WorkDir& dir) {
    const auto tool = std::filesystem::canonical(QUORVEL_BIN);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
        const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
        if (!ec && exe == tool && cwd == dir.path()) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return -1;
}

// Sends `sig` to the tool once the controller has received `after` (found in the request log by its
// CDB), while the request that follows it is answered late. The margin lets the tool reach that
// request; the delay is far longer.
class Interrupter {
public:
    Interrupter(const WorkDir& dir, const Sent& after, int sig)
        : thread_([this, &dir, after, sig] { Run(dir, after, sig); }) {}
    ~Interrupter() { Stop(); }
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;
    // True when the signal went to the tool.
    bool Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return sent_;
    }

private:
    void Run(const WorkDir& dir, const Sent& after, int sig) {
        const std::string log = dir.path() + ".requests.jsonl";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("\"" + after.cdb + "\"") != std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const pid_t tool = FindTool(dir);
                sent_ = tool > 0 && ::kill(tool, sig) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> sent_{false};
    std::thread thread_;
};

std::set<std::string> Listing(const WorkDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.insert(entry.path().filename());
    }
    return names;
}

struct Case {
    std::string name;
    int sig;
    json scenario;
    std::vector<std::string> args;
    Sent signal_after; // the signal follows this request, during the next (slowed) one
    std::string out;   // all of it: a run the signal ends at once loses what it printed
    int status;
    std::string log; // after the header
    std::vector<Sent> sent;
};

std::vector<Sent> Join(std::initializer_list<std::vector<Sent>> parts) {
    std::vector<Sent> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST(QuorvelInterruption, SignalsWaitForTheSectionsThatMustEnd) {
    const std::string image(100, 'Z');
    const std::vector<Sent> flash = {kFree, kChunk, kActivate, kFree};
    const std::vector<Sent> whole_flash =
        Join({kStartUp,
              {kFeaturePages, kActivationStatus, kPause, kFree, kChunk, kValidate, kFree},
              flash,
              flash,
              {kResume}});
    const Case cases[] = {
        // The first image chunk is answered late: pause has gone out and resume has not.
        {"SIGINT while the firmware goes out",
         SIGINT,
         SlowController(0xD2, 1),
         {"--flash=fw.bin", "1"},
         kFree,
         kBanner + kFlashed + "\n",
         128 + SIGINT,
         kFlashed + " \r\n",
         whole_flash},
        {"SIGTERM while the firmware goes out",
         SIGTERM,
         SlowController(0xD2, 1),
         {"--flash=fw.bin", "1"},
         kFree,
         kBanner + kFlashed + "\n",
         128 + SIGTERM,
         kFlashed + " \r\n",
         whole_flash},
        {"SIGHUP while the image is activated",
         SIGHUP,
         SlowController(0xF7, 1),
         {"--flash=fw.bin", "1"},
         kChunk,
         kBanner + kFlashed + "\n",
         128 + SIGHUP,
         kFlashed + " \r\n",
         whole_flash},
        // The NVRAM write is answered late: the saved record still goes back.
        {"SIGINT while the SEEPROM is written",
         SIGINT,
         SlowController(0x46, 1),
         {"--preserve=nv.bin", "1"},
         kRecordRead,
         kBanner + "Get Manufacturing Data : SUCCESS\n" + kNvramFlashed + "\n" + kPreserved + "\n",
         128 + SIGINT,
         kNvramFlashed + " \r\n" + kPreserved + " \r\n",
         Join({kStartUp, {kRecordRead, kNvramWrite, kRecordWrite}})},
        // Outside the sections the signal ends the run where it is: the feature pages, read before the
        // pause, never come back, and nothing is paused. The header is in the log all the same.
        {"SIGINT before the pause",
         SIGINT,
         SlowController(0x61, 1),
         {"--flash=fw.bin", "1"},
         qvtest::kCacheStatus,
         "",
         128 + SIGINT,
         "",
         kStartUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir dir;
        const std::string outside = dir.path() + ".outside";
        std::ofstream(outside) << "a file of the test's own\n";
        dir.write("fw.bin", image);
        dir.write("nv.bin", std::string(16384, '\x22'));
        const std::set<std::string> before = Listing(dir);

        const auto started = std::chrono::steady_clock::now();
        qvtest::Run run;
        {
            Interrupter interrupter(dir, c.signal_after, c.sig);
            run = qvtest::RunQuorvel(dir, c.scenario, c.args, kLimit);
            EXPECT_LT(std::chrono::steady_clock::now() - started, kLimit);
            EXPECT_TRUE(interrupter.Stop()) << "no signal was sent";
        }
        EXPECT_EQ(run.status, c.status);
        // Standard output is a pipe, written when the run ends: a run the signal ended at once left
        // what it printed unwritten.
        EXPECT_EQ(run.out, c.out);
        ASSERT_TRUE(run.log.has_value());
        EXPECT_EQ(qvtest::MaskTimes(*run.log), qvtest::LogHeader(c.args) + c.log);
        std::vector<Sent> received = qvtest::Received(run, kNode);
        // Only the image chunk's data is stated; the other writes' data are the controller's records.
        for (Sent& s : received) {
            if (s.cdb != kChunk.cdb) {
                s.data_out.clear();
            }
        }
        EXPECT_EQ(received, c.sent);

        std::set<std::string> after = before;
        after.insert("diagslog.txt");
        EXPECT_EQ(Listing(dir), after);
        EXPECT_EQ(dir.read("fw.bin"), image);
        std::ifstream kept(outside);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "a file of the test's own\n");
        std::filesystem::remove(outside);
    }
}

} // namespace

} // namespace interruption_e2e_test
