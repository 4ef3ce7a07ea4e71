// Controller identity and inventory properties on hand-built cached replies: the text getters and
// their buffer rule, slot and PCI location, the numeric getters and their length gates.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pavl_descriptor.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_private.h"
#include "telm_prop_decode.h"
#include "telmar_log_capture.h"

namespace telmar_controller_properties_test {

namespace {

constexpr VK_DWORD kPagesOffered = 0x80000000;   // IDENTIFY dwEvenMoreControllerFlags
constexpr VK_DWORD kLongFlagsValid = 0x00100000; // IDENTIFY dwYetMoreControllerFlags
constexpr VK_DWORD kFirmwareTag = 0x20000000;    // IDENTIFY dwExtraControllerFlags
// A bit of dwYetMoreControllerFlags, where the slot test sets it. With it set, the slot reads as
// "0b" whichever slot field the length would pick.
constexpr VK_DWORD kSoftwareRAIDLegacy = 0x04000000;

// Fills a fixed-width identify field the way these tests lay them out: the text first, then blanks
// to the end, with no terminator. Text longer than N is cut to N bytes, so each getter must trim
// and terminate the text itself.
template <size_t N> void Put(char (&field)[N], const std::string& text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// A zeroed data area with no lock and no controller: the getters read the cached copies only.
class ControllerProperties : public ::testing::Test {
protected:
    // Each test gets its own zeroed area with only the identify and subsystem buffers marked
    // valid. Feature pages stay unread until PagesWithIdentityBits sets their bit, and
    // controller_handle starts as zero bytes.
    ControllerProperties() : memory_(std::make_unique<VK_BYTE[]>(VK_GetCDASize())) {
        std::memset(memory_.get(), 0, VK_GetCDASize());
        c()->flags[kCDAFlagsBuffers] = kCDAValidIdentifyController | kCDAValidSubsystemParameters;
    }
    // Releases whatever descriptor SetDescriptor last built into the area.
    ~ControllerProperties() override { PN_DestroyDeviceDescriptor(c()->controller_handle); }
    _CDA* c() { return reinterpret_cast<_CDA*>(memory_.get()); }
    PCDA cda() { return memory_.get(); }
    IDENTIFY_CONTROLLER& id() { return c()->identify_controller_buffer; }
    SUBSYSTEM_PARAMETERS& subsystem() { return c()->sense_subsystem_parameters_buffer; }

    // A modern controller without feature pages: long firmware tag valid, every field filled.
    void Modern() {
        // Sets the valid bit for the long flag words. The decoder test at the end shows that
        // without those words in view the tag in sFWTag is not chosen.
        id().dwYetMoreControllerFlags = kLongFlagsValid;
        // 560 is above every fixed-length gate these tests probe (the highest is 492), so each
        // identify field set below is readable.
        id().dwFixedStructureLength = 560;
        id().dwExtraControllerFlags = kFirmwareTag;
        std::memcpy(id().sShortRAMFirmwareRev, "5.32", 4);
        std::memcpy(id().sShortROMFirmwareRev, "5.30", 4);
        Put(id().sFWTag, "5.32-0");
        Put(id().sPendingFirmwareVersion, "5.40-1");
        Put(id().sProductID, "PQ-16i Sim");
        Put(id().sVendorID, "QVSIM");
        Put(id().sFamilyID, "QVSIM Gen2 RAID");
        std::memcpy(id().sFirmwareCompileTimeStamp, "Oct 02 2025 11:42:07", 20);
        id().cMarketingRevision = 'B';
        id().bMarketingRevisionMinor = 7;
        // At a fixed length of 454 and above the extended slot is used, so the slot getter answers
        // "3" for this setup.
        id().wExtendedPCISlot = 3;
        std::memcpy(subsystem().sControllerSerialNumber, "QVS0A1B2C3D4", 12);
        // The WWN text is these bytes in order as upper-case hex, "51D7B00000A1B2C0". The raw
        // getter reads the same bytes little-endian, giving 0xC0B2A10000B0D751.
        const VK_BYTE wwn[8] = {0x51, 0xD7, 0xB0, 0x00, 0x00, 0xA1, 0xB2, 0xC0};
        std::memcpy(subsystem().bPortName, wwn, sizeof(wwn));
        // Above the 1712-byte threshold, so the driver version below is published.
        subsystem().dwTotalStructureLength = 1744;
        std::memcpy(subsystem().sDriverVersion, "3.4.20-sim", 10);
    }
    // Feature pages offering the family id and the minor revision.
    void PagesWithIdentityBits() {
        // Both switches are needed: the identify flag that offers pages and the area's own valid
        // bit for the cached pages.
        id().dwEvenMoreControllerFlags |= kPagesOffered;
        c()->flags[kCDAFlagsBuffers] |= kCDAValidFeaturePages;
        c()->sense_feature.page_miscellaneous.PageHeader.bPageCode = 0x0C;
        c()->sense_feature.page_miscellaneous.bFlags3 = 0x02;
        c()->sense_feature.page_id_controller.PageHeader.bPageCode = 0x0E;
        c()->sense_feature.page_id_controller.dwFlags1 = 0x04;
    }
    // Nothing cached and no controller to read from.
    void Unreadable() { c()->flags[kCDAFlagsBuffers] = 0; }

    // Replaces the controller's descriptor with one built from entries. The ASSERT inside returns
    // only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test.
    void SetDescriptor(std::vector<DeviceDescriptorEntry> entries) {
        PN_DestroyDeviceDescriptor(c()->controller_handle);
        c()->controller_handle = _PN_BuildDeviceDescriptor(entries);
        ASSERT_NE(c()->controller_handle, nullptr);
    }

    // Runs a text getter on a buffer prefilled with 'x' and returns what comes before the first
    // NUL, or all size bytes if there is none. An untouched buffer therefore reads back as size
    // 'x' characters, which tells "left alone" apart from "emptied".
    std::string Text(char* (*getter)(PCDA, char*, size_t), size_t size = 64) {
        std::vector<char> buffer(size, 'x');
        getter(cda(), buffer.data(), size);
        return std::string(buffer.data(), strnlen(buffer.data(), size));
    }

    // Declared before memory_, so it is alive during the destructor body and captures everything
    // the test logs.
    TelmarLogCapture log_;
    std::unique_ptr<VK_BYTE[]> memory_;
};

// Modern() makes the 32-byte sFWTag the chosen field, so the buffer must hold 32 characters plus a
// terminator. A 33-byte buffer works; 32 or 5 bytes give an empty string.
TEST_F(ControllerProperties, FirmwareVersionNeedsRoomForTheChosenField) {
    Modern();
    EXPECT_EQ(Text(VK_GetControllerFirmwareVersion, 33), "5.32-0");
    EXPECT_EQ(Text(VK_GetControllerPendingFirmwareVersion, 33), "5.40-1");

    // The long tag needs more than 32 bytes: a 5-byte buffer stays empty and the sizes are logged.
    EXPECT_EQ(Text(VK_GetControllerFirmwareVersion, 5), "");
    EXPECT_EQ(TelmarLogCapture::Count("Destination for ctrl fw (5) version not large enough (32)"), 1u);
    EXPECT_EQ(Text(VK_GetControllerFirmwareVersion, 32), "");

    // A 32-character tag fills a 33-byte buffer exactly.
    Put(id().sFWTag, std::string(32, '9'));
    // Put leaves no blank in a 32-character tag, so the terminator in the 33rd byte comes from the
    // getter.
    EXPECT_EQ(Text(VK_GetControllerFirmwareVersion, 33), std::string(32, '9'));

    // Without the tag the short revisions answer, and 5 bytes are enough.
    id().dwExtraControllerFlags = 0;
    // The short revision field is 4 bytes, so 5 bytes is the minimum buffer. A 4-byte buffer fails
    // and logs both sizes as 4.
    EXPECT_EQ(Text(VK_GetControllerFirmwareVersion, 5), "5.32");
    EXPECT_EQ(Text(VK_GetControllerPendingFirmwareVersion, 5), "5.30");
    EXPECT_EQ(Text(VK_GetControllerFirmwareVersion, 4), "");
    EXPECT_EQ(TelmarLogCapture::Count("Destination for ctrl fw (4) version not large enough (4)"), 1u);

    // The tag counts only past the extra-flags length gate.
    id().dwExtraControllerFlags = kFirmwareTag;
    // 286 is below the length at which dwExtraControllerFlags is read, so the tag bit set just
    // above is ignored.
    id().dwFixedStructureLength = 286;
    EXPECT_EQ(Text(VK_GetControllerFirmwareVersion, 5), "5.32");
}

TEST_F(ControllerProperties, FirmwareBuildNumberOnlyWithoutTheLongTag) {
    Modern();
    // The build number is reported only when the short revisions are in use; while the long tag is
    // chosen it reads 0.
    id().wFirmwareBuildNumber = 1234;
    EXPECT_EQ(VK_GetControllerFirmwareBuildNumber(cda()), 0);
    id().dwExtraControllerFlags = 0;
    EXPECT_EQ(VK_GetControllerFirmwareBuildNumber(cda()), 1234);
}

// The product id is trimmed of blanks on both ends before it picks the type. Ids that match none
// of the listed forms, and an empty id, give kAdapterArrayController.
TEST_F(ControllerProperties, AdapterTypeFollowsTheTrimmedProductID) {
    struct Row {
        const char* product;
        VK_WORD type;
        const char* text;
    };
    const Row rows[] = {
        {"  PQ-16i Sim    ", kAdapterVeskArray, "PQ-16i Sim"},
        {"HQ-8e", kAdapterVeskHBA, "HQ-8e"},
        {"BQ-4i", kAdapterDynamicVeskArray, "BQ-4i"},
        {"Smart 4i", kAdapterArrayController, "Smart 4i"},
        {"", kAdapterArrayController, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.product);
        Put(id().sProductID, r.product);
        char buffer[kMinGetControllerAdapterTypeBufferLength];
        EXPECT_EQ(VK_GetControllerAdapterType(cda(), buffer, sizeof(buffer)), r.type);
        EXPECT_STREQ(buffer, r.text);
    }
    // A null buffer or a zero length still gets the default type, and each case logs its own line
    // once.
    EXPECT_EQ(VK_GetControllerAdapterType(cda(), nullptr, 17), kAdapterArrayController);
    char one[1] = {'x'};
    EXPECT_EQ(VK_GetControllerAdapterType(cda(), one, 0), kAdapterArrayController);
    EXPECT_EQ(TelmarLogCapture::Count("Destination for ctrl adapter type NULL"), 1u);
    EXPECT_EQ(TelmarLogCapture::Count("Empty buffer for adapter type"), 1u);
}

TEST_F(ControllerProperties, SerialNumberStopsAtTheFirstUnprintableByte) {
    struct Row {
        std::vector<VK_BYTE> field;
        std::string expected;
    };
    // A byte below 0x20 or above 0x7E ends the serial: 0x00, 0x1F, 0x7F and 0x85 each cut it here.
    // A 32-byte field with none of them needs the 33-byte buffer.
    const std::string full(32, 'S');
    const Row rows[] = {
        {{'A', 'B', 'C', 0x00, 'D'}, "ABC"},
        {{'Q', 'V', 'S', '0', 0x85, 'X'}, "QVS0"},
        {{'A', 'B', 0x1F, 'C'}, "AB"},
        {{'A', 0x7F, 'B'}, "A"},
        {{' ', 'A', ' ', 0x7E}, " A ~"}, // blanks are kept, nothing is trimmed
        {std::vector<VK_BYTE>(full.begin(), full.end()), full},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.expected);
        // Zeroing first keeps a longer serial from an earlier row from showing past this row's
        // bytes.
        std::memset(subsystem().sControllerSerialNumber, 0, 32);
        std::memcpy(subsystem().sControllerSerialNumber, r.field.data(), r.field.size());
        EXPECT_EQ(Text(VK_GetControllerSerialNumber, 33), r.expected);
    }
}

TEST_F(ControllerProperties, SlotFromIdentify) {
    struct Row {
        VK_DWORD fixed_length;
        VK_BYTE slot;
        VK_WORD extended_slot;
        bool software_raid;
        const char* expected;
    };
    // Below length 454 only bPCISlot is read, and 0xFF gives UNKNOWN. From 454 the extended slot
    // replaces it: 0xFFFF gives UNKNOWN, and values wider than a byte, such as 300, print in full.
    // The legacy software RAID flag gives "0b" at either length.
    const Row rows[] = {
        {400, 31, 0, true, "0b"},    {400, 31, 0, false, "31"},   {400, 0xFF, 5, false, "UNKNOWN"},
        {453, 4, 9, false, "4"},     {454, 4, 9, false, "9"},     {454, 4, 0xFFFF, false, "UNKNOWN"},
        {454, 0xFF, 31, true, "0b"}, {454, 0, 300, false, "300"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.fixed_length << " " << int(r.slot) << " " << r.extended_slot);
        id().dwFixedStructureLength = r.fixed_length;
        id().bPCISlot = r.slot;
        id().wExtendedPCISlot = r.extended_slot;
        id().dwYetMoreControllerFlags = r.software_raid ? kSoftwareRAIDLegacy : 0;
        EXPECT_EQ(Text(VK_GetControllerSlotNumber, kMinGetControllerSlotNumberBufferLength), r.expected);
    }
}

TEST_F(ControllerProperties, SlotFromTheDescriptorWhenIdentifyDoesNotKnowIt) {
    // Length 454 with an extended slot of 0xFFFF leaves identify without a slot, so the descriptor
    // is consulted.
    id().dwFixedStructureLength = 454;
    id().wExtendedPCISlot = 0xFFFF;
    // The slot number as four little-endian bytes, value 12.
    const VK_BYTE number[4] = {12, 0, 0, 0};
    struct Row {
        const char* format;
        bool with_number;
        const char* expected;
    };
    // Formats SLOT and MEZZ take the descriptor's number. Any other format, or a missing number,
    // gives UNKNOWN.
    const Row rows[] = {
        {"SLOT", true, "12"},
        {"MEZZ", true, "12"},
        {"XSLT", true, "UNKNOWN"},
        {"SLOT", false, "UNKNOWN"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.format);
        std::vector<DeviceDescriptorEntry> entries = {{kDevicePropertySlotFormat, r.format, 4}};
        if (r.with_number) {
            entries.push_back({kDevicePropertySlotNumber, number, sizeof(number)});
        }
        ASSERT_NO_FATAL_FAILURE(SetDescriptor(entries));
        EXPECT_EQ(Text(VK_GetControllerSlotNumber, 8), r.expected);
    }
    // A slot number of the wrong width is not taken.
    const VK_WORD short_number = 12;
    ASSERT_NO_FATAL_FAILURE(
        SetDescriptor({{kDevicePropertySlotFormat, "SLOT", 4},
                       {kDevicePropertySlotNumber, &short_number, sizeof(short_number)}}));
    EXPECT_EQ(Text(VK_GetControllerSlotNumber, 8), "UNKNOWN");
    // IDENTIFY unreadable: the descriptor still answers.
    Unreadable();
    ASSERT_NO_FATAL_FAILURE(
        SetDescriptor({{kDevicePropertySlotFormat, "SLOT", 4}, {kDevicePropertySlotNumber, number, 4}}));
    EXPECT_EQ(Text(VK_GetControllerSlotNumber, 8), "12");
}

TEST_F(ControllerProperties, PCILocationFromTheDescriptor) {
    // With no descriptor built, the location is UNKNOWN.
    EXPECT_EQ(Text(VK_GetControllerPCILocation, 17), "UNKNOWN");
    // The location prints as domain:bus:device.function: the domain from bits 24 to 39, then one
    // byte each below. 0x030200 gives 0:3:2.0, and 0xFFFFFFFFFF gives 65535 and three 255s.
    const VK_QWORD location = 0x0000000000030200;
    ASSERT_NO_FATAL_FAILURE(SetDescriptor({{kDevicePropertyPCILocation, &location, sizeof(location)}}));
    EXPECT_EQ(Text(VK_GetControllerPCILocation, 17), "0:3:2.0");

    // A five-digit domain needs 18 bytes; the minimum buffer gets the text cut, still terminated.
    const VK_QWORD widest = 0x000000FFFFFFFFFF;
    ASSERT_NO_FATAL_FAILURE(SetDescriptor({{kDevicePropertyPCILocation, &widest, sizeof(widest)}}));
    EXPECT_EQ(Text(VK_GetControllerPCILocation, 18), "65535:255:255.255");
    EXPECT_EQ(Text(VK_GetControllerPCILocation, 17), "65535:255:255.25");

    // A 4-byte property is refused even though the value would fit, because only an 8-byte
    // location is read.
    const VK_DWORD too_short = 0x030200;
    ASSERT_NO_FATAL_FAILURE(SetDescriptor({{kDevicePropertyPCILocation, &too_short, sizeof(too_short)}}));
    EXPECT_EQ(Text(VK_GetControllerPCILocation, 17), "UNKNOWN");
}

// The buffer rule of every text getter, as one table.
TEST_F(ControllerProperties, EveryTextGetterFollowsTheBufferRule) {
    struct Getter {
        const char* name;
        char* (*get)(PCDA, char*, size_t);
        size_t minimum;
        const char* null_explanation;
        const char* small_explanation;
        const char* filled;
        const char* when_unreadable;
    };
    // Each row gives the minimum buffer, the exact log texts, the text when every field and page
    // is filled, and the text once nothing is cached.
    const Getter getters[] = {
        {"product id", VK_GetControllerProductID, kMinGetControllerProductIDBufferLength,
         "Destination for ctrl product ID NULL", "Destination for ctrl product ID not large enough",
         "PQ-16i Sim", ""},
        {"family id", VK_GetControllerFamilyID, kMinGetControllerFamilyIDBufferLength,
         "Destination for ctrl family ID NULL", "Destination for ctrl family ID not large enough",
         "QVSIM Gen2 RAID", ""},
        {"vendor id", VK_GetControllerVendorID, kMinGetControllerVendorIDBufferLength,
         "Destination for ctrl vendor ID NULL", "Destination for ctrl vendor ID not large enough", "QVSIM",
         ""},
        {"firmware version", VK_GetControllerFirmwareVersion, kMinGetControllerFirmwareVersionBufferLength,
         "Destination for ctrl fw version NULL", "Destination for ctrl fw (32) version not large enough (32)",
         "5.32-0", ""},
        {"pending firmware version", VK_GetControllerPendingFirmwareVersion,
         kMinGetControllerPendingFirmwareVersionBufferLength, "Destination for pending ctrl fw version NULL",
         "Destination for pending ctrl fw (32) version not large enough (32)", "5.40-1", ""},
        {"compile time stamp", VK_GetControllerFirmwareCompileTimeStamp,
         kMinGetControllerFirmwareCompileTimeStampBufferLength, "Destination for ctrl fw timestamp NULL",
         "Destination for ctrl fw timestamp not large enough", "Oct 02 2025 11:42:07", ""},
        {"hardware revision", VK_GetControllerHardwareRevision, kMinGetControllerHardwareRevisionBufferLength,
         "Destination for ctrl hw rev NULL", "Destination for ctrl hw rev not large enough", "B", ""},
        {"hardware minor revision", VK_GetControllerHardwareMinorRevision,
         kMinGetControllerHardwareMinorRevisionBufferLength, "Destination for ctrl hw minor rev NULL",
         "Destination for ctrl hw minor rev not large enough", "7", "xxxx"}, // not offered: left as it was
        {"serial number", VK_GetControllerSerialNumber, kMinGetControllerSerialNumberBufferLength,
         "Destination for ctrl s/n NULL", "Destination for ctrl s/n not large enough", "QVS0A1B2C3D4", ""},
        {"driver version", VK_GetControllerDriverVersion, kMinGetControllerDriverVersionBufferLength,
         "Destination for driver version is NULL", "Destination for driver version is too small",
         "3.4.20-sim", ""},
        {"WWN", VK_GetControllerWWN, kMinGetControllerWWNBufferLength, "Destination for ctrl WWN NULL",
         "Destination for ctrl WWN not large enough", "51D7B00000A1B2C0", ""},
        {"slot", VK_GetControllerSlotNumber, kMinGetControllerSlotNumberBufferLength,
         "Destination for ctrl slot number NULL", "Destination for ctrl slot number not large enough", "3",
         "UNKNOWN"},
        {"PCI location", VK_GetControllerPCILocation, kMinGetControllerPCILocationBufferLength,
         "Destination for ctrl PCI location NULL", "Destination for ctrl PCI location not large enough",
         "UNKNOWN", "UNKNOWN"},
    };
    for (const Getter& g : getters) {
        SCOPED_TRACE(g.name);
        // The valid bits are reset on each pass because the previous row ended with Unreadable().
        c()->flags[kCDAFlagsBuffers] = kCDAValidIdentifyController | kCDAValidSubsystemParameters;
        Modern();
        PagesWithIdentityBits();
        // Clearing the captured lines lets the count further down prove what this row alone
        // logged.
        TelmarLogCapture::lines().clear();

        // A null buffer returns null and logs an assertion line. A zero length returns the buffer
        // untouched and logs nothing.
        EXPECT_EQ(g.get(cda(), nullptr, 64), nullptr);
        EXPECT_EQ(
            TelmarLogCapture::Count(std::string("Assertion 'buffer != NULL' failed: ") + g.null_explanation),
            1u);

        char untouched[4] = {'x', 'y', 'z', 'w'};
        EXPECT_EQ(g.get(cda(), untouched, 0), untouched);
        EXPECT_EQ(std::string(untouched, 4), "xyzw");

        // One byte short of the minimum, the whole buffer is zeroed, the buffer is returned, and
        // the size message is logged once.
        std::vector<char> small(g.minimum - 1, 'x');
        EXPECT_EQ(g.get(cda(), small.data(), small.size()), small.data());
        EXPECT_EQ(std::string(small.data(), small.size()), std::string(small.size(), '\0'));
        EXPECT_EQ(TelmarLogCapture::Count(g.small_explanation), 1u);

        EXPECT_EQ(Text(g.get, g.minimum), g.filled);
        // Exactly two lines are expected: the null assertion and the short-buffer message. The
        // filled call adds none.
        EXPECT_EQ(TelmarLogCapture::lines().size(), 2u) << "nothing else logged";

        // With nothing cached, most getters give an empty string. Slot and PCI location fall back
        // to UNKNOWN, and the minor revision leaves the buffer as it was.
        Unreadable();
        EXPECT_EQ(Text(g.get, g.minimum), g.when_unreadable);
    }
}

TEST_F(ControllerProperties, TextGettersWithTheirOwnConditions) {
    Modern();
    // Family id and minor revision need their feature-page bits; the minor revision is not even zeroed.
    EXPECT_EQ(Text(VK_GetControllerFamilyID), "");
    EXPECT_EQ(Text(VK_GetControllerHardwareMinorRevision, 4), "xxxx");
    PagesWithIdentityBits();
    // 255 prints as three digits, filling a 4-byte buffer together with its terminator.
    id().bMarketingRevisionMinor = 255;
    EXPECT_EQ(Text(VK_GetControllerHardwareMinorRevision, 4), "255");

    // The driver version exists only in replies longer than 1712 bytes.
    subsystem().dwTotalStructureLength = 1712;
    EXPECT_EQ(Text(VK_GetControllerDriverVersion), "");
    EXPECT_EQ(TelmarLogCapture::Count("Driver version info is not published by this ctrl"), 1u);
    subsystem().dwTotalStructureLength = 1713;
    EXPECT_EQ(Text(VK_GetControllerDriverVersion), "3.4.20-sim");

    // The hardware revision is one capital letter or nothing.
    for (const char letter : {'A', 'Z'}) {
        id().cMarketingRevision = letter;
        EXPECT_EQ(Text(VK_GetControllerHardwareRevision), std::string(1, letter));
    }
    // Lower case, the characters on either side of 'A' to 'Z' in ASCII, a digit and NUL all give
    // the empty string.
    for (const char other : {'a', '@', '[', '0', '\0'}) {
        id().cMarketingRevision = other;
        EXPECT_EQ(Text(VK_GetControllerHardwareRevision), "") << int(other);
    }

    // The time stamp is copied as it is, blanks included, at most 24 characters.
    std::memcpy(id().sFirmwareCompileTimeStamp, " Oct  2 2025 11:42:07 UTC", 24);
    // memcpy moves only 24 of the 25 characters, so the expected text ends at "UT". The leading
    // blank and the double blank come back unchanged.
    EXPECT_EQ(Text(VK_GetControllerFirmwareCompileTimeStamp), " Oct  2 2025 11:42:07 UT");
}

TEST_F(ControllerProperties, WorldWideName) {
    Modern();
    EXPECT_EQ(Text(VK_GetControllerWWN, 17), "51D7B00000A1B2C0");
    EXPECT_EQ(VK_GetControllerRawWWN(cda()), 0xC0B2A10000B0D751ull);
    Unreadable();
    // With the subsystem buffer no longer cached, the raw WWN is 0.
    EXPECT_EQ(VK_GetControllerRawWWN(cda()), 0u);
}

TEST_F(ControllerProperties, PCIeLinkAndSizes) {
    struct Speed {
        VK_BYTE generation, width;
        VK_DWORD mbps;
    };
    // The totals are a per-lane rate times the width: 250, 500, 985 and 1969 Mbps for generations
    // 1 to 4, e.g. 985 × 8 = 7880. Generation 5 or 0, or width 0, give 0, while generation and
    // width still read back as set.
    const Speed speeds[] = {{1, 8, 2000}, {2, 4, 2000}, {3, 8, 7880}, {4, 16, 31504},
                            {5, 8, 0},    {0, 8, 0},    {3, 0, 0}};
    for (const Speed& s : speeds) {
        id().bPCIEGeneration = s.generation;
        id().bPCIEWidth = s.width;
        EXPECT_EQ(VK_GetPCIeNegotiatedSpeed(cda()), s.mbps) << int(s.generation) << "x" << int(s.width);
        EXPECT_EQ(VK_GetPCIeGen(cda()), s.generation);
        EXPECT_EQ(VK_GetPCIeWidth(cda()), s.width);
    }
    // Flash size follows controller_firmware_feature_version: 0 up to version 3, 16 MB for
    // versions 4 to 6, and 32 MB for 7 and 8.
    const VK_WORD flash[] = {0, 0, 0, 0, 16, 16, 16, 32, 32};
    for (VK_BYTE version = 0; version <= 8; ++version) {
        c()->controller_firmware_feature_version = version;
        EXPECT_EQ(VK_GetControllerFlashSizeMB(cda()), flash[version]) << int(version);
    }
    id().wTotalAvailableMemorySize = 4096;
    EXPECT_EQ(VK_GetControllerMemorySizeMB(cda()), 4096);
    // Unreadable clears the valid bits, so memory, flash and speed all drop to 0 although the
    // fields still hold values.
    Unreadable();
    EXPECT_EQ(VK_GetControllerMemorySizeMB(cda()), 0);
    EXPECT_EQ(VK_GetControllerFlashSizeMB(cda()), 0);
    EXPECT_EQ(VK_GetPCIeNegotiatedSpeed(cda()), 0u);
}

TEST_F(ControllerProperties, PCIValuesNeedTheirFixedLength) {
    id().wPCIVendorID = 0x1D7B;
    id().wPCIDeviceID = 0x0A60;
    id().wPCISSVendorID = 0x1D7C;
    id().wPCISSDeviceID = 0x1100;
    id().dwPCIMaxLinkRate = 8;
    id().dwPCIMaxLinkWidth = 16;
    id().bPCIEGeneration = 3;
    id().bPCIEWidth = 8;
    struct Row {
        VK_BYTE selector;
        VK_DWORD length;
        VK_DWORD value;
        const char* explanation;
    };
    // Each selector has its own minimum fixed length; one less gives 0 and logs once. Vendor and
    // subsystem pairs come back as vendor << 16 | device, e.g. 0x1D7B and 0x0A60 give 0x1D7B0A60.
    const Row rows[] = {
        {kPCIVendorDeviceID, 366, 0x1D7B0A60, "Ctrl does not report PCI vendor/device id values"},
        {kPCISubsystemVendorDeviceID, 370, 0x1D7C1100, "Ctrl does not report PCI SS vendor/device id values"},
        {kPCIMaxLinkRate, 374, 8, "Ctrl does not report PCI max link rate value"},
        {kPCIMaxLinkWidth, 378, 16, "Ctrl does not report PCI max link width value"},
        {kPCIeGeneration, 291, 3, "Ctrl does not report PCI generation value"},
        {kPCIeWidth, 292, 8, "Ctrl does not report PCI width value"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.selector));
        id().dwFixedStructureLength = r.length;
        EXPECT_EQ(VK_GetControllerPCIValue(cda(), r.selector), r.value);
        id().dwFixedStructureLength = r.length - 1;
        EXPECT_EQ(VK_GetControllerPCIValue(cda(), r.selector), 0u);
        EXPECT_EQ(TelmarLogCapture::Count(r.explanation), 1u);
    }
    // Selectors 0, 7 and 0xFF match none of the six, and each logs the same line, hence the count
    // of 3.
    for (const VK_BYTE bad : {VK_BYTE{0}, VK_BYTE{7}, VK_BYTE{0xFF}}) {
        EXPECT_EQ(VK_GetControllerPCIValue(cda(), bad), 0u);
    }
    EXPECT_EQ(TelmarLogCapture::Count("Invalid pci_value parameter.\n"), 3u);
}

TEST_F(ControllerProperties, SpinupParametersPastTheirFixedLength) {
    id().dwSimultaneousSpinupCount = 4;
    id().dwDriveSpinupDelay = 2;
    // 361 fails because the gate is strictly greater than 361; 362 is the first length that
    // publishes both values.
    id().dwFixedStructureLength = 361;
    EXPECT_EQ(VK_GetControllerSpinupParameter(cda(), kSimultaneousSpinupCount), 0u);
    EXPECT_EQ(
        TelmarLogCapture::Count("Assertion 'dwFixedStructureLength > 361' failed: Spinup params are not "
                                "published by this ctrl"),
        1u);
    id().dwFixedStructureLength = 362;
    EXPECT_EQ(VK_GetControllerSpinupParameter(cda(), kSimultaneousSpinupCount), 4u);
    EXPECT_EQ(VK_GetControllerSpinupParameter(cda(), kDriveSpinupDelaySec), 2u);
    // A selector other than the two named ones returns 0.
    EXPECT_EQ(VK_GetControllerSpinupParameter(cda(), 3), 0u);
}

TEST_F(ControllerProperties, ComparisonStampsPastTheirFixedLength) {
    id().u32CurrentFirmwareComparisonStamp = 0x5320;
    id().u32PendingFirmwareComparisonStamp = 0x5400;
    // The pending stamp needs length 488 and the current stamp 492, so at 488 only the pending one
    // is read.
    id().dwFixedStructureLength = 487;
    EXPECT_EQ(VK_GetControllerPendingFirmwareComparisonStamp(cda()), 0u);
    id().dwFixedStructureLength = 488;
    EXPECT_EQ(VK_GetControllerPendingFirmwareComparisonStamp(cda()), 0x5400u);
    EXPECT_EQ(VK_GetControllerFirmwareComparisonStamp(cda()), 0u);
    id().dwFixedStructureLength = 492;
    EXPECT_EQ(VK_GetControllerFirmwareComparisonStamp(cda()), 0x5320u);
}

TEST_F(ControllerProperties, ErrorWordLockupAndNVRAM) {
    struct Bit {
        VK_BYTE rom, post;
        VK_DWORD yet_more;
        VK_WORD word;
    };
    // Each row sets one status bit and expects one bit of the error word. The last row sets every
    // other bit of all three sources and expects 0, so only the six listed bits count.
    const Bit bits[] = {{0x08, 0, 0, 0x0001},   {0x04, 0, 0, 0x0002}, {0x02, 0, 0, 0x0004},
                        {0, 0x02, 0, 0x0008},   {0, 0x01, 0, 0x0010}, {0, 0, 0x08, 0x0020},
                        {0xF1, 0xFC, ~0x08u, 0}};
    for (const Bit& b : bits) {
        id().bActiveROMStatus = b.rom;
        id().bControllerPostStatus = b.post;
        id().dwYetMoreControllerFlags = b.yet_more;
        EXPECT_EQ(_VK_GetControllerAdditionalError(cda()), b.word);
    }

    id().bLastLockup = 0x42;
    id().dwExtendedLastLockup = 0x12345678;
    // Without bit 0x08 of dwYetMoreControllerFlags the lockup code is 0, whatever bLastLockup
    // holds.
    id().dwYetMoreControllerFlags = 0;
    EXPECT_EQ(_VK_GetControllerLastLockupCode(cda()), 0u) << "no lockup recorded";
    id().dwYetMoreControllerFlags = 0x08;
    EXPECT_EQ(_VK_GetControllerLastLockupCode(cda()), 0x42u);
    // A byte value of 0xFF sends the getter to the 32-bit extended code instead.
    id().bLastLockup = 0xFF;
    EXPECT_EQ(_VK_GetControllerLastLockupCode(cda()), 0x12345678u);

    id().dwEvenMoreControllerFlags = 0x7E;
    id().dwYetMoreControllerFlags = kLongFlagsValid;
    // At 268 the getter reports the NVRAM errors as unsupported. At 269 the flags value set above
    // is decoded.
    id().dwFixedStructureLength = 268;
    EXPECT_EQ(VK_GetControllerNVRAMErrors(cda()), kControllerNVRAMErrorUnsupported);
    id().dwFixedStructureLength = 269;
    EXPECT_EQ(VK_GetControllerNVRAMErrors(cda()), kControllerNVRAMErrorImageFailedButCanBeRestored);

    // The revision is the single byte at offset 209 of the subsystem reply, so the test writes it
    // there by offset.
    reinterpret_cast<VK_BYTE*>(&subsystem())[209] = 3;
    EXPECT_EQ(VK_GetControllerPlatformNVRAMRevision(cda()), 3);
    Unreadable();
    // Without cached buffers, NVRAM errors read as unknown, the revision as its invalid mark, and
    // the error word as 0.
    EXPECT_EQ(VK_GetControllerNVRAMErrors(cda()), kControllerNVRAMErrorUnknown);
    EXPECT_EQ(VK_GetControllerPlatformNVRAMRevision(cda()), kInvalidPlatformNVRAMRevision);
    EXPECT_EQ(_VK_GetControllerAdditionalError(cda()), 0);
}

TEST_F(ControllerProperties, SystemPropertiesOfTheControllersDescriptor) {
    const VK_QWORD location = 0x030200;
    ASSERT_NO_FATAL_FAILURE(SetDescriptor({{kDevicePropertyPCILocation, &location, sizeof(location)}}));
    const size_t whole = PN_GetDeviceDescriptorSize(c()->controller_handle);
    // With selector 0xFF the size is that of the whole descriptor. A property absent from the
    // descriptor has size 0.
    EXPECT_EQ(VK_GetControllerSystemPropertySize(cda(), 0xFF), whole);
    EXPECT_EQ(VK_GetControllerSystemPropertySize(cda(), kDevicePropertyPCILocation), 8);
    EXPECT_EQ(VK_GetControllerSystemPropertySize(cda(), kDevicePropertySlotNumber), 0);

    std::vector<VK_BYTE> copy(whole + 4, 0xEE);
    // A buffer one byte shorter than the descriptor returns 2. A large enough buffer returns 0,
    // and its first bytes then match the descriptor.
    EXPECT_EQ(VK_GetControllerSystemProperty(cda(), 0xFF, copy.data(), static_cast<VK_DWORD>(whole - 1)), 2);
    EXPECT_EQ(VK_GetControllerSystemProperty(cda(), 0xFF, copy.data(), static_cast<VK_DWORD>(copy.size())),
              0);
    EXPECT_EQ(std::memcmp(copy.data(), c()->controller_handle, whole), 0);
    EXPECT_EQ(copy[whole], 0xEE) << "exactly the descriptor's own size";
    VK_QWORD read = 0;
    // A single property is copied by its selector into a buffer of the property's own size.
    EXPECT_EQ(VK_GetControllerSystemProperty(cda(), kDevicePropertyPCILocation, &read, sizeof(read)), 0);
    EXPECT_EQ(read, location);
}

TEST_F(ControllerProperties, DecodersReadNothingPastAShortView) {
    namespace dec = telmar::decode;
    Modern();
    // Views over the identify buffer, cut at chosen lengths, check that the decoders read only
    // what each view holds.
    const VK_BYTE* bytes = reinterpret_cast<const VK_BYTE*>(&id());
    // The product id cut after 4 characters, and a view ending before the field.
    char text[32];
    // For field {208, 16}, a 212-byte view leaves 4 of the field's bytes, so 4 characters come
    // back. A 100-byte view ends before offset 208, giving 0 and an empty, terminated string.
    EXPECT_EQ(dec::TrimmedText(pavlin::ByteView(bytes, 212), {208, 16}, text, sizeof(text)), 4u);
    EXPECT_STREQ(text, "PQ-1");
    EXPECT_EQ(dec::TrimmedText(pavlin::ByteView(bytes, 100), {208, 16}, text, sizeof(text)), 0u);
    EXPECT_STREQ(text, "");
    // Without the flag words the long tag is not valid, and the short field is chosen.
    EXPECT_EQ(dec::FirmwareVersionField(pavlin::ByteView(bytes, 200), false).width, 4u);
    EXPECT_EQ(dec::FirmwareVersionField(pavlin::ByteView(bytes, 1024), false).width, 32u);
}

} // namespace

} // namespace telmar_controller_properties_test
