/*
 * Reads and writes the fixed-layout frames that requests carry (SIS SRBs and their results, CSMI
 * headers, SSP and SMP frames) through little-endian field offsets. Parsers turn a frame into a
 * Command or SmpRequest for the firmware. The reply writers start from a copy of the caller's
 * frame and overwrite only the status, sense and data fields, so every other byte goes back as
 * sent. An SMP request makes a round trip: parse_smp_frame, then smp_as_command packs it as a
 * Command, and smp_reply_from unpacks the firmware's data-in for write_smp_reply.
 * describe_csmi_frame builds the log view and checks only sizes.
 */
#include "qvsim/frames.h"

#include <algorithm>
#include <cstring>

#include "qvsim/bytes.h"

namespace qvsim {

// p must cover every offset read here, because nothing is bounds-checked. The scatter-gather
// address and byte count are read separately by parse_srb_sg.
Srb parse_srb_head(const std::uint8_t* p) {
    using namespace srb_off;
    Srb s;
    s.function = get_le32(p + kFunction);
    s.bus = get_le32(p + kBus);
    s.target = get_le32(p + kTargetId);
    s.lun = get_le32(p + kLun);
    s.timeout = get_le32(p + kTimeOutValue);
    s.flags = get_le32(p + kSrbFlags);
    s.size = get_le32(p + kDataTransferLength);
    s.retry_limit = get_le32(p + kRetryLimit);
    s.cdb_length = get_le32(p + kCdbLength);
    // The whole CDB array is copied whatever cdb_length says, and callers clamp or check the
    // length later.
    std::memcpy(s.cdb.data(), p + kCdb, s.cdb.size());
    s.sg_count = get_le16(p + kSgCount);
    s.sg_flags = get_le16(p + kSgFlags);
    return s;
}

void parse_srb_sg(const std::uint8_t* p, Srb& s) {
    using namespace srb_off;
    // The two 32-bit halves are joined: low 0x1000 and high 0x1 give 0x100001000.
    s.sg_address = static_cast<std::uint64_t>(get_le32(p + kSgAddressLo)) |
                   (static_cast<std::uint64_t>(get_le32(p + kSgAddressHi)) << 32);
    s.sg_byte_count = get_le32(p + kSgByteCount);
}

void write_srb_result(std::uint8_t* p, const SrbResult& r) {
    using namespace srb_result_off;
    // The whole result area is zeroed first, so gaps between the fields read as zero.
    std::memset(p, 0, kSrbResultSize);
    put_le32(p + kStatus, r.status);
    put_le32(p + kSrbStatus, r.srb_status);
    put_le32(p + kScsiStatus, r.scsi_status);
    put_le32(p + kDataTransferLength, r.data_transfer_length);
    put_le32(p + kSenseInfoBufferLength, r.sense_length);
    std::copy(r.sense.begin(), r.sense.end(), p + kSenseInfoBuffer);
}

// Only a 16-byte CDB can match; it is recognized by its first byte and the CSMI pass-through code
// in byte 6.
bool is_csmi_carrier(const Command& cmd) {
    return cmd.cdb.size() == 16 && cmd.cdb[0] == 0x27 && cmd.cdb[6] == kBmicCsmiPassthrough;
}

std::uint8_t csmi_control_code(const Command& cmd) {
    // A CDB of 5 bytes or fewer yields 0 instead of a read past its end.
    return cmd.cdb.size() > 5 ? cmd.cdb[5] : 0;
}

// No size is checked here, so callers must pass at least kCsmiHeaderSize bytes, as
// describe_csmi_frame and parse_smp_frame do.
CsmiHeader parse_csmi_header(std::span<const std::uint8_t> f) {
    using namespace csmi_off;
    CsmiHeader h;
    h.header_length = get_le32(&f[kHeaderLength]);
    std::memcpy(h.signature.data(), &f[kSignature], h.signature.size());
    h.timeout = get_le32(&f[kTimeout]);
    h.control_code = get_le32(&f[kControlCode]);
    h.return_code = get_le32(&f[kReturnCode]);
    h.length = get_le32(&f[kLength]);
    return h;
}

// On failure it returns nullopt and, when why is non-null, stores the reason in it.
std::optional<Command> parse_ssp_frame(std::span<const std::uint8_t> f, std::string* why) {
    using namespace ssp_off;
    auto fail = [&](std::string m) -> std::optional<Command> {
        if (why)
            *why = std::move(m);
        return std::nullopt;
    };
    if (f.size() < kSspFrameSize)
        return fail("SSP frame of " + std::to_string(f.size()) + " bytes, less than 372");
    const std::uint32_t data_length = get_le32(&f[kDataLength]);
    // The size check above keeps this subtraction from wrapping. A frame exactly kSspFrameSize
    // long accepts only a data length of 0.
    if (data_length > f.size() - kSspFrameSize)
        return fail("SSP data length " + std::to_string(data_length) + " beyond the frame's " +
                    std::to_string(f.size() - kSspFrameSize) + " data bytes");
    const std::uint8_t cdb_length = f[kCdbLength];
    // The CDB length must be 1 to 16.
    if (cdb_length == 0 || cdb_length > 16)
        return fail("SSP CDB length " + std::to_string(cdb_length));
    Command c;
    c.transport = "csmi-ssp";
    c.cdb.assign(f.begin() + kCdb, f.begin() + kCdb + cdb_length);
    std::copy_n(f.begin() + kLun, 8, c.lun_address.begin());
    // The timeout comes from the CSMI header's offset, not from an SSP field.
    c.timeout_sec = get_le32(&f[csmi_off::kTimeout]);
    c.sense_capacity = kSspResponseBytes;
    // Flags 1, 2 and 3 mean in, out and both; any other value means no data phase. A two-way
    // transfer uses the same data length in both directions.
    switch (get_le32(&f[kFlags])) {
        case 1:
            c.direction = Direction::kIn;
            break;
        case 2:
            c.direction = Direction::kOut;
            break;
        case 3:
            c.direction = Direction::kBoth;
            break;
        default:
            c.direction = Direction::kNone;
            break;
    }
    if (c.direction == Direction::kIn || c.direction == Direction::kBoth)
        c.data_in_length = data_length;
    if (c.direction == Direction::kOut || c.direction == Direction::kBoth)
        c.data_out.assign(f.begin() + kDataBuffer, f.begin() + kDataBuffer + data_length);
    return c;
}

std::vector<std::uint8_t> write_ssp_reply(std::span<const std::uint8_t> frame, const Command& inner,
                                          const Reply& r) {
    using namespace ssp_off;
    std::vector<std::uint8_t> f(frame.begin(), frame.end());
    f[kConnectionStatus] = 0;
    f[kSspStatus] = 1; // completed
    f[kStatus] = r.scsi_status;
    // The two response-length bytes carry the claimed length, high byte first and capped at
    // 0xFFFF, but at most kSspResponseBytes are copied: a claim of 300 with 18 sense bytes writes
    // 0x01 0x2C and copies 18 bytes.
    const std::size_t claimed = r.reported_sense_length.value_or(r.sense.size());
    const std::size_t copied = std::min({r.sense.size(), kSspResponseBytes});
    // Without claimed or actual sense, the data-present and response fields keep the request's
    // bytes.
    if (claimed != 0 || !r.sense.empty()) {
        f[kDataPresent] = 2;
        const std::size_t len = std::min<std::size_t>(claimed, 0xFFFF);
        f[kResponseLength] = static_cast<std::uint8_t>(len >> 8);
        f[kResponseLength + 1] = static_cast<std::uint8_t>(len);
        std::copy_n(r.sense.begin(), copied, f.begin() + kResponse);
    }
    std::size_t moved = 0;
    if (inner.direction == Direction::kIn || inner.direction == Direction::kBoth) {
        // Read data is clipped to data_in_length, which parse_ssp_frame took from the frame's own
        // data length.
        moved = std::min(r.data_in.size(), inner.data_in_length);
        std::copy_n(r.data_in.begin(), moved, f.begin() + kDataBuffer);
    } else {
        moved = inner.data_out.size();
    }
    // A length reported by the firmware takes precedence over the bytes moved or sent.
    put_le32(&f[kDataBytes], static_cast<std::uint32_t>(r.reported_data_length.value_or(moved)));
    return f;
}

// Frames shorter than kSmpFrameSize are refused. The additional request is cut at
// kSmpAdditionalBytes, whatever request_length claims.
std::optional<SmpRequest> parse_smp_frame(std::span<const std::uint8_t> f, std::string* why) {
    using namespace smp_off;
    if (f.size() < kSmpFrameSize) {
        if (why)
            *why = "SMP frame of " + std::to_string(f.size()) + " bytes, less than 2092";
        return std::nullopt;
    }
    SmpRequest s;
    s.header = parse_csmi_header(f);
    s.phy_identifier = f[kPhy];
    s.port_identifier = f[kPort];
    s.connection_rate = f[kConnectionRate];
    std::copy_n(f.begin() + kDestinationSasAddress, 8, s.sas_address.begin());
    s.request_length = get_le32(&f[kRequestLength]);
    s.frame_type = f[kRequestFrameType];
    s.function = f[kRequestFunction];
    s.allocated_response_length = f[kAllocatedResponseLength];
    s.header_request_length = f[kRequestHeaderLength];
    const std::size_t n = std::min<std::size_t>(s.request_length, kSmpAdditionalBytes);
    s.additional_request.assign(f.begin() + kAdditionalRequest, f.begin() + kAdditionalRequest + n);
    return s;
}

std::vector<std::uint8_t> write_smp_reply(std::span<const std::uint8_t> frame, const SmpReply& r) {
    using namespace smp_off;
    std::vector<std::uint8_t> f(frame.begin(), frame.end());
    const std::size_t n = std::min(r.additional_response.size(), kSmpAdditionalBytes);
    f[kConnectionStatus] = r.connection_status;
    // Without a reported count, the byte count is the 4 header bytes plus the copied additional
    // bytes: 20 additional bytes give 24.
    put_le32(&f[kResponseBytes], r.response_bytes.value_or(static_cast<std::uint32_t>(4 + n)));
    f[kResponseFrameType] = r.frame_type;
    f[kResponseFunction] = r.function;
    f[kFunctionResult] = r.function_result;
    f[kResponseLength] = r.response_length;
    // Clearing the whole additional area keeps request bytes from the copied frame from being
    // returned as response.
    std::fill(f.begin() + kAdditionalResponse, f.begin() + kAdditionalResponse + kSmpAdditionalBytes, 0);
    std::copy_n(r.additional_response.begin(), n, f.begin() + kAdditionalResponse);
    // When flagged, the frame ends right after the copied response bytes.
    if (r.frame_ends_with_response)
        f.resize(kAdditionalResponse + n);
    return f;
}

// The header is added only when the frame holds one, and SSP or SMP details only when the control
// code matches and the frame is large enough for that layout.
nlohmann::json describe_csmi_frame(std::uint8_t control_code, std::span<const std::uint8_t> f) {
    nlohmann::json j;
    j["control_code"] = control_code;
    j["frame_size"] = f.size();
    if (f.size() < kCsmiHeaderSize)
        return j;
    const CsmiHeader h = parse_csmi_header(f);
    j["header"] = {
        {"header_length", h.header_length}, {"signature", hex_bytes(h.signature)}, {"timeout", h.timeout},
        {"control_code", h.control_code},   {"return_code", h.return_code},        {"length", h.length}};
    if (control_code == kCsmiSspControlCode && f.size() >= kSspFrameSize) {
        using namespace ssp_off;
        j["kind"] = "ssp";
        j["phy"] = f[kPhy];
        j["port"] = f[kPort];
        j["sas_address"] = hex_bytes(f.subspan(kDestinationSasAddress, 8));
        j["lun"] = hex_bytes(f.subspan(kLun, 8));
        j["cdb_length"] = f[kCdbLength];
        // The logged CDB is clamped to 16 bytes whatever its length byte says.
        j["cdb"] = hex_bytes(f.subspan(kCdb, std::min<std::size_t>(f[kCdbLength], 16)));
        j["flags"] = get_le32(&f[kFlags]);
        j["data_length"] = get_le32(&f[kDataLength]);
        const std::size_t avail = f.size() - kDataBuffer;
        // The out-data head is the smallest of the data length, the bytes after kDataBuffer and
        // 64, and is logged only for flags 2 and 3, the out directions in parse_ssp_frame.
        const std::size_t n = std::min<std::size_t>({get_le32(&f[kDataLength]), avail, 64});
        if (get_le32(&f[kFlags]) == 2 || get_le32(&f[kFlags]) == 3)
            j["data_out_head"] = hex_bytes(f.subspan(kDataBuffer, n));
    } else if (control_code == kCsmiSmpControlCode && f.size() >= kSmpFrameSize) {
        using namespace smp_off;
        j["kind"] = "smp";
        j["phy"] = f[kPhy];
        j["port"] = f[kPort];
        j["sas_address"] = hex_bytes(f.subspan(kDestinationSasAddress, 8));
        j["request_length"] = get_le32(&f[kRequestLength]);
        j["request_header"] = hex_bytes(f.subspan(kRequestFrameType, 4));
        const std::size_t n = std::min<std::size_t>(get_le32(&f[kRequestLength]), 64);
        j["request_head"] = hex_bytes(f.subspan(kAdditionalRequest, n));
    }
    return j;
}

// The four SMP header bytes followed by the additional request form cdb. The SAS address stands in
// the LUN slot, phy and port fill bus and target, and the reply expected is the 4-byte header plus
// the full additional area.
Command smp_as_command(const SmpRequest& req) {
    Command c;
    c.transport = "csmi-smp";
    c.cdb = {req.frame_type, req.function, req.allocated_response_length, req.header_request_length};
    c.cdb.insert(c.cdb.end(), req.additional_request.begin(), req.additional_request.end());
    c.lun_address = req.sas_address;
    c.direction = Direction::kBoth;
    c.data_in_length = 4 + kSmpAdditionalBytes;
    c.bus = req.phy_identifier;
    c.target = req.port_identifier;
    return c;
}

// Header fields are filled only as far as data-in reaches, so a 2-byte reply sets only frame type
// and function, and bytes past 4 become the additional response. response_bytes is set only when
// the firmware reported a length; otherwise write_smp_reply computes it.
SmpReply smp_reply_from(const Reply& r) {
    SmpReply s;
    s.err = r.err;
    const auto& d = r.data_in;
    if (d.size() > 0)
        s.frame_type = d[0];
    if (d.size() > 1)
        s.function = d[1];
    if (d.size() > 2)
        s.function_result = d[2];
    if (d.size() > 3)
        s.response_length = d[3];
    if (d.size() > 4)
        s.additional_response.assign(d.begin() + 4, d.end());
    if (r.reported_data_length)
        s.response_bytes = static_cast<std::uint32_t>(*r.reported_data_length);
    return s;
}

} // namespace qvsim
