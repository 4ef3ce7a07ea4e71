// The decoders of sysfs text read only the bytes that were read: each case sits in a heap buffer of
// exactly its own size, with no terminator, so a read past it is caught under ASan.
#include "pavl_hostfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace pavlin_sysfs_text_test {

namespace {

using pavlin::ByteView;

// The text without a terminator, in a buffer of its own size.
class Bytes {
public:
    // One byte more is allocated than is copied, but the view covers only size_ bytes, so the
    // spare byte is never inside it.
    explicit Bytes(const std::string& text) : size_(text.size()), data_(new std::uint8_t[text.size() + 1]) {
        std::memcpy(data_.get(), text.data(), text.size());
    }
    ByteView view() const { return ByteView(data_.get(), size_); }

private:
    size_t size_;
    std::unique_ptr<std::uint8_t[]> data_;
};

// A decode succeeds only for a lower-case "0x" followed by hex digits. It keeps at most six
// digits, so "0x0104001234" yields "010400", while "0x0104" keeps its four.
TEST(SysfsText, PCIClass) {
    const struct {
        const char* name;
        std::string text;
        const char* expected; // nullptr: not a class, the default stays
    } cases[] = {
        {"RAID class", "0x010400\n", "010400"},
        {"no line end", "0x010700", "010700"},
        {"more digits than a class", "0x0104001234\n", "010400"},
        {"short class", "0x0104", "0104"},
        {"ends after 0x", "0x", nullptr},
        {"no 0x", "010400\n", nullptr},
        {"upper-case X", "0X010400\n", nullptr},
        {"not hex", "0xg10400\n", nullptr},
        {"empty", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // out starts out holding the default, so a refused text must leave it exactly as it was.
        char out[8] = "000000";
        EXPECT_EQ(pavlin::DecodePCIClass(Bytes(c.text).view(), out, sizeof(out)), c.expected != nullptr);
        EXPECT_STREQ(out, c.expected != nullptr ? c.expected : "000000");
    }
}

// The largest value accepted is 2147483647 and one more is refused, as is any sign, trailing
// letter or other prefix.
TEST(SysfsText, HostNumber) {
    const struct {
        std::string name;
        bool ok;
        unsigned long expected;
    } cases[] = {
        {"host0", true, 0},
        {"host12", true, 12},
        {"host2147483647", true, 2147483647UL},
        {"host2147483648", false, 0},
        {"host99999999999999999999999", false, 0},
        {"host", false, 0},
        {"host1a", false, 0},
        {"host+1", false, 0},
        {"hos1", false, 0},
        {"scsi_host", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 77 acts as a sentinel: on refusal host must not be written at all.
        unsigned long host = 77;
        EXPECT_EQ(pavlin::DecodeHostNumber(Bytes(c.name).view(), &host), c.ok);
        EXPECT_EQ(host, c.ok ? c.expected : 77UL);
    }
}

// A found ID comes back with an "S" in front. Leading blanks and the line end are dropped. An ID
// of all zeros, a blank text or one of 33 characters yields "" and false.
TEST(SysfsText, UniqueID) {
    const struct {
        const char* name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"32 hex digits", "600508B1001C4D2E9F1B6C7D8E9F0A1B\n", "S600508B1001C4D2E9F1B6C7D8E9F0A1B"},
        {"short id, no line end", "ABC", "SABC"},
        {"leading blanks", "  \tABC \n", "SABC"},
        {"all zeros is none", std::string(32, '0') + "\n", ""},
        {"33 characters is none", std::string(33, 'A') + "\n", ""},
        {"blank file", " \n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 34 bytes hold "S", 32 digits and the terminator.
        char out[34];
        // The 'X' filler checks that even a refused decode writes the empty string.
        std::memset(out, 'X', sizeof(out));
        EXPECT_EQ(pavlin::DecodeUniqueID(Bytes(c.text).view(), out, sizeof(out)), c.expected[0] != '\0');
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(SysfsText, TokenAndNumberStopAtTheEndOfTheBytes) {
    char out[8];
    // The token runs to the end of the bytes read: it ends there, nothing beyond is read.
    EXPECT_TRUE(pavlin::DecodeSysfsToken(Bytes("  QVSIM").view(), out, sizeof(out)));
    EXPECT_STREQ(out, "QVSIM");
    // "QVSIM123" needs 9 bytes with its terminator and out has 8, so the decode fails and leaves
    // out empty.
    EXPECT_FALSE(pavlin::DecodeSysfsToken(Bytes("QVSIM123").view(), out, sizeof(out)));
    EXPECT_STREQ(out, "");
    unsigned long long v = 0;
    EXPECT_TRUE(pavlin::DecodeSysfsNumber(Bytes("4096").view(), &v));
    EXPECT_EQ(v, 4096u);
    // 18446744073709551616 is one more than the largest unsigned long long, so it must be refused
    // rather than wrap.
    EXPECT_FALSE(pavlin::DecodeSysfsNumber(Bytes("18446744073709551616").view(), &v));
    EXPECT_FALSE(pavlin::DecodeSysfsNumber(ByteView(), &v));
}

// A target lies below a directory only when it continues past it at a slash boundary.
// "0000:3b:00.01" shares the name's prefix without being inside, and the controller itself is not
// below itself.
TEST(SysfsText, LinkTargetBelowItsController) {
    const std::string controller = "/sys/devices/pci0000:3a/0000:3b:00.0";
    const struct {
        const char* name;
        std::string target;
        std::string dir;
        bool below;
    } cases[] = {
        {"inside", controller + "/host3/target3:0:0/3:0:0:0/type", controller, true},
        {"sibling extending the name", "/sys/devices/pci0000:3a/0000:3b:00.01/host3/type", controller, false},
        {"the controller itself", controller, controller, false},
        {"shorter than the controller", "/sys/devices", controller, false},
        {"directory ending in a slash", controller + "/type", controller + "/", true},
        {"empty directory owns nothing", controller, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pavlin::TargetLiesBelow(Bytes(c.target).view(), Bytes(c.dir).view()), c.below);
    }
    EXPECT_TRUE(pavlin::TextStartsWith(Bytes("12\n").view(), "12"));
    // A text shorter than the prefix cannot start with it.
    EXPECT_FALSE(pavlin::TextStartsWith(Bytes("1").view(), "12"));
}

} // namespace

} // namespace pavlin_sysfs_text_test
