// What the tool writes about its own command line, and its standard streams: an argument cannot
// write lines of its own into diagslog.txt, a standard descriptor closed at start is never taken by a
// file or controller node the run opens, and output that could not be written ends the run with a
// non-zero exit code.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_run.h"

namespace standard_streams_e2e_test {

namespace {

using json = nlohmann::json;
using qvtest::WorkDir;

const std::string kBanner = "Quorvel Version 5.6.1 \n";
const std::string kNode = "/dev/sg1";
const std::string kVersion = "Quorvel Version = 5.6.1 \n";
constexpr std::chrono::seconds kLimit{30};

json OneController() {
    return qvtest::Scenario({qvtest::Controller("qzvk", "0000:3b:00.0", 2, 1)});
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the run left in and beside its working directory: the names there, and the names beside it
// that start with its own (the launcher's files, removed after each run, and anything a run made).
std::set<std::string> Left(const WorkDir& dir) {
    namespace fs = std::filesystem;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.insert(entry.path().filename());
    }
    const std::string own = fs::path(dir.path()).filename();
    for (const auto& entry : fs::directory_iterator(fs::path(dir.path()).parent_path())) {
        const std::string name = entry.path().filename();
        if (name.rfind(own, 0) == 0 && name != own) {
            names.insert("../" + name);
        }
    }
    return names;
}

// Control characters in an argument are logged as \xNN, so a newline cannot start a line of the
// log; printable arguments, blanks and backslashes included, are logged as they are.
TEST(QuorvelCommandLine, ControlCharactersAreEscapedInTheLog) {
    WorkDir dir;
    const std::vector<std::string> args = {"--flash=x\nFlashing Controller : SUCCESS\r\n\t\x1b[2J\x7f", "1"};
    const qvtest::Run run = qvtest::RunQuorvel(dir, OneController(), args, kLimit);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner + "Opening file : FAILED\n");
    ASSERT_TRUE(run.log.has_value());
    EXPECT_EQ(
        qvtest::MaskTimes(*run.log),
        qvtest::LogHeader({"--flash=x\\x0AFlashing Controller : SUCCESS\\x0D\\x0A\\x09\\x1B[2J\\x7F", "1"}) +
            "Opening file : FAILED \r\n");

    WorkDir plain;
    const std::vector<std::string> printable = {"help", "a b\\x0A ~!\"'$%"};
    const qvtest::Run help = qvtest::RunQuorvel(plain, OneController(), printable, kLimit);
    ASSERT_TRUE(help.log.has_value());
    EXPECT_EQ(qvtest::MaskTimes(*help.log), qvtest::LogHeader(printable));
    EXPECT_EQ(Left(dir), std::set<std::string>{"diagslog.txt"});
    EXPECT_EQ(Left(plain), std::set<std::string>{"diagslog.txt"});
}

// The tool through the launcher with its standard streams as `streams` leaves them (run in the child
// before the launcher starts): the exit code, what went to standard error, diagslog.txt and the
// requests.
struct Ended {
    int status = -1;
    std::string err;
    std::string log;
    std::vector<qvtest::Sent> sent;
};

Ended RunWithStreams(const WorkDir& dir, const std::vector<std::string>& args,
                     const std::function<void()>& streams) {
    const std::string scenario = dir.path() + ".scenario.json";
    const std::string requests = dir.path() + ".requests.jsonl";
    const std::string err = dir.path() + ".stderr";
    std::ofstream(scenario) << OneController().dump();
    std::vector<std::string> command = {QVSIM_LAUNCHER, "--scenario", scenario,   "--log",
                                        requests,       "--",         QUORVEL_BIN};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : command) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e < 0 || ::dup2(e, 2) != 2 || ::chdir(dir.path().c_str()) != 0) {
            ::_exit(126);
        }
        ::close(e);
        streams();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Ended ended;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    ended.err = FileText(err);
    ended.log = dir.read("diagslog.txt").value_or("<none>");
    qvtest::Run run;
    std::ifstream in(requests);
    for (std::string line; std::getline(in, line);) {
        run.requests.push_back(json::parse(line));
    }
    ended.sent = qvtest::Received(run, kNode);
    for (const std::string& f : {scenario, requests, err}) {
        std::remove(f.c_str());
    }
    return ended;
}

TEST(QuorvelStandardStreams, OutputThatCannotBeWrittenIsAFailure) {
    const std::vector<qvtest::Sent> start_up = {qvtest::kIdentify, qvtest::kParameters, qvtest::kCacheStatus};
    const std::string log = qvtest::LogHeader({"version"});
    struct Case {
        std::string name;
        std::function<void()> streams;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"a full device", [] { ::dup2(::open("/dev/full", O_WRONLY), 1); }, 1,
         "quorvel: writing standard output failed: No space left on device\n"},
        {"a closed descriptor", [] { ::close(1); }, 0, ""},
        {"standard input and output closed",
         [] {
             ::close(0);
             ::close(1);
         },
         0, ""},
        {"a writable descriptor", [] { ::dup2(::open("/dev/null", O_WRONLY), 1); }, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir dir;
        const Ended ended = RunWithStreams(dir, {"version"}, c.streams);
        EXPECT_EQ(ended.status, c.status);
        EXPECT_EQ(ended.err, c.err);
        // Printed lines never reach the log, whichever descriptor it was given.
        EXPECT_EQ(qvtest::MaskTimes(ended.log), log);
        EXPECT_EQ(ended.sent, start_up);
        EXPECT_EQ(Left(dir), std::set<std::string>{"diagslog.txt"});
    }
}

// Standard error closed at start is opened onto /dev/null, so the log, opened next, cannot take its
// number: the message about the output that failed, written while the log of a failed command is
// still open, goes nowhere and the log holds only the run's header.
TEST(QuorvelStandardStreams, AClosedStandardErrorIsNotTakenByTheLog) {
    WorkDir dir;
    const Ended ended = RunWithStreams(dir, {"nosuchcommand"}, [] {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, 1);
        ::close(full);
        ::close(2);
    });
    EXPECT_EQ(ended.status, 3);
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(qvtest::MaskTimes(ended.log), qvtest::LogHeader({"nosuchcommand"}));
    EXPECT_TRUE(ended.sent.empty());
    EXPECT_EQ(Left(dir), std::set<std::string>{"diagslog.txt"});
}

} // namespace

} // namespace standard_streams_e2e_test
