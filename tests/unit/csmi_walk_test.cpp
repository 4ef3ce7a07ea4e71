// The CSMI topology walk over a scripted SAS domain, and the descriptors made from what it finds.
#include "pavl_csmi.h"
#include "transport_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace csmi_walk_test {

namespace {

using transport_test::Descriptor;
using transport_test::Hex;
using transport_test::LogCapture;

using Sas = std::uint64_t;

// Splits an address most significant byte first, the order SAS addresses have in frames:
// 0x5001D7A000000000 gives b[0] = 0x50.
std::array<VK_BYTE, 8> Bytes(Sas sas) {
    std::array<VK_BYTE, 8> b{};
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<VK_BYTE>(sas >> (56 - 8 * i));
    }
    return b;
}

// The inverse of Bytes: reads eight bytes with the first one most significant.
Sas FromBytes(const VK_BYTE* p) {
    Sas v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// The address every scripted controller phy reports as its own.
constexpr Sas kController = 0x5001D7A000000000;

// What hangs off a phy.
struct Link {
    // A Link with kind 0 and address 0 models a phy with nothing attached.
    Sas sas = 0;
    unsigned kind = 0; // DISCOVER's attached device type: 1 end device, 2 expander
    // Target port protocol bits, copied to the phy entry and to DISCOVER byte 15.
    VK_BYTE targets = 0;
    // Sets bit 0x80 of DISCOVER byte 43.
    bool virtual_phy = false;
};

struct EndDevice {
    VK_BYTE peripheral_type = 0;
    const char* product = "SIM SAS DISK";
    // Return value of the INQUIRY call; nonzero is a transport failure.
    VK_DWORD result = 0;
    // SCSI status handed back; 0x02 is used as CHECK CONDITION below.
    VK_BYTE status = 0;
    // Data bytes reported as arrived; 0x74 matches the buffer size the walk must pass.
    VK_DWORD arrived = 0x74; // 0: the INQUIRY came back without data
};

// A SAS domain answering the walk's requests, and a record of what was asked.
class FakeDomain : public CSMIWalkTransport {
public:
    // Each call appends one phy: its identifier is the phy's index and its port is 0x10 + index,
    // so phy 1 sits on port 0x11, the port the first walk test checks; the attached type goes into
    // the high nibble, kind 1 becoming 0x10 and kind 2 becoming 0x20.
    void ControllerPhy(const Link& link) {
        CSMI_SAS_PHY_ENTITY e{};
        e.Identify.bDeviceType = kCSMISASEndDevice;
        const auto own = Bytes(kController);
        std::memcpy(e.Identify.bSASAddress, own.data(), 8);
        e.Identify.bPhyIdentifier = static_cast<VK_BYTE>(phys_.size());
        e.bPortIdentifier = static_cast<VK_BYTE>(0x10 + phys_.size());
        e.bNegotiatedLinkRate = 0x0A;
        e.Attached.bDeviceType = static_cast<VK_BYTE>(link.kind << 4);
        e.Attached.bTargetPortProtocol = link.targets;
        const auto attached = Bytes(link.sas);
        std::memcpy(e.Attached.bSASAddress, attached.data(), 8);
        phys_.push_back(e);
    }

    // A nonzero reported_phys replaces the count while only the scripted entries are filled, which
    // lets a test announce more phys than the buffer has slots for.
    VK_DWORD PhyInfo(CSMI_SAS_PHY_INFO_BUFFER* buffer) override {
        ++phy_info_requests;
        buffer->IoctlHeader.ReturnCode = phy_info_return_code;
        buffer->bNumberOfPhys = reported_phys ? reported_phys : static_cast<VK_BYTE>(phys_.size());
        for (size_t i = 0; i < phys_.size() && i < kCSMISASMaxPhys; ++i) {
            buffer->Phy[i] = phys_[i];
        }
        return phy_info_result;
    }

    // Records every call; an address with no EndDevice gets EIO. With arrived 0 the data buffer is
    // left exactly as the walk passed it. Otherwise the reply is space-filled, with the peripheral
    // type at byte 0, the product at byte 16 and a revision at 32.
    VK_DWORD Inquiry(VK_BYTE phy, const VK_BYTE* sas_address, VK_BYTE* data, VK_DWORD data_size,
                     VK_BYTE* status, VK_DWORD* data_bytes) override {
        const Sas sas = FromBytes(sas_address);
        inquiries.push_back({phy, sas});
        auto it = end_devices.find(sas);
        if (it == end_devices.end()) {
            return EIO;
        }
        EXPECT_EQ(data_size, 0x74u);
        *status = it->second.status;
        *data_bytes = it->second.arrived;
        if (it->second.arrived == 0) {
            return it->second.result;
        }
        std::memset(data, ' ', data_size);
        data[0] = it->second.peripheral_type;
        std::memcpy(data + 16, it->second.product, std::strlen(it->second.product));
        std::memcpy(data + 32, "REVX", 4); // right behind the product field: nothing ends it
        *status = it->second.status;
        return it->second.result;
    }

    // Records requests and answers from the links scripted for the addressed expander; an unknown
    // address gets EIO with response length 0. Response bytes start at frame byte 4, so frame(n)
    // writes response[n - 4].
    VK_DWORD SMP(VK_BYTE phy, VK_BYTE port, const VK_BYTE* sas_address, VK_BYTE function,
                 const VK_BYTE* request, VK_DWORD request_size, VK_BYTE* function_result, VK_BYTE* response,
                 VK_DWORD response_size, VK_BYTE* response_length) override {
        const Sas sas = FromBytes(sas_address);
        // 40 response bytes cover frame bytes 4 to 43, the last byte the DISCOVER reply below
        // writes.
        EXPECT_GE(response_size, 40u);
        *response_length = 0;
        auto it = expanders.find(sas);
        if (it == expanders.end()) {
            return EIO;
        }
        const auto& links = it->second;
        // Response bytes are frame bytes 4 on.
        auto frame = [&](size_t offset) -> VK_BYTE& { return response[offset - 4]; };
        *function_result = 0;
        if (function == kSMPReportGeneral) {
            EXPECT_EQ(request_size, 4u);
            smp.push_back({phy, port, sas, function, 0});
            // Frame byte 9 of REPORT GENERAL carries the phy count, here one per scripted link.
            frame(9) = static_cast<VK_BYTE>(links.size());
            *response_length = Announced(function, 7);
            return 0;
        }
        EXPECT_EQ(function, kSMPDiscover);
        EXPECT_EQ(request_size, 12u);
        // Frame byte 9 of the request is the asked phy; request bytes start at frame byte 4 as
        // well.
        const VK_BYTE asked = request[9 - 4];
        smp.push_back({phy, port, sas, function, asked});
        if (asked >= links.size()) {
            *function_result = 0x10; // phy does not exist
            return 0;
        }
        const Link& l = links[asked];
        frame(12) = static_cast<VK_BYTE>(l.kind << 4);
        // Byte 13 gets a fixed nonzero value; the tests do not read it back.
        frame(13) = 0x0B;
        frame(15) = l.targets;
        const auto own = Bytes(sas);
        const auto attached = Bytes(l.sas);
        // Bytes 16 to 23 carry the expander's own address and bytes 24 to 31 the attached address.
        std::memcpy(&frame(16), own.data(), 8);
        std::memcpy(&frame(24), attached.data(), 8);
        frame(43) = l.virtual_phy ? 0x80 : 0x00;
        *response_length = Announced(function, 14);
        return 0;
    }

    // Records the requested pause instead of waiting, so the tests can count the walk's pauses
    // without slowing down.
    void Sleep(VK_DWORD ms) override { sleeps.push_back(ms); }

    struct Inq {
        VK_BYTE phy;
        Sas sas;
    };
    struct SmpCall {
        VK_BYTE phy;
        VK_BYTE port;
        Sas sas;
        VK_BYTE function;
        VK_BYTE asked_phy;
    };

    // Expander links are indexed by the expander's phy number, so links[asked] answers DISCOVER
    // for phy asked.
    std::map<Sas, EndDevice> end_devices;
    std::map<Sas, std::vector<Link>> expanders;
    // The response length every expander announces, by function, in place of the response's own; the
    // whole response is in the buffer all the same.
    std::map<VK_BYTE, VK_BYTE> announced;
    // Zero means report the scripted phy count.
    VK_BYTE reported_phys = 0;
    VK_DWORD phy_info_result = 0;
    // Written into the phy info header's ReturnCode, which the walk checks apart from the call's
    // result.
    VK_UINT64 phy_info_return_code = 0;
    int phy_info_requests = 0;
    std::vector<Inq> inquiries;
    std::vector<SmpCall> smp;
    std::vector<VK_DWORD> sleeps;

private:
    // Returns the override from announced if set, else the length the reply itself has: 7 dwords
    // for REPORT GENERAL, 14 for DISCOVER.
    VK_BYTE Announced(VK_BYTE function, VK_BYTE own) const {
        auto it = announced.find(function);
        return it == announced.end() ? own : it->second;
    }

    std::vector<CSMI_SAS_PHY_ENTITY> phys_;
};

// An end device on a link, SSP by default.
Link End(Sas sas, VK_BYTE targets = kCSMISASProtocolSSP) {
    return {sas, 1, targets, false};
}
// An expander on a link, reached by SMP.
Link Expander(Sas sas) {
    return {sas, 2, kCSMISASProtocolSMP, false};
}

// One listed device flattened for comparison: its type, the phy and address it was found on, and
// its parent's phy and address, which are zero for a device on a controller phy.
struct Found {
    VK_BYTE type;
    VK_BYTE phy;
    Sas sas;
    VK_BYTE parent_phy;
    Sas parent;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << std::hex << "{type " << int(f.type) << " phy " << int(f.phy) << " sas " << f.sas
              << " parent " << int(f.parent_phy) << "/" << f.parent << "}";
}

// Walks the domain and returns what was listed.
std::vector<Found> Walk(FakeDomain& domain) {
    CSMIPhysicalDeviceInfoList devices{nullptr, nullptr};
    __CSMIWalk(domain, &devices);
    std::vector<Found> out;
    for (const CSMIPhysicalDeviceInfo* d = devices.list_head; d != nullptr; d = d->next_item) {
        out.push_back({d->device_type, d->device_address.phy_identifier,
                       FromBytes(d->device_address.sas_address), d->parent_device_address.phy_identifier,
                       FromBytes(d->parent_device_address.sas_address)});
    }
    __FreeCSMIPhysicalDeviceInfoList(&devices);
    return out;
}

constexpr Sas D1 = 0x5000C50000000001, D2 = 0x5000C50000000002, D3 = 0x5000C50000000003,
              D4 = 0x5000C50000000004, V1 = 0x5000C500000000F1, T1 = 0x5000C500000000A1,
              S1 = 0x5000C500000000E1, E1 = 0x500605B000000010, E2 = 0x500605B000000020;

// E1 phy 0 links back to the controller and phy 4 to E1 itself, E2 phy 0 leads back to E1, E2 phy
// 2 is a second path to D2, and V1 is a virtual phy.
TEST(CSMIWalk, TreeWithASecondPathAndABackLink) {
    FakeDomain domain;
    domain.end_devices = {
        {D1, {}}, {D2, {}}, {D3, {}}, {V1, {}}, {T1, {1, "SIM TAPE"}}, {S1, {13, "SIM ENCLOSURE"}}};
    domain.expanders[E1] = {{kController, 1, 0, false}, End(D2), End(S1), Expander(E2), Expander(E1)};
    domain.expanders[E2] = {Expander(E1), End(D3, kCSMISASProtocolSATA), End(D2), {V1, 1, 0, true}};
    domain.ControllerPhy(End(D1));
    domain.ControllerPhy(Expander(E1));
    domain.ControllerPhy(End(T1));
    domain.ControllerPhy({}); // nothing attached

    LogCapture log;
    const std::vector<Found> found = Walk(domain);
    const std::vector<Found> expected = {
        {0x10, 0, D1, 0, 0},  {0x20, 1, E1, 0, 0},  {0x10, 1, D2, 1, E1}, {0x1D, 1, S1, 2, E1},
        {0x20, 1, E2, 3, E1}, {0x10, 1, D3, 1, E2}, {0x10, 1, V1, 3, E2},
    };
    // D1 sits on controller phy 0 and everything behind E1 on controller phy 1, while parent phy
    // names the expander phy; S1 lists as 0x1D, the 0x10 end-device type with peripheral type 13,
    // and T1, a tape, is not listed.
    EXPECT_EQ(found, expected);

    // Every expander phy is discovered once, 50 milliseconds apart, through the controller phy and
    // port that reach the expander.
    EXPECT_EQ(domain.sleeps, std::vector<VK_DWORD>(9, 50));
    // 11 SMP requests: one REPORT GENERAL per expander plus 5 DISCOVERs on E1 and 4 on E2, and the
    // 9 pauses follow the 9 DISCOVERs.
    ASSERT_EQ(domain.smp.size(), 11u);
    for (const auto& c : domain.smp) {
        EXPECT_EQ(c.phy, 1);
        EXPECT_EQ(c.port, 0x11);
    }
    EXPECT_EQ(domain.smp[0].function, kSMPReportGeneral);
    EXPECT_EQ(domain.smp[0].sas, E1);
    std::vector<int> e1_phys;
    for (const auto& c : domain.smp) {
        if (c.sas == E1 && c.function == kSMPDiscover) {
            e1_phys.push_back(c.asked_phy);
        }
    }
    EXPECT_EQ(e1_phys, (std::vector<int>{0, 1, 2, 3, 4}));
    // D2 is asked again on its second path but listed once; the tape is asked and not listed.
    EXPECT_EQ(domain.inquiries.size(), 7u);

    // Log text is compared from after the first ": ".
    std::vector<std::string> texts;
    for (const auto& l : log.lines()) {
        texts.push_back(l.text.substr(l.text.find(": ") + 2));
    }
    // The product is the full 16-byte field with its space padding and no revision bytes: "SIM
    // TAPE" plus eight spaces.
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), "Sequential Access Device. Product ID: SIM TAPE        \n"),
        texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "SES Device. Product ID: SIM ENCLOSURE   \n"),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Direct Access Device. Product ID: SIM SAS DISK    \n"),
              texts.end());
}

// EA, EB and EC link to one another in a loop, and controller phy 1 leads into it a second time.
TEST(CSMIWalk, ExpanderCycleEnds) {
    constexpr Sas EA = 0x500605B0000000A0, EB = 0x500605B0000000B0, EC = 0x500605B0000000C0;
    FakeDomain domain;
    domain.end_devices = {{D1, {}}};
    domain.expanders[EA] = {Expander(EB), End(D1)};
    domain.expanders[EB] = {Expander(EA), Expander(EC)};
    domain.expanders[EC] = {Expander(EA), Expander(EB)};
    domain.ControllerPhy(Expander(EA));
    domain.ControllerPhy(Expander(EB)); // a second path into the loop

    const std::vector<Found> found = Walk(domain);
    // Depth first: EB is walked before EA's phy 1 holding D1 is listed; EB is not listed again
    // through the second controller path.
    const std::vector<Found> expected = {
        {0x20, 0, EA, 0, 0}, {0x20, 0, EB, 0, EA}, {0x20, 0, EC, 1, EB}, {0x10, 0, D1, 1, EA}};
    EXPECT_EQ(found, expected);
    // Each expander is asked for its general report once.
    int reports = 0;
    for (const auto& c : domain.smp) {
        reports += c.function == kSMPReportGeneral;
    }
    EXPECT_EQ(reports, 3);
    // Six pauses, two per expander, one for each DISCOVER of its two phys.
    EXPECT_EQ(domain.sleeps.size(), 6u);
}

TEST(CSMIWalk, PhyCountIsClampedToTheBuffersSlots) {
    FakeDomain domain;
    for (Sas i = 0; i < 32; ++i) {
        domain.end_devices[D1 + 0x100 + i] = {};
        domain.ControllerPhy(End(D1 + 0x100 + i));
    }
    // 255 phys are announced but only 32 entries are filled; the walk must list and INQUIRE
    // exactly 32.
    domain.reported_phys = 255;
    EXPECT_EQ(Walk(domain).size(), 32u);
    EXPECT_EQ(domain.inquiries.size(), 32u);
}

TEST(CSMIWalk, FailuresDropTheDeviceOrEndTheWalk) {
    {
        FakeDomain domain;
        // D4, a tape drive whose INQUIRY came back GOOD but empty: its zeroed buffer would read as a
        // disk.
        domain.end_devices = {
            {D1, {0, "X", EIO, 0}}, {D2, {0, "X", 0, 0x02}}, {D3, {}}, {D4, {1, "TAPE", 0, 0, 0}}};
        domain.ControllerPhy(End(D1));
        domain.ControllerPhy(End(D2)); // CHECK CONDITION
        domain.ControllerPhy(End(D3));
        domain.ControllerPhy(End(D4));
        domain.ControllerPhy(Expander(E1)); // answers no SMP
        const std::vector<Found> found = Walk(domain);
        // D1's INQUIRY fails, D2 returns CHECK CONDITION and D4's empty INQUIRY is dropped rather
        // than read as a disk; E1 is still listed on phy 4 though its REPORT GENERAL fails, and
        // with no DISCOVER there is no pause.
        const std::vector<Found> expected = {{0x10, 2, D3, 0, 0}, {0x20, 4, E1, 0, 0}};
        EXPECT_EQ(found, expected);
        EXPECT_TRUE(domain.sleeps.empty());
    }
    const struct {
        VK_DWORD result;
        VK_UINT64 return_code;
        const char* line;
    } phy_info_failures[] = {
        {EIO, 0, "CSMI GetPhyInfo failed. ReturnCode: 0x00000005\n"},
        {0, 3, "CSMI GetPhyInfo failed. ReturnCode: 0x00000003\n"},
    };
    // A failing call and a nonzero header ReturnCode each end the walk before any INQUIRY, with
    // one level-1 log line that shows the failing code in hex.
    for (const auto& f : phy_info_failures) {
        SCOPED_TRACE(f.line);
        FakeDomain domain;
        domain.end_devices = {{D1, {}}};
        domain.ControllerPhy(End(D1));
        domain.phy_info_result = f.result;
        domain.phy_info_return_code = f.return_code;
        LogCapture log;
        EXPECT_TRUE(Walk(domain).empty());
        EXPECT_TRUE(domain.inquiries.empty());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, 1);
        EXPECT_EQ(log.lines()[0].text.substr(log.lines()[0].text.find(": ") + 2), f.line);
    }
}

// A field the response does not hold is not read, even where the buffer has a byte for it: a DISCOVER
// that ends before byte 43 drops its phy, a REPORT GENERAL that ends before byte 9 leaves its expander
// unwalked. A response length of 0 is the older form's whole response.
TEST(CSMIWalk, FieldsAreReadOnlyWhereTheResponseHoldsThem) {
    // Per case: the response length each function announces, what should be listed, and how many
    // DISCOVERs should follow the one REPORT GENERAL.
    const struct {
        const char* what;
        std::map<VK_BYTE, VK_BYTE> announced;
        std::vector<Found> found;
        size_t discovers;
    } cases[] = {
        {"both in the older form",
         {{kSMPReportGeneral, 0}, {kSMPDiscover, 0}},
         {{0x20, 0, E1, 0, 0}, {0x10, 0, D2, 0, E1}},
         1},
        {"REPORT GENERAL of 2 dwords, through byte 11",
         {{kSMPReportGeneral, 2}},
         {{0x20, 0, E1, 0, 0}, {0x10, 0, D2, 0, E1}},
         1},
        {"REPORT GENERAL of 1 dword", {{kSMPReportGeneral, 1}}, {{0x20, 0, E1, 0, 0}}, 0},
        {"DISCOVER of 10 dwords, through byte 43",
         {{kSMPDiscover, 10}},
         {{0x20, 0, E1, 0, 0}, {0x10, 0, D2, 0, E1}},
         1},
        {"DISCOVER of 9 dwords", {{kSMPDiscover, 9}}, {{0x20, 0, E1, 0, 0}}, 1},
        {"DISCOVER of 5 dwords, ending before the attached address",
         {{kSMPDiscover, 5}},
         {{0x20, 0, E1, 0, 0}},
         1},
    };
    // n announced dwords cover frame bytes 4 to 4n + 3: a DISCOVER of 10 reaches byte 43 and one
    // of 9 stops at 39, a REPORT GENERAL of 2 reaches byte 11 and one of 1 stops at 7, before the
    // phy count at 9.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDomain domain;
        domain.end_devices = {{D2, {}}};
        domain.expanders[E1] = {End(D2)};
        domain.announced = c.announced;
        domain.ControllerPhy(Expander(E1));
        EXPECT_EQ(Walk(domain), c.found);
        EXPECT_EQ(domain.smp.size(), 1 + c.discovers);
        // Only D2 can be INQUIRED, so INQUIRYs equal the listed count minus the expander.
        EXPECT_EQ(domain.inquiries.size(), c.found.size() - 1) << "INQUIRY only to a device listed";
    }
}

TEST(CSMIDescriptors, DeviceTypes) {
    const struct {
        VK_BYTE listed;
        VK_WORD type;
    } cases[] = {{0x10, 2}, {0x1D, 4}, {0x0D, 4},  {0x11, 3}, {0x01, 3},
                 {0x20, 5}, {0x30, 5}, {0x00, 99}, {0x40, 99}};
    for (const auto& c : cases) {
        EXPECT_EQ(__CSMIDescriptorDeviceType(c.listed), c.type) << int(c.listed);
    }
}

// Builds one list entry with both addresses laid out most significant byte first.
CSMIPhysicalDeviceInfo Listed(VK_BYTE type, VK_BYTE phy, Sas sas, VK_BYTE parent_phy, Sas parent) {
    CSMIPhysicalDeviceInfo d{};
    d.device_type = type;
    d.device_address.phy_identifier = phy;
    const auto a = Bytes(sas);
    std::memcpy(d.device_address.sas_address, a.data(), 8);
    d.parent_device_address.phy_identifier = parent_phy;
    const auto p = Bytes(parent);
    std::memcpy(d.parent_device_address.sas_address, p.data(), 8);
    return d;
}

// Reads the size first and prints only that many bytes of a 16-byte buffer; a failed read fails
// the test.
std::string Property(DeviceDescriptor d, VK_BYTE id) {
    VK_BYTE b[16] = {};
    const VK_WORD n = PN_GetDeviceSystemPropertySize(d, id);
    EXPECT_EQ(PN_GetDeviceSystemProperty(d, id, b, sizeof(b)), 0);
    return Hex(b, n);
}

TEST(CSMIDescriptors, EachDeviceIsAPatchedCopyOfTheController) {
    CSMIPhysicalDeviceInfo disk = Listed(0x10, 4, D1, 2, E1);
    CSMIPhysicalDeviceInfo expander = Listed(0x20, 1, E1, 0, 0);
    disk.next_item = &expander;
    const CSMIPhysicalDeviceInfoList devices{&disk, &expander};

    Descriptor with_parent;
    with_parent.Node("/dev/csmi0").Protocol(kProtocolTypeCSMI);
    // Bytes 0 and 8 to 15 of this address are the ones each copy must rewrite; bytes 1 to 7 must
    // come through as they are.
    with_parent.Address({0, 0, 0, 1, 2, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    with_parent.DeviceType(1).Word(kDevicePropertyDeviceNumber, 0xFFFF);
    with_parent.Add(kDevicePropertyCSMIParent, transport_test::Bytes(16, 0xEE));
    DeviceDescriptorList list = PN_CreateHostBusAdapterDescriptorList();
    ASSERT_NE(list, nullptr);
    __AppendCSMIDeviceDescriptors(with_parent.get(), &devices, list);

    DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
    ASSERT_FALSE(PN_IsDeviceListIteratorEnd(it));
    DeviceDescriptor d = PN_GetDeviceListItemAt(it);
    // The disk's copy has phy 4 in byte 0 and D1's address in bytes 8 to 15, with bytes 1 to 7
    // taken from the controller.
    EXPECT_EQ(Property(d, kDevicePropertyProtocolAddress), "04 00 00 01 02 00 00 00 50 00 C5 00 00 00 00 01");
    EXPECT_EQ(Property(d, kDevicePropertyDeviceType), "02 00");
    // The parent property is patched the same way: parent phy 2 in byte 0, the controller's bytes
    // 1 to 7 kept, and E1's address behind them.
    EXPECT_EQ(Property(d, kDevicePropertyCSMIParent), "02 EE EE EE EE EE EE EE 50 06 05 B0 00 00 00 10");
    // A property the walk does not patch, such as the device number, is copied unchanged.
    EXPECT_EQ(Property(d, kDevicePropertyDeviceNumber), "FF FF");
    PN_MoveDeviceListIteratorNext(it);
    ASSERT_FALSE(PN_IsDeviceListIteratorEnd(it));
    d = PN_GetDeviceListItemAt(it);
    EXPECT_EQ(Property(d, kDevicePropertyProtocolAddress), "01 00 00 01 02 00 00 00 50 06 05 B0 00 00 00 10");
    // The expander's copy gets phy 1, its own address and descriptor type 5; its parent property
    // is not checked.
    EXPECT_EQ(Property(d, kDevicePropertyDeviceType), "05 00");
    PN_MoveDeviceListIteratorNext(it);
    EXPECT_TRUE(PN_IsDeviceListIteratorEnd(it));
    PN_DestroyDeviceListIterator(it);
    PN_DestroyDeviceDescriptorList(list);

    // Without the parent property the copy gains none.
    Descriptor plain;
    plain.Node("/dev/csmi0").Protocol(kProtocolTypeCSMI).Address({}).DeviceType(1);
    list = PN_CreateHostBusAdapterDescriptorList();
    __AppendCSMIDeviceDescriptors(plain.get(), &devices, list);
    it = PN_CreateDeviceListIterator(list);
    // Size 0 means the property is absent from the first copy.
    EXPECT_EQ(PN_GetDeviceSystemPropertySize(PN_GetDeviceListItemAt(it), kDevicePropertyCSMIParent), 0);
    PN_DestroyDeviceListIterator(it);
    PN_DestroyDeviceDescriptorList(list);
}

TEST(CSMIDescriptors, ControllerWithoutANodeOrNumberIsNotWalked) {
    const struct {
        const char* name;
        bool node;
        bool number;
        const char* path;
        const char* line;
    } cases[] = {
        {"no node", false, true, "", "Node open failed. Code: 0x00000001\n"},
        {"no device number", true, false, "/dev/null", "Node open failed. Code: 0x00000001\n"},
        {"node missing on the host", true, true, "/nonexistent/csmi0",
         "Node open failed. Code: 0x00000002\n"},
        {"node of a driver without CSMI", true, true, "/dev/null",
         "CSMI GetPhyInfo failed. ReturnCode: 0x00000019\n"},
    };
    // Each case logs exactly one line and adds nothing: a missing node or device number fails with
    // code 1 before any open, a path that does not exist fails the open itself, and a node that
    // opens but answers no CSMI request fails at GetPhyInfo with the driver's error as ReturnCode.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Descriptor controller;
        if (c.node) {
            controller.Node(c.path);
        }
        controller.Protocol(kProtocolTypeCSMI).DeviceType(1);
        if (c.number) {
            controller.Word(kDevicePropertyDeviceNumber, 0xFFFF);
        }
        DeviceDescriptorList list = PN_CreateHostBusAdapterDescriptorList();
        LogCapture log;
        __PopulateCSMIPhysicalDeviceDescriptorList(controller.get(), list);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].text.substr(log.lines()[0].text.find(": ") + 2), c.line);
        DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
        EXPECT_TRUE(PN_IsDeviceListIteratorEnd(it));
        PN_DestroyDeviceListIterator(it);
        PN_DestroyDeviceDescriptorList(list);
    }
}

} // namespace

} // namespace csmi_walk_test
