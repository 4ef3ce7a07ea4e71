// Connector records, the controller mode and power-mode words, RAID-level and capability words,
// encryption capabilities and the inventory decoders, on hand-filled cached buffers: nothing here
// reaches a controller (the data area has no descriptor, so any read that is not cached fails).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_pprivate.h"
#include "telm_private.h"
#include "telm_prop_replies.h"
#include "telmar_log_capture.h"

namespace telmar_modes_test {

namespace {

// WithPages sets kPagesOffered, OpenExtraGate sets kLongFlagsValid, and MixedCapable adds
// kPerConnectorModes. kHBACapable and kVeskHBA are written directly by the tests. The rows at
// ModeWordOfOlderControllers show that kVeskHBA in dwExtraControllerFlags changes the result only
// once the gate is open.
constexpr VK_DWORD kPagesOffered = 0x80000000;   // IDENTIFY dwEvenMoreControllerFlags
constexpr VK_DWORD kLongFlagsValid = 0x00100000; // IDENTIFY dwYetMoreControllerFlags
constexpr VK_DWORD kHBACapable = 0x02000000;     // IDENTIFY dwYetMoreControllerFlags
constexpr VK_DWORD kVeskHBA = 0x20;              // IDENTIFY dwExtraControllerFlags
constexpr VK_DWORD kPerConnectorModes = 0x1000;  // IDENTIFY dwExtraControllerFlags

// Each test works on one heap block of VK_GetCDASize() bytes. The library receives it as the
// opaque PCDA, and the tests write into it as a _CDA struct. Since no descriptor is set, a getter
// can only answer from copies whose valid bit is set in flags[kCDAFlagsBuffers].
class Modes : public ::testing::Test {
protected:
    // memory_ is allocated in the initializer list, so Reset in the body can already zero and flag
    // it. log_ is declared first, so the capture is in place before anything runs.
    Modes() : memory_(std::make_unique<VK_BYTE[]>(VK_GetCDASize())) { Reset(); }

    // Reset leaves an all-zero area in which only identify, controller parameters, subsystem
    // parameters and cache config status count as cached. The firmware feature version is 1.
    // Row-driven tests call it at every row so one row's flags never reach the next.
    void Reset() {
        std::memset(memory_.get(), 0, VK_GetCDASize());
        c()->flags[kCDAFlagsBuffers] = kCDAValidIdentifyController | kCDAValidControllerParameters |
                                       kCDAValidSubsystemParameters | kCDAValidCacheConfigStatus;
        c()->controller_firmware_feature_version = 1;
    }
    // c() and cda() alias the same bytes. A write through c() is what the next API call through
    // cda() reads.
    _CDA* c() { return reinterpret_cast<_CDA*>(memory_.get()); }
    PCDA cda() { return memory_.get(); }
    IDENTIFY_CONTROLLER& id() { return c()->identify_controller_buffer; }
    SUBSYSTEM_PARAMETERS& subsystem() { return c()->sense_subsystem_parameters_buffer; }
    SENSE_FEATURE_PAGES& pages() { return c()->sense_feature; }
    // Valid ORs bits into the buffer word and Invalid clears them. Clearing a bit makes a buffer
    // read as unreadable, since no controller stands behind the area to reload it.
    void Valid(VK_DWORD bits) { c()->flags[kCDAFlagsBuffers] |= bits; }
    void Invalid(VK_DWORD bits) { c()->flags[kCDAFlagsBuffers] &= ~bits; }

    // Both steps are needed. RAIDLevelsFromThePageBitmap shows that pages offered in IDENTIFY but
    // not marked valid give no RAID level at all.
    void WithPages() {
        id().dwEvenMoreControllerFlags |= kPagesOffered;
        Valid(kCDAValidFeaturePages);
    }
    // Without this the extra controller flags are ignored. The row "Vesk bit behind a closed gate"
    // expects the same word as a plain HBA-capable controller, although kVeskHBA is set.
    void OpenExtraGate() {
        id().dwYetMoreControllerFlags |= kLongFlagsValid;
        id().dwFixedStructureLength = 287;
    }
    // A current controller whose connectors carry their own modes.
    void MixedCapable() {
        // MixedCapable also raises the firmware feature version to 5. The per-connector mode tests
        // depend on that version along with the pages, the gate and the flag.
        WithPages();
        OpenExtraGate();
        id().dwExtraControllerFlags |= kPerConnectorModes;
        c()->controller_firmware_feature_version = 5;
    }
    // A connector of the port tables; internal ones first.
    void Port(bool external, unsigned port, VK_QWORD phy_map, const char* short_name, VK_BYTE number = 0,
              VK_BYTE mode = 0, VK_BYTE support = 0) {
        PHYSICAL_PORT_INFO& info =
            external ? subsystem().externalPortInfo[port] : subsystem().internalPortInfo[port];
        ADDITIONAL_PHYSICAL_PORT_INFO& more = external ? subsystem().additionalExternalPortInfo[port]
                                                       : subsystem().additionalInternalPortInfo[port];
        info.qwControllerPhyMap = phy_map;
        std::memcpy(info.sPhysicalPort, short_name, 2);
        more.bConnectionNumber = number;
        more.bConnectionMode = mode;
        more.bConnModeSupport = support;
    }
    // The record is filled with 0xA5 first, so a field the getter never writes shows up as 0xA5
    // instead of passing as zero. The return value is checked against expected_valid on every
    // call.
    CONTROLLER_CONNECTOR_INFO Connector(VK_WORD index, VK_BOOL expected_valid = kTrue) {
        CONTROLLER_CONNECTOR_INFO info;
        std::memset(&info, 0xA5, sizeof(info));
        EXPECT_EQ(VK_GetControllerConnectorInfo(cda(), index, &info), expected_valid)
            << "connector " << index;
        return info;
    }
    // Discovery configuration of one kind, with its sub-command supported and its copy cached.
    void Discovery(DISCOVERY_CONFIGURATION_BUFFER _CDA::*buffer, VK_DWORD bit, VK_BYTE subcommand,
                   VK_BYTE number, VK_BYTE protocol, VK_BYTE width) {
        pages().page_backplane_discovery_protocol.bSupportedSubCommands |= subcommand;
        Valid(bit);
        DISCOVERY_CONFIGURATION_BUFFER& d = c()->*buffer;
        d.bConnectorCount = 16;
        d.connectors[number].bDiscoveryProtocol = protocol;
        d.connectors[number].bLinkWidth = width;
    }

    // The capture is shared by every test of the fixture. Tests that count lines clear it first,
    // so only lines from the calls under test are counted.
    TelmarLogCapture log_;
    std::unique_ptr<VK_BYTE[]> memory_;
};

// ---- Mode word -----------------------------------------------------------------------------------

TEST_F(Modes, ModeWordOfOlderControllersFollowsTheirFlagsAndNVRAM) {
    struct Row {
        const char* name;
        VK_DWORD yet_more;
        bool gate;
        VK_DWORD extra;
        VK_BYTE controller_mode;
        VK_BYTE nvram;
        bool parameters_valid;
        VK_WORD expected;
    };
    // Each row builds an older controller from scratch. gate decides whether
    // dwExtraControllerFlags is consulted, and parameters_valid=false clears the
    // controller-parameters bit while the zeroed copy stays in place.
    const Row rows[] = {
        {"plain legacy", 0, false, 0, 0, 0x0C, true, 0x0012},
        {"HBA capable, NVRAM mixed bit", kHBACapable, false, 0, 0, 0x04, true, 0x005B},
        {"HBA capable, NVRAM HBA bit", kHBACapable, false, 0, 0, 0x08, true, 0x005B},
        {"HBA capable, NVRAM clear", kHBACapable, false, 0, 0, 0x00, true, 0x0052},
        // The cached copy answers even when the load fails: it is all zeros then.
        {"HBA capable, parameters unreadable", kHBACapable, false, 0, 0, 0x00, false, 0x0052},
        {"Vesk HBA, running HBA, NVRAM HBA", kHBACapable, true, kVeskHBA, 1, 0x0C, true, 0x00DB},
        {"Vesk HBA, running RAID, NVRAM mixed", kHBACapable, true, kVeskHBA, 0, 0x04, true, 0x00E2},
        {"Vesk HBA, running mode 2, NVRAM clear", kHBACapable, true, kVeskHBA, 2, 0x00, true, 0x00D1},
        {"Vesk HBA, parameters unreadable: no pending mode", kHBACapable, true, kVeskHBA, 1, 0x08, false,
         0x00C3},
        {"Vesk bit behind a closed gate", kHBACapable, false, kVeskHBA, 1, 0x08, true, 0x005B},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Reset per row keeps a gate, valid bit or NVRAM byte from one row out of the next.
        Reset();
        id().dwYetMoreControllerFlags = r.yet_more;
        if (r.gate) {
            OpenExtraGate();
        }
        id().dwExtraControllerFlags = r.extra;
        id().bCurrentControllerMode = r.controller_mode;
        c()->sense_controller_parameters_buffer.bNVRAMFlags = r.nvram;
        if (!r.parameters_valid) {
            Invalid(kCDAValidControllerParameters);
        }
        EXPECT_EQ(VK_GetControllerModeInfo(cda()), r.expected);
    }
}

TEST_F(Modes, ModeWordOfAMixedCapableControllerComesFromItsConnectors) {
    struct Row {
        const char* name;
        std::vector<VK_BYTE> pending; // per connector number, all internal
        VK_WORD expected_pending;
    };
    // Each vector gives the bConnectorMode value per connector. In these rows 0 reads as RAID, 1
    // as HBA and 2 as mixed. In the row holding 0 and 7, the whole pending mode is unknown rather
    // than mixed.
    const Row rows[] = {
        {"RAID and HBA", {0, 1}, kControllerModePendingMixed},
        {"all HBA", {1, 1, 1}, kControllerModePendingHBA},
        {"all RAID", {0, 0}, kControllerModePendingRAID},
        {"a mixed connector", {0, 2}, kControllerModePendingMixed},
        {"a connector pending an unknown mode", {0, 7}, kControllerModePendingUnknown},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        MixedCapable();
        // Current mode 2 is what makes kControllerModeCurrentMixed part of every expected word
        // here. Only the pending bits vary between rows.
        id().bCurrentControllerMode = 2;
        subsystem().bInternalPortCount = static_cast<VK_BYTE>(r.pending.size());
        for (size_t i = 0; i < r.pending.size(); ++i) {
            // Connector i gets connector number i, so bConnectorMode[i] on the next line is the
            // entry read for it.
            Port(false, static_cast<unsigned>(i), 0x0F, "1I", static_cast<VK_BYTE>(i));
            c()->sense_controller_parameters_buffer.bConnectorMode[i] = r.pending[i];
        }
        EXPECT_EQ(VK_GetControllerModeInfo(cda()),
                  kControllerModeSupportsMixedMode | kControllerModeCurrentMixed | r.expected_pending);
    }
}

// The test covers two edge cases. With a count of 9, connector 8 has no table entry, and the
// pending part of the word turns unknown. With a count of 0, the pending part reads HBA, and the
// assertion about the connector count is logged exactly once.
TEST_F(Modes, MixedCapableControllerWithAnUnreadableConnectorOrNoneAtAll) {
    MixedCapable();
    // Nine internal ports claimed: the ninth lies past the 8-entry tables and cannot be read.
    subsystem().bInternalPortCount = 9;
    for (unsigned i = 0; i < 8; ++i) {
        Port(false, i, 0x01, "1I", static_cast<VK_BYTE>(i));
    }
    EXPECT_EQ(VK_GetControllerModeInfo(cda()) & kControllerModePendingMask, kControllerModePendingUnknown);

    subsystem().bInternalPortCount = 0;
    // Clearing the captured lines makes the count below cover only the zero-connector call.
    log_.lines().clear();
    EXPECT_EQ(VK_GetControllerModeInfo(cda()) & kControllerModePendingMask, kControllerModePendingHBA);
    EXPECT_EQ(
        TelmarLogCapture::Count("Assertion 'num_connectors > 0' failed: Failed to get number of connectors"),
        1u);
}

// Without a valid IDENTIFY copy the mode word is 0, and the predicates built on it report neither
// RAID nor an unknown pending mode.
TEST_F(Modes, ModeWordIsZeroWithoutIdentifyAndPredicatesReadItsFields) {
    Invalid(kCDAValidIdentifyController);
    EXPECT_EQ(VK_GetControllerModeInfo(cda()), 0);
    EXPECT_FALSE(VK_ControllerCurrentModeIsRAID(cda()));
    EXPECT_FALSE(VK_ControllerPendingModeIsUnknown(cda()));

    Reset();
    id().dwYetMoreControllerFlags = kHBACapable;
    OpenExtraGate();
    id().dwExtraControllerFlags = kVeskHBA;
    id().bCurrentControllerMode = 1;
    // NVRAM flags 0x04 mean mixed pending on this controller, as in the row "Vesk HBA, running
    // RAID, NVRAM mixed". Current mode 1 reads as HBA.
    c()->sense_controller_parameters_buffer.bNVRAMFlags = 0x04;
    EXPECT_TRUE(VK_ControllerCurrentModeIsHBA(cda()));
    EXPECT_FALSE(VK_ControllerCurrentModeIsRAID(cda()));
    EXPECT_TRUE(VK_ControllerPendingModeIsMixed(cda()));
    EXPECT_TRUE(VK_ControllerSupportsVeskHBAMode(cda()));
    EXPECT_FALSE(VK_ControllerSupportsMixedMode(cda()));
    // A current mode outside the known values makes the current-unknown predicate true.
    id().bCurrentControllerMode = 9;
    EXPECT_TRUE(VK_ControllerCurrentModeIsUnknown(cda()));
}

// ---- Connectors ----------------------------------------------------------------------------------

TEST_F(Modes, ConnectorsAreInternalFirstThenExternal) {
    // There are two internal connectors and one external one, so indexes 0 and 1 are internal and
    // index 2 is the external port at table slot 0.
    MixedCapable();
    subsystem().bInternalPortCount = 2;
    subsystem().bExternalPortCount = 1;
    Port(false, 0, 0x0F, "1I", 0);
    Port(false, 1, 0xF0, "2I", 1);
    // Mode byte 1 reads back as a current mode of HBA. Support byte 0x05 yields RAID and mixed but
    // not HBA.
    Port(true, 0, 0xF00, "1E", 2, 1, 0x05);
    subsystem().additionalExternalPortInfo[0].bConnPhyRateLimit = 0x0B;
    subsystem().additionalExternalPortInfo[0].bSASAddress[0] = 0x50;
    // The pending mode comes from bConnectorMode at the connector number (2), not at the port
    // slot. Value 2 reads as mixed.
    c()->sense_controller_parameters_buffer.bConnectorMode[2] = 2;

    const CONTROLLER_CONNECTOR_INFO external = Connector(2);
    EXPECT_EQ(external.is_external_connector, kTrue);
    EXPECT_EQ(external.phy_map, 0xF00u);
    EXPECT_STREQ(external.connector_name, "1E");
    EXPECT_EQ(external.connector_number, 2);
    EXPECT_EQ(external.current_connector_mode, kConnectorModeHBA);
    EXPECT_EQ(external.pending_connector_mode, kConnectorModeMixed);
    EXPECT_EQ(external.connector_supports_RAID_mode, kTrue);
    EXPECT_EQ(external.connector_supports_HBA_mode, kFalse);
    EXPECT_EQ(external.connector_supports_mixed_mode, kTrue);
    EXPECT_EQ(external.connector_max_allowed_phy_rate, 0x0B);
    EXPECT_EQ(external.SASAddress[0], 0x50);
    // The active PHY map is not marked valid because the subsystem-info page flag is clear here.
    // ConnectorPredicatesNamesAndMaps sets it and gets kTrue.
    EXPECT_EQ(external.is_active_phy_map_valid, kFalse);
    EXPECT_EQ(Connector(1).is_external_connector, kFalse);

    // Past the last connector: the record keeps the failure values.
    const CONTROLLER_CONNECTOR_INFO none = Connector(3, kFalse);
    EXPECT_EQ(none.current_connector_mode, kConnectorModeUnknown);
    EXPECT_EQ(none.pending_connector_mode, kConnectorModeUnknown);
    EXPECT_EQ(none.is_external_connector, kFalse);
    EXPECT_EQ(none.phy_map, 0u);
    EXPECT_TRUE(VK_ConnectorCurrentModeIsUnknown(cda(), 3));
    // The counts word holds the external count (1) in the upper byte and the internal count (2) in
    // the lower byte.
    EXPECT_EQ(VK_GetControllerConnectorCounts(cda()), 0x0102);
    EXPECT_EQ(VK_GetControllerTotalConnectorCount(cda()), 3);
    VK_WORD index = 0, walked = 0;
    // The macro walks the same three indexes that VK_GetControllerTotalConnectorCount reports.
    FOREACH_CONNECTOR(cda(), index) {
        ++walked;
    }
    EXPECT_EQ(walked, 3);
}

TEST_F(Modes, ConnectorModesAndSupportBits) {
    MixedCapable();
    subsystem().bInternalPortCount = 3;
    // A support byte of 0 yields all three modes supported. This connector's mode byte 0 reads as
    // RAID.
    Port(false, 0, 0x0F, "1I", 0, 0, 0x00);
    // Mode byte 5 maps to no connector mode, so current_connector_mode is unknown even though the
    // support bits decode normally.
    Port(false, 1, 0x0F, "2I", 1, 5, 0x05);
    Port(false, 2, 0x0F, "3I", 2, 2, 0x02);

    const CONTROLLER_CONNECTOR_INFO all = Connector(0);
    EXPECT_EQ(all.connector_supports_RAID_mode + all.connector_supports_HBA_mode +
                  all.connector_supports_mixed_mode,
              3);
    EXPECT_TRUE(VK_ConnectorCurrentModeIsRAID(cda(), 0));

    const CONTROLLER_CONNECTOR_INFO raid_mixed = Connector(1);
    EXPECT_EQ(raid_mixed.connector_supports_RAID_mode, kTrue);
    EXPECT_EQ(raid_mixed.connector_supports_HBA_mode, kFalse);
    EXPECT_EQ(raid_mixed.connector_supports_mixed_mode, kTrue);
    EXPECT_EQ(raid_mixed.current_connector_mode, kConnectorModeUnknown) << "mode 5 is no mode";
    EXPECT_TRUE(VK_ConnectorCurrentModeIsMixed(cda(), 2));
}

TEST_F(Modes, OlderControllerConnectorsTakeTheControllerMode) {
    // No gate, pages or per-connector flag are set. An HBA-capable controller with NVRAM 0x08
    // makes every connector report HBA for both current and pending, with RAID and HBA supported.
    id().dwYetMoreControllerFlags = kHBACapable;
    c()->sense_controller_parameters_buffer.bNVRAMFlags = 0x08;
    subsystem().bInternalPortCount = 2;
    // Connector numbers 7 and 9 are written but never used. Each connector reports its index as
    // its number, and a lookup of number 7 finds no index.
    Port(false, 0, 0x0F, "1I", 7, 0, 0);
    Port(false, 1, 0xF0, "2I", 9, 0, 0);
    for (VK_WORD index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        const CONTROLLER_CONNECTOR_INFO info = Connector(index);
        EXPECT_EQ(info.connector_number, index);
        EXPECT_EQ(info.current_connector_mode, kConnectorModeHBA);
        EXPECT_EQ(info.pending_connector_mode, kConnectorModeHBA);
        EXPECT_EQ(info.connector_supports_RAID_mode, kTrue);
        EXPECT_EQ(info.connector_supports_HBA_mode, kTrue);
        EXPECT_EQ(info.connector_supports_mixed_mode, kFalse);
        EXPECT_EQ(_VK_GetConnectorNumberFromIndex(cda(), index), index);
    }
    EXPECT_EQ(_VK_GetConnectorIndexFromNumber(cda(), 1), 1);
    EXPECT_EQ(_VK_GetConnectorIndexFromNumber(cda(), 7), kInvalidConnectorIndex);
}

TEST_F(Modes, ConnectorPredicatesNamesAndMaps) {
    MixedCapable();
    // Each page flag enables one part of the record: the active PHY map, boot connectors and long
    // names. Without these, the same port data gives the short name and an invalid active map.
    pages().page_subsystem_info.bFlags = 0x01; // active PHY map
    pages().page_connectivity.bFlags2 = 0x10;  // boot connectors
    pages().page_connectivity.bFlags = 0x08;   // long names
    subsystem().bInternalPortCount = 1;
    Port(false, 0, 0x0F, "1I", 0);
    subsystem().additionalInternalPortInfo[0].bConnectorFlags = 0x01;
    subsystem().additionalInternalPortInfo[0].qwActivePhyMap = 0x03;
    std::memcpy(subsystem().longConnectorNameInternal[0], "CN0-LONG", 8);
    const CONTROLLER_CONNECTOR_INFO info = Connector(0);
    EXPECT_STREQ(info.connector_name, "CN0-LONG");
    EXPECT_EQ(info.active_phy_map, 0x03u);
    EXPECT_EQ(info.is_active_phy_map_valid, kTrue);
    EXPECT_TRUE(VK_ConnectorIsBootConnector(cda(), 0));
    // The PHY count is the number of set bits in the phy map. 0x0F gives 4.
    EXPECT_EQ(VK_GetConnectorPhyCount(cda(), 0), 4);
}

// A connector number is a controller byte; the tables it indexes have 16 entries.
TEST_F(Modes, ConnectorNumbersPastTheSixteenEntryTablesReadNothing) {
    MixedCapable();
    subsystem().bInternalPortCount = 1;
    // Connector number 200 lies past the 16-entry mode and protocol tables, even though those
    // tables are filled and the active copy is marked valid.
    Port(false, 0, 0xFF, "1I", 200, 0, 0);
    std::memset(c()->sense_controller_parameters_buffer.bConnectorMode, 0, 16);
    pages().page_backplane_discovery_protocol.bSupportedSubCommands = 0x0F;
    std::memset(pages().page_backplane_discovery_protocol.bAllowedProtocols, 0x87, 16);
    Valid(kCDAValidActiveDiscoveryConfiguration);

    EXPECT_EQ(Connector(0).pending_connector_mode, kConnectorModeUnknown);
    // Nonzero values are written in advance so the test can see that a failed lookup leaves the
    // struct as it was.
    CONNECTOR_DISCOVERY_CONFIGURATION config{0x11, 0x22};
    EXPECT_EQ(VK_GetConnectorActiveDiscoveryConfiguration(cda(), 0, &config),
              kGetConnectorDiscoveryConfigurationInvalidConnectorIndex);
    EXPECT_EQ(config.discovery_protocol, 0x11) << "untouched on failure";
    EXPECT_EQ(VK_GetConnectorDiscoveryProtocolSupport(cda(), 0), 0);
    EXPECT_EQ(VK_GetConnectorDirectAttachTargetCountSupport(cda(), 0), 0);

    // Calling the decoder directly shows that 16, the first number past the tables, is refused
    // just like 254.
    for (VK_BYTE number : {VK_BYTE{16}, VK_BYTE{254}}) {
        EXPECT_EQ(telmar::DecodeDiscoveryEntry(
                      pavlin::ByteView(&c()->connector_active_discovery_configuration_buffer,
                                       sizeof(DISCOVERY_CONFIGURATION_BUFFER)),
                      number, 8, false, &config),
                  kGetConnectorDiscoveryConfigurationInvalidConnectorIndex);
    }
}

TEST_F(Modes, DirectAttachTargetCountsOfTheDiscoveryConfiguration) {
    MixedCapable();
    subsystem().bInternalPortCount = 1;
    // Eight PHYs with connector number 3 set the divisor for the target counts. Width 2 gives 8/2
    // = 4 targets, width 1 gives 8, width 3 does not divide 8 and gives 0xFF, and width 0 gives 0.
    Port(false, 0, 0xFF, "1I", 3); // 8 PHYs, connector number 3
    struct Row {
        const char* name;
        VK_BYTE protocol, width;
        bool default_configuration;
        CONNECTOR_DISCOVERY_CONFIGURATION expected;
    };
    const Row rows[] = {
        {"width 2", 7, 2, false, {7, 4}},
        {"width 1", 7, 1, false, {7, 8}},
        {"width 3 does not split 8 PHYs", 7, 3, false, {7, 0xFF}},
        {"width 0", 7, 0, false, {7, 0}},
        {"default configuration", 7, 2, true, {7, 0}},
        {"UBM", 1, 2, false, {1, 0}},
        {"VPP", 6, 0, false, {6, 0}},
        {"protocol 3 is unknown", 3, 0, false, {0xFF, 0}},
    };
    // The area is not Reset between rows. Each row rewrites entry 3 of its copy and ORs in its
    // subcommand bit, so earlier rows' bits stay set.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A zeroed config per row keeps a value from the previous row from passing a check it did
        // not earn.
        CONNECTOR_DISCOVERY_CONFIGURATION config{};
        if (r.default_configuration) {
            Discovery(&_CDA::connector_default_discovery_configuration_buffer,
                      kCDAValidDefaultDiscoveryConfiguration, 0x08, 3, r.protocol, r.width);
            EXPECT_EQ(VK_GetConnectorDefaultDiscoveryConfiguration(cda(), 0, &config), 0);
        } else {
            Discovery(&_CDA::connector_active_discovery_configuration_buffer,
                      kCDAValidActiveDiscoveryConfiguration, 0x01, 3, r.protocol, r.width);
            EXPECT_EQ(VK_GetConnectorActiveDiscoveryConfiguration(cda(), 0, &config), 0);
        }
        EXPECT_EQ(config.discovery_protocol, r.expected.discovery_protocol);
        EXPECT_EQ(config.target_count, r.expected.target_count);
    }
}

TEST_F(Modes, DiscoveryGettersReportWhyTheyFailed) {
    MixedCapable();
    subsystem().bInternalPortCount = 1;
    Port(false, 0, 0x0F, "1I", 0);
    CONNECTOR_DISCOVERY_CONFIGURATION config{};
    // Failure reasons are checked in this order: a null record or null CDA, then the sub-command
    // not being supported (bit 0x02 clear), then an index past the one connector, then a supported
    // copy that is not cached.
    EXPECT_EQ(VK_GetConnectorPendingDiscoveryConfiguration(cda(), 0, nullptr),
              kGetConnectorDiscoveryConfigurationInvalidArgument);
    EXPECT_EQ(VK_GetConnectorPendingDiscoveryConfiguration(nullptr, 0, &config),
              kGetConnectorDiscoveryConfigurationInvalidArgument);
    EXPECT_EQ(VK_GetConnectorPendingDiscoveryConfiguration(cda(), 0, &config),
              kGetConnectorDiscoveryConfigurationNotSupported);
    EXPECT_EQ(VK_GetConnectorPendingDiscoveryConfiguration(cda(), 1, &config),
              kGetConnectorDiscoveryConfigurationInvalidConnectorIndex);
    pages().page_backplane_discovery_protocol.bSupportedSubCommands = 0x02;
    EXPECT_EQ(VK_GetConnectorPendingDiscoveryConfiguration(cda(), 0, &config),
              kGetConnectorDiscoveryConfigurationFailed)
        << "copy not cached and nothing to read it from";
    // Once the copy is valid, the call succeeds even though its connector count is still 0 from
    // Reset. It only logs the mismatch.
    Valid(kCDAValidPendingDiscoveryConfiguration);
    log_.lines().clear();
    EXPECT_EQ(VK_GetConnectorPendingDiscoveryConfiguration(cda(), 0, &config),
              kGetConnectorDiscoveryConfigurationSuccess);
    EXPECT_EQ(TelmarLogCapture::Count(
                  "Connector index (0) does not match discovery configuration buffer connector count (0)"),
              1u);
}

TEST_F(Modes, ProtocolAndTargetCountSupport) {
    MixedCapable();
    subsystem().bInternalPortCount = 2;
    Port(false, 0, 0xFF, "1I", 0);  // 8 PHYs
    Port(false, 1, 0xFFF, "2I", 1); // 12 PHYs
    auto& page = pages().page_backplane_discovery_protocol;
    // The connector is number 0, so bAllowedProtocols[0] is read. The result 0xC7 is 0xFF with the
    // 0x38 bits cleared, and the assertion about those bits is logged once.
    page.bAllowedProtocols[0] = 0xFF;
    page.bAllowedProtocols[1] = 0x80;
    page.bAllowedLinkWidths = 0x07;
    log_.lines().clear();
    EXPECT_EQ(VK_GetConnectorDiscoveryProtocolSupport(cda(), 0), 0xC7);
    EXPECT_EQ(TelmarLogCapture::Count("Assertion '(allowed_protocols & 0x38) == 0' failed"), 1u);
    EXPECT_EQ(VK_GetConnectorDirectAttachTargetCountSupport(cda(), 0), 0x0E);
    // With width 4 alone, 12 PHYs give no target count, as the message says. The link-width getter
    // returns the page byte as written.
    page.bAllowedLinkWidths = 0x04;
    EXPECT_EQ(VK_GetConnectorDirectAttachTargetCountSupport(cda(), 1), 0) << "12 / 4 = 3";
    EXPECT_EQ(_VK_GetConnectorAllowedLinkWidths(cda()), 0x04);
    page.bAllowedProtocols[0] = 0x47;
    page.bAllowedLinkWidths = 0x07;
    EXPECT_EQ(VK_GetConnectorDirectAttachTargetCountSupport(cda(), 0), 0) << "no direct-attached cable";

    // TargetCountSupport takes a PHY count and a width mask directly. Zero PHYs give 0 for any
    // mask.
    EXPECT_EQ(telmar::TargetCountSupport(4, 0x07), 0x07);
    EXPECT_EQ(telmar::TargetCountSupport(16, 0x07), 0x0C);
    EXPECT_EQ(telmar::TargetCountSupport(0, 0x07), 0);
}

// ---- Power-mode word -----------------------------------------------------------------------------

class Power : public Modes {
protected:
    void Supported(VK_BYTE page_bitmap) {
        WithPages();
        pages().page_power_management.bPowerModeSupportBitmap = page_bitmap;
        Valid(kCDAValidPowerMode);
    }
    void Reply(VK_DWORD operational, VK_DWORD configured, VK_DWORD warnings = 0) {
        c()->power_mode_buffer.dwPowerModeOperational = operational;
        c()->power_mode_buffer.dwPowerModeConfigured = configured;
        c()->power_mode_buffer.dwWarningMap = warnings;
    }
};

TEST_F(Power, CurrentIsTheConfiguredModeAndPendingTheOperationalOne) {
    // The current mode comes from the configured value (4, max) and the pending mode from the
    // operational value (1, min).
    Supported(0x07);
    Reply(1, 4);
    const VK_WORD word = VK_GetPowerModeInformation(cda());
    EXPECT_EQ(word & kPowerModeCurrentMask, kPowerModeCurrentMax);
    EXPECT_EQ(word & kPowerModePendingMask, kPowerModePendingMin);
    EXPECT_EQ(word & kSupportedPowerModesMask, 0x3800);
    EXPECT_TRUE(VK_CurrentPowerModeIsMax(cda()));
    EXPECT_TRUE(VK_PendingPowerModeIsMin(cda()));
    // Configured value 3 is not a mode, so the current mode reads invalid. Operational value 2
    // reads balanced.
    Reply(2, 3);
    EXPECT_TRUE(VK_CurrentPowerModeIsInvalid(cda()));
    EXPECT_TRUE(VK_PendingPowerModeIsBalanced(cda()));
}

TEST_F(Power, WarningsMapInOrderAndAPredicateWantsItsWarningAlone) {
    Supported(0x07);
    // Warning map 0x7F appears shifted left by four in the word, as 0x07F0.
    Reply(4, 4, 0x7F);
    EXPECT_EQ(VK_GetPowerModeInformation(cda()) & kPowerModeWarningMask, 0x07F0);
    // 0x03 sets the reboot-required bit together with another bit. The predicate wants its bit
    // alone, so it is false. The temperature predicate is also false for this map.
    Reply(4, 4, 0x03);
    EXPECT_FALSE(VK_PowerModeWarningRebootRequired(cda()));
    EXPECT_FALSE(VK_PowerModeWarningTemp(cda()));
    Reply(4, 4, 0x01);
    EXPECT_TRUE(VK_PowerModeWarningRebootRequired(cda()));
    Reply(4, 4, 0x20);
    EXPECT_TRUE(VK_PowerModeWarningRebootPerformance(cda()));
    // Bits 0x80 and 0x100 lie outside the seven warning bits, so the warning field is empty.
    Reply(4, 4, 0x180); // bits the word has no room for
    EXPECT_EQ(VK_GetPowerModeInformation(cda()) & kPowerModeWarningMask, 0);
}

TEST_F(Power, DefaultModeRules) {
    struct Row {
        const char* name;
        VK_BYTE feature_version;
        VK_BYTE page_bitmap; // 0x02 min, 0x04 balanced, 0x01 max
        // The reply byte uses its own order: 0x01 min, 0x02 balanced, 0x04 max. The page bitmap
        // uses a different order.
        int default_reply;   // -1: reply not available
        VK_WORD expected_default;
    };
    // Version 4 ignores the reply. It takes max when the page offers it, and otherwise the best
    // supported mode along with a log line. Later versions follow the reply, but only within the
    // modes the page offers, and prefer balanced when the reply holds several bits.
    const Row rows[] = {
        {"version 4 with max: max whatever the reply", 4, 0x07, 0x02, kPowerModeDefaultMax},
        {"version 4 without max: the best supported", 4, 0x06, 0x02, kPowerModeDefaultBalanced},
        {"balanced and min, reply max: balanced", 8, 0x06, 0x04, kPowerModeDefaultBalanced},
        {"reply balanced", 8, 0x07, 0x02, kPowerModeDefaultBalanced},
        {"reply min", 8, 0x07, 0x01, kPowerModeDefaultMin},
        {"reply max and balanced: balanced first", 8, 0x07, 0x06, kPowerModeDefaultBalanced},
        {"no reply: the best supported", 8, 0x03, -1, kPowerModeDefaultMax},
        {"only min", 8, 0x02, -1, kPowerModeDefaultMin},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        c()->controller_firmware_feature_version = r.feature_version;
        Supported(r.page_bitmap);
        Reply(4, 4);
        // The default copy is marked valid only for rows that have a reply. Reset at each row
        // clears it again for the -1 rows.
        if (r.default_reply >= 0) {
            Valid(kCDAValidDefaultPowerMode);
            c()->default_power_mode_buffer.bDefaultPowerMode = static_cast<VK_BYTE>(r.default_reply);
        }
        log_.lines().clear();
        EXPECT_EQ(VK_GetPowerModeInformation(cda()) & kDefaultPowerModeMask, r.expected_default);
        // The log line is expected exactly once for version 4 without max in the page, and never
        // otherwise.
        EXPECT_EQ(TelmarLogCapture::Count("Expected controller to support max power mode"),
                  (r.feature_version == 4 && !(r.page_bitmap & 0x01)) ? 1u : 0u);
    }
}

TEST_F(Power, NothingSupportedGivesAnEmptyWordAndSupportPredicates) {
    Supported(0x00);
    Reply(4, 4, 0x01);
    // With no supported mode the whole word is 0, even though a warning bit is set in the reply.
    EXPECT_EQ(VK_GetPowerModeInformation(cda()), 0);
    EXPECT_TRUE(VK_ControllerSupportsPowerModeNone(cda()));
    EXPECT_FALSE(VK_ControllerSupportsPowerModeMax(cda()));

    Reset();
    Supported(0x01); // maximum performance only
    // Page bit 0x01 (max) appears as 0x4 in the supported-modes word.
    EXPECT_EQ(VK_ControllerSupportsPowerModes(cda()), 0x4u);
    EXPECT_TRUE(VK_ControllerSupportsPowerModeMax(cda()));
    EXPECT_FALSE(VK_ControllerSupportsPowerModeMin(cda()));
    EXPECT_FALSE(VK_ControllerSupportsPowerModeNone(cda()));
    EXPECT_TRUE(__VK_PowerModeSupported(cda(), kPowerModeMaxSupported));
    // The check asks for every bit passed. Max together with balanced fails when only max is
    // supported.
    EXPECT_FALSE(__VK_PowerModeSupported(cda(), kPowerModeMaxSupported | kPowerModeBalancedSupported));
}

TEST_F(Power, SurvivalMode) {
    Supported(0x07);
    // Before bSurvivalModeFlag is set, the getter returns invalid. After that, selected values 0
    // and 1 pass through and 2 becomes 0xFF.
    EXPECT_EQ(VK_GetControllerSurvivalPowerMode(cda()), kControllerSurvivalPowerModeInvalid)
        << "not supported";
    pages().page_power_management.bSurvivalModeFlag = 0x01;
    for (auto [selected, expected] : {std::pair<VK_BYTE, VK_BYTE>{0, 0}, {1, 1}, {2, 0xFF}}) {
        c()->power_mode_buffer.bSelectedSurvivalMode = selected;
        EXPECT_EQ(VK_GetControllerSurvivalPowerMode(cda()), expected);
    }
}

// ---- RAID levels and spares ----------------------------------------------------------------------

TEST_F(Modes, NoRAIDLevelInHBAModeOrWithAnHBASwitchPending) {
    id().dwYetMoreControllerFlags = kHBACapable;
    c()->sense_controller_parameters_buffer.bNVRAMFlags = 0x08; // HBA now and after reboot
    for (VK_BYTE level = kRAID0; level <= kRAID10Triple; ++level) {
        EXPECT_FALSE(VK_ControllerSupportsRAIDLevel(cda(), level)) << int(level);
    }
    // In HBA mode the spare count is 0 as well, not one less than the drives per logical drive.
    EXPECT_EQ(VK_ControllerSupportsMaxSpareDriveCount(cda()), 0);

    // Running RAID, HBA pending.
    OpenExtraGate();
    id().dwExtraControllerFlags = kVeskHBA;
    // Current mode 0 is RAID, but NVRAM 0x08 still marks HBA as pending, so even RAID 0 is
    // refused.
    id().bCurrentControllerMode = 0;
    EXPECT_TRUE(VK_ControllerCurrentModeIsRAID(cda()));
    EXPECT_FALSE(VK_ControllerSupportsRAIDLevel(cda(), kRAID0));
}

TEST_F(Modes, RAIDLevelsOfAnOlderController) {
    // An older controller without pages reports RAID 0, 1 and 10 from fresh IDENTIFY data. RAID 5
    // is also reported unless the controller says otherwise.
    for (VK_BYTE level : {kRAID0, kRAID1, kRAID10}) {
        EXPECT_TRUE(VK_ControllerSupportsRAIDLevel(cda(), level)) << int(level);
    }
    EXPECT_TRUE(VK_ControllerSupportsRAIDLevel(cda(), kRAID5))
        << "parity unless the controller says otherwise";
    EXPECT_FALSE(VK_ControllerSupportsRAIDLevel(cda(), kRAID50));
    EXPECT_FALSE(VK_ControllerSupportsRAIDLevel(cda(), 0x0A));
    // Only bRAID6Support values from 0xC0 through 0xC9 enable RAID 6. The values just below and
    // just above are refused.
    for (auto [value, expected] :
         {std::pair<VK_BYTE, bool>{0xBF, false}, {0xC0, true}, {0xC9, true}, {0xCA, false}}) {
        id().bRAID6Support = value;
        EXPECT_EQ(VK_ControllerSupportsRAIDLevel(cda(), kRAID6), expected ? kTrue : kFalse)
            << std::hex << int(value);
    }
    // RAID 50 and 60 follow byte 1 of the feature bytes, and the triple-mirror level follows byte
    // 5.
    id().pbFeaturesSupported[1] = 0x28;
    EXPECT_TRUE(VK_ControllerSupportsRAIDLevel(cda(), kRAID50));
    EXPECT_TRUE(VK_ControllerSupportsRAIDLevel(cda(), kRAID60));
    id().pbFeaturesSupported[5] = 0x03;
    EXPECT_TRUE(VK_ControllerSupportsRAIDLevel(cda(), kRAID1Triple));
}

TEST_F(Modes, RAIDLevelsFromThePageBitmap) {
    WithPages();
    struct Row {
        VK_DWORD bitmap;
        std::vector<VK_BYTE> levels;
    };
    const Row rows[] = {
        {0x001, {kRAID0}},
        {0x002, {kRAID1, kRAID10}},
        {0x008, {kRAID5}},
        {0x080, {kRAID50}},
        {0x010, {kRAID6}},
        {0x100, {kRAID60}},
        {0x400, {kRAID1Triple, kRAID10Triple}},
        {0x000, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bitmap);
        pages().page_raid.dwRAIDLevelSupportBitmap = r.bitmap;
        // Every level from kRAID0 to kRAID10Triple is checked in each row, so a bit that enables
        // an extra level fails as well as one that misses its level.
        for (VK_BYTE level = kRAID0; level <= kRAID10Triple; ++level) {
            const bool expected = std::find(r.levels.begin(), r.levels.end(), level) != r.levels.end();
            EXPECT_EQ(VK_ControllerSupportsRAIDLevel(cda(), level), expected ? kTrue : kFalse) << int(level);
        }
    }
    // The pages are still offered in IDENTIFY but no longer marked valid, so even a full bitmap
    // gives nothing.
    Invalid(kCDAValidFeaturePages);
    pages().page_raid.dwRAIDLevelSupportBitmap = 0x1FF;
    EXPECT_FALSE(VK_ControllerSupportsRAIDLevel(cda(), kRAID0)) << "pages offered but unreadable";
}

TEST_F(Modes, IRPNeedsDualParityAndPerformanceSettings) {
    WithPages();
    // Bitmap 0x100 (RAID 60 in the table above) alone is not enough. Miscellaneous flags2 bit 0x01
    // must also be set, and with the RAID 5 bit alone the result is false again.
    pages().page_raid.dwRAIDLevelSupportBitmap = 0x100;
    EXPECT_FALSE(VK_ControllerSupportsIRP(cda()));
    pages().page_miscellaneous.bFlags2 = 0x01;
    EXPECT_TRUE(VK_ControllerSupportsIRP(cda()));
    pages().page_raid.dwRAIDLevelSupportBitmap = 0x08;
    EXPECT_FALSE(VK_ControllerSupportsIRP(cda()));
}

TEST_F(Modes, SparesFollowTheDrivesPerLogicalDrive) {
    id().wMaximumPhysicalDrivesPerLogicalUnit = 16;
    // The spare limit is one less than the drives per logical drive: 16 gives 15.
    EXPECT_EQ(VK_ControllerSupportsMaxSpareDriveCount(cda()), 15);
    // No drives per logical drive: no spares, not a wrapped 65,535.
    id().wMaximumPhysicalDrivesPerLogicalUnit = 0;
    EXPECT_EQ(VK_ControllerSupportsMaxSpareDriveCount(cda()), 0);
    Invalid(kCDAValidIdentifyController);
    EXPECT_EQ(VK_ControllerSupportsMaxSpareDriveCount(cda()), 0);
}

// ---- Capability words ----------------------------------------------------------------------------

TEST_F(Modes, SupportFlagsTakeTheErasePageInItsOwnBitOrder) {
    WithPages();
    struct Row {
        VK_BYTE sanitize, erase, survival;
        VK_DWORD expected;
    };
    // Sanitize bits 0x01, 0x02 and 0x04 map to RAID, HBA and mixed. Erase uses another order: 0x02
    // is HBA and 0x05 is RAID plus mixed. The survival flag yields the configurable bit only as
    // 0x03, not as 0x01 or 0x07.
    const Row rows[] = {
        {0x01, 0, 0, kControllerSupportsSanitizeOnRAID},
        {0x02, 0, 0, kControllerSupportsSanitizeOnHBA},
        {0x04, 0, 0, kControllerSupportsSanitizeOnMixed},
        {0, 0x02, 0, kControllerSupportsDriveEraseOnHBA},
        {0, 0x05, 0, kControllerSupportsDriveEraseOnRAID | kControllerSupportsDriveEraseOnMixed},
        {0, 0, 0x07, 0},
        {0, 0, 0x03, kControllerSupportsConfigurableSurvivalMode},
        {0, 0, 0x01, 0},
    };
    for (const Row& r : rows) {
        pages().page_background_erase.bSanitizeEraseSupport = r.sanitize;
        pages().page_background_erase.bWriteEraseSupport = r.erase;
        pages().page_power_management.bSurvivalModeFlag = r.survival;
        EXPECT_EQ(VK_GetControllerSupportFlags(cda()), r.expected)
            << int(r.sanitize) << " " << int(r.erase) << " " << int(r.survival);
    }
    pages().page_power_management.bSurvivalModeFlag = 0;
    pages().page_drive.bFlags1 = 0x08;
    pages().page_drive.bFlags2 = 0x01;
    pages().page_connectivity.bFlags = 0x01;
    pages().page_set_controller_params.dwFlags1 = 0x01;
    EXPECT_EQ(VK_GetControllerSupportFlags(cda()), 0x740u);

    // After Reset no pages are offered, and only dwEvenMoreControllerFlags bit 0x200 is reported,
    // as the >2 TiB bit.
    Reset(); // older controllers report only the 2 TiB bit
    id().dwEvenMoreControllerFlags = 0x200;
    EXPECT_EQ(VK_GetControllerSupportFlags(cda()), kControllerSupportsGreaterThan2TiBDrives);
}

TEST_F(Modes, LUCacheWordAndRAIDPolicy) {
    // With every feature byte zero the word is 0x0101. Setting byte 7 to 2 raises it to 0x010D.
    EXPECT_EQ(VK_ControllerSupportsLUCache(cda()), 0x0101);
    id().pbFeaturesSupported[7] = 2;
    EXPECT_EQ(VK_ControllerSupportsLUCache(cda()), 0x010D);

    struct Row {
        VK_BYTE version, flags, level, policy;
        bool expected;
    };
    // Byte 7 of the feature bytes is the cache version and byte 6 its flags. Write-back needs
    // version 2, version 0 allows nothing, and read-only and the triple level are refused in these
    // rows. For RAID 5 and 50, flag 0x04 allows write-through and 0x10 write-back.
    const Row rows[] = {
        {1, 0xFF, kRAID0, kLUCacheWritePolicyWriteBack, false}, // write-back needs version 2
        {2, 0x01, kRAID0, kLUCacheWritePolicyWriteBack, true},
        {1, 0x01, kRAID0, kLUCacheWritePolicyWriteThru, true},
        {0, 0xFF, kRAID0, kLUCacheWritePolicyWriteThru, false},
        {2, 0xFF, kRAID0, kLUCacheWritePolicyReadOnly, false},
        {1, 0x02, kRAID10, kLUCacheWritePolicyWriteThru, true},
        {2, 0x04, kRAID5, kLUCacheWritePolicyWriteThru, true},
        {2, 0x10, kRAID5, kLUCacheWritePolicyWriteThru, false},
        {2, 0x10, kRAID5, kLUCacheWritePolicyWriteBack, true},
        {2, 0x04, kRAID5, kLUCacheWritePolicyWriteBack, false},
        {2, 0x04, kRAID50, kLUCacheWritePolicyWriteBack, false},
        {1, 0x04, kRAID50, kLUCacheWritePolicyWriteThru, true},
        {2, 0x08, kRAID60, kLUCacheWritePolicyWriteBack, true},
        {2, 0xFF, kRAID1Triple, kLUCacheWritePolicyWriteBack, false},
    };
    for (const Row& r : rows) {
        id().pbFeaturesSupported[7] = r.version;
        id().pbFeaturesSupported[6] = r.flags;
        EXPECT_EQ(VK_ControllerSupportsLUCacheRAIDPolicy(cda(), r.level, r.policy),
                  r.expected ? kTrue : kFalse)
            << "version " << int(r.version) << " flags " << int(r.flags) << " level " << int(r.level)
            << " policy " << int(r.policy);
    }
    WithPages();
    // The page fields are set to a version and flag combination that the table above accepts for
    // RAID 5 write-back. The feature bytes still hold the last row's values.
    pages().page_lu_cache.bLUCacheVersion = 2;
    pages().page_lu_cache.bFlags = 0x10;
    EXPECT_TRUE(VK_ControllerSupportsLUCacheRAIDPolicy(cda(), kRAID5, kLUCacheWritePolicyWriteBack));
}

TEST_F(Modes, PhyRates) {
    EXPECT_EQ(VK_ControllerSupportsPhyRates(cda()), 0) << "no pages";
    WithPages();
    auto& page = pages().page_connectivity;
    // Rates stay 0 until connectivity bFlags2 bit 0x02 is set. After that the bitmap fills the
    // upper byte and the default fills the lower byte.
    page.bHighRateDefault = 8;
    page.bHighRateBitmap = 0x1C;
    EXPECT_EQ(VK_ControllerSupportsPhyRates(cda()), 0) << "flag clear";
    page.bFlags2 = 0x02;
    EXPECT_EQ(VK_ControllerSupportsPhyRates(cda()), 0x1C08);
    // With a default of 7 the lower byte reads 0 while the bitmap byte is kept.
    page.bHighRateDefault = 7;
    EXPECT_EQ(VK_ControllerSupportsPhyRates(cda()), 0x1C00);
}

TEST_F(Modes, TransformationsAndTheirMemory) {
    Valid(kCDAValidExpansionAbility);
    // The support flags are returned unchanged, but their top bit overlaps a bit the library sets
    // itself, so a conflict line is logged.
    c()->sense_expansion_ability_buffer.dwSupportFlags = 0x80000023;
    c()->sense_expansion_ability_buffer.dwExpansionMemorySize = 1024;
    log_.lines().clear();
    EXPECT_EQ(VK_ControllerSupportsTransformations(cda()), 0x80000023u);
    EXPECT_EQ(
        TelmarLogCapture::Count("failed: Controller reported a bit which conflicts with an internal bit"),
        1u);
    c()->sense_expansion_ability_buffer.dwSupportFlags = 0x01;
    // Feature byte 0 (0x30) and byte 4 (0x0C) together add 0xC0000000. Byte 4 at 0x04 adds only
    // 0x40000000.
    id().pbFeaturesSupported[0] = 0x30; // advanced capacity expansion
    id().pbFeaturesSupported[4] = 0x0C; // logical drive move
    EXPECT_EQ(VK_ControllerSupportsTransformations(cda()), 0xC0000001u);
    id().pbFeaturesSupported[4] = 0x04;
    EXPECT_EQ(VK_ControllerSupportsTransformations(cda()), 0x40000001u);

    // The memory size is multiplied by 1024, so 1024 gives 1,048,576. 0xFFFFFFFF * 1024 only fits
    // because the product is 64-bit.
    EXPECT_EQ(VK_GetControllerTransformationMemorySize(cda()), 1048576u) << "no pages: no cap";
    c()->sense_expansion_ability_buffer.dwExpansionMemorySize = 0xFFFFFFFF;
    EXPECT_EQ(VK_GetControllerTransformationMemorySize(cda()), 0xFFFFFFFFull * 1024) << "64-bit product";
    WithPages();
    // With pages valid the size is capped at 0xFFFF. Miscellaneous flags1 bit 0x02 lifts the cap,
    // and without a valid expansion copy the size is 0.
    EXPECT_EQ(VK_GetControllerTransformationMemorySize(cda()), 0xFFFFu);
    pages().page_miscellaneous.bFlags1 = 0x02;
    EXPECT_EQ(VK_GetControllerTransformationMemorySize(cda()), 0xFFFFFFFFull * 1024);
    Invalid(kCDAValidExpansionAbility);
    EXPECT_EQ(VK_GetControllerTransformationMemorySize(cda()), 0u);
}

TEST_F(Modes, RequeryOfOlderControllersFollowsTheShortFirmwareRevision) {
    c()->controller_firmware_feature_version = 4;
    // Only feature version 4 reads the four-byte short firmware revision. The table fixes which
    // strings pass, including the three-character "4.4" and the empty string, which copies no
    // bytes.
    for (auto [revision, expected] : {std::pair<const char*, bool>{"4.50", true},
                                      {"4.02", false},
                                      {"3.90", false},
                                      {"5.00", true},
                                      {"4.4", false},
                                      {"", false}}) {
        std::memset(id().sShortRAMFirmwareRev, 0, 4);
        std::memcpy(id().sShortRAMFirmwareRev, revision, std::strlen(revision));
        EXPECT_EQ(VK_ControllerSupportsRequeryCommand(cda()), expected ? kTrue : kFalse) << revision;
    }
    std::memcpy(id().sShortRAMFirmwareRev, "5.00", 4);
    c()->controller_firmware_feature_version = 3;
    EXPECT_FALSE(VK_ControllerSupportsRequeryCommand(cda())) << "only version 4 reads the revision";

    // A SIS controller without pages always takes it.
    VK_BYTE descriptor[] = {7, 0, kDevicePropertyProtocolType, 2, 0, kProtocolTypeSIS, 0};
    c()->controller_handle = descriptor;
    EXPECT_TRUE(VK_ControllerSupportsRequeryCommand(cda()));
    c()->controller_handle = nullptr;

    // With pages offered, the SIS rule and the revision no longer decide. Only bit 0x01 of
    // dwDetailBitsSupported does.
    WithPages();
    EXPECT_FALSE(VK_ControllerSupportsRequeryCommand(cda()));
    pages().page_perform_device_mgmt.dwDetailBitsSupported = 0x01;
    EXPECT_TRUE(VK_ControllerSupportsRequeryCommand(cda()));
}

// ---- Encryption capabilities ---------------------------------------------------------------------

TEST_F(Modes, EnabledEncryptionFeaturesWithoutBreakout) {
    // Without pages, feature byte 8 decides. With bits 0x02 and 0x04 and key-cache bit 0x1 set,
    // every bit is on. Clearing the key-cache bit clears bit 15 (…7FFF), and dropping 0x04 also
    // clears bit 21 (…DF7FFF).
    EXPECT_EQ(VK_GetControllerEncryptionEnabledFeatures(cda()), 0u) << "no encryption";
    id().pbFeaturesSupported[8] = 0x02 | 0x04; // encryption, key-manager conversion
    Valid(kCDAValidEncryptionKekCacheAttributes);
    c()->encryption_key_cache_attributes.dwSupportedBits = 0x1;
    EXPECT_EQ(VK_GetControllerEncryptionEnabledFeatures(cda()), 0xFFFFFFFFFFFFFFFFull);
    c()->encryption_key_cache_attributes.dwSupportedBits = 0;
    EXPECT_EQ(VK_GetControllerEncryptionEnabledFeatures(cda()), 0xFFFFFFFFFFFF7FFFull);
    id().pbFeaturesSupported[8] = 0x02;
    EXPECT_EQ(VK_GetControllerEncryptionEnabledFeatures(cda()), 0xFFFFFFFFFFDF7FFFull);
}

TEST_F(Modes, EnabledEncryptionFeaturesFromTheFeatureBytes) {
    WithPages();
    // With pages valid, the feature bytes are packed little-endian up to bNumberOfFeatureBytes.
    // 0x81 and 0x02 give 0x0281, and the 0xFF past the count is ignored.
    pages().page_encryption.bFlags1 = 0x41;
    Valid(kCDAValidEncryptionFeatures);
    auto& features = c()->encryption_features;
    features.bNumberOfFeatureBytes = 2;
    features.pbFeatures[0] = 0x81;
    features.pbFeatures[1] = 0x02;
    features.pbFeatures[2] = 0xFF; // beyond the count
    EXPECT_EQ(VK_GetControllerEncryptionEnabledFeatures(cda()), 0x0281u);
    // A list longer than the word: the first 8 bytes.
    features.bNumberOfFeatureBytes = 12;
    for (int i = 0; i < 12; ++i) {
        features.pbFeatures[i] = static_cast<VK_BYTE>(i + 1);
    }
    EXPECT_EQ(VK_GetControllerEncryptionEnabledFeatures(cda()), 0x0807060504030201ull);
    Invalid(kCDAValidEncryptionFeatures);
    EXPECT_EQ(VK_GetControllerEncryptionEnabledFeatures(cda()), 0u) << "unreadable list";
}

TEST_F(Modes, KeyCacheSupportWord) {
    id().pbFeaturesSupported[8] = 0x02;
    log_.lines().clear();
    // With the key-cache copy invalid the word is 0 and the getter logs once.
    EXPECT_EQ(VK_ControllerEncryptionKeyCacheSupport(cda()), 0u);
    EXPECT_EQ(TelmarLogCapture::Count("Failed to get local kek attributes"), 1u);
    EXPECT_FALSE(VK_ControllerSupportsEncryptionKeyCache(cda()));

    Valid(kCDAValidEncryptionKekCacheAttributes);
    auto& a = c()->encryption_key_cache_attributes;
    a.wMinRetryAttempts = 1;
    a.wMaxRetryAttempts = 10;
    a.wMinRetryInterval = 2;
    a.wMaxRetryInterval = 60;
    // Without bit 0x1 the word is 0 whatever the limits. Bit 0x1 puts the maximum interval (60) in
    // bits 48–63 and the minimum (2) in bits 32–47. Bit 0x2 adds the maximum attempts (10) in bits
    // 16–31 and the minimum (1) in the low word.
    a.dwSupportedBits = 0x6;
    EXPECT_EQ(VK_ControllerEncryptionKeyCacheSupport(cda()), 0u) << "no key cache";
    a.dwSupportedBits = 0x5;
    const VK_QWORD word = VK_ControllerEncryptionKeyCacheSupport(cda());
    EXPECT_EQ(word, 0x003C000200000000ull);
    EXPECT_EQ(ENCRYPTION_KEY_CACHE_SUPPORT_MAX_INTERVAL(word), 60);
    EXPECT_FALSE(ENCRYPTION_KEY_CACHE_MAX_ATTEMPTS_SUPPORTED(word));
    a.dwSupportedBits = 0x7;
    EXPECT_EQ(VK_ControllerEncryptionKeyCacheSupport(cda()), 0x003C0002000A0001ull);
    EXPECT_TRUE(VK_ControllerSupportsEncryptionKeyCache(cda()));
}

// ---- Manufacturing data, sensors, cache ----------------------------------------------------------

TEST_F(Modes, ManufacturingRecordAndItsOEMForm) {
    Valid(kCDAValidManufacturingData);
    VK_BYTE* raw = c()->manufacturing_data_buffer;
    // Every byte holds a letter, so each string field can be compared against its offset in the
    // raw buffer.
    for (size_t i = 0; i < kManufacturingDataSize; ++i) {
        raw[i] = static_cast<VK_BYTE>('A' + i % 26);
    }
    raw[50] = 7; // revision
    VK_CONTROLLER_MANUFACTURING_DATA record;
    std::memset(&record, 0xEE, sizeof(record));
    ASSERT_TRUE(VK_GetControllerManufacturingData(cda(), &record));
    // The raw layout is WWID 0–7, serial 8–22, spare part 23–37, wellness log 38–49, revision 50
    // and part number 51–65. The 0xEE fill would break the std::string comparisons if the strings
    // were not terminated.
    EXPECT_EQ(std::string(record.serial_number), std::string(reinterpret_cast<char*>(raw + 8), 15));
    EXPECT_EQ(std::string(record.spare_part_number), std::string(reinterpret_cast<char*>(raw + 23), 15));
    EXPECT_EQ(std::string(record.part_number), std::string(reinterpret_cast<char*>(raw + 51), 15));
    EXPECT_EQ(0, std::memcmp(record.WWID, raw, 8));
    EXPECT_EQ(0, std::memcmp(record.wellness_log, raw + 38, 12));
    EXPECT_EQ(record.revision, 7);

    VK_BYTE type = 0xEE, revision = 0xEE;
    // Without an OEM ID the OEM call returns type and revision 0 and a copy of the standard
    // record. The test releases it with VK_free.
    auto* standard = static_cast<VK_BYTE*>(VK_GetControllerOEMManufacturingData(cda(), &type, &revision));
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(revision, 0);
    EXPECT_EQ(0, std::memcmp(standard, &record, sizeof(record)));
    VK_free(standard);

    WithPages();
    // OEM ID 2 makes the standard record refuse. The OEM call then returns the raw bytes, with
    // revision taken from raw[0], and returns null when type is null.
    pages().page_manufacturing_data.bOEMID = 2;
    EXPECT_FALSE(VK_GetControllerManufacturingData(cda(), &record));
    auto* oem = static_cast<VK_BYTE*>(VK_GetControllerOEMManufacturingData(cda(), &type, &revision));
    ASSERT_NE(oem, nullptr);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(revision, raw[0]);
    EXPECT_EQ(0, std::memcmp(oem, raw, kManufacturingDataSize));
    VK_free(oem);
    EXPECT_EQ(VK_GetControllerOEMManufacturingData(cda(), nullptr, &revision), nullptr);
}

// The reply holds a 12-byte header whose first four bytes give the claimed record count, followed
// by 47-byte records: index at 0, reading at 4, location at 10, maximum at 15 and three thresholds
// at 23. Values are copied in host byte order.
std::vector<VK_BYTE> SensorReply(VK_DWORD claimed, const std::vector<VK_BYTE>& indexes) {
    std::vector<VK_BYTE> reply(12 + 47 * indexes.size());
    std::memcpy(reply.data(), &claimed, 4);
    for (size_t i = 0; i < indexes.size(); ++i) {
        VK_BYTE* r = reply.data() + 12 + 47 * i;
        r[0] = indexes[i];
        const VK_DWORD reading = 30 + static_cast<VK_DWORD>(i), max = 50 + static_cast<VK_DWORD>(i);
        std::memcpy(r + 4, &reading, 4);
        r[10] = static_cast<VK_BYTE>(i + 1); // location
        std::memcpy(r + 15, &max, 4);
        const VK_DWORD thresholds[3] = {105, 95, 85};
        std::memcpy(r + 23, thresholds, 12);
    }
    return reply;
}

TEST(SensorDecoder, ValidRecordsOnlyAndNothingPastTheReply) {
    // The record with index 0xFF is skipped, so three records count as two valid sensors.
    const auto reply = SensorReply(3, {0, 0xFF, 2});
    const pavlin::ByteView view(reply.data(), reply.size());
    CONTROLLER_TEMPERATURE_SENSOR_INFO sensors[3] = {};
    EXPECT_EQ(telmar::DecodeTemperatureSensors(view, nullptr, 0), 2u) << "counted without a buffer";
    // Room for one: the first valid record only, and the count of all of them.
    EXPECT_EQ(telmar::DecodeTemperatureSensors(view, sensors, 1), 2u);
    EXPECT_EQ(sensors[0].sensor_index, 0);
    EXPECT_EQ(sensors[1].sensor_index, 0) << "written past the room given";
    ASSERT_EQ(telmar::DecodeTemperatureSensors(view, sensors, 3), 2u);
    EXPECT_EQ(sensors[0].sensor_index, 0);
    EXPECT_EQ(sensors[1].sensor_index, 2);
    EXPECT_EQ(sensors[1].current_reading, 32u);
    EXPECT_EQ(sensors[1].max_reading, 52u);
    EXPECT_EQ(sensors[1].location, 3);
    EXPECT_EQ(sensors[1].critical_threshold, 105u);
    EXPECT_EQ(sensors[1].caution_threshold, 95u);
    EXPECT_EQ(sensors[1].warning_threshold, 85u);
    // DecodeSensorField takes a record position, not a sensor index. Position 2 is the third
    // record, with reading 30 + 2 = 32. Position 3 equals the count and yields 0.
    EXPECT_EQ(telmar::DecodeSensorField(view, 2, telmar::SensorField::kReading), 32u);
    EXPECT_EQ(telmar::DecodeSensorField(view, 3, telmar::SensorField::kReading), 0u) << "index = count";

    // A count larger than the reply: only the whole records are read.
    const auto lying = SensorReply(1000, {4, 5});
    // The claimed count is 1000, but the view ends one byte short of the second record, so only
    // one whole record is decoded. A 5-byte view holds no record at all.
    const pavlin::ByteView short_view(lying.data(), lying.size() - 1);
    EXPECT_EQ(telmar::DecodeTemperatureSensors(short_view, sensors, 3), 1u);
    EXPECT_EQ(telmar::DecodeSensorField(short_view, 1, telmar::SensorField::kMaxReading), 0u);
    EXPECT_EQ(telmar::DecodeTemperatureSensors(pavlin::ByteView(lying.data(), 5), sensors, 3), 0u);
}

TEST_F(Modes, CacheSizesAndBackupPower) {
    CACHE_CONFIG_STATUS& s = c()->sense_cache_config_status_buffer;
    s.wTotalMemorySize = 4096;
    s.wNonBatteryBackedMemorySize = 1024;
    EXPECT_EQ(VK_GetControllerTotalCacheSize(cda()), 4096);
    // The battery-backed size is total minus non-backed: 4096 − 1024 = 3072. Equal sizes give 0.
    EXPECT_EQ(VK_GetControllerBatteryBackedCacheSize(cda()), 3072);
    s.wNonBatteryBackedMemorySize = 4096;
    EXPECT_EQ(VK_GetControllerBatteryBackedCacheSize(cda()), 0);

    s.wInstalledBatteries = 0x0005;
    s.wFailedBatteries = 0x0004;
    s.wBatteryCount = 2;
    // The counts word holds the battery count in the low byte (2), the set bits of
    // wInstalledBatteries next (0x5 gives 2) and the set bits of wFailedBatteries above that (0x4
    // gives 1).
    EXPECT_EQ(VK_GetControllerBackupPowerSourceCounts(cda()), 0x01010202u);
    // Counts above 255 saturate instead of spilling into the installed field.
    s.wBatteryCount = 300;
    s.wInstalledBatteries = 0;
    s.wFailedBatteries = 0;
    EXPECT_EQ(VK_GetControllerBackupPowerSourceCounts(cda()), 0x010000FFu);

    // The backup type is read only when the structure is at least 264 bytes long. Types 0 through
    // 3 pass through, and 4 becomes 0xFF.
    s.dwFixedStructureLength = 264;
    for (auto [type, expected] : {std::pair<VK_BYTE, VK_BYTE>{0, 0}, {3, 3}, {4, 0xFF}}) {
        s.bRequiredBackupPowerType = type;
        EXPECT_EQ(VK_GetControllerBackupPowerSourceType(cda()), expected);
    }
    s.bRequiredBackupPowerType = 2;
    s.dwFixedStructureLength = 256;
    EXPECT_EQ(VK_GetControllerBackupPowerSourceType(cda()), 0xFF);

    // Without the cache copy, the getters fall back to 0xFF for the type and 0 for the counts and
    // the size.
    Invalid(kCDAValidCacheConfigStatus);
    EXPECT_EQ(VK_GetControllerBackupPowerSourceType(cda()), 0xFF);
    EXPECT_EQ(VK_GetControllerBackupPowerSourceCounts(cda()), 0u);
    EXPECT_EQ(VK_GetControllerTotalCacheSize(cda()), 0);
}

} // namespace

} // namespace telmar_modes_test
