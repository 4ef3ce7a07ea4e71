// What telm_common.cpp offers the rest of the controller model: the BMIC helpers and the sense that
// the two helpers with sense decode for their callers.
#pragma once

#include <cstddef>
#include <optional>

#include "ppavl_commands.h"
#include "ppavl_export.h"
#include "ppavl_types.h"

// Outcome of a BMIC request with sense, decoded for the caller.
typedef struct _ScsiCommandSenseData {
    VK_BYTE scsi_status; // 0 = GOOD, 2 = CHECK CONDITION, 8 = BUSY, ...
    VK_WORD command_status;
    VK_INT32 low_level_status;
    VK_BYTE sense_key;
    VK_BYTE asc;
    VK_BYTE ascq;
} ScsiCommandSenseData, *PScsiCommandSenseData;

PN_EXTERN_C_BEGIN

// BMIC helpers: the only way a BMIC command leaves the controller model. They take no lock.
VK_BOOL _VK_BMICHelperReadBuffer(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                 VK_WORD lun_number, void* io_buffer, VK_DWORD io_buffer_size);
VK_BOOL _VK_BMICHelperReadBufferEx(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                   VK_WORD lun_number, VK_QWORD bmic_additional_detail, void* io_buffer,
                                   VK_DWORD io_buffer_size);
// A read that also answers how many bytes arrived (`*arrived`, at most `io_buffer_size`; 0 when it
// failed), for a caller that judges a short reply itself. The other read helpers answer failure for a
// reply that came back short, with the buffer zeroed: the bytes past the cut are no reading. A write
// the transport reports short is a failure in every helper.
VK_BOOL _VK_BMICHelperReadBufferArrived(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                        VK_WORD lun_number, VK_QWORD bmic_additional_detail, void* io_buffer,
                                        VK_DWORD io_buffer_size, VK_DWORD* arrived);
VK_BOOL _VK_BMICHelperWriteBuffer(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                  VK_WORD lun_number, void* io_buffer, VK_DWORD io_buffer_size);
VK_BOOL _VK_BMICHelperWriteBufferEx(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                    VK_WORD lun_number, VK_QWORD bmic_additional_detail, void* io_buffer,
                                    VK_DWORD io_buffer_size);
VK_BOOL _VK_BMICHelperNoneBuffer(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                 VK_WORD lun_number, VK_DWORD timeout_sec);
VK_BOOL _VK_BMICHelperNoneBufferEx(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                   VK_WORD lun_number, VK_QWORD bmic_additional_detail, VK_DWORD timeout_sec);
// Writes the buffer and reads the reply back into it: a reply that came back short fails, with the
// buffer zeroed, as a read does.
VK_BOOL _VK_BMICHelperReadWriteBuffer(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                      VK_WORD lun_number, void* io_buffer, VK_DWORD io_buffer_size,
                                      VK_DWORD timeout_sec);
// A reply answered GOOD but short is "not carried" (buffer zeroed) unless it states its own total, a
// 32-bit byte count at `total_offset`, and holds it: a reply short by design.
VK_BOOL _VK_BMICHelperReadBufferWithSense(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                          VK_WORD lun_number, void* io_buffer, VK_DWORD io_buffer_size,
                                          PScsiCommandSenseData sense_data,
                                          std::optional<size_t> total_offset = std::nullopt);
VK_BOOL _VK_BMICHelperWriteBufferWithSense(DeviceDescriptor device, VK_BYTE bmic_opcode, VK_DWORD bmic_detail,
                                           VK_WORD lun_number, void* io_buffer, VK_DWORD io_buffer_size,
                                           PScsiCommandSenseData sense_data);

// The judgement the callers of the two helpers with sense make: the request did its work only when it
// was carried and answered GOOD. CHECK CONDITION fails, and so does every status that says the
// controller never took the command (BUSY, RESERVATION CONFLICT, TASK SET FULL, ...), sense or none.
bool _VK_BMICSenseSaysDone(VK_BOOL carried, const ScsiCommandSenseData& sense);

// Fills `sense_data` from an executed request: its statuses and, from a sense buffer of more than 13
// bytes, the key, ASC and ASCQ of fixed (0x70/0x71) or descriptor (0x72/0x73) format sense.
void __VK_DecodeBMICSenseData(PBMICRequest bmic_request, PScsiCommandSenseData sense_data);

PN_EXTERN_C_END
