// The tool's text helpers and its log header.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "externs.h"
#include "ppavl_platform.h"

namespace tool_utils_test {

namespace {

// HexVal maps 0-9, A-F and a-f to 0 to 15. Other ASCII characters give 120, while '\0' and the
// byte 0xC1 give HEX_VAL_ERR, so the two failure values differ.
TEST(ToolTextHelpers, HexVal) {
    const std::pair<char, VK_BYTE> cases[] = {
        {'0', 0},   {'9', 9},   {'A', 10},  {'F', 15},  {'a', 10},           {'f', 15},
        {'G', 120}, {'g', 120}, {'x', 120}, {' ', 120}, {'\0', HEX_VAL_ERR}, {'\xC1', HEX_VAL_ERR},
    };
    for (const auto& [c, v] : cases) {
        EXPECT_EQ(HexVal(c), v) << "character " << static_cast<int>(c);
    }
}

TEST(ToolTextHelpers, DecimalAndHexConversions) {
    struct Case {
        const char* text;
        VK_BYTE atod_ok;
        VK_UINT16 atod_value;
        VK_BYTE atoh_ok;
        VK_UINT16 atoh_value;
    };
    // Both parsers accumulate in 16 bits. "70000" becomes 70000 - 65536 = 4464 and "65537" becomes
    // 1. AtoH of "70000" gives 0 because 0x70000 has zero low 16 bits. AtoD reads "-1" as 65535
    // and switches to hex after a "0x" prefix, so "0x1F" is 31. A bare "0x" or "-" succeeds with
    // 0.
    const Case cases[] = {
        {"42", 1, 42, 1, 0x42},     {"12a", 0, 0, 1, 0x12A},  {"0x1F", 1, 31, 1, 31},
        {"0X1F", 0, 0, 0, 0},                                 // only a lower-case x starts hex
        {"-1", 1, 65535, 0, 0},     {"70000", 1, 4464, 1, 0}, // accumulated in 16 bits
        {"65537", 1, 1, 1, 0x5537}, {"0x10001", 1, 1, 1, 1},  {"0xG1", 0, 0, 0, 0},
        {"0x", 1, 0, 1, 0},         {"-", 1, 0, 0, 0},        {"--1", 0, 0, 0, 0},
        {"-0x1", 0, 0, 0, 0},       {" 1", 0, 0, 0, 0},       {"", 0, 0, 0, 0},
        {nullptr, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // The 0xBEEF seed shows that every call writes its output, including on failure: each
        // failing case expects 0.
        VK_UINT16 out = 0xBEEF;
        EXPECT_EQ(AtoD(c.text, &out), c.atod_ok);
        EXPECT_EQ(out, c.atod_value);
        out = 0xBEEF;
        EXPECT_EQ(AtoH(c.text, &out), c.atoh_ok);
        EXPECT_EQ(out, c.atoh_value);
    }
    // A null output pointer fails before anything is parsed.
    EXPECT_EQ(AtoD("1", nullptr), 0);
    EXPECT_EQ(AtoH("1", nullptr), 0);
}

TEST(ToolTextHelpers, ExpectedValueSyntax) {
    // A valid value is digits with at most one dot, and the dot must be followed by a digit: ".5"
    // and "4.0" pass, "1." and "." fail. The empty string passes, and null, signs, spaces and
    // letters fail.
    const std::pair<const char*, VK_BYTE> cases[] = {
        {"1.32", 1}, {"7", 1},  {"", 1},   {".5", 1},  {"1.", 0}, {"1.2.3", 0},
        {"1a", 0},   {"-1", 0}, {" 1", 0}, {"4.0", 1}, {".", 0},  {nullptr, 0},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(IsValidValue(text), valid) << (text ? text : "(null)");
    }
}

TEST(ToolTextHelpers, TrimSpace) {
    const std::pair<const char*, const char*> cases[] = {
        {"  a   b  ", "a b"}, {"a b", "a b"}, {"   ", ""},          {"", ""},
        {"a ", "a"},          {" a", "a"},    {"x  y  z", "x y z"}, {"\ta \t  b\t", "\ta \t b\t"},
    };
    // Runs of spaces shrink to one and leading or trailing spaces go, in place. Tabs are not
    // spaces: in "\ta \t  b\t" only the two-space run shrinks.
    for (const auto& [in, out] : cases) {
        char buf[32];
        std::strcpy(buf, in);
        QV_AsciiTrimSpace(buf, sizeof buf);
        EXPECT_STREQ(buf, out) << "'" << in << "'";
    }

    // A text that fills its buffer without a terminator ends at the buffer's last byte.
    char full[5] = {'a', ' ', ' ', 'b', 'c'};
    // The terminator replaces the last byte 'c', and "a  b" then trims to "a b".
    QV_AsciiTrimSpace(full, sizeof full);
    EXPECT_STREQ(full, "a b");
    // A null buffer or a zero size must return without touching memory.
    QV_AsciiTrimSpace(nullptr, 8);
    char untouched[2] = {' ', ' '};
    QV_AsciiTrimSpace(untouched, 0);
    EXPECT_EQ(untouched[0], ' ');
}

TEST(ToolTextHelpers, ValidateAsciiString) {
    // Exactly length characters are checked. Letters and digits pass; '-', a space and the
    // terminator fail. The third argument only decides whether an empty string passes, and null
    // always fails.
    EXPECT_EQ(ValidateAsciiString(nullptr, 3, kTrue), 0);
    EXPECT_EQ(ValidateAsciiString("", 0, kFalse), 0);
    EXPECT_EQ(ValidateAsciiString("", 0, kTrue), 1);
    EXPECT_EQ(ValidateAsciiString("0151F300139", 11, kFalse), 1);
    EXPECT_EQ(ValidateAsciiString("ab-c", 4, kFalse), 0);
    EXPECT_EQ(ValidateAsciiString("ab-c", 2, kFalse), 1); // only the first length characters count
    EXPECT_EQ(ValidateAsciiString("ab", 5, kFalse), 0);   // the terminator is no letter
    EXPECT_EQ(ValidateAsciiString("a b", 3, kTrue), 0);
}

// Each test gets a fresh directory under /tmp. Write records every file so TearDown can delete
// them all before removing the directory, which std::remove can only do once it is empty.
class ToolFileData : public ::testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/quorvel_file_XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
    }
    void TearDown() override {
        for (const auto& f : files_) {
            std::remove(f.c_str());
        }
        std::remove(dir_.c_str());
    }
    std::string Write(const char* name, const std::string& content) {
        std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(ToolFileData, ReadsTheWholeFile) {
    // 70010 bytes with an embedded NUL and 0xFF byte, so a reader that stops at a terminator or
    // caps below 64 KiB would fail. The size is seeded with 1 so it must be overwritten.
    std::string content("MZ\0\x01\xFF tail", 10);
    content += std::string(70000, 'q');
    const std::string path = Write("image.bin", content);
    VK_UINT64 size = 1;
    VK_BYTE* data = QV_GetCompleteFileData(path.c_str(), &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, content.size());
    EXPECT_EQ(std::memcmp(data, content.data(), content.size()), 0);
    _VK_free(data, __FILE__, __LINE__);
}

TEST_F(ToolFileData, MissingOrEmptyFileGivesNone) {
    // An empty file, a missing path and a null path all give null and report size 0. A null size
    // pointer gives null as well.
    const std::string empty = Write("empty.bin", "");
    VK_UINT64 size = 99;
    EXPECT_EQ(QV_GetCompleteFileData(empty.c_str(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    size = 99;
    EXPECT_EQ(QV_GetCompleteFileData((dir_ + "/missing.bin").c_str(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    size = 99;
    EXPECT_EQ(QV_GetCompleteFileData(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(QV_GetCompleteFileData(empty.c_str(), nullptr), nullptr);
}

// A file past its format's limit is refused by its size: nothing is allocated, and the caller learns
// the size to say why. One at the limit is read whole.
TEST_F(ToolFileData, FileLargerThanItsLimitIsNotRead) {
    // Sizes of 65536 against limits of 65535 and then 65536 show the limit is inclusive. The
    // refused read still reports the real size.
    const std::string path = Write("nvram.bin", std::string(65536, '\x5A'));
    VK_UINT64 size = 0;
    EXPECT_EQ(QV_GetFileDataWithin(path.c_str(), 65535, &size), nullptr);
    EXPECT_EQ(size, 65536u);
    VK_BYTE* data = QV_GetFileDataWithin(path.c_str(), 65536, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 65536u);
    EXPECT_EQ(data[65535], 0x5A);
    _VK_free(data, __FILE__, __LINE__);
}

// What a writable directory may hold in place of a file. Only a regular file opens; the append side
// never through a link or a name with a second link, and a missing name is created. An opened stream
// is not inherited by a child and never waits for data that a file on disk always has.
TEST_F(ToolFileData, OpenersTakeRegularFilesOnly) {
    const std::string file = Write("file.txt", "first\n");
    Write("other.txt", "other\n");
    // Makes a special entry in the directory and registers it for removal; a failed make reports
    // errno.
    const auto made = [this](const char* name, auto&& make) {
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(make(path.c_str()), 0) << name << ": " << std::strerror(errno);
        files_.insert(files_.begin(), path); // removed before what it names
        return path;
    };
    const std::string link = made("link", [&](const char* p) { return ::symlink(file.c_str(), p); });
    const std::string unmade = dir_ + "/unmade";
    const std::string dangling =
        made("dangling", [&](const char* p) { return ::symlink(unmade.c_str(), p); });
    const std::string hard =
        made("hard", [&](const char* p) { return ::link((dir_ + "/other.txt").c_str(), p); });
    const std::string fifo = made("fifo", [](const char* p) { return ::mkfifo(p, 0600); });
    const std::string sub = made("sub", [](const char* p) { return ::mkdir(p, 0700); });
    const std::string created = dir_ + "/new.txt";
    // The new file doesn't exist yet; registering it lets TearDown remove it once the append case
    // has created it.
    files_.push_back(created);

    struct Case {
        const char* what;
        std::string path;
        int append_errno; // 0: opens
        int read_errno;
    };
    // Append refuses a final symlink with ELOOP even when its target exists, and a file with a
    // second hard link with EMLINK. Reading follows a link to a regular file but reports ENOENT
    // for a dangling one. A FIFO and /dev/null give ENXIO for both openers, and a directory gives
    // EISDIR.
    const Case cases[] = {
        {"regular file", file, 0, 0},
        {"missing name", created, 0, 0}, // the append creates it, then it reads
        {"link to a regular file", link, ELOOP, 0},
        {"link to a missing name", dangling, ELOOP, ENOENT},
        {"second name of a file", hard, EMLINK, 0},
        {"FIFO", fifo, ENXIO, ENXIO},
        {"directory", sub, EISDIR, EISDIR},
        {"character device", "/dev/null", ENXIO, ENXIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Append runs before read for each case, so the "missing name" case is created by the
        // append and then read.
        for (const bool append : {true, false}) {
            errno = 0;
            FILE* stream = append ? QV_OpenForAppend(c.path.c_str()) : QV_OpenForReading(c.path.c_str());
            const int expected = append ? c.append_errno : c.read_errno;
            if (expected != 0) {
                EXPECT_EQ(stream, nullptr) << (append ? "append" : "read");
                EXPECT_EQ(errno, expected) << (append ? "append" : "read");
                continue;
            }
            ASSERT_NE(stream, nullptr) << (append ? "append" : "read") << ": " << std::strerror(errno);
            const int fd = ::fileno(stream);
            // Every stream that opens must carry FD_CLOEXEC and O_NONBLOCK.
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            if (append) {
                EXPECT_EQ(std::fputs("more\n", stream), 1);
            }
            EXPECT_EQ(std::fclose(stream), 0);
        }
    }
    // The dangling link's target must not exist afterwards, which shows the append never followed
    // it.
    EXPECT_EQ(::access(unmade.c_str(), F_OK), -1);
    FILE* check = std::fopen(file.c_str(), "r");
    ASSERT_NE(check, nullptr);
    char text[32] = {};
    // "first\n" plus one "more\n" from the regular-file append is 6 + 5 = 11 bytes. The refused
    // link append added nothing.
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, check), 11u);
    EXPECT_STREQ(text, "first\nmore\n");
    std::fclose(check);
    EXPECT_EQ(QV_OpenForAppend(nullptr), nullptr);
    EXPECT_EQ(QV_OpenForReading(nullptr), nullptr);
}

// An output path is walked one component at a time: a link on the way is followed only when root
// owns it (the system's own, as /var/run), never one another user planted, which could lead root's
// append anywhere; the last component is never a link.
TEST_F(ToolFileData, AppendPathFollowsOnlyRootsLinks) {
    // Giving a link to another user with lchown needs privilege, so the test is skipped otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a link to another user";
    }
    namespace fs = std::filesystem;
    // A sibling of dir_, reached only through the planted link; it must stay empty.
    const std::string outside = dir_ + ".outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ + "/real").c_str(), 0755), 0);
    Write("file.txt", "text\n");
    const auto link = [this](const std::string& target, const char* name, uid_t owner) {
        const std::string path = dir_ + "/" + name;
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
    };
    link(outside, "planted", 65534);       // another user's link out of the directory
    link("real", "own", 0);                // root's, relative
    link(dir_ + "/real", "own_abs", 0);    // root's, absolute
    link("planted", "own_to_planted", 0);  // root's, through another user's
    link("own", "own_to_own", 0);          // root's, through root's
    link(dir_ + "/real/x.bin", "last", 0); // the last component

    struct Case {
        std::string path;
        int error; // 0: appends to `file` below dir_
        std::string file;
    };
    // A link owned by someone other than root fails with ELOOP anywhere on the path, even when
    // reached through root's own link. Root's relative, absolute and chained links are followed,
    // and "//", "." and ".." resolve. A final link gives ELOOP, a file used as a directory
    // ENOTDIR, a trailing slash on a directory EISDIR, and a missing component ENOENT.
    const Case cases[] = {
        {dir_ + "/planted/x.bin", ELOOP, ""},
        {dir_ + "/own_to_planted/x.bin", ELOOP, ""},
        {dir_ + "/own/x.bin", 0, "real/x.bin"},
        {dir_ + "/own_abs//./y.bin", 0, "real/y.bin"},
        {dir_ + "/own_to_own/../real/z.bin", 0, "real/z.bin"},
        {dir_ + "/last", ELOOP, ""},
        {dir_ + "/file.txt/x.bin", ENOTDIR, ""},
        {dir_ + "/real/", EISDIR, ""},
        {dir_ + "/missing/x.bin", ENOENT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QV_APPEND_UNDO undo;
        errno = 0;
        FILE* stream = QV_OpenPathForAppend(c.path.c_str(), &undo);
        if (c.error != 0) {
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(errno, c.error);
            // On failure no directory descriptor is left open in the undo record.
            EXPECT_EQ(undo.dir_fd, -1);
            continue;
        }
        ASSERT_NE(stream, nullptr) << std::strerror(errno);
        EXPECT_NE(::fcntl(::fileno(stream), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(::fcntl(undo.dir_fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(std::fputs("record", stream), 1);
        // Finishing with true keeps the record and closes both the stream and the directory
        // descriptor.
        EXPECT_TRUE(QV_FinishAppend(stream, &undo, true));
        EXPECT_EQ(undo.dir_fd, -1);
        // "record" is 6 bytes and must land in the real file behind the link.
        EXPECT_EQ(fs::file_size(dir_ + "/" + c.file), 6u);
    }
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove_all(outside);
    // remove_all is needed because the links and the new files under real/ are not in files_.
    fs::remove_all(dir_);
}

// A write that does not complete leaves the file as it was before the run: an existing file is cut
// back to its old size, one the run created is removed. The file-size limit stands in for a full
// file system: the record's write stops part way.
TEST_F(ToolFileData, IncompleteAppendLeavesTheFileAsItWas) {
    const std::string record(256, '\x5A');
    const std::string old(300, 'o');
    const std::string existing = Write("existing.bin", old);
    const std::string created = dir_ + "/created.bin";
    files_.push_back(created);

    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of ending the
    // process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved_action {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved_action), 0);
    rlimit saved_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);

    struct Case {
        const char* what;
        std::string path;
        rlim_t limit;
        bool complete;
        std::optional<std::string> after; // none: no such file
    };
    // The existing file holds 300 bytes. A limit of 400 leaves room for only 100 of the 256 record
    // bytes, so the append fails even though complete is passed, and the file must be cut back to
    // 300 bytes. A created file under a limit of 100 must be removed. Only the last case keeps 300
    // + 256 bytes.
    const Case cases[] = {
        {"existing file, cut short", existing, 400, true, old},
        {"created file, cut short", created, 100, true, std::nullopt},
        {"existing file, write given up", existing, saved_limit.rlim_cur, false, old},
        {"created file, write given up", created, saved_limit.rlim_cur, false, std::nullopt},
        {"existing file, whole record", existing, saved_limit.rlim_cur, true, old + record},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QV_APPEND_UNDO undo;
        FILE* stream = QV_OpenPathForAppend(c.path.c_str(), &undo);
        ASSERT_NE(stream, nullptr) << std::strerror(errno);
        rlimit limit = saved_limit;
        limit.rlim_cur = c.limit;
        // The limit is set after the open and restored right after the finish, so neither the open
        // nor later cases are affected.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const size_t written = std::fwrite(record.data(), 1, record.size(), stream);
        const bool kept = QV_FinishAppend(stream, &undo, c.complete && written == record.size());
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved_limit), 0);
        // The append is kept only when the file ends with new content, which is only the
        // whole-record case.
        EXPECT_EQ(kept, c.after.has_value() && c.after != old);
        EXPECT_EQ(undo.dir_fd, -1);
        std::ifstream in(c.path, std::ios::binary);
        if (c.after.has_value()) {
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *c.after);
        } else {
            // For a created file, failing to open it shows the finish removed it.
            EXPECT_FALSE(in.is_open());
        }
    }
    ::sigaction(SIGXFSZ, &saved_action, nullptr);
}

// Routes the log to a temporary stream for one test.
class ToolLog : public ::testing::Test {
protected:
    void SetUp() override {
        // lfp is the global log stream; swapping in a temporary file keeps the test's output out
        // of the real log.
        saved_ = lfp;
        lfp = std::tmpfile();
        ASSERT_NE(lfp, nullptr);
    }
    void TearDown() override {
        std::fclose(lfp);
        lfp = saved_;
    }
    std::string LogText() {
        // Flushing before the rewind makes buffered output readable.
        std::fflush(lfp);
        std::rewind(lfp);
        std::string text;
        char chunk[256];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, lfp)) > 0) {
            text.append(chunk, n);
        }
        return text;
    }
    FILE* saved_ = nullptr;
};

TEST_F(ToolLog, HeaderLayout) {
    char arg0[] = "quorvel";
    char arg1[] = "verifyfwversion";
    char arg2[] = "1";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    QV_PrintCLIArgs(3, argv);

    const std::string text = LogText();
    const std::string head =
        std::string(80, '-') + "\r\nQuorvel Version 5.6.1 \nquorvel verifyfwversion 1 / ";
    // The header is 80 dashes and CRLF, the version line, then the arguments joined by spaces and
    // " / ".
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string stamp = text.substr(head.size());
    // After " / " comes asctime's layout with its own newline, then " \r\n". The seconds field
    // allows up to 69, which covers a leap second.
    EXPECT_TRUE(std::regex_match(stamp, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] "
                                                   "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n \r\n")))
        << stamp;
}

TEST_F(ToolLog, TimeTextMatchesTheSystemLayout) {
    const std::string ours = GetCurrentTime();
    // GetCurrentTime fills the globals timeinfo and rawtime. A copy is passed because mktime
    // normalizes the struct it is given.
    struct tm copy = timeinfo;
    EXPECT_EQ(ours, std::asctime(&copy));
    // mktime of timeinfo reproducing rawtime shows timeinfo is rawtime in local time.
    EXPECT_EQ(std::mktime(&copy), rawtime);
}

TEST_F(ToolLog, BannerAndNoLog) {
    QV_BannerLinePrint();
    EXPECT_EQ(LogText(), std::string(80, '-') + "\r\n");

    FILE* log = lfp;
    // With no log stream the banner and the argument line print nothing; only the first banner
    // reaches the log.
    lfp = nullptr;
    char arg0[] = "quorvel";
    char* argv[] = {arg0, nullptr};
    QV_BannerLinePrint();
    QV_PrintCLIArgs(1, argv);
    lfp = log;
    EXPECT_EQ(LogText(), std::string(80, '-') + "\r\n");
}

} // namespace

} // namespace tool_utils_test
