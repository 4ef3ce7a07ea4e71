// Connector properties: the port tables of SENSE SUBSYSTEM PARAMETERS, per-connector modes and the
// backplane discovery configuration.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "ppavl_debug.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_features.h"
#include "telm_log.h"
#include "telm_private.h"
#include "telm_prop_replies.h"

using pavlin::ByteView;

namespace telmar {

namespace {

// Entry strides for indexing the port tables by byte offset. The static_asserts below pin these
// sizes and every field offset the decoders add up, so a change to the structure definitions fails
// the build instead of silently shifting each read.
constexpr size_t kPortInfoSize = sizeof(PHYSICAL_PORT_INFO);
constexpr size_t kAdditionalPortInfoSize = sizeof(ADDITIONAL_PHYSICAL_PORT_INFO);
constexpr size_t kLongNameSize = 8;
constexpr size_t kShortNameSize = 2;

// Offsets of the two port-count bytes. Every count reader goes through the byte view with
// value_or(0), so a reply too short to hold them reads as zero ports.
constexpr size_t kInternalCount = offsetof(SUBSYSTEM_PARAMETERS, bInternalPortCount);
constexpr size_t kExternalCount = offsetof(SUBSYSTEM_PARAMETERS, bExternalPortCount);
static_assert(kInternalCount == 492 && kExternalCount == 493);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, internalPortInfo) == 496);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, externalPortInfo) == 592);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, additionalInternalPortInfo) == 708);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, additionalExternalPortInfo) == 964);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, longConnectorNameInternal) == 1584);
static_assert(offsetof(SUBSYSTEM_PARAMETERS, longConnectorNameExternal) == 1648);
static_assert(kPortInfoSize == 12 && kAdditionalPortInfoSize == 32);
static_assert(offsetof(ADDITIONAL_PHYSICAL_PORT_INFO, qwActivePhyMap) == 13);
static_assert(offsetof(CONTROLLER_PARAMETERS, bConnectorMode) == 207);
static_assert(sizeof(CONTROLLER_CONNECTOR_INFO) == 72 && alignof(CONTROLLER_CONNECTOR_INFO) == 8);
// The getters copy whole records and the tests compare fields, so these offsets fix the record
// layout that callers see.
static_assert(offsetof(CONTROLLER_CONNECTOR_INFO, connector_number) == 24 &&
              offsetof(CONTROLLER_CONNECTOR_INFO, current_connector_mode) == 34 &&
              offsetof(CONTROLLER_CONNECTOR_INFO, connector_max_allowed_phy_rate) == 48 &&
              offsetof(CONTROLLER_CONNECTOR_INFO, active_phy_map) == 56 &&
              offsetof(CONTROLLER_CONNECTOR_INFO, is_active_phy_map_valid) == 64);
static_assert(sizeof(CONNECTOR_DISCOVERY_CONFIGURATION) == 2);
static_assert(sizeof(CONNECTOR_DISCOVERY_CONFIGURATION_BUFFER) == 6 &&
              sizeof(DISCOVERY_CONFIGURATION_BUFFER) == 98);
static_assert(offsetof(SENSE_FEATURE_PAGE_E_COMMAND_SUB_PAGE_7_BP_DISCOVERY_PROTOCOL, bAllowedProtocols) ==
              4);

// bConnModeSupport bits; 0 means every mode.
constexpr VK_BYTE kConnModeSupportRAID = 0x01;
constexpr VK_BYTE kConnModeSupportHBA = 0x02;
constexpr VK_BYTE kConnModeSupportMixed = 0x04;
constexpr VK_BYTE kConnectorFlagBoot = 0x01;

// Maps only the current-mode bits of the controller mode word to a connector mode. Any pattern not
// listed, including all bits clear, gives kConnectorModeUnknown.
VK_BYTE ModeOfCurrentField(VK_WORD mode_word) {
    switch (mode_word & kControllerModeCurrentMask) {
        case kControllerModeCurrentRAID:
            return kConnectorModeRAID;
        case kControllerModeCurrentHBA:
            return kConnectorModeHBA;
        case kControllerModeCurrentMixed:
            return kConnectorModeMixed;
        default:
            return kConnectorModeUnknown;
    }
}

// The same mapping as ModeOfCurrentField, but over the pending-mode bits, so one mode word yields
// both the current and the pending connector mode.
VK_BYTE ModeOfPendingField(VK_WORD mode_word) {
    switch (mode_word & kControllerModePendingMask) {
        case kControllerModePendingRAID:
            return kConnectorModeRAID;
        case kControllerModePendingHBA:
            return kConnectorModeHBA;
        case kControllerModePendingMixed:
            return kConnectorModeMixed;
        default:
            return kConnectorModeUnknown;
    }
}

// Only these five protocol codes pass through DecodeDiscoveryEntry; any other byte, including one
// the library has no constant for, is reported as kConnectorDiscoveryProtocolUnknown.
bool IsDiscoveryProtocol(VK_BYTE protocol) {
    switch (protocol) {
        case kConnectorDiscoveryProtocolAutoDetect:
        case kConnectorDiscoveryProtocolUBM:
        case kConnectorDiscoveryProtocolSGPIO:
        case kConnectorDiscoveryProtocolVPP:
        case kConnectorDiscoveryProtocolDirectAttachedCable:
            return true;
        default:
            return false;
    }
}

// The only target counts a direct-attach split may produce. For example, 8 PHYs at width 2 give 4
// and pass, while 6 PHYs at width 2 give 3 and fail.
bool IsTargetCount(unsigned count) {
    return count == 1 || count == 2 || count == 4 || count == 8;
}

} // namespace

// Connector indexes run over the internal ports first, then the external ones. For example, with 4
// internal and 2 external ports, index 5 is external port 1 and index 6 returns kNoPort. With no
// ports at all, every index takes that kNoPort path.
ConnectorDecode DecodeConnectorInfo(ByteView subsystem, ByteView parameters, const ConnectorContext& context,
                                    VK_WORD connector_index, CONTROLLER_CONNECTOR_INFO* info,
                                    const char* function, int line) {
    const VK_BYTE internal_count = subsystem.u8(kInternalCount).value_or(0);
    const VK_BYTE external_count = subsystem.u8(kExternalCount).value_or(0);
    if (internal_count == 0 && external_count == 0) {
        TELM_SOFT_ASSERT_AT(function, line, "(internal_port_count + external_port_count) > 0",
                            "No controller ports found\n");
    }
    // Works on a copy, so a kNoPort return leaves the caller's failure values in *info untouched.
    CONTROLLER_CONNECTOR_INFO out = *info;
    unsigned port = connector_index;
    if (connector_index >= internal_count) {
        out.is_external_connector = kTrue;
        port = connector_index - internal_count;
        if (port >= external_count) {
            TELM_FUNC_LOG(1, "Connector index (%u) is beyond the %u internal and %u external ports\n",
                          static_cast<unsigned>(connector_index), static_cast<unsigned>(internal_count),
                          static_cast<unsigned>(external_count));
            return ConnectorDecode::kNoPort;
        }
    }
    // A count byte can exceed the 8-entry tables. For example, an internal count of 10 with index
    // 9 gives port 9. This guard keeps every offset computed below inside its table.
    if (port >= kPortTableEntries) {
        TELM_FUNC_LOG(1, "Connector index (%u) names port %u, past the %u the controller describes\n",
                      static_cast<unsigned>(connector_index), port, static_cast<unsigned>(kPortTableEntries));
        return ConnectorDecode::kNoPort;
    }
    const bool external = out.is_external_connector != kFalse;
    // The external port table directly follows the internal one: 496 + 8 * 12 = 592, as asserted
    // above. External port 2 is therefore read at 496 + 96 + 24 = 616. The additional-info and
    // long-name tables instead have separate external bases at 964 and 1648.
    const size_t port_info = offsetof(SUBSYSTEM_PARAMETERS, internalPortInfo) +
                             (external ? kPortTableEntries : 0) * kPortInfoSize + port * kPortInfoSize;
    const size_t additional = (external ? offsetof(SUBSYSTEM_PARAMETERS, additionalExternalPortInfo)
                                        : offsetof(SUBSYSTEM_PARAMETERS, additionalInternalPortInfo)) +
                              port * kAdditionalPortInfoSize;
    const size_t long_name = (external ? offsetof(SUBSYSTEM_PARAMETERS, longConnectorNameExternal)
                                       : offsetof(SUBSYSTEM_PARAMETERS, longConnectorNameInternal)) +
                             port * kLongNameSize;

    out.phy_map = subsystem.le64(port_info + offsetof(PHYSICAL_PORT_INFO, qwControllerPhyMap)).value_or(0);
    // Without the feature, the active map and its valid flag keep the values passed in, which are
    // the zero failure values under the documented precondition.
    if (context.active_phy_map) {
        out.active_phy_map =
            subsystem.le64(additional + offsetof(ADDITIONAL_PHYSICAL_PORT_INFO, qwActivePhyMap)).value_or(0);
        out.is_active_phy_map_valid = kTrue;
    }
    const VK_BYTE connector_flags =
        subsystem.u8(additional + offsetof(ADDITIONAL_PHYSICAL_PORT_INFO, bConnectorFlags)).value_or(0);
    if (context.boot_connectors) {
        out.is_boot_connector = (connector_flags & kConnectorFlagBoot) ? kTrue : kFalse;
    }
    // Cleared first, so any bytes of the name buffer that are not covered by the 2-byte short name
    // or the 8-byte long name stay zero.
    std::memset(out.connector_name, 0, sizeof(out.connector_name));
    if (context.long_names) {
        subsystem.copy_to(long_name, out.connector_name, kLongNameSize);
    } else {
        subsystem.copy_to(port_info + offsetof(PHYSICAL_PORT_INFO, sPhysicalPort), out.connector_name,
                          kShortNameSize);
    }

    if (context.per_connector_modes) {
        // The 0xFF default makes an unreadable byte fail the range test below. Any value above
        // kConnectorModeMixed therefore leaves the current mode as it was passed in, normally
        // unknown.
        const VK_BYTE current =
            subsystem.u8(additional + offsetof(ADDITIONAL_PHYSICAL_PORT_INFO, bConnectionMode))
                .value_or(0xFF);
        if (current <= kConnectorModeMixed) {
            out.current_connector_mode = current;
        }
        out.connector_number =
            subsystem.u8(additional + offsetof(ADDITIONAL_PHYSICAL_PORT_INFO, bConnectionNumber)).value_or(0);
        // The pending modes are a 16-entry table; a larger number has no entry.
        out.pending_connector_mode = kConnectorModeUnknown;
        if (out.connector_number < kConnectorTableEntries) {
            out.pending_connector_mode =
                parameters.u8(offsetof(CONTROLLER_PARAMETERS, bConnectorMode) + out.connector_number)
                    .value_or(kConnectorModeUnknown);
        }
        // A support byte of zero means every mode is allowed, so it is widened to all three bits
        // before the flags are split out.
        VK_BYTE support =
            subsystem.u8(additional + offsetof(ADDITIONAL_PHYSICAL_PORT_INFO, bConnModeSupport)).value_or(0);
        if (support == 0) {
            support = kConnModeSupportRAID | kConnModeSupportHBA | kConnModeSupportMixed;
        }
        out.connector_supports_RAID_mode = (support & kConnModeSupportRAID) ? kTrue : kFalse;
        out.connector_supports_HBA_mode = (support & kConnModeSupportHBA) ? kTrue : kFalse;
        out.connector_supports_mixed_mode = (support & kConnModeSupportMixed) ? kTrue : kFalse;
    } else {
        // Without per-connector data, the connector number is the index truncated to a byte, and
        // both modes come from the controller mode word. RAID is always reported, HBA follows
        // either HBA-support bit of that word, and mixed is never reported.
        out.connector_number = static_cast<VK_BYTE>(connector_index);
        out.current_connector_mode = ModeOfCurrentField(context.controller_mode);
        out.pending_connector_mode = ModeOfPendingField(context.controller_mode);
        out.connector_supports_RAID_mode = kTrue;
        out.connector_supports_HBA_mode =
            (context.controller_mode & (kControllerModeSupportsHBAMode | kControllerModeSupportsVeskHBAMode))
                ? kTrue
                : kFalse;
        out.connector_supports_mixed_mode = kFalse;
    }
    // The SAS address and the PHY rate limit are read from the port's additional entry in both
    // branches.
    subsystem.copy_to(additional + offsetof(ADDITIONAL_PHYSICAL_PORT_INFO, bSASAddress), out.SASAddress,
                      sizeof(out.SASAddress));
    out.connector_max_allowed_phy_rate =
        subsystem.u8(additional + offsetof(ADDITIONAL_PHYSICAL_PORT_INFO, bConnPhyRateLimit)).value_or(0);
    *info = out;
    return ConnectorDecode::kOk;
}

// Packs the two counts into one word. With the shift of 8 given in the header, 4 internal and 2
// external ports give 0x0204.
VK_WORD DecodeConnectorCounts(ByteView subsystem) {
    const VK_BYTE internal_count = subsystem.u8(kInternalCount).value_or(0);
    const VK_BYTE external_count = subsystem.u8(kExternalCount).value_or(0);
    return static_cast<VK_WORD>(external_count << kControllerConnectorCountExternalShift | internal_count);
}

VK_BYTE DecodeDiscoveryEntry(ByteView discovery, VK_BYTE connector_number, VK_BYTE phy_count,
                             bool default_configuration, CONNECTOR_DISCOVERY_CONFIGURATION* configuration) {
    if (connector_number >= kConnectorTableEntries) {
        return kGetConnectorDiscoveryConfigurationInvalidConnectorIndex;
    }
    // Each connector entry is 6 bytes, so connector number 3 starts 18 bytes past the start of the
    // connectors array.
    const size_t entry = offsetof(DISCOVERY_CONFIGURATION_BUFFER, connectors) +
                         connector_number * sizeof(CONNECTOR_DISCOVERY_CONFIGURATION_BUFFER);
    const VK_BYTE protocol =
        discovery.u8(entry + offsetof(CONNECTOR_DISCOVERY_CONFIGURATION_BUFFER, bDiscoveryProtocol))
            .value_or(kConnectorDiscoveryProtocolUnknown);
    const VK_BYTE link_width =
        discovery.u8(entry + offsetof(CONNECTOR_DISCOVERY_CONFIGURATION_BUFFER, bLinkWidth)).value_or(0);
    CONNECTOR_DISCOVERY_CONFIGURATION out{};
    out.discovery_protocol = IsDiscoveryProtocol(protocol) ? protocol : kConnectorDiscoveryProtocolUnknown;
    // The target count stays "not applicable" unless the protocol is direct-attached cable, the
    // width is nonzero, and this is not the default configuration. The nonzero-width test also
    // guards the division below.
    out.target_count = kConnectorDirectAttachTargetCountNotApplicable;
    if (out.discovery_protocol == kConnectorDiscoveryProtocolDirectAttachedCable && link_width != 0 &&
        !default_configuration) {
        // A width that does not split the PHYs evenly gives no count.
        const unsigned targets = phy_count / link_width;
        out.target_count = (phy_count % link_width == 0 && IsTargetCount(targets))
                               ? static_cast<VK_BYTE>(targets)
                               : kConnectorDirectAttachTargetCountUnknown;
    }
    *configuration = out;
    return kGetConnectorDiscoveryConfigurationSuccess;
}

// The page holds one allowed-protocols byte per connector number, starting at byte 4 as asserted
// above.
VK_BYTE DecodeAllowedProtocols(ByteView page, VK_BYTE connector_number) {
    if (connector_number >= kConnectorTableEntries) {
        return 0;
    }
    return page
        .u8(offsetof(SENSE_FEATURE_PAGE_E_COMMAND_SUB_PAGE_7_BP_DISCOVERY_PROTOCOL, bAllowedProtocols) +
            connector_number)
        .value_or(0);
}

// Each width is both the bit tested in allowed_link_widths and the divisor. Because valid counts
// are powers of two, each one sets its own bit in the result. For example, 8 PHYs with widths 0x07
// give 2 | 4 | 8 = 0x0E. With 6 PHYs, width 4 leaves a remainder and widths 2 and 1 give 3 and 6,
// so the result is 0.
VK_BYTE TargetCountSupport(VK_BYTE phy_count, VK_BYTE allowed_link_widths) {
    VK_BYTE support = 0;
    for (const unsigned width : {4u, 2u, 1u}) {
        if ((allowed_link_widths & width) && phy_count != 0 && phy_count % width == 0 &&
            IsTargetCount(phy_count / width)) {
            support = static_cast<VK_BYTE>(support | (phy_count / width));
        }
    }
    return support;
}

} // namespace telmar

using namespace telmar;

namespace {

// Wraps a raw buffer as a bounded byte view; all decoders read through such views.
ByteView View(const void* buffer, size_t size) {
    return ByteView(buffer, size);
}

// Views the whole member object, so a decoder can read any field of a cached reply but nothing
// beyond it.
template <typename T> ByteView ViewOf(const T& member) {
    return View(&member, sizeof(member));
}

// Zero everywhere with both modes unknown: the failure values that DecodeConnectorInfo expects to
// find in its output.
CONTROLLER_CONNECTOR_INFO FailedConnector() {
    CONTROLLER_CONNECTOR_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.current_connector_mode = kConnectorModeUnknown;
    info.pending_connector_mode = kConnectorModeUnknown;
    return info;
}

// The record of a connector; the failure values when it cannot be read.
CONTROLLER_CONNECTOR_INFO ConnectorRecord(PCDA cda, VK_WORD connector_index, bool* valid = nullptr) {
    // Left unset here because VK_GetControllerConnectorInfo writes the failure values into any
    // non-null record before any check that can fail.
    CONTROLLER_CONNECTOR_INFO info;
    const VK_BOOL ok = VK_GetControllerConnectorInfo(cda, connector_index, &info);
    if (valid) {
        *valid = ok != kFalse;
    }
    return info;
}

using DiscoveryLoader = VK_BOOL (*)(PCDA);

// The assertion names the getter at `function` and `line`.
VK_BYTE DiscoveryConfiguration(PCDA cda, VK_WORD connector_index,
                               PCONNECTOR_DISCOVERY_CONFIGURATION configuration, VK_BYTE subcommand_bit,
                               DiscoveryLoader loader, DISCOVERY_CONFIGURATION_BUFFER _CDA::*buffer,
                               const char* function, int line) {
    // Steps run in a fixed order: check arguments, lock, map the index to a connector number,
    // check that the controller supports this subcommand, load the cached reply, then decode. Each
    // failed step returns its own result code.
    if (configuration == nullptr || cda == nullptr) {
        return kGetConnectorDiscoveryConfigurationInvalidArgument;
    }
    CDALock guard(cda);
    const VK_BYTE connector_number = _VK_GetConnectorNumberFromIndex(cda, connector_index);
    // 0xFF is what _VK_GetConnectorNumberFromIndex returns for a null handle, an index past the
    // count, or an unreadable record.
    if (connector_number == 0xFF) {
        return kGetConnectorDiscoveryConfigurationInvalidConnectorIndex;
    }
    if (!(VK_GetControllerConnectorDiscoveryConfigurationSupport(cda) & subcommand_bit)) {
        return kGetConnectorDiscoveryConfigurationNotSupported;
    }
    if (!loader(cda)) {
        return kGetConnectorDiscoveryConfigurationFailed;
    }
    // The pointer-to-member selects which of the three cached discovery buffers the loader has
    // just filled.
    const ByteView discovery = ViewOf(_VK_CDA(cda)->*buffer);
    const VK_BYTE connector_count =
        discovery.u8(offsetof(DISCOVERY_CONFIGURATION_BUFFER, bConnectorCount)).value_or(0);
    if (connector_index >= connector_count) {
        TELM_SOFT_ASSERT_AT(
            function, line, "connector_index < discovery_configuration->bConnectorCount",
            "Connector index (%u) does not match discovery configuration buffer connector count (%u)\n",
            static_cast<unsigned>(connector_index), static_cast<unsigned>(connector_count));
    }
    // The entry is located by connector number, not by index. Only the default subcommand sets
    // default_configuration, so a default configuration never reports a target count.
    return DecodeDiscoveryEntry(
        discovery, connector_number, VK_GetConnectorPhyCount(cda, connector_index),
        subcommand_bit == kControllerGetDefaultConnectorDiscoveryConfigurationSupported, configuration);
}

} // namespace

VK_BOOL VK_GetControllerConnectorInfo(PCDA cda, VK_WORD connector_index, PCONTROLLER_CONNECTOR_INFO info) {
    // Failure values are written before the handle is checked, so every false return except a null
    // info leaves a zeroed record with both modes unknown.
    if (info == nullptr) {
        return kFalse;
    }
    *info = FailedConnector();
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // All three cached replies are needed: identify for the per-connector-mode test, and subsystem
    // and controller parameters for the decode. Failing to load any of them returns false.
    if (!VK_RequestIdentifyControllerBuffer(cda) || !VK_RequestSenseSubsystemParametersBuffer(cda) ||
        !VK_RequestSenseControllerParametersBuffer(cda)) {
        return kFalse;
    }
    ConnectorContext context;
    context.per_connector_modes = IdentifyHasPerConnectorModes(ViewOf(c->identify_controller_buffer),
                                                               c->controller_firmware_feature_version);
    // The connector's modes and number, which the drive records and the mode word take from it, rest
    // on no page; the fields that do are the caller's reading alone and never kept in a record.
    context.active_phy_map =
        telmar::AskAside(cda, [cda] { return VK_ControllerSupportsConnectorActivePhyMap(cda) != kFalse; });
    context.boot_connectors =
        telmar::AskAside(cda, [cda] { return VK_ControllerSupportsBootConnectors(cda) != kFalse; });
    context.long_names =
        telmar::AskAside(cda, [cda] { return VK_ControllerSupportsLongConnectorNames(cda) != kFalse; });
    if (!context.per_connector_modes) {
        // The mode word asks for connectors only when they carry their own modes: no recursion.
        context.controller_mode = VK_GetControllerModeInfo(cda);
    }
    return DecodeConnectorInfo(ViewOf(c->sense_subsystem_parameters_buffer),
                               ViewOf(c->sense_controller_parameters_buffer), context, connector_index, info,
                               __func__, __LINE__) == ConnectorDecode::kOk
               ? kTrue
               : kFalse;
}

// An unreadable connector yields the failure record. The unknown-mode getters built on this
// therefore return kTrue for a connector that cannot be read.
VK_BOOL __VK_ConnectorCurrentModeIs(PCDA cda, VK_WORD connector_index, VK_BYTE mode) {
    return ConnectorRecord(cda, connector_index).current_connector_mode == mode ? kTrue : kFalse;
}

VK_BOOL __VK_ConnectorPendingModeIs(PCDA cda, VK_WORD connector_index, VK_BYTE mode) {
    return ConnectorRecord(cda, connector_index).pending_connector_mode == mode ? kTrue : kFalse;
}

VK_BOOL VK_ConnectorCurrentModeIsRAID(PCDA cda, VK_WORD connector_index) {
    return __VK_ConnectorCurrentModeIs(cda, connector_index, kConnectorModeRAID);
}
VK_BOOL VK_ConnectorCurrentModeIsHBA(PCDA cda, VK_WORD connector_index) {
    return __VK_ConnectorCurrentModeIs(cda, connector_index, kConnectorModeHBA);
}
VK_BOOL VK_ConnectorCurrentModeIsMixed(PCDA cda, VK_WORD connector_index) {
    return __VK_ConnectorCurrentModeIs(cda, connector_index, kConnectorModeMixed);
}
VK_BOOL VK_ConnectorCurrentModeIsUnknown(PCDA cda, VK_WORD connector_index) {
    return __VK_ConnectorCurrentModeIs(cda, connector_index, kConnectorModeUnknown);
}
VK_BOOL VK_ConnectorPendingModeIsRAID(PCDA cda, VK_WORD connector_index) {
    return __VK_ConnectorPendingModeIs(cda, connector_index, kConnectorModeRAID);
}
VK_BOOL VK_ConnectorPendingModeIsHBA(PCDA cda, VK_WORD connector_index) {
    return __VK_ConnectorPendingModeIs(cda, connector_index, kConnectorModeHBA);
}
VK_BOOL VK_ConnectorPendingModeIsMixed(PCDA cda, VK_WORD connector_index) {
    return __VK_ConnectorPendingModeIs(cda, connector_index, kConnectorModeMixed);
}
VK_BOOL VK_ConnectorPendingModeIsUnknown(PCDA cda, VK_WORD connector_index) {
    return __VK_ConnectorPendingModeIs(cda, connector_index, kConnectorModeUnknown);
}

// Returns the record's flag as is, which is zero for a connector that cannot be read.
VK_BOOL VK_ConnectorIsBootConnector(PCDA cda, VK_WORD connector_index) {
    return ConnectorRecord(cda, connector_index).is_boot_connector;
}

// Linear search over all indexes for the first readable record whose connector number matches.
// Each step reads a full record, and kInvalidConnectorIndex is returned when nothing matches.
VK_WORD _VK_GetConnectorIndexFromNumber(PCDA cda, VK_BYTE connector_number) {
    if (cda == nullptr) {
        return kInvalidConnectorIndex;
    }
    CDALock guard(cda);
    const VK_WORD total = VK_GetControllerTotalConnectorCount(cda);
    for (VK_WORD index = 0; index < total; ++index) {
        bool valid = false;
        const CONTROLLER_CONNECTOR_INFO info = ConnectorRecord(cda, index, &valid);
        if (valid && info.connector_number == connector_number) {
            return index;
        }
    }
    return kInvalidConnectorIndex;
}

// Yields 0xFF for a null handle, an index at or past the total connector count, or a record that
// cannot be read. Only the last two reach the soft assertion below.
VK_BYTE _VK_GetConnectorNumberFromIndex(PCDA cda, VK_WORD connector_index) {
    if (cda == nullptr) {
        return 0xFF;
    }
    CDALock guard(cda);
    VK_BYTE number = 0xFF;
    if (connector_index < VK_GetControllerTotalConnectorCount(cda)) {
        bool valid = false;
        const CONTROLLER_CONNECTOR_INFO info = ConnectorRecord(cda, connector_index, &valid);
        if (valid) {
            number = info.connector_number;
        }
    }
    if (number == 0xFF) {
        TELM_SOFT_ASSERT("connector_number != 0xFF",
                         "Connector index (%u) returned an invalid connector number\n",
                         static_cast<unsigned>(connector_index));
    }
    return number;
}

// The three discovery getters differ only in the support bit, the loader and the cached buffer
// they hand to DiscoveryConfiguration.
VK_BYTE VK_GetConnectorActiveDiscoveryConfiguration(PCDA cda, VK_WORD connector_index,
                                                    PCONNECTOR_DISCOVERY_CONFIGURATION configuration) {
    return DiscoveryConfiguration(cda, connector_index, configuration,
                                  kControllerGetActiveConnectorDiscoveryConfigurationSupported,
                                  VK_RequestConnectorActiveDiscoveryConfigurationBuffer,
                                  &_CDA::connector_active_discovery_configuration_buffer, __func__, __LINE__);
}

VK_BYTE VK_GetConnectorPendingDiscoveryConfiguration(PCDA cda, VK_WORD connector_index,
                                                     PCONNECTOR_DISCOVERY_CONFIGURATION configuration) {
    return DiscoveryConfiguration(
        cda, connector_index, configuration, kControllerGetPendingConnectorDiscoveryConfigurationSupported,
        VK_RequestConnectorPendingDiscoveryConfigurationBuffer,
        &_CDA::connector_pending_discovery_configuration_buffer, __func__, __LINE__);
}

VK_BYTE VK_GetConnectorDefaultDiscoveryConfiguration(PCDA cda, VK_WORD connector_index,
                                                     PCONNECTOR_DISCOVERY_CONFIGURATION configuration) {
    return DiscoveryConfiguration(
        cda, connector_index, configuration, kControllerGetDefaultConnectorDiscoveryConfigurationSupported,
        VK_RequestConnectorDefaultDiscoveryConfigurationBuffer,
        &_CDA::connector_default_discovery_configuration_buffer, __func__, __LINE__);
}

// Returns 0 for a null handle, an unknown connector, missing feature-page support or a failed page
// request.
VK_BYTE VK_GetConnectorDiscoveryProtocolSupport(PCDA cda, VK_WORD connector_index) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const VK_BYTE connector_number = _VK_GetConnectorNumberFromIndex(cda, connector_index);
    if (connector_number == 0xFF || !VK_ControllerFeaturePagesSupported(cda) ||
        !VK_RequestFeaturePages(cda)) {
        return 0;
    }
    const VK_BYTE allowed = DecodeAllowedProtocols(
        ViewOf(_VK_CDA(cda)->sense_feature.page_backplane_discovery_protocol), connector_number);
    // Bits 0x38 only raise the assertion. The mask 0xC7 is their complement within a byte, so
    // those bits never reach the caller.
    if (allowed & 0x38) {
        TELM_SOFT_ASSERT("(allowed_protocols & 0x38) == 0",
                         "Connector (%u) allows discovery protocols the library does not know (0x%02X)\n",
                         static_cast<unsigned>(connector_number), static_cast<unsigned>(allowed));
    }
    return static_cast<VK_BYTE>(allowed & 0xC7);
}

// Only connectors that allow the direct-attached-cable protocol and have at least one PHY can
// report target counts.
VK_BYTE VK_GetConnectorDirectAttachTargetCountSupport(PCDA cda, VK_WORD connector_index) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (!(VK_GetConnectorDiscoveryProtocolSupport(cda, connector_index) &
          kConnectorSupportsDiscoveryProtocolDirectAttachedCable)) {
        return 0;
    }
    const VK_BYTE phy_count = VK_GetConnectorPhyCount(cda, connector_index);
    if (phy_count == 0) {
        return 0;
    }
    return TargetCountSupport(phy_count, _VK_GetConnectorAllowedLinkWidths(cda));
}

// The PHY count is the number of set bits in the port's controller PHY map, and 0 for a connector
// that cannot be read.
VK_BYTE VK_GetConnectorPhyCount(PCDA cda, VK_WORD connector_index) {
    return static_cast<VK_BYTE>(std::popcount(ConnectorRecord(cda, connector_index).phy_map));
}

// Only the low three bits are kept, matching the widths 4, 2 and 1 that TargetCountSupport tests.
VK_BYTE _VK_GetConnectorAllowedLinkWidths(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (!VK_ControllerFeaturePagesSupported(cda) || !VK_RequestFeaturePages(cda)) {
        return 0;
    }
    return static_cast<VK_BYTE>(
        _VK_CDA(cda)->sense_feature.page_backplane_discovery_protocol.bAllowedLinkWidths & 0x07);
}

// A 0 result on failure reads as zero internal and zero external connectors.
VK_WORD VK_GetControllerConnectorCounts(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (!VK_RequestSenseSubsystemParametersBuffer(cda)) {
        return 0;
    }
    return DecodeConnectorCounts(ViewOf(_VK_CDA(cda)->sense_subsystem_parameters_buffer));
}

// Each count goes through VK_GetControllerConnectorCounts separately. The sum of two byte-sized
// counts is at most 510, which fits a VK_WORD.
VK_WORD VK_GetControllerTotalConnectorCount(PCDA cda) {
    return static_cast<VK_WORD>(VK_GetControllerInternalConnectorCount(cda) +
                                VK_GetControllerExternalConnectorCount(cda));
}

VK_WORD VK_GetControllerInternalConnectorCount(PCDA cda) {
    return static_cast<VK_WORD>(VK_GetControllerConnectorCounts(cda) & kControllerConnectorCountInternalMask);
}

VK_WORD VK_GetControllerExternalConnectorCount(PCDA cda) {
    return static_cast<VK_WORD>(
        (VK_GetControllerConnectorCounts(cda) & kControllerConnectorCountExternalMask) >>
        kControllerConnectorCountExternalShift);
}

// ---- Aggregate link speed ---------------------------------------------------------------------------

namespace {

// Per-PHY queries stop at kPhyTableEntries, whatever PHY count a device reports.
constexpr VK_BYTE kConnectedToController = 7; // connected device type of a PHY that leads to the controller
constexpr VK_WORD kPhyTableEntries = 256;

// Tenths of Gbps of one PHY by its rate code and link format; 0 for any other code or format.
VK_DWORD LinkRateTenthsGbps(VK_DWORD format, VK_BYTE code) {
    // Rates are in tenths of Gbps. For example, the SAS entry for code kPhyRate1G is 15, that is
    // 1.5 Gbps.
    static constexpr VK_DWORD kSAS[] = {15, 30, 60, 120, 225};
    static constexpr VK_DWORD kNVMe[] = {25, 50, 80, 160, 320};
    if (code < kPhyRate1G || code > kPhyRate24G) {
        return 0;
    }
    if (format == kPhyInfoFormatSAS) {
        return kSAS[code - kPhyRate1G];
    }
    return format == kPhyInfoFormatNVMe ? kNVMe[code - kPhyRate1G] : 0;
}

// PHYs of a device that the per-PHY tables describe.
VK_WORD DevicePhys(PCDA cda, VK_WORD device) {
    return std::min<VK_WORD>(VK_GetPhysicalDevicePHYCount(cda, device), kPhyTableEntries);
}

// True once any described PHY of the device reports kConnectedToController.
bool HasControllerPhy(PCDA cda, VK_WORD device) {
    const VK_WORD phys = DevicePhys(cda, device);
    for (VK_WORD p = 0; p < phys; ++p) {
        if (_VK_GetPhysicalDevicePhyConnectedDeviceType(cda, device, p) == kConnectedToController) {
            return true;
        }
    }
    return false;
}

} // namespace

// Resumes the walk after device_number. Passing each result back in walks every device on the
// connector that has a controller-facing PHY, and kInvalidDeviceNumber ends the walk.
VK_WORD __VK_EnumerateConnectorDirectAttachDevices(PCDA cda, VK_WORD connector_index, VK_WORD device_number) {
    CDALock guard(cda);
    VK_WORD device = device_number;
    while ((device = VK_EnumerateControllerAllPhysicalDevices(cda, device)) != kInvalidDeviceNumber) {
        if (VK_GetConnectorIndexOfPhysicalDrive(cda, device) == connector_index &&
            HasControllerPhy(cda, device)) {
            return device;
        }
    }
    return kInvalidDeviceNumber;
}

VK_DWORD VK_GetConnectorAggregateSpeedGbps(PCDA cda, VK_WORD connector_index, VK_BYTE speed_type) {
    // Any speed type above kConnectorAggregateSpeedMax returns 0.
    if (speed_type > kConnectorAggregateSpeedMax || cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    VK_DWORD total = 0;
    if (speed_type == kConnectorAggregateSpeedMax) {
        // The maximum speed is the connector's rate limit, taken as a SAS code, times the number
        // of PHYs in its map. For example, a code giving 120 with 4 PHYs totals 480.
        const CONTROLLER_CONNECTOR_INFO connector = ConnectorRecord(cda, connector_index);
        total = LinkRateTenthsGbps(kPhyInfoFormatSAS, connector.connector_max_allowed_phy_rate) *
                static_cast<VK_DWORD>(std::popcount(connector.phy_map));
    } else {
        VK_WORD device = kInvalidDeviceNumber;
        // Negotiated speeds add up the logical or the physical rate of every controller-facing PHY
        // of each direct-attached device on the connector.
        while ((device = __VK_EnumerateConnectorDirectAttachDevices(cda, connector_index, device)) !=
               kInvalidDeviceNumber) {
            const VK_WORD phys = DevicePhys(cda, device);
            for (VK_WORD p = 0; p < phys; ++p) {
                if (_VK_GetPhysicalDevicePhyConnectedDeviceType(cda, device, p) != kConnectedToController) {
                    continue;
                }
                const VK_DWORD word = VK_GetPhysicalDevicePhyLinkRate(cda, device, p);
                const VK_BYTE code = speed_type == kConnectorAggregateSpeedNegotiatedLogical
                                         ? PHY_NEGOTIATED_LOGICAL_LINK_RATE(word)
                                         : PHY_NEGOTIATED_PHYSICAL_LINK_RATE(word);
                total += LinkRateTenthsGbps(PHY_INFO_FORMAT(word), code);
            }
        }
    }
    // The significand has 16 bits; a larger sum is reported at its largest.
    total = std::min<VK_DWORD>(total, 0xFFFF);
    // The total goes in the upper 16 bits with 1 in the low bits: 480 becomes 0x01E00001. A zero
    // total stays 0.
    return total == 0 ? 0 : total << 16 | 1;
}
