// BMIC helpers: every BMIC command of the controller model leaves through these, and the sense
// data of the two helpers with sense is decoded here.
#include <algorithm>
#include <cstring>

#include "ppavl_commands.h"
#include "telm_cda_internal.h"
#include "ppavl_debug.h"
#include "pavl_sense.h"
#include "telm_common.h"
#include "telm_log.h"
#include "telm_cda_write_rule.h"

namespace {

// SCSI status that alone counts as executed.
constexpr VK_BYTE kScsiStatusGood = 0x00;
// Sense buffer handed to every request with sense; larger than the 13 bytes the decoder needs
// before it reads the key.
constexpr VK_DWORD kHelperSenseSize = 32;

// Zeroes the whole request first, so sense, timeout, additional detail and the statuses start at 0
// unless a caller sets them.
BMICRequest MakeRequest(EnTransferType transfer_type, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                        VK_WORD lun_number, void* io_buffer = nullptr, VK_DWORD io_buffer_size = 0) {
    BMICRequest request;
    std::memset(&request, 0, sizeof(request));
    request.transfer_type = transfer_type;
    request.bmic_opcode = bmic_opcode;
    request.bmic_detail = bmic_detail;
    request.LUN.lun_number = lun_number;
    request.io_buffer = static_cast<VK_UINT8*>(io_buffer);
    request.io_buffer_size = io_buffer_size;
    return request;
}

// Runs the write-rule check before every send; kTrue means only that the transport reported OK,
// whatever SCSI status came back.
VK_BOOL Carried(DeviceDescriptor device, BMICRequest* request) {
    telmar::write_rule::CheckWriteSend(device, *request);
    return PN_ExecuteBMICCommand(device, request) == eCOMMAND_STATUS_OK ? kTrue : kFalse;
}

// Carried is not done: only GOOD says the controller executed the command. CHECK CONDITION and the
// statuses of a command it never took (BUSY, TASK SET FULL, ...) leave the buffer as it was.
VK_BOOL Succeeded(DeviceDescriptor device, BMICRequest* request) {
    return (Carried(device, request) && request->scsi_status == kScsiStatusGood) ? kTrue : kFalse;
}

// A write the transport reports short (an underrun) left bytes the controller never took.
bool WriteShort(const BMICRequest& request) {
    // Only a pure write is checked: e.g. 500 of 512 bytes taken is short; a zero-length write can
    // never be short, and a write-then-read is judged by its reply instead.
    return request.transfer_type == eDATA_TRANSFER_OUT &&
           request.transferred_data_size < request.io_buffer_size;
}

// A request that writes and then reads its reply back into the same buffer is judged by its reply,
// as a read is.
bool ReadsBack(EnTransferType transfer_type) {
    return transfer_type == eDATA_TRANSFER_IN || transfer_type == eDATA_TRANSFER_INOUT;
}

// The read, write and write-then-read workers differ only in direction. `arrived`, when given, is the
// bytes a read brought back (0 unless it succeeded).
VK_BOOL SendBuffer(DeviceDescriptor device, EnTransferType transfer_type, VK_BYTE bmic_opcode,
                   VK_DWORD bmic_detail, VK_WORD lun_number, VK_QWORD bmic_additional_detail, void* io_buffer,
                   VK_DWORD io_buffer_size, VK_DWORD timeout_sec = 0, VK_DWORD* arrived = nullptr) {
    BMICRequest request =
        MakeRequest(transfer_type, bmic_opcode, bmic_detail, lun_number, io_buffer, io_buffer_size);
    request.bmic_additional_detail = bmic_additional_detail;
    request.timeout_sec = timeout_sec;
    // Done needs the transport OK, a GOOD status and, for writes, every byte taken.
    const VK_BOOL done = (Succeeded(device, &request) && !WriteShort(request)) ? kTrue : kFalse;
    if (done) {
        // Only a request that was done is recorded with the write rule.
        telmar::write_rule::NoteWriteTaken(device, request);
    }
    // Caps the count to the buffer, e.g. 600 reported into a 512-byte buffer counts as 512; a
    // failed request counts 0.
    const VK_DWORD moved = done ? std::min(request.transferred_data_size, io_buffer_size) : 0;
    // A caller that asked for the count judges a short reply itself, so the whole-reply check is
    // skipped.
    if (arrived != nullptr) {
        *arrived = moved;
        return done;
    }
    // The whole-reply check gets no total offset here, so a read or write-then-read answered GOOD
    // but short is turned into failure.
    if (done && ReadsBack(transfer_type) &&
        !telmar::KeepWholeReply(bmic_opcode, io_buffer, io_buffer_size, moved, std::nullopt)) {
        return kFalse;
    }
    return done;
}

// No data phase: success is the transport OK plus GOOD, with nothing to check for length.
VK_BOOL SendNone(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail, VK_WORD lun_number,
                 VK_QWORD bmic_additional_detail, VK_DWORD timeout_sec) {
    BMICRequest request = MakeRequest(eDATA_TRANSFER_NONE, bmic_opcode, bmic_detail, lun_number);
    request.timeout_sec = timeout_sec;
    request.bmic_additional_detail = bmic_additional_detail;
    const VK_BOOL done = Succeeded(device, &request);
    if (done) {
        telmar::write_rule::NoteWriteTaken(device, request);
    }
    return done;
}

// Unlike the other workers, the return value is only carried: a carried request answered CHECK
// CONDITION still returns kTrue, and the caller applies _VK_BMICSenseSaysDone to the decoded
// sense.
VK_BOOL SendWithSense(DeviceDescriptor device, EnTransferType transfer_type, VK_BYTE bmic_opcode,
                      VK_DWORD bmic_detail, VK_WORD lun_number, void* io_buffer, VK_DWORD io_buffer_size,
                      PScsiCommandSenseData sense_data, std::optional<size_t> total_offset = std::nullopt) {
    BMICRequest request =
        MakeRequest(transfer_type, bmic_opcode, bmic_detail, lun_number, io_buffer, io_buffer_size);
    // Zeroed, so fields the controller did not fill decode as zero instead of stack garbage.
    VK_BYTE sense[kHelperSenseSize] = {};
    request.sense_data = sense;
    request.sense_data_size = sizeof(sense);
    // A write answered short was carried but not taken whole: its caller must not count it done.
    VK_BOOL carried = (Carried(device, &request) && !WriteShort(request)) ? kTrue : kFalse;
    // A read the controller answered GOOD but cut short was not carried whole; a refused one keeps
    // its buffer as it was.
    if (carried && transfer_type == eDATA_TRANSFER_IN && request.scsi_status == kScsiStatusGood &&
        !telmar::KeepWholeReply(bmic_opcode, io_buffer, io_buffer_size,
                                std::min(request.transferred_data_size, io_buffer_size), total_offset)) {
        carried = kFalse;
    }
    // Decoded whether or not the request was carried, so the caller sees the statuses of a failed
    // request too.
    if (sense_data != nullptr) {
        __VK_DecodeBMICSenseData(&request, sense_data);
    }
    // The write rule records only requests both carried and GOOD, a stricter test than the return
    // value.
    if (carried && request.scsi_status == kScsiStatusGood) {
        telmar::write_rule::NoteWriteTaken(device, request);
    }
    return carried;
}

} // namespace

// Read with no additional detail or timeout; a short reply fails through the whole-reply check.
VK_BOOL _VK_BMICHelperReadBuffer(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                 VK_WORD lun_number, void* io_buffer, VK_DWORD io_buffer_size) {
    return SendBuffer(device, eDATA_TRANSFER_IN, bmic_opcode, bmic_detail, lun_number, 0, io_buffer,
                      io_buffer_size);
}

// Same as the plain read, plus the 64-bit additional detail.
VK_BOOL _VK_BMICHelperReadBufferEx(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                   VK_WORD lun_number, VK_QWORD bmic_additional_detail, void* io_buffer,
                                   VK_DWORD io_buffer_size) {
    return SendBuffer(device, eDATA_TRANSFER_IN, bmic_opcode, bmic_detail, lun_number, bmic_additional_detail,
                      io_buffer, io_buffer_size);
}

// The one read whose short replies the caller judges, using *arrived.
VK_BOOL _VK_BMICHelperReadBufferArrived(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                        VK_WORD lun_number, VK_QWORD bmic_additional_detail, void* io_buffer,
                                        VK_DWORD io_buffer_size, VK_DWORD* arrived) {
    return SendBuffer(device, eDATA_TRANSFER_IN, bmic_opcode, bmic_detail, lun_number, bmic_additional_detail,
                      io_buffer, io_buffer_size, 0, arrived);
}

// Write with no additional detail; a short transfer fails.
VK_BOOL _VK_BMICHelperWriteBuffer(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                  VK_WORD lun_number, void* io_buffer, VK_DWORD io_buffer_size) {
    return SendBuffer(device, eDATA_TRANSFER_OUT, bmic_opcode, bmic_detail, lun_number, 0, io_buffer,
                      io_buffer_size);
}

VK_BOOL _VK_BMICHelperWriteBufferEx(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                    VK_WORD lun_number, VK_QWORD bmic_additional_detail, void* io_buffer,
                                    VK_DWORD io_buffer_size) {
    return SendBuffer(device, eDATA_TRANSFER_OUT, bmic_opcode, bmic_detail, lun_number,
                      bmic_additional_detail, io_buffer, io_buffer_size);
}

// No-data command with a caller-chosen timeout.
VK_BOOL _VK_BMICHelperNoneBuffer(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                 VK_WORD lun_number, VK_DWORD timeout_sec) {
    return SendNone(device, bmic_opcode, bmic_detail, lun_number, 0, timeout_sec);
}

VK_BOOL _VK_BMICHelperNoneBufferEx(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                   VK_WORD lun_number, VK_QWORD bmic_additional_detail,
                                   VK_DWORD timeout_sec) {
    return SendNone(device, bmic_opcode, bmic_detail, lun_number, bmic_additional_detail, timeout_sec);
}

// The buffer goes out and the reply comes back into it, judged as a read.
VK_BOOL _VK_BMICHelperReadWriteBuffer(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                      VK_WORD lun_number, void* io_buffer, VK_DWORD io_buffer_size,
                                      VK_DWORD timeout_sec) {
    return SendBuffer(device, eDATA_TRANSFER_INOUT, bmic_opcode, bmic_detail, lun_number, 0, io_buffer,
                      io_buffer_size, timeout_sec);
}

// total_offset lets a reply that states its own total pass even though it is shorter than the
// buffer.
VK_BOOL _VK_BMICHelperReadBufferWithSense(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                          VK_WORD lun_number, void* io_buffer, VK_DWORD io_buffer_size,
                                          PScsiCommandSenseData sense_data,
                                          std::optional<size_t> total_offset) {
    return SendWithSense(device, eDATA_TRANSFER_IN, bmic_opcode, bmic_detail, lun_number, io_buffer,
                         io_buffer_size, sense_data, total_offset);
}

// Writes are never judged by a reply total, so no offset is taken.
VK_BOOL _VK_BMICHelperWriteBufferWithSense(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                           VK_WORD lun_number, void* io_buffer, VK_DWORD io_buffer_size,
                                           PScsiCommandSenseData sense_data) {
    return SendWithSense(device, eDATA_TRANSFER_OUT, bmic_opcode, bmic_detail, lun_number, io_buffer,
                         io_buffer_size, sense_data);
}

// Example: carried with status 2 (CHECK CONDITION) gives false; carried with 0 gives true.
bool _VK_BMICSenseSaysDone(VK_BOOL carried, const ScsiCommandSenseData& sense) {
    return carried && sense.scsi_status == kScsiStatusGood;
}

void __VK_DecodeBMICSenseData(PBMICRequest bmic_request, PScsiCommandSenseData sense_data) {
    if (sense_data == nullptr) {
        return;
    }
    // Cleared first, so a null request leaves an all-zero result.
    std::memset(sense_data, 0, sizeof(*sense_data));
    if (bmic_request == nullptr) {
        return;
    }
    // The whole sense buffer counts, not the valid length the transport reported: the controller's
    // fixed-format fields are read even when it reports fewer bytes.
    if (bmic_request->sense_data_size <= 13 || bmic_request->sense_data == nullptr) {
        // With too small or no sense buffer, key, ASC and ASCQ stay zero, but the statuses below
        // are still copied.
        TELM_SOFT_ASSERT("bmic_request->sense_data_size > 13", "Sense buffer to small\n");
    } else if (const auto key = pavlin::DecodeSenseKey(
                   pavlin::ByteView(bmic_request->sense_data, bmic_request->sense_data_size))) {
        sense_data->sense_key = key->key;
        sense_data->asc = key->asc;
        sense_data->ascq = key->ascq;
    }
    // Statuses are copied for every non-null request, whatever the sense buffer held.
    sense_data->scsi_status = bmic_request->scsi_status;
    sense_data->command_status = bmic_request->command_status;
    sense_data->low_level_status = bmic_request->low_level_status;
}
