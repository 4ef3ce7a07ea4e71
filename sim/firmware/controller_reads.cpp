// The simulated controller's answers to the controller-level BMIC reads and to CISS REPORT LUNS,
// registered on the stateful controller's dispatch table.
#include <algorithm>

#include "firmware/fw_drive_io.h"
#include "firmware/fw_writes.h"
#include "qvsim/fw_state.h"

namespace qvsim {
namespace {

// Holds a FirmwareState for controllers that are not an FwController; firmware_state falls back to
// the state kept under this type for them.
struct DefaultState {
    FirmwareState state;
};

// Each read takes the next announced total of its sequence, if one is left.
std::optional<std::uint32_t> take_total(std::vector<std::uint32_t>& seq) {
    // Consumes from the front, so successive reads see successive totals: a sequence {100, 40}
    // gives 100, then 40, then nothing. An empty sequence yields nullopt, which tells the builder
    // to use its own length.
    if (seq.empty())
        return std::nullopt;
    const std::uint32_t t = seq.front();
    seq.erase(seq.begin());
    return t;
}

// An opcode with no entry in reported_totals is treated the same as an exhausted sequence.
std::optional<std::uint32_t> next_bmic_total(FirmwareState& s, std::uint8_t opcode) {
    auto it = s.reported_totals.find(opcode);
    return it == s.reported_totals.end() ? std::nullopt : take_total(it->second);
}

// This is the answer for any read that build cannot serve: CHECK CONDITION with sense key 5
// (ILLEGAL REQUEST) and additional sense code 0x24 (invalid field in CDB).
Reply illegal_field() {
    return check_condition(0x05, 0x24, 0x00);
}

// The firmware transfers what it has, at most what the CDB allows.
Reply data(Bytes b, std::size_t allocation) {
    // The reply is only ever cut, never padded. A 1024-byte identify reply read with length 256
    // returns 256 bytes, and a reply shorter than the allocation returns as it is.
    if (b.size() > allocation)
        b.resize(allocation);
    Reply r;
    r.data_in = std::move(b);
    return r;
}

// The device a per-device read addresses, if it is one.
std::optional<std::uint16_t> addressed_device(const BmicCdb& b) {
    // Fault and patch matching use this, so a device filter can only match the opcodes listed
    // here. Every other opcode yields nullopt, which never equals a set filter.
    switch (b.opcode) {
        case 0x15:
            // The drive's low byte comes from the top byte of detail and its high byte from the
            // high byte of lun(). For example, detail 0x05000000 with lun() 0x0100 gives drive
            // 0x0105.
            return std::uint16_t((b.detail >> 24) | (b.lun() & 0xFF00));
        case 0x10:
        case 0x12:
        case 0x50:
        case 0x55:
        case 0x5D:
        case 0x51:
        case 0x54:
        case 0x57:
        case 0x5E:
            return b.lun();
        case 0xC0:
        case 0xC1:
            // For these opcodes, only LUN 1 reads address a device, taken from the low 16 bits of
            // detail.
            if (b.lun() == 1)
                return std::uint16_t(b.detail);
            return std::nullopt;
        case 0x65:
            return std::uint16_t(b.detail);
        case 0x84:
            return fw_oem_data_drive(b);
        case 0xA0:
            return fw_mnp_statistics_drive(b);
        default:
            return std::nullopt;
    }
}

// A filter without a device matches every command. With a device set, the command's addressed
// device must equal it, and a command addressing none never matches.
bool device_matches(const std::optional<std::uint16_t>& want, const BmicCdb& b) {
    return !want || addressed_device(b) == want;
}

// Bytes that would land past the reply's end are dropped, so a patch never grows a reply. Four
// bytes at offset 1022 of a 1024-byte reply write only two.
void patch(Bytes& reply, std::uint32_t offset, const Bytes& bytes) {
    for (std::size_t k = 0; k < bytes.size(); ++k)
        if (std::size_t(offset) + k < reply.size())
            reply[std::size_t(offset) + k] = bytes[k];
}

// Patches apply in list order, so a later overlapping patch overwrites an earlier one. The device
// patches run after the plain ones and win where they overlap. A plain patch's function filter is
// compared with the low byte of detail.
void apply_patches(const FirmwareState& s, const BmicCdb& b, Bytes& reply) {
    for (const auto& p : s.patches) {
        if (p.opcode != b.opcode || (p.function && *p.function != std::uint8_t(b.detail)))
            continue;
        patch(reply, p.offset, p.bytes);
    }
    for (const auto& p : s.device_patches)
        if (p.opcode == b.opcode && device_matches(p.device, b))
            patch(reply, p.offset, p.bytes);
}

// Returns nullopt when the opcode or its selector has no answer, which bmic_read turns into an
// illegal-field check condition. fn is the low byte of detail and sub its third byte.
std::optional<Bytes> build(FirmwareState& s, const BmicCdb& b) {
    const std::uint8_t fn = std::uint8_t(b.detail);
    const std::uint8_t sub = std::uint8_t(b.detail >> 16);
    switch (b.opcode) {
        case 0x11:
            // Each read consumes one total for its opcode, so a scenario can announce a different
            // length on each read of the same buffer.
            return fw_identify_controller(s, next_bmic_total(s, 0x11));
        case 0x64:
            return fw_controller_parameters(s, next_bmic_total(s, 0x64));
        case 0xC1:
            if (b.lun() == 0)
                return fw_cache_config_status(s, next_bmic_total(s, 0xC1));
            if (b.lun() == 1 && sub == 3)
                return fw_lu_cache_ram_info(s);
            if (b.lun() == 1 && sub == 0)
                return fw_lu_cache_sense(s, std::uint16_t(b.detail));
            if (b.lun() == 1 && sub == 1)
                return fw_lu_cache_stats(s, std::uint16_t(b.detail));
            return std::nullopt;
        case 0x66:
            return fw_subsystem_parameters(s, next_bmic_total(s, 0x66));
        case 0x72:
            return fw_mnp_status(s);
        case 0x59:
            return fw_expansion_ability(s, next_bmic_total(s, 0x59));
        case 0x70:
            return fw_surface_status(s, next_bmic_total(s, 0x70));
        case 0xEE:
            if (fn == 1)
                return fw_power_mode(s);
            if (fn == 3)
                return fw_default_power_mode(s);
            return std::nullopt;
        case 0x82:
            // The OEM id rides in the LUN's high byte and must be the controller's own.
            if (fn != 1 || b.lun_high != s.manufacturing.oem_id)
                return std::nullopt;
            return fw_manufacturing_data(s);
        case 0xD4:
            if (fn == 3)
                return fw_ofa_status(s);
            // Functions 1 and 4 both read the same response buffer.
            if (fn == 1 || fn == 4)
                return fw_ofa_response(s);
            return std::nullopt;
        case 0x80:
            if (sub == 1)
                return fw_i2c_info(s);
            if (sub == 6)
                return fw_oob_interface(s);
            return std::nullopt;
        case 0x83:
            if (fn == 0 || fn == 1 || fn == 3)
                return fw_discovery_configuration(s, fn);
            return std::nullopt;
        case 0x1E:
            // fw_next_ikek_status is called only for function 7, before fw_encryption_read builds
            // the reply from the state.
            if (fn == 7)
                fw_next_ikek_status(s);
            return fw_encryption_read(s, fn);
        case 0xE8:
            return fw_managed_sed_read(s, fn, b.lun());
        case 0x78:
            return fw_sensors(s, b.lun_high, next_bmic_total(s, 0x78));
        case 0xE5:
            return fw_erase_status(s, next_bmic_total(s, 0xE5));
        case 0x5D:
            return fw_mirror_pair_info(s, b.lun(), next_bmic_total(s, 0x5D));
        case 0x15: {
            // addressed_device returns a value for every 0x15 command, so this dereference always
            // has a value.
            const std::uint16_t drive = *addressed_device(b);
            // Because the && short-circuits, identify_reads grows only on LUN 0 reads. The first
            // read of a drive counts 1 and is not live; the second counts 2 and is live.
            const std::uint8_t lun = b.lun_low;
            // Reads after the first of a drive's LUN 0 are the live reads.
            const bool live = lun == 0 && ++s.identify_reads[drive] > 1;
            return fw_identify_physical_drive(s, drive, lun, live);
        }
        case 0x50:
        case 0x55:
            return fw_logical_drive_config(s, b.lun(), b.opcode == 0x55);
        case 0x10:
            return fw_identify_logical_drive(s, b.lun());
        case 0x12: {
            // A configured drive's own status totals take precedence. The opcode-wide sequence is
            // consulted only when the drive is not configured or its sequence is used up.
            auto* l = s.find_configured_drive(b.lun());
            std::optional<std::uint32_t> total = l ? take_total(l->status_totals) : std::nullopt;
            if (!total)
                total = next_bmic_total(s, 0x12);
            return fw_logical_drive_status(s, b.lun(), total);
        }
        case 0x65:
            // Only bus numbers 0 to 15 are answered; anything larger gets the illegal-field reply.
            if (b.detail > 15)
                return std::nullopt;
            return fw_bus_parameters(s, std::uint8_t(b.detail));
        case 0x84:
            return fw_oem_extended_data(s, b);
        case 0xA0:
            return fw_mnp_statistics(s, b);
        case 0x61: {
            std::optional<std::uint16_t> total;
            // The total is cut to 16 bits to fit the feature-page header's length field. The page
            // itself comes from the top byte of detail.
            if (auto t = next_bmic_total(s, 0x61))
                total = std::uint16_t(*t);
            return fw_feature_pages(s, std::uint8_t(b.detail >> 24), sub, total);
        }
        default:
            return std::nullopt;
    }
}

// The fault that takes this command, if any; every matching fault counts the command.
const FwFault* firing_fault(FirmwareState& s, const std::optional<BmicCdb>& b, std::uint8_t scsi_opcode,
                            std::optional<std::uint16_t> scsi_device) {
    // The loop does not stop at the first hit, so every matching fault's seen count grows, and the
    // earliest fault in list order whose window is open wins. A fault fires on matches nth through
    // nth+count-1, or from nth on when count is 0. For example, nth 2 with count 1 fires only on
    // the second matching command.
    const FwFault* hit = nullptr;
    for (auto& f : s.faults) {
        // BMIC faults are matched on opcode, optional function, direction, device and LUN; a LUN
        // filter can only match opcode 0x15. SCSI faults are matched on the opcode and an optional
        // device.
        const bool match =
            b ? (f.bmic == b->opcode && (!f.function || *f.function == std::uint8_t(b->detail)) &&
                 (!f.write || *f.write == b->write) && device_matches(f.device, *b) &&
                 (!f.lun || (b->opcode == 0x15 && *f.lun == b->lun_low)))
              : f.scsi == scsi_opcode && (!f.device || f.device == scsi_device);
        if (!match)
            continue;
        const unsigned k = ++f.seen;
        if (!hit && k >= f.nth && (f.count == 0 || k - f.nth < f.count))
            hit = &f;
    }
    return hit;
}

// Runs a command under the state's faults: an errno or CHECK CONDITION replaces the answer,
// short data cuts it.
template <class Build>
Reply with_faults(FirmwareState& s, const std::optional<BmicCdb>& b, std::uint8_t scsi_opcode, Build&& build,
                  std::optional<std::uint16_t> scsi_device = std::nullopt) {
    const FwFault* f = firing_fault(s, b, scsi_opcode, scsi_device);
    // The order of precedence is an errno, then a not-executed status, then sense data, then a
    // plain data-length cut.
    if (f && f->err) {
        Reply r;
        r.err = f->err;
        return r;
    }
    if (f && f->not_executed) {
        Reply r;
        r.scsi_status = *f->not_executed;
        return r;
    }
    if (f && !f->sense.empty()) {
        Reply r;
        // With a data length the controller writes that much of its reply before failing.
        if (f->data_length) {
            r = build();
            r.data_in.resize(std::min(r.data_in.size(), *f->data_length));
        }
        // Status 0x02 is CHECK CONDITION; without a data length the reply carries sense and no
        // data.
        r.scsi_status = 0x02;
        r.sense = f->sense;
        return r;
    }
    // A fault with only a data length lets the command run and trims its data afterwards.
    Reply r = build();
    if (f && f->data_length && r.data_in.size() > *f->data_length)
        r.data_in.resize(*f->data_length);
    return r;
}

Reply bmic_read(ControllerFirmware& fw, const Command&, const BmicCdb& b) {
    FirmwareState& s = firmware_state(fw);
    // The SCSI opcode 0 is never consulted here, because a BMIC CDB is always supplied.
    return with_faults(s, b, 0, [&] {
        auto reply = build(s, b);
        // Patches are applied before the reply is cut to the CDB length, so patch offsets address
        // the full buffer.
        if (!reply)
            return illegal_field();
        apply_patches(s, b, *reply);
        return data(std::move(*reply), b.length);
    });
}

// The allocation length is big-endian in CDB bytes 6 to 9; report_luns checks for a 10-byte CDB
// before calling this.
std::uint32_t allocation_length(const Command& cmd) {
    const auto& c = cmd.cdb;
    return (std::uint32_t{c[6]} << 24) | (std::uint32_t{c[7]} << 16) | (std::uint32_t{c[8]} << 8) | c[9];
}

Reply report_luns(ControllerFirmware& fw, const Command& cmd, bool logical) {
    FirmwareState& s = firmware_state(fw);
    return with_faults(s, std::nullopt, cmd.cdb[0], [&] {
        if (cmd.cdb.size() < 10)
            return illegal_field();
        const std::uint32_t allocation = allocation_length(cmd);
        // Each report consumes one stated length, from a separate sequence for logical and for
        // physical lists.
        const std::optional<std::uint32_t> stated =
            take_total(logical ? s.logical_list_lengths : s.physical_list_lengths);
        // The zero entries of a longer stated list are built only as far as the allocation reaches:
        // a list stated near 4 GiB must not cost the simulator 4 GiB.
        std::optional<std::uint32_t> built = stated;
        // The 64-bit sum keeps a stated length near the 32-bit limit from wrapping. With stated
        // 1,000,000 and allocation 4096, the sum 1,000,008 exceeds 4096, so 4088 bytes of list are
        // built; an allocation under 8 builds none.
        if (stated && std::uint64_t{*stated} + 8 > allocation)
            built = allocation >= 8 ? allocation - 8 : 0;
        Bytes b = logical ? fw_report_logical_luns(s, built) : fw_report_physical_luns(s, built);
        // The header is rewritten with the stated length because the built list may be shorter
        // than the one the controller announces.
        if (stated && b.size() >= 4) {
            for (int i = 0; i < 4; ++i)
                b[std::size_t(i)] = std::uint8_t(*stated >> (24 - 8 * i));
        }
        return data(std::move(b), allocation);
    });
}

Reply report_logical(ControllerFirmware& fw, const Command& cmd) {
    return report_luns(fw, cmd, true);
}
Reply report_physical(ControllerFirmware& fw, const Command& cmd) {
    return report_luns(fw, cmd, false);
}

// The 26 read opcodes all share bmic_read, which dispatches on the opcode inside build.
bool register_all() {
    for (std::uint8_t op : {0x11, 0x64, 0xC1, 0x66, 0x72, 0x59, 0x70, 0xEE, 0x82, 0xD4, 0x80, 0x83, 0x1E,
                            0xE8, 0x61, 0x78, 0xE5, 0x5D, 0x15, 0x50, 0x55, 0x10, 0x12, 0x65, 0x84, 0xA0})
        register_bmic(BmicDirection::kRead, op, bmic_read);
    register_scsi(0xC2, report_logical);
    register_scsi(0xC4, report_logical); // the SIS transport's opcode for the logical report
    register_scsi(0xC3, report_physical);
    return true;
}

// Registration happens during static initialization of this file; the flag's value is not read.
const bool registered = register_all();

} // namespace

// This lets other firmware files run their own builders under the same fault handling; scsi_device
// lets device-filtered SCSI faults match.
Reply fw_with_faults(FirmwareState& s, const std::optional<BmicCdb>& b, std::uint8_t scsi_opcode,
                     std::optional<std::uint16_t> scsi_device, const std::function<Reply()>& build) {
    return with_faults(s, b, scsi_opcode, build, scsi_device);
}

FirmwareState& firmware_state(ControllerFirmware& fw) {
    // An FwController keeps its own state; any other controller gets a state stored under
    // DefaultState.
    if (auto* c = dynamic_cast<FwController*>(&fw))
        return c->fw_state();
    return fw.state<DefaultState>().state;
}

} // namespace qvsim
