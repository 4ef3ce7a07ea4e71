// The simulated CSMI-capable node: a SAS driver answering the CSMI SAS requests for a topology
// of phys, end devices and expanders.
#include "qvsim/csmi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/json_fields.h"
#include "host/staging_tree.h"
#include "qvsim/device.h"
#include "qvsim/frames.h"
#include "qvsim/scenario.h"

namespace qvsim {

namespace {

using json_fields::json;
using SasAddress = std::array<std::uint8_t, 8>;

constexpr std::uint8_t kInitiatorAll = kSasSsp | kSasStp | kSasSmp;

// What sits at a SAS address of the topology.
struct Attached {
    // Identify fields reported for the address. At most one of end_device and expander is set, and
    // both stay null when the address is the node's own.
    std::uint8_t device_type = 0, initiator = 0, target = 0;
    const CsmiEndDevice* end_device = nullptr;
    const CsmiExpander* expander = nullptr;
};

// Accepts only hex that decodes to exactly eight bytes. Any other length, or text that
// hex_to_bytes rejects, gives nullopt, so a too-short or too-long address never matches anything.
std::optional<SasAddress> parse_address(const std::string& hex) {
    std::vector<std::uint8_t> b;
    if (!json_fields::hex_to_bytes(hex, &b) || b.size() != 8)
        return std::nullopt;
    SasAddress a{};
    std::copy(b.begin(), b.end(), a.begin());
    return a;
}

// An address string that does not parse never equals any address.
bool same(const std::string& hex, const SasAddress& a) {
    auto p = parse_address(hex);
    return p && *p == a;
}

// Search order is the node's own address, then end devices, then expanders, and the first match
// wins. So a duplicated address resolves to its earliest entry, and an expander that shares an end
// device's address is never found. The node itself is reported as an end device with every
// initiator protocol and no target protocol.
std::optional<Attached> lookup(const CsmiNode& n, const SasAddress& a) {
    Attached r;
    if (same(n.sas_address, a)) {
        r.device_type = kSasEndDevice;
        r.initiator = kInitiatorAll;
        return r;
    }
    for (const auto& d : n.end_devices) {
        if (same(d.sas_address, a)) {
            r.device_type = d.device_type;
            r.initiator = d.initiator_protocol;
            r.target = d.target_protocol;
            r.end_device = &d;
            return r;
        }
    }
    for (const auto& e : n.expanders) {
        if (same(e.sas_address, a)) {
            r.device_type = e.device_type;
            r.target = kSasSmp;
            r.expander = &e;
            return r;
        }
    }
    return std::nullopt;
}

// String form used by the topology tables. An unparsable address is simply not found.
std::optional<Attached> lookup(const CsmiNode& n, const std::string& hex) {
    auto a = parse_address(hex);
    if (!a)
        return std::nullopt;
    return lookup(n, *a);
}

// SSP and SMP commands: the node's own firmware, or the built-in topology.
class CsmiFirmware : public Firmware {
public:
    // Holds the node through a shared pointer to const. The node therefore outlives the firmware's
    // lookups, and the Attached pointers into its vectors stay valid while they are in use.
    explicit CsmiFirmware(std::shared_ptr<const CsmiNode> n) : node_(std::move(n)) {}
    const CsmiNode& node() const { return *node_; }

    // Answers SMP and SSP commands. The CSMI passthroughs reach this through Device::execute once
    // connection_status has let them through.
    Reply execute(const Command& cmd) override {
        if (node_->firmware)
            return node_->firmware->execute(cmd);
        auto at = lookup(*node_, cmd.lun_address);
        // SMP sent to an address that is not an expander gets an empty reply, not an error.
        if (cmd.transport == "csmi-smp") {
            Reply r;
            if (at && at->expander)
                r.data_in = csmi_smp_response(*node_, *at->expander, cmd.cdb);
            return r;
        }
        // A node with its own firmware takes every command unchanged. Otherwise the LUN address
        // picks the topology entry: transport "csmi-smp" goes to an expander's SMP responder, and
        // any other command must be an INQUIRY (opcode 0x12) sent to an end device.
        if (!at || !at->end_device || cmd.cdb.empty() || cmd.cdb[0] != 0x12)
            return check_condition(0x05, 0x20, 0x00);
        // Only a standard INQUIRY is served. A CDB shorter than six bytes, the EVPD bit (byte 1
        // bit 0) set, or a nonzero page code is refused with the second sense triple.
        if (cmd.cdb.size() < 6 || (cmd.cdb[1] & 0x01) || cmd.cdb[2] != 0)
            return check_condition(0x05, 0x24, 0x00);
        Reply r;
        r.data_in = csmi_inquiry(*at->end_device);
        // The allocation length is CDB bytes 3..4, big-endian. For example, 0x00 0x24 allows 36
        // bytes, so the 116-byte answer is cut to 36, while 0x01 0x00 (256) leaves it whole.
        const std::size_t alloc = static_cast<std::size_t>((cmd.cdb[3] << 8) | cmd.cdb[4]);
        r.data_in.resize(std::min(r.data_in.size(), alloc));
        return r;
    }

private:
    std::shared_ptr<const CsmiNode> node_;
};

// Recovers the CSMI node from a device. It is null for any device whose firmware is not a
// CsmiFirmware, and serve turns that into ENOTTY.
const CsmiNode* node_of(Device& dev) {
    auto* fw = dynamic_cast<const CsmiFirmware*>(&dev.firmware());
    return fw ? &fw->node() : nullptr;
}

// The built-in topology's connection failure, 0 when the connection opens: nothing at that
// address, or a device that does not speak the protocol (SMP to expanders, SSP to end devices).
std::uint8_t connection_status(Device& dev, const SasAddress& a, bool smp) {
    const CsmiNode* n = node_of(dev);
    // A non-CSMI device, or a node with its own firmware, always connects. The built-in topology
    // is not consulted for either.
    if (n == nullptr || n->firmware)
        return 0;
    auto at = lookup(*n, a);
    if (!at)
        return csmi::kConnectionNoDestination;
    // SMP needs an expander at the address and SSP needs an end device. The node's own address
    // matches neither, so addressing the node itself fails with protocol-not-supported.
    if (smp ? at->expander == nullptr : at->end_device == nullptr)
        return csmi::kConnectionProtocolNotSupported;
    return 0;
}

// Smallest Length each request's buffer must declare. Codes not listed (pause, resume and any
// other) need only the pause record.
std::size_t record_size(unsigned long code) {
    switch (code) {
        case csmi::kDriverInfo:
            return csmi::kDriverInfoSize;
        case csmi::kControllerConfig:
            return csmi::kControllerConfigSize;
        case csmi::kControllerStatus:
            return csmi::kControllerStatusSize;
        case csmi::kPhyInfo:
            return csmi::kPhyInfoSize;
        case csmi::kSmpPassthru:
            return csmi::kSmpSize;
        case csmi::kSspPassthru:
            return csmi::kSspSize;
        default:
            return csmi::kPauseSize;
    }
}

// Eight bytes as hex, the width of the SAS address and LUN fields.
std::string hex8(const std::uint8_t* p) {
    return hex_bytes(p, 8);
}

// The caller's buffer as far as its header's Length lets us read it; nullopt when that is not
// enough for the request's record.
std::optional<std::size_t> buffer_length(unsigned long code, const std::uint8_t* p) {
    // Length is accepted only within [record size, kMaxBufferSize]. That bound governs every later
    // read and write into the copied buffer.
    const std::uint64_t length = get_le64(p + csmi::hdr::kLength);
    if (length < record_size(code) || length > csmi::kMaxBufferSize)
        return std::nullopt;
    // For SSP, the data length must also fit after the fixed record. For example, Length =
    // kSspSize + 512 allows a DataLength of at most 512. Length is already at least kSspSize here,
    // so the subtraction cannot wrap.
    if (code == csmi::kSspPassthru && get_le64(p + csmi::ssp::kDataLength) > length - csmi::kSspSize)
        return std::nullopt;
    return static_cast<std::size_t>(length);
}

// Builds the logged view of a request from the caller's buffer without writing to it. Header
// fields are always read; the body is read only when Length passes the same size bounds
// buffer_length applies.
json decode(unsigned long code, const void* arg) {
    const auto* p = static_cast<const std::uint8_t*>(arg);
    json j{{"controller_number", get_le64(p + csmi::hdr::kControllerNumber)},
           {"length", get_le64(p + csmi::hdr::kLength)},
           {"return_code", get_le64(p + csmi::hdr::kReturnCode)},
           {"timeout", get_le64(p + csmi::hdr::kTimeout)},
           {"direction", get_le16(p + csmi::hdr::kDirection)}};
    const std::uint64_t length = get_le64(p + csmi::hdr::kLength);
    if (length < record_size(code) || length > csmi::kMaxBufferSize)
        return j;
    if (code == csmi::kSspPassthru) {
        using namespace csmi::ssp;
        j["phy"] = p[kPhy];
        j["port"] = p[kPort];
        j["connection_rate"] = p[kConnectionRate];
        j["sas_address"] = hex8(p + kDestination);
        j["lun"] = hex8(p + kLun);
        j["cdb_length"] = p[kCdbLength];
        // At most 16 CDB bytes are shown, whatever CdbLength claims. This is the same limit
        // serve_ssp enforces.
        j["cdb"] = hex_bytes(p + kCdb, std::min<std::size_t>(p[kCdbLength], 16));
        j["flags"] = get_le64(p + kFlags);
        j["data_length"] = get_le64(p + kDataLength);
        const std::uint64_t n = get_le64(p + kDataLength);
        // Write data is logged only when the flags say write and the data length fits between
        // kData and the declared Length. At most 4096 bytes of it are logged.
        if (get_le64(p + kFlags) == kFlagWrite && n <= length - kData)
            j["data_out"] = hex_bytes(p + kData, std::min<std::uint64_t>(n, 4096));
    } else if (code == csmi::kSmpPassthru) {
        using namespace csmi::smp;
        j["phy"] = p[kPhy];
        j["port"] = p[kPort];
        j["connection_rate"] = p[kConnectionRate];
        j["sas_address"] = hex8(p + kDestination);
        j["request_length"] = get_le64(p + kRequestLength);
        // Shows the four header bytes plus the additional request, with RequestLength capped at
        // kMaxAdditional as serve_smp also requires.
        j["request"] = hex_bytes(p + kRequest,
                                 4 + std::min<std::uint64_t>(get_le64(p + kRequestLength), kMaxAdditional));
    } else if (code == csmi::kPause || code == csmi::kResume) {
        j["sas_address"] = hex8(p + csmi::pause::kSasAddress);
    }
    return j;
}

// Writes one identify block (device type, protocols, address, phy id) at id. It serves both the
// phy's own half of an entity and its attached half.
void put_identify(std::uint8_t* id, std::uint8_t type, std::uint8_t initiator, std::uint8_t target,
                  const SasAddress& a, std::uint8_t phy) {
    using namespace csmi::phy;
    id[kDeviceType] = type;
    id[kInitiatorProtocol] = initiator;
    id[kTargetProtocol] = target;
    std::copy(a.begin(), a.end(), id + kSasAddress);
    id[kPhyIdentifier] = phy;
}

void fill_phy_info(const CsmiNode& n, std::uint8_t* p, RequestRecord& rec) {
    using namespace csmi::phy;
    // NumberOfPhys can be set by reported_phys to differ from the number of entries filled. Either
    // way it is clamped to the one-byte field, so 300 reported gives 255.
    const unsigned reported = n.reported_phys.value_or(static_cast<unsigned>(n.phys.size()));
    p[kNumberOfPhys] = static_cast<std::uint8_t>(std::min(reported, 255u));
    const SasAddress own = parse_address(n.sas_address).value_or(SasAddress{});
    // Entries are filled for at most kMaxPhys phys; build_csmi_tree refuses nodes that have more.
    const std::size_t count = std::min(n.phys.size(), kMaxPhys);
    for (std::size_t i = 0; i < count; ++i) {
        const CsmiPhy& ph = n.phys[i];
        std::uint8_t* e = p + kEntities + i * kEntitySize;
        // Each entry is zeroed first, so an unattached phy reports an empty attached identify
        // rather than whatever bytes the caller left there.
        std::memset(e, 0, kEntitySize);
        // The phy's own half: the node's address, end device type, every initiator protocol, no
        // target protocol, and a phy id equal to its index.
        put_identify(e, kSasEndDevice, kInitiatorAll, 0, own, static_cast<std::uint8_t>(i));
        e[kPortIdentifier] = ph.port;
        e[kNegotiatedLinkRate] = ph.link_rate;
        // The minimum rate is fixed. The negotiated and maximum rates both take the phy's
        // configured link_rate.
        e[kMinimumLinkRate] = 0x08;
        e[kMaximumLinkRate] = ph.link_rate;
        // An empty or unknown attached address leaves the attached half zero. When lookup succeeds
        // the address is known to parse, so the second parse_address always has a value.
        if (auto at = lookup(n, ph.attached)) {
            put_identify(e + kAttached, at->device_type, at->initiator, at->target,
                         *parse_address(ph.attached), ph.attached_phy);
        }
    }
    // The log records the reported count and the number of entries actually filled, which differ
    // when reported_phys is set.
    rec.reply["number_of_phys"] = p[kNumberOfPhys];
    rec.reply["entities"] = count;
}

void fill_driver_info(const CsmiNode& n, std::uint8_t* p) {
    using namespace csmi::drv;
    // Strings are cut to kTextSize - 1 characters, so at least the field's last byte is left to
    // the '\0' fill.
    put_text(p + kName, kTextSize, n.driver.name.substr(0, kTextSize - 1), '\0');
    put_text(p + kDescription, kTextSize, n.driver.description.substr(0, kTextSize - 1), '\0');
    put_le16(p + kMajor, n.driver.major);
    put_le16(p + kMinor, n.driver.minor);
    put_le16(p + kBuild, n.driver.build);
    put_le16(p + kRelease, n.driver.release);
    put_le16(p + kCsmiMajor, n.driver.csmi_major);
    put_le16(p + kCsmiMinor, n.driver.csmi_minor);
}

void fill_config(const CsmiNode& n, std::uint8_t* p) {
    using namespace csmi::cfg;
    const CsmiControllerConfig& c = n.config;
    put_le32(p + kBaseIoAddress, c.base_io_address);
    put_le32(p + kBaseMemoryLow, c.base_memory_low);
    put_le32(p + kBaseMemoryHigh, c.base_memory_high);
    put_le32(p + kBoardId, c.board_id);
    put_le16(p + kSlotNumber, c.slot);
    p[kControllerClass] = c.controller_class;
    p[kIoBusType] = c.io_bus_type;
    p[kPciBus] = c.pci_bus;
    p[kPciDevice] = c.pci_device;
    p[kPciFunction] = c.pci_function;
    put_text(p + kSerialNumber, kSerialSize, c.serial_number.substr(0, kSerialSize - 1), '\0');
    // Offset and value pairs for the twelve 16-bit version words, written in one loop below.
    const std::pair<std::size_t, std::uint16_t> words[] = {
        {kMajor, c.major},          {kMinor, c.minor},
        {kBuild, c.build},          {kRelease, c.release},
        {kBiosMajor, c.bios_major}, {kBiosMinor, c.bios_minor},
        {kBiosBuild, c.bios_build}, {kBiosRelease, c.bios_release},
        {kRromMajor, c.rrom_major}, {kRromMinor, c.rrom_minor},
        {kRromBuild, c.rrom_build}, {kRromRelease, c.rrom_release}};
    for (const auto& [off, v] : words)
        put_le16(p + off, v);
    put_le32(p + kControllerFlags, c.flags);
}

// Runs one SSP passthrough. It checks the flags and CDB length, builds a Command from the record,
// checks the topology connection, executes the command and writes status, sense and data back into
// p. length is the validated buffer Length and bounds the read data. An errno is returned only
// when execute fails; parameter and connection failures go into the header's return code and
// return 0.
int serve_ssp(Device& dev, std::uint8_t* p, std::size_t length, RequestRecord& rec) {
    using namespace csmi::ssp;
    const std::uint64_t flags = get_le64(p + kFlags);
    const std::size_t data_length = static_cast<std::size_t>(get_le64(p + kDataLength));
    const std::uint8_t cdb_length = p[kCdbLength];
    // Flags must be exactly one of read, write or no-data, and the CDB length must be 1..16.
    // Otherwise the request gets an invalid-parameter return code and nothing is executed.
    if ((flags != kFlagRead && flags != kFlagWrite && flags != kFlagNoData) || cdb_length == 0 ||
        cdb_length > 16) {
        put_le64(p + csmi::hdr::kReturnCode, csmi::kReturnInvalidParameter);
        return 0;
    }
    Command cmd;
    cmd.transport = "csmi-sas-ssp";
    cmd.cdb.assign(p + kCdb, p + kCdb + cdb_length);
    // The 64-bit timeout is truncated to 32 bits.
    cmd.timeout_sec = static_cast<std::uint32_t>(get_le64(p + csmi::hdr::kTimeout));
    cmd.sense_capacity = kResponseSize;
    // The destination SAS address travels as the command's LUN address, which
    // CsmiFirmware::execute uses to find the target.
    std::copy_n(p + kDestination, 8, cmd.lun_address.begin());
    cmd.bus = p[kPhy];
    cmd.target = p[kPort];
    if (flags == kFlagRead) {
        cmd.direction = Direction::kIn;
        cmd.data_in_length = data_length;
    } else if (flags == kFlagWrite) {
        cmd.direction = Direction::kOut;
        // data_length was bounded by buffer_length before serve runs any handler.
        cmd.data_out.assign(p + kData, p + kData + data_length);
    }
    // The connection is checked after the command is built but before execute, so a failed
    // connection never reaches the device. node_of cannot be null here, because connection_status
    // returns nonzero only for a CSMI node.
    if (const std::uint8_t cs = connection_status(dev, cmd.lun_address, false)) {
        p[kConnectionStatus] = cs;
        put_le64(p + csmi::hdr::kReturnCode, node_of(dev)->connection_failure_return_code);
        rec.reply["connection_status"] = cs;
        return 0;
    }
    const Reply r = dev.execute(cmd);
    // A transport error from execute is returned as is. serve then skips the copy-back, leaving
    // the caller's buffer untouched.
    if (r.err)
        return r.err;
    p[kConnectionStatus] = 0;
    p[kSspStatus] = kStatusCompleted;
    p[kStatus] = r.scsi_status;
    // The reported response length is the device's claimed sense length if it set one, else the
    // sense size, capped at 0xFFFF for the two-byte field.
    const std::size_t claimed =
        std::min<std::size_t>(r.reported_sense_length.value_or(r.sense.size()), 0xFFFF);
    if (claimed != 0 || !r.sense.empty()) {
        p[kDataPresent] = kSenseDataPresent;
        // Stored big-endian: 18 bytes gives 0x00 0x12, and 300 gives 0x01 0x2C.
        p[kResponseLength] = static_cast<std::uint8_t>(claimed >> 8);
        p[kResponseLength + 1] = static_cast<std::uint8_t>(claimed);
        // Only as many sense bytes as kResponseSize holds are copied, even when the claimed length
        // is larger.
        std::copy_n(r.sense.begin(), std::min(r.sense.size(), kResponseSize), p + kResponse);
    }
    std::size_t moved = 0;
    if (cmd.direction == Direction::kIn) {
        // Read data is bounded by what the device returned, what the caller asked for, and the
        // room after kData in the buffer. For example, 512 returned and 256 asked gives 256.
        moved = std::min({r.data_in.size(), data_length, length - kData});
        std::copy_n(r.data_in.begin(), moved, p + kData);
    } else {
        moved = cmd.data_out.size();
    }
    // DataBytes may carry a device-chosen length that differs from what was actually copied.
    put_le64(p + kDataBytes, r.reported_data_length.value_or(moved));
    rec.reply["scsi_status"] = r.scsi_status;
    rec.reply["sense"] = hex_bytes(r.sense.data(), r.sense.size());
    rec.reply["data_bytes"] = get_le64(p + kDataBytes);
    return 0;
}

// Runs one SMP passthrough the same way as SSP: unpack the request frame, check the connection,
// execute, then copy back the response frame and its length.
int serve_smp(Device& dev, std::uint8_t* p, RequestRecord& rec) {
    using namespace csmi::smp;
    const std::uint64_t request_length = get_le64(p + kRequestLength);
    // RequestLength counts only the bytes after the 4-byte header, and it may not exceed
    // kMaxAdditional.
    if (request_length > kMaxAdditional) {
        put_le64(p + csmi::hdr::kReturnCode, csmi::kReturnInvalidParameter);
        return 0;
    }
    SmpRequest req;
    req.phy_identifier = p[kPhy];
    req.port_identifier = p[kPort];
    req.connection_rate = p[kConnectionRate];
    std::copy_n(p + kDestination, 8, req.sas_address.begin());
    req.request_length = static_cast<std::uint32_t>(request_length);
    // The first four request bytes are the SMP header: frame type, function, allocated response
    // length and request length.
    req.frame_type = p[kRequest];
    req.function = p[kRequest + 1];
    req.allocated_response_length = p[kRequest + 2];
    req.header_request_length = p[kRequest + 3];
    req.additional_request.assign(p + kAdditionalRequest, p + kAdditionalRequest + request_length);
    // Same connection handling as SSP, with expanders as the only valid SMP destinations.
    if (const std::uint8_t cs = connection_status(dev, req.sas_address, true)) {
        p[kConnectionStatus] = cs;
        put_le64(p + csmi::hdr::kReturnCode, node_of(dev)->connection_failure_return_code);
        rec.reply["connection_status"] = cs;
        return 0;
    }
    const Reply r = dev.execute(smp_as_command(req));
    if (r.err)
        return r.err;
    p[kConnectionStatus] = 0;
    // The whole response area is zeroed first, so bytes past a short response come back as zero
    // rather than as the caller's input.
    std::memset(p + kResponse, 0, 4 + kMaxAdditional);
    // The response is cut to the area's 4 + kMaxAdditional bytes. ResponseBytes can still report
    // the device's own length.
    const std::size_t n = std::min(r.data_in.size(), 4 + kMaxAdditional);
    std::copy_n(r.data_in.begin(), n, p + kResponse);
    put_le64(p + kResponseBytes, r.reported_data_length.value_or(n));
    // Only the first 64 bytes go to the log.
    rec.reply["response"] = hex_bytes(r.data_in.data(), std::min<std::size_t>(n, 64));
    rec.reply["response_bytes"] = get_le64(p + kResponseBytes);
    return 0;
}

// Entry point for every registered CSMI code. It validates Length, works on a private copy, fills
// in the reply, and copies the full Length back only on success.
int serve(unsigned long code, Device& dev, void* arg, RequestRecord& rec) {
    const CsmiNode* n = node_of(dev);
    if (n == nullptr)
        return ENOTTY;
    auto* caller = static_cast<std::uint8_t*>(arg);
    const auto length = buffer_length(code, caller);
    // A bad Length fails with EINVAL before anything is read or written beyond the header.
    if (!length)
        return EINVAL;
    // Work on a copy, as the driver does, and hand back only the buffer's own bytes.
    std::vector<std::uint8_t> buf(caller, caller + *length);
    std::uint8_t* p = buf.data();
    // The return code starts as OK; overrides and handlers replace it.
    put_le64(p + csmi::hdr::kReturnCode, csmi::kReturnOk);
    int err = 0;
    // A nonzero configured return code for this request code replaces all handling, so only the
    // header's return code changes. A configured 0 behaves like having no entry.
    if (auto rc = n->return_codes.find(code); rc != n->return_codes.end() && rc->second != 0) {
        put_le64(p + csmi::hdr::kReturnCode, rc->second);
    } else {
        switch (code) {
            case csmi::kDriverInfo:
                fill_driver_info(*n, p);
                break;
            case csmi::kControllerConfig:
                fill_config(*n, p);
                break;
            case csmi::kControllerStatus:
                put_le32(p + csmi::sts::kStatus, n->status);
                put_le32(p + csmi::sts::kOfflineReason, n->offline_reason);
                break;
            case csmi::kPhyInfo:
                fill_phy_info(*n, p, rec);
                break;
            case csmi::kSspPassthru:
                err = serve_ssp(dev, p, *length, rec);
                break;
            case csmi::kSmpPassthru:
                err = serve_smp(dev, p, rec);
                break;
            default: // pause, resume: nothing to report
                break;
        }
    }
    // An execute error abandons the copy: nothing is written back and the record gets no return
    // code.
    if (err)
        return err;
    rec.reply["return_code"] = get_le64(p + csmi::hdr::kReturnCode);
    // Copies back exactly Length bytes, the same span that was read.
    std::memcpy(caller, p, *length);
    return 0;
}

// Registers the name, a decoder used for logging, and the server, each lambda capturing the code.
bool register_code(unsigned long code, const char* name) {
    return register_endpoint(
        DriverKind::kCsmi, code,
        {name, [code](const void* arg) { return decode(code, arg); },
         [code](Device& dev, void* arg, RequestRecord& rec) { return serve(code, dev, arg, rec); }});
}

// Runs during static initialisation. The && chain stops at the first registration that returns
// false, so later codes are not registered.
const bool registered = register_code(csmi::kDriverInfo, "CSMI_SAS_GET_DRIVER_INFO") &&
                        register_code(csmi::kControllerConfig, "CSMI_SAS_GET_CNTLR_CONFIG") &&
                        register_code(csmi::kControllerStatus, "CSMI_SAS_GET_CNTLR_STATUS") &&
                        register_code(csmi::kPhyInfo, "CSMI_SAS_GET_PHY_INFO") &&
                        register_code(csmi::kSmpPassthru, "CSMI_SAS_SMP_PASSTHRU") &&
                        register_code(csmi::kSspPassthru, "CSMI_SAS_SSP_PASSTHRU") &&
                        register_code(csmi::kPause, "CSMI_SAS_PAUSE_ACTIVITY") &&
                        register_code(csmi::kResume, "CSMI_SAS_RESUME_ACTIVITY");

// ---- JSON ----

CsmiPhy phy_from_json(const json& j, const std::string& w) {
    // w is the JSON path used in messages, such as a phys array element path built by
    // phys_from_json.
    json_fields::check_keys(j, {"attached", "attached_phy", "port", "link_rate", "virtual_phy"}, w);
    CsmiPhy p;
    json_fields::text(j, "attached", &p.attached, w);
    json_fields::num(j, "attached_phy", &p.attached_phy, w);
    json_fields::num(j, "port", &p.port, w);
    json_fields::num(j, "link_rate", &p.link_rate, w);
    json_fields::flag(j, "virtual_phy", &p.virtual_phy, w);
    return p;
}

json phy_to_json(const CsmiPhy& p) {
    return {{"attached", p.attached},
            {"attached_phy", p.attached_phy},
            {"port", p.port},
            {"link_rate", p.link_rate},
            {"virtual_phy", p.virtual_phy}};
}

// A missing phys key gives no phys. A phys value that is not an array fails with its path.
std::vector<CsmiPhy> phys_from_json(const json& j, const std::string& w) {
    std::vector<CsmiPhy> out;
    if (!j.contains("phys"))
        return out;
    if (!j.at("phys").is_array())
        json_fields::fail(w + ".phys", "expected an array");
    // Each element's path gets its index appended, for example where + ".phys[0]".
    for (std::size_t i = 0; i < j.at("phys").size(); ++i)
        out.push_back(phy_from_json(j.at("phys")[i], w + ".phys[" + std::to_string(i) + "]"));
    return out;
}

json phys_to_json(const std::vector<CsmiPhy>& phys) {
    json out = json::array();
    for (const auto& p : phys)
        out.push_back(phy_to_json(p));
    return out;
}

// An object of numbers keyed by number ("0x10": 5), each pair handed to `put`.
template <class F>
void numbers_by_number(const json& j, const char* key, const std::string& where, const char* what,
                       std::uint64_t key_max, std::uint64_t value_max, F put) {
    // An absent key is allowed. A present one must be an object whose keys and values both parse
    // as numbers within key_max and value_max. For example, "0x10": 5 under key_max 0xFF calls
    // put(16, 5), while "0x100" fails as out of range.
    if (!j.contains(key))
        return;
    const json& o = j.at(key);
    if (!o.is_object())
        json_fields::fail(where + "." + key, std::string("expected an object of ") + what);
    for (const auto& item : o.items()) {
        const std::string w = where + "." + key + "." + item.key();
        // The key string is wrapped in a json value so it goes through the same parser as the
        // value.
        const std::uint64_t k = json_fields::parse_number(json(item.key()), w);
        const std::uint64_t v = json_fields::parse_number(item.value(), w);
        if (k > key_max || v > value_max)
            json_fields::fail(w, "out of range");
        put(k, v);
    }
}

// Calls f for each element of an optional array under key, passing the element's path; a non-array
// value fails.
template <class F> void each(const json& j, const char* key, const std::string& where, F f) {
    if (!j.contains(key))
        return;
    const json& list = j.at(key);
    if (!list.is_array())
        json_fields::fail(where + "." + key, "expected an array");
    for (std::size_t i = 0; i < list.size(); ++i)
        f(list[i], where + "." + key + "[" + std::to_string(i) + "]");
}

} // namespace

// Appends an end device with only its address and peripheral type set; the other fields keep
// CsmiEndDevice's defaults.
CsmiEndDevice& CsmiNode::add_end_device(std::string sas_address, std::uint8_t peripheral_type) {
    CsmiEndDevice d;
    d.sas_address = std::move(sas_address);
    d.peripheral_type = peripheral_type;
    end_devices.push_back(d);
    return end_devices.back();
}

CsmiExpander& CsmiNode::add_expander(std::string sas_address, std::uint8_t device_type) {
    CsmiExpander e;
    e.sas_address = std::move(sas_address);
    e.device_type = device_type;
    expanders.push_back(e);
    return expanders.back();
}

// Adds a phy whose port equals its index, so the first phy is port 0. Returns the node for
// chaining, as in n.phy(a).phy(b).
CsmiNode& CsmiNode::phy(std::string attached, std::uint8_t attached_phy) {
    CsmiPhy p;
    p.attached = std::move(attached);
    p.attached_phy = attached_phy;
    p.port = static_cast<std::uint8_t>(phys.size());
    phys.push_back(p);
    return *this;
}

// Stores the moved node in the scenario and returns the stored one.
CsmiNode& add_csmi_node(Scenario& s, CsmiNode n) {
    s.csmi_nodes.push_back(std::move(n));
    return s.csmi_nodes.back();
}

// Throwing form of parse_address for callers that need valid bytes. Anything but exactly eight
// hex-decoded bytes throws.
std::array<std::uint8_t, 8> sas_address_bytes(const std::string& hex) {
    auto a = parse_address(hex);
    if (!a)
        throw std::runtime_error("not a SAS address (16 hex digits): \"" + hex + "\"");
    return *a;
}

// Builds 116 bytes of INQUIRY data; byte 4 is the additional length, 116 - 5 = 111. The peripheral
// type keeps only its low five bits, and vendor, product and revision are space-padded into bytes
// 8, 16 and 32.
std::vector<std::uint8_t> csmi_inquiry(const CsmiEndDevice& d) {
    std::vector<std::uint8_t> r(116, 0);
    r[0] = d.peripheral_type & 0x1F;
    r[2] = 0x06;
    r[3] = 0x02;
    r[4] = static_cast<std::uint8_t>(r.size() - 5);
    put_text(&r[8], 8, d.vendor, ' ');
    put_text(&r[16], 16, d.product, ' ');
    put_text(&r[32], 4, d.revision, ' ');
    return r;
}

namespace {

// The response as the expander sends it: in the older form its header announces no length and the
// response is that form's (`older_size` with its CRC dword, which the expander may leave out), otherwise the
// header announces the response's length or the length the expander was set to announce.
std::vector<std::uint8_t> announce(const CsmiExpander& e, const std::vector<std::uint8_t>& request,
                                   std::vector<std::uint8_t> r, std::size_t older_size) {
    // The older form is used when the expander is set to it, or when the request's allocated
    // response length byte (byte 2) is 0.
    const bool older = e.older_form_only || (request.size() > 2 && request[2] == 0);
    if (older) {
        r[3] = 0;
        // The older response is the 4-byte header plus older_size, minus its last dword when
        // older_form_crc is off. REPORT GENERAL with older_size 28 gives 32 bytes, or 28 without
        // the CRC.
        r.resize(4 + older_size - (e.older_form_crc ? 0 : 4));
    } else if (auto it = e.announced_lengths.find(r[1]); it != e.announced_lengths.end()) {
        r[3] = it->second;
    }
    return r;
}

} // namespace

std::vector<std::uint8_t> csmi_smp_response(const CsmiNode& n, const CsmiExpander& e,
                                            const std::vector<std::uint8_t>& request) {
    // The function byte echoes request byte 1, or is 0 when the request is shorter than two bytes.
    const std::uint8_t function = request.size() > 1 ? request[1] : 0;
    // Response header: 0x41, the function, result 0, and length 0 until filled in.
    std::vector<std::uint8_t> r = {0x41, function, 0x00, 0x00};
    // Anything other than a request frame (first byte 0x40), including an empty request, gets a
    // bare 4-byte failure header.
    if (request.empty() || request[0] != 0x40) {
        r[2] = 0x02; // SMP function failed
        return r;
    }
    const SasAddress own = parse_address(e.sas_address).value_or(SasAddress{});
    if (function == 0x00) { // REPORT GENERAL
        r.resize(4 + 28, 0);
        // The length byte counts dwords after the header: 7 x 4 = 28, matching the 28 body bytes.
        r[3] = 7;
        const unsigned phys = e.reported_phys.value_or(static_cast<unsigned>(e.phys.size()));
        // Phy count, which reported_phys may override, clamped to the one-byte field.
        r[9] = static_cast<std::uint8_t>(std::min(phys, 255u));
        return announce(e, request, r, 28);
    }
    if (function == 0x10) { // DISCOVER
        // The requested phy comes from request byte 9, defaulting to 0 for a short request. An
        // index past the expander's phys gets result 0x10 with no body.
        const std::uint8_t phy = request.size() > 9 ? request[9] : 0;
        if (phy >= e.phys.size()) {
            r[2] = 0x10; // phy does not exist
            return r;
        }
        const CsmiPhy& ph = e.phys[phy];
        r.resize(4 + 56, 0);
        // 14 dwords = 56 body bytes.
        r[3] = 14;
        r[9] = phy;
        // The expander's own address goes at 16, the attached address at 24 and the attached phy
        // at 32.
        std::copy(own.begin(), own.end(), r.begin() + 16);
        if (auto at = lookup(n, ph.attached)) {
            // Only bits 4..6 of the attached device type and the low nibble of the link rate are
            // kept. An unknown attached address leaves all of these zero.
            r[12] = at->device_type & 0x70;
            r[13] = ph.link_rate & 0x0F;
            r[14] = at->initiator;
            r[15] = at->target;
            const SasAddress a = *parse_address(ph.attached);
            std::copy(a.begin(), a.end(), r.begin() + 24);
            r[32] = ph.attached_phy;
        }
        // A virtual phy sets bit 7 of byte 43.
        if (ph.virtual_phy)
            r[43] |= 0x80;
        // The older DISCOVER form is 52 body bytes, so announce trims the 60-byte response to 56
        // with the CRC, or 52 without it.
        return announce(e, request, r, 52);
    }
    // Any other function is answered with result 0x01 and no body.
    r[2] = 0x01; // unknown SMP function
    return r;
}

// Reads a node from its scenario JSON. where is the path prefix for error messages, and nested
// objects extend it, for example where + ".driver".
CsmiNode csmi_node_from_json(const json& j, const std::string& where) {
    using namespace json_fields;
    check_keys(j,
               {"node", "major", "minor", "sas_address", "phys", "reported_phys", "end_devices", "expanders",
                "driver", "config", "status", "offline_reason", "return_codes",
                "connection_failure_return_code", "faults"},
               where);
    CsmiNode n;
    text(j, "node", &n.node, where);
    num(j, "major", &n.major, where);
    num(j, "minor", &n.minor, where);
    text(j, "sas_address", &n.sas_address, where);
    n.phys = phys_from_json(j, where);
    opt_num(j, "reported_phys", &n.reported_phys, where);
    // Each end device is built from its own keys and appended in file order, which is also
    // lookup's search order.
    each(j, "end_devices", where, [&](const json& e, const std::string& w) {
        check_keys(e,
                   {"sas_address", "device_type", "initiator_protocol", "target_protocol", "peripheral_type",
                    "vendor", "product", "revision"},
                   w);
        CsmiEndDevice d;
        text(e, "sas_address", &d.sas_address, w);
        num(e, "device_type", &d.device_type, w);
        num(e, "initiator_protocol", &d.initiator_protocol, w);
        num(e, "target_protocol", &d.target_protocol, w);
        num(e, "peripheral_type", &d.peripheral_type, w);
        text(e, "vendor", &d.vendor, w);
        text(e, "product", &d.product, w);
        text(e, "revision", &d.revision, w);
        n.end_devices.push_back(d);
    });
    // Expanders are appended in file order. announced_lengths maps an SMP function number to the
    // dword count announced in the header, both limited to one byte.
    each(j, "expanders", where, [&](const json& e, const std::string& w) {
        check_keys(e,
                   {"sas_address", "device_type", "phys", "reported_phys", "announced_lengths",
                    "older_form_only", "older_form_crc"},
                   w);
        CsmiExpander x;
        text(e, "sas_address", &x.sas_address, w);
        num(e, "device_type", &x.device_type, w);
        x.phys = phys_from_json(e, w);
        opt_num(e, "reported_phys", &x.reported_phys, w);
        flag(e, "older_form_only", &x.older_form_only, w);
        flag(e, "older_form_crc", &x.older_form_crc, w);
        numbers_by_number(e, "announced_lengths", w, "SMP functions", 0xFF, 0xFF,
                          [&](std::uint64_t function, std::uint64_t dwords) {
                              x.announced_lengths[static_cast<std::uint8_t>(function)] =
                                  static_cast<std::uint8_t>(dwords);
                          });
        n.expanders.push_back(x);
    });
    // driver and config are optional objects; when absent, the node keeps its default-constructed
    // values.
    if (j.contains("driver")) {
        const json& d = j.at("driver");
        const std::string w = where + ".driver";
        check_keys(
            d, {"name", "description", "major", "minor", "build", "release", "csmi_major", "csmi_minor"}, w);
        text(d, "name", &n.driver.name, w);
        text(d, "description", &n.driver.description, w);
        num(d, "major", &n.driver.major, w);
        num(d, "minor", &n.driver.minor, w);
        num(d, "build", &n.driver.build, w);
        num(d, "release", &n.driver.release, w);
        num(d, "csmi_major", &n.driver.csmi_major, w);
        num(d, "csmi_minor", &n.driver.csmi_minor, w);
    }
    if (j.contains("config")) {
        const json& c = j.at("config");
        const std::string w = where + ".config";
        CsmiControllerConfig& k = n.config;
        check_keys(c, {"base_io_address",
                       "base_memory_low",
                       "base_memory_high",
                       "board_id",
                       "slot",
                       "controller_class",
                       "io_bus_type",
                       "pci_bus",
                       "pci_device",
                       "pci_function",
                       "serial_number",
                       "major",
                       "minor",
                       "build",
                       "release",
                       "bios_major",
                       "bios_minor",
                       "bios_build",
                       "bios_release",
                       "flags",
                       "rrom_major",
                       "rrom_minor",
                       "rrom_build",
                       "rrom_release"},
                   w);
        num(c, "base_io_address", &k.base_io_address, w);
        num(c, "base_memory_low", &k.base_memory_low, w);
        num(c, "base_memory_high", &k.base_memory_high, w);
        num(c, "board_id", &k.board_id, w);
        num(c, "slot", &k.slot, w);
        num(c, "controller_class", &k.controller_class, w);
        num(c, "io_bus_type", &k.io_bus_type, w);
        num(c, "pci_bus", &k.pci_bus, w);
        num(c, "pci_device", &k.pci_device, w);
        num(c, "pci_function", &k.pci_function, w);
        text(c, "serial_number", &k.serial_number, w);
        num(c, "major", &k.major, w);
        num(c, "minor", &k.minor, w);
        num(c, "build", &k.build, w);
        num(c, "release", &k.release, w);
        num(c, "bios_major", &k.bios_major, w);
        num(c, "bios_minor", &k.bios_minor, w);
        num(c, "bios_build", &k.bios_build, w);
        num(c, "bios_release", &k.bios_release, w);
        num(c, "flags", &k.flags, w);
        num(c, "rrom_major", &k.rrom_major, w);
        num(c, "rrom_minor", &k.rrom_minor, w);
        num(c, "rrom_build", &k.rrom_build, w);
        num(c, "rrom_release", &k.rrom_release, w);
    }
    num(j, "status", &n.status, where);
    num(j, "offline_reason", &n.offline_reason, where);
    // Request codes may be any 64-bit number but are narrowed to unsigned long. Values must fit
    // the 32-bit return code.
    numbers_by_number(j, "return_codes", where, "request codes", UINT64_MAX, 0xFFFFFFFFu,
                      [&](std::uint64_t code, std::uint64_t value) {
                          n.return_codes[static_cast<unsigned long>(code)] =
                              static_cast<std::uint32_t>(value);
                      });
    num(j, "connection_failure_return_code", &n.connection_failure_return_code, where);
    n.faults = faults_from_json(j, "faults", where);
    return n;
}

// Writes every field back, defaults included. An unset reported_phys becomes null, and map keys
// are written with hex_number.
json csmi_node_to_json(const CsmiNode& n) {
    json j{{"node", n.node},
           {"major", n.major},
           {"minor", n.minor},
           {"sas_address", n.sas_address},
           {"phys", phys_to_json(n.phys)},
           {"reported_phys", n.reported_phys ? json(*n.reported_phys) : json(nullptr)},
           {"status", n.status},
           {"offline_reason", n.offline_reason},
           {"faults", json_fields::faults_to_json(n.faults)}};
    json ends = json::array();
    for (const auto& d : n.end_devices) {
        ends.push_back({{"sas_address", d.sas_address},
                        {"device_type", d.device_type},
                        {"initiator_protocol", d.initiator_protocol},
                        {"target_protocol", d.target_protocol},
                        {"peripheral_type", d.peripheral_type},
                        {"vendor", d.vendor},
                        {"product", d.product},
                        {"revision", d.revision}});
    }
    j["end_devices"] = ends;
    json exps = json::array();
    for (const auto& e : n.expanders) {
        json announced = json::object();
        for (const auto& [function, dwords] : e.announced_lengths)
            announced[hex_number(function)] = dwords;
        exps.push_back({{"sas_address", e.sas_address},
                        {"device_type", e.device_type},
                        {"phys", phys_to_json(e.phys)},
                        {"reported_phys", e.reported_phys ? json(*e.reported_phys) : json(nullptr)},
                        {"announced_lengths", announced},
                        {"older_form_only", e.older_form_only},
                        {"older_form_crc", e.older_form_crc}});
    }
    j["expanders"] = exps;
    j["driver"] = {{"name", n.driver.name},
                   {"description", n.driver.description},
                   {"major", n.driver.major},
                   {"minor", n.driver.minor},
                   {"build", n.driver.build},
                   {"release", n.driver.release},
                   {"csmi_major", n.driver.csmi_major},
                   {"csmi_minor", n.driver.csmi_minor}};
    const CsmiControllerConfig& c = n.config;
    j["config"] = {{"base_io_address", c.base_io_address},
                   {"base_memory_low", c.base_memory_low},
                   {"base_memory_high", c.base_memory_high},
                   {"board_id", c.board_id},
                   {"slot", c.slot},
                   {"controller_class", c.controller_class},
                   {"io_bus_type", c.io_bus_type},
                   {"pci_bus", c.pci_bus},
                   {"pci_device", c.pci_device},
                   {"pci_function", c.pci_function},
                   {"serial_number", c.serial_number},
                   {"major", c.major},
                   {"minor", c.minor},
                   {"build", c.build},
                   {"release", c.release},
                   {"bios_major", c.bios_major},
                   {"bios_minor", c.bios_minor},
                   {"bios_build", c.bios_build},
                   {"bios_release", c.bios_release},
                   {"flags", c.flags},
                   {"rrom_major", c.rrom_major},
                   {"rrom_minor", c.rrom_minor},
                   {"rrom_build", c.rrom_build},
                   {"rrom_release", c.rrom_release}};
    json rc = json::object();
    for (const auto& [code, value] : n.return_codes)
        rc[hex_number(code)] = value;
    j["return_codes"] = rc;
    j["connection_failure_return_code"] = n.connection_failure_return_code;
    return j;
}

void build_csmi_tree(const std::string& staging, const Scenario& s) {
    staging::Tree t(staging);
    for (const auto& n : s.csmi_nodes) {
        // Node paths must start with /dev/. The rest, without its leading slash, is checked as a
        // relative path under the staging tree.
        if (n.node.rfind("/dev/", 0) != 0)
            throw SetupError("CSMI node outside /dev: " + n.node);
        staging::check_relative(n.node.substr(1), "CSMI node");
        // More phys than kMaxPhys would not fit the PHY_INFO record's entities.
        if (n.phys.size() > csmi::phy::kMaxPhys)
            throw SetupError("CSMI node " + n.node + ": more than 32 phys");
        // Every address in the node, its end devices and its expanders must parse as eight bytes.
        auto check = [&](const std::string& a, const std::string& what) {
            if (!parse_address(a))
                throw SetupError("CSMI node " + n.node + ": " + what + " \"" + a + "\" is not a SAS address");
        };
        check(n.sas_address, "SAS address");
        for (const auto& d : n.end_devices)
            check(d.sas_address, "end device");
        for (const auto& e : n.expanders)
            check(e.sas_address, "expander");
        // A phy may be unattached (empty string), but a named attached address must resolve
        // through lookup to the node, an end device or an expander.
        auto check_phys = [&](const std::vector<CsmiPhy>& phys) {
            for (const auto& p : phys) {
                if (!p.attached.empty() && !lookup(n, p.attached))
                    throw SetupError("CSMI node " + n.node + ": a phy is attached to unknown \"" +
                                     p.attached + "\"");
            }
        };
        check_phys(n.phys);
        for (const auto& e : n.expanders)
            check_phys(e.phys);
        // The character device is created only after all of this node's checks pass. A failure
        // throws, leaving earlier nodes in the loop already staged.
        t.node(n.node, 'c', n.major, n.minor);
    }
}

void attach_csmi_nodes(const Scenario& s) {
    auto& reg = Registry::instance();
    for (const auto& n : s.csmi_nodes) {
        // Each node gets its own controller carrying the node's faults. Its firmware holds a const
        // copy of the node, so later edits to the scenario do not reach the attached device.
        auto c = std::make_shared<Controller>();
        c->driver = "csmi";
        c->protocol = Protocol::kNone;
        c->faults = n.faults;
        c->firmware = std::make_shared<CsmiFirmware>(std::make_shared<const CsmiNode>(n));
        reg.add(std::make_shared<Device>(n.node, DriverKind::kCsmi, 'c', n.major, n.minor, std::move(c)));
    }
}

} // namespace qvsim
