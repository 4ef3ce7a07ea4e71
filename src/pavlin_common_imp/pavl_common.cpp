// The command interface: permission checks, the execute functions and their common path, and the
// CDB builders for BMIC, ATA PASS-THROUGH (16) and block I/O.
#include "pavl_extern.h"

#include "pavl_descriptor.h"
#include "pavl_hostfile.h"
#include "pavl_sense.h"
#include "pavl_linux_x86.h"
#include "ppavl_debug.h"
#include "ppavl_discovery.h"
#include "ppavl_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

PN_SCSICommandCallback g_scsi_command_callback = nullptr;

constexpr VK_WORD kDeviceTypeController = 1;
constexpr VK_WORD kDeviceTypeExpander = 5;
constexpr VK_UINT32 kCDBTransferLengthMax = 0xFFFF;

// Decodes protocol type, address and node; false when any of them is missing.
bool DecodeCommandTarget(DeviceDescriptor device_descriptor, PavlinInternalCommandTarget& target) {
    target.device_descriptor = device_descriptor;
    target.device_handle = -1;
    VK_WORD protocol_type = 0xFFFF;
    if (!__DecodeDeviceProtocolInfo(device_descriptor, &protocol_type, target.protocol_address,
                                    sizeof(target.protocol_address))) {
        return false;
    }
    target.protocol_type = protocol_type;
    return __DecodeDeviceNodeName(device_descriptor, target.device_node_name,
                                  sizeof(target.device_node_name));
}

// The SCSI request that carries a BMIC or ATA request: its direction, time limit and data buffer.
template <typename Request> SCSIRequest CarrierFor(const Request& request) {
    SCSIRequest scsi{};
    scsi.transfer_type = request.transfer_type;
    scsi.timeout_sec = request.timeout_sec;
    scsi.io_buffer = request.io_buffer;
    scsi.io_buffer_size = request.io_buffer_size;
    return scsi;
}

constexpr auto AdmitAll = [](const PavlinInternalCommandTarget&) { return true; };

// Decodes the target, opens its node and runs `send` while it is open; FAILED when the target cannot
// be decoded or opened, or when `admit` refuses the decoded target (nothing opened or sent). The
// open's error goes to `low_level_status` when the request has one.
template <typename Admit, typename Send>
EnCommandStatus SendToOpenNode(DeviceDescriptor device_descriptor, PavlinInternalCommandTarget& target,
                               VK_INT32* low_level_status, Admit admit, Send send) {
    if (!DecodeCommandTarget(device_descriptor, target) || !admit(target)) {
        return eCOMMAND_STATUS_FAILED;
    }
    pavlin::DeviceNode node(target.device_node_name, kFalse, &target.device_handle);
    if (low_level_status != nullptr) {
        *low_level_status = static_cast<VK_INT32>(node.error());
    }
    if (node.error() != 0) {
        return eCOMMAND_STATUS_FAILED;
    }
    return send();
}

bool HasProtocolInfo(DeviceDescriptor device_descriptor, VK_WORD* protocol_type, VK_BYTE* address) {
    return __DecodeDeviceProtocolInfo(device_descriptor, protocol_type, address,
                                      kPavlinProtocolAddressSize) != kFalse;
}

// BMIC, SCSI and ATA share one rule: the target must accept commands.
VK_BYTE CanCarryCommands(DeviceDescriptor device_descriptor, bool log_missing) {
    if (device_descriptor == nullptr) {
        return 0x03;
    }
    VK_WORD protocol_type = 0;
    VK_BYTE address[kPavlinProtocolAddressSize] = {};
    if (!HasProtocolInfo(device_descriptor, &protocol_type, address)) {
        if (log_missing) {
            PN_DebugLog(1, 0, "%s:%d: Unable to obtain protocol info.\n", __FILE__, __LINE__);
        }
        return 0x02;
    }
    return (address[kPavlinAddressFlagsByte] & kPavlinAddressFlagCommands) != 0 ? 0x01 : 0x02;
}

void BytesToHex(const VK_BYTE* bytes, size_t available, size_t count, char* out) {
    for (size_t i = 0; i < count; ++i) {
        const VK_BYTE b = (bytes != nullptr && i < available) ? bytes[i] : 0;
        std::snprintf(out + 2 * i, 3, "%02X", b);
    }
    out[2 * count] = '\0';
}

void TraceSCSICommand(const PavlinInternalSCSIRequest& internal_request, EnCommandStatus status) {
    const SCSIRequest& r = *internal_request.request;
    const VK_BYTE level = (status != eCOMMAND_STATUS_OK || r.scsi_status != 0) ? 1 : 3;
    // Every command passes here; build the hex text only when the log will take the line.
    _PN_LockDebugLog();
    const bool wanted = _PN_DebugLogPredicate(level, 0, nullptr) != kFalse;
    _PN_UnlockDebugLog();
    if (!wanted) {
        return;
    }
    char cdb_hex[2 * 16 + 1];
    char sense_hex[2 * 14 + 1];
    BytesToHex(r.cdb, r.cdb_size, 16, cdb_hex);
    BytesToHex(r.sense_data, r.sense_data_size, 14, sense_hex);
    PN_DebugLog(level, 0, "SCSI(%u,%u[%u],%u):%s => %s/%02X/%04X/%d/(%u/%u):%s\n",
                static_cast<unsigned>(internal_request.command_target.protocol_type),
                static_cast<unsigned>(r.transfer_type), static_cast<unsigned>(r.io_buffer_size),
                static_cast<unsigned>(r.cdb_size), cdb_hex, status == eCOMMAND_STATUS_OK ? "OK" : "FAILED",
                static_cast<unsigned>(r.scsi_status), static_cast<unsigned>(r.command_status),
                static_cast<int>(r.low_level_status), static_cast<unsigned>(r.valid_sense_data_size),
                static_cast<unsigned>(r.sense_data_size), sense_hex);
}

// The permission checks' rule on a decoded target: the address says the device accepts commands. A
// descriptor without it (a drive its controller does not list, whose address is the controller's own)
// would carry the command to the controller instead.
bool AcceptsCommands(const PavlinInternalCommandTarget& target) {
    return (target.protocol_address[kPavlinAddressFlagsByte] & kPavlinAddressFlagCommands) != 0;
}

// Whether the address names a drive or logical drive behind the node rather than the node's own
// device: a request that carries no address of its own would reach the node's device instead.
bool NamesDeviceBehindNode(const PavlinInternalCommandTarget& target) {
    return (target.protocol_address[kPavlinAddressFlagsByte] &
            (kPavlinAddressFlagPhysical | kPavlinAddressFlagLogical)) != 0;
}

// What a request refused before anything was sent answers: nothing carried, nothing moved.
template <typename Request> void RefuseUnsent(Request& request, const char* why) {
    PN_DebugLog(1, 0, "%s:%d: %s; not sent\n", __FILE__, __LINE__, why);
    request.low_level_status = kPavlinRequestNotSendable;
    if constexpr (requires { request.scsi_status; }) {
        request.scsi_status = 0;
        request.command_status = 0;
        request.transferred_data_size = 0;
    }
    if constexpr (requires { request.valid_sense_data_size; }) {
        request.valid_sense_data_size = 0;
    }
}

constexpr char kNoCommandsAccepted[] = "The target accepts no commands (its permission check refuses it)";

// The device type of a descriptor whose protocol carries SMP, or 0 (none or no such protocol).
VK_WORD SMPTargetType(DeviceDescriptor device_descriptor) {
    VK_WORD protocol_type = 0;
    VK_BYTE address[kPavlinProtocolAddressSize] = {};
    VK_WORD device_type = 0;
    if (!HasProtocolInfo(device_descriptor, &protocol_type, address) ||
        PN_GetDeviceSystemProperty(device_descriptor, kDevicePropertyDeviceType, &device_type,
                                   sizeof(device_type)) != 0) {
        return 0;
    }
    switch (protocol_type) {
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
            return device_type;
        default:
            return 0;
    }
}

bool IsATACapableProtocol(VK_WORD protocol_type) {
    switch (protocol_type) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
            return true;
        default:
            return false;
    }
}

} // namespace

// ---- Permission checks ------------------------------------------------------------------------

VK_BYTE PN_CanExecuteBMICCommand(DeviceDescriptor device_descriptor) {
    return CanCarryCommands(device_descriptor, false);
}

VK_BYTE PN_CanExecuteSCSICommand(DeviceDescriptor device_descriptor) {
    return CanCarryCommands(device_descriptor, true);
}

VK_BYTE PN_CanExecuteATACommand(DeviceDescriptor device_descriptor) {
    return CanCarryCommands(device_descriptor, true);
}

VK_BYTE PN_CanExecuteSMPCommand(DeviceDescriptor device_descriptor) {
    if (device_descriptor == nullptr) {
        return kCanExecuteSMPCommandInvalidDevice;
    }
    return SMPTargetType(device_descriptor) == kDeviceTypeExpander ? kCanExecuteSMPCommandOK
                                                                   : kCanExecuteSMPCommandNotSupported;
}

VK_BYTE PN_CanExecuteNVMECommand(DeviceDescriptor device_descriptor) {
    return device_descriptor == nullptr ? kCanExecuteNVMECommandInvalidDevice
                                        : kCanExecuteNVMECommandNotSupported;
}

VK_BYTE PN_CanExecuteIORequest(DeviceDescriptor device_descriptor) {
    return device_descriptor == nullptr ? kCanExecuteIORequestInvalidDevice : kCanExecuteIORequestOK;
}

// ---- Common path ------------------------------------------------------------------------------

EnCommandStatus _SendSCSICommand(PavlinInternalSCSIRequest* internal_request) {
    if (internal_request == nullptr || internal_request->request == nullptr) {
        return eCOMMAND_STATUS_FAILED;
    }
    PSCSIRequest request = internal_request->request;
    VK_UINT8 lent_sense[kPavlinLentSenseSize] = {};
    const bool lent = request->sense_data == nullptr;
    if (lent) {
        request->sense_data = lent_sense;
        request->sense_data_size = kPavlinLentSenseSize;
    }
    // Each transport states the sense that came with its reply; a request that fails before one came
    // brought none.
    request->valid_sense_data_size = 0;
    // A transport that reports a residual lowers this; one that cannot moved what was asked.
    request->transferred_data_size = request->io_buffer_size;

    const EnCommandStatus status = _PN_SendSCSICommand(internal_request);
    TraceSCSICommand(*internal_request, status);
    if (status != eCOMMAND_STATUS_OK) {
        request->transferred_data_size = 0;
    }

    if (lent) {
        request->sense_data = nullptr;
        request->sense_data_size = 0;
    }
    return status;
}

void PN_SetSCSICommandCallback(PN_SCSICommandCallback callback) {
    g_scsi_command_callback = callback;
}

// ---- BMIC -------------------------------------------------------------------------------------

void __BMIC2SCSI(PBMICRequest request, VK_UINT8* cdb) {
    std::memset(cdb, 0, 16);
    pavlin::ByteSpan out(cdb, 16);
    cdb[0] = request->transfer_type == eDATA_TRANSFER_IN ? 0x26 : 0x27;
    cdb[1] = request->LUN.BYTES.lun_number_low;
    out.put_be32(2, request->bmic_detail);
    cdb[6] = request->bmic_opcode;
    const VK_UINT32 length =
        request->block_count_override != 0 ? request->block_count_override : request->io_buffer_size;
    out.put_be16(7, static_cast<VK_UINT16>(length & 0xFFFF));
    cdb[9] = request->LUN.BYTES.lun_number_high;
    // Six bytes: the low 48 bits of the additional detail.
    out.put_be16(10, static_cast<VK_UINT16>(request->bmic_additional_detail >> 32));
    out.put_be32(12, static_cast<VK_UINT32>(request->bmic_additional_detail));
}

EnCommandStatus PN_ExecuteBMICCommand(DeviceDescriptor device_descriptor, PBMICRequest request) {
    if (device_descriptor == nullptr || request == nullptr) {
        return eCOMMAND_STATUS_FAILED;
    }
    SCSIRequest scsi = CarrierFor(*request);
    scsi.sense_data = request->sense_data;
    scsi.sense_data_size = request->sense_data_size;

    PavlinInternalSCSIRequest internal{};
    internal.request = &scsi;
    if (!DecodeCommandTarget(device_descriptor, internal.command_target)) {
        return eCOMMAND_STATUS_FAILED;
    }

    // The CDB states the length in 16 bits; a wrapped length would move a different amount of data
    // than the buffer holds.
    const VK_UINT32 length =
        request->block_count_override != 0 ? request->block_count_override : request->io_buffer_size;
    if (length > kCDBTransferLengthMax) {
        PN_DebugLog(1, 0, "%s:%d: BMIC 0x%02X transfer length %u does not fit the CDB; not sent\n", __FILE__,
                    __LINE__, static_cast<unsigned>(request->bmic_opcode), static_cast<unsigned>(length));
        request->low_level_status = kPavlinRequestNotSendable;
        request->scsi_status = 0;
        request->command_status = 0;
        request->valid_sense_data_size = 0;
        request->transferred_data_size = 0;
        return eCOMMAND_STATUS_FAILED;
    }

    pavlin::DeviceNode node(internal.command_target.device_node_name, kFalse,
                            &internal.command_target.device_handle);
    request->low_level_status = static_cast<VK_INT32>(node.error());
    if (node.error() != 0) {
        return eCOMMAND_STATUS_FAILED;
    }

    VK_UINT8 cdb[16];
    __BMIC2SCSI(request, cdb);
    scsi.cdb = cdb;
    scsi.cdb_size = 16;
    const EnCommandStatus status = _SendSCSICommand(&internal);

    request->low_level_status = scsi.low_level_status;
    request->valid_sense_data_size = scsi.valid_sense_data_size;
    request->scsi_status = scsi.scsi_status;
    request->command_status = scsi.command_status;
    request->transferred_data_size = scsi.transferred_data_size;
    return status;
}

// ---- SCSI -------------------------------------------------------------------------------------

EnCommandStatus PN_ExecuteSCSICommand(DeviceDescriptor device_descriptor, PSCSIRequest request) {
    if (device_descriptor == nullptr || request == nullptr) {
        return eCOMMAND_STATUS_FAILED;
    }
    EnCommandStatus status = eCOMMAND_STATUS_FAILED;
    PavlinInternalSCSIRequest internal{};
    internal.request = request;
    if (!DecodeCommandTarget(device_descriptor, internal.command_target)) {
        PN_DebugLog(1, 0, "%s:%d: Unable to decode protocol type, protocol address, or device node\n",
                    __FILE__, __LINE__);
    } else if (!AcceptsCommands(internal.command_target)) {
        RefuseUnsent(*request, kNoCommandsAccepted);
    } else if (request->cdb == nullptr || request->cdb_size == 0) {
        // Every transport would send an empty command, and some controllers answer it GOOD.
        RefuseUnsent(*request, "SCSI request with an empty CDB");
    } else {
        pavlin::DeviceNode node(internal.command_target.device_node_name, kFalse,
                                &internal.command_target.device_handle);
        request->low_level_status = static_cast<VK_INT32>(node.error());
        if (node.error() == 0) {
            // SIS controllers answer the logical-drive report under their own opcode.
            if (internal.command_target.protocol_type == kProtocolTypeSIS && request->cdb != nullptr &&
                request->cdb_size > 0 && request->cdb[0] == 0xC2) {
                request->cdb[0] = 0xC4;
            }
            status = _SendSCSICommand(&internal);
        }
    }
    if (g_scsi_command_callback != nullptr) {
        g_scsi_command_callback(request);
    }
    return status;
}

// ---- SMP and NVMe -----------------------------------------------------------------------------

EnCommandStatus PN_ExecuteSMPCommand(DeviceDescriptor device_descriptor, PSMPRequest request) {
    if (device_descriptor == nullptr || request == nullptr) {
        return eCOMMAND_STATUS_FAILED;
    }
    PavlinInternalSMPRequest internal{};
    internal.request = request;
    // The carrier goes where the descriptor points: an expander's, or the controller's own, which
    // forwards the frame to the SAS address the request names (the controller-model library sends
    // every SMP request so). Through a drive's descriptor it would go to the drive.
    const auto admit = [&](const PavlinInternalCommandTarget& target) {
        const VK_WORD type = SMPTargetType(device_descriptor);
        const bool controller_itself = type == kDeviceTypeController && !NamesDeviceBehindNode(target);
        if (type != kDeviceTypeExpander && !controller_itself) {
            RefuseUnsent(*request, "SMP to a device that is no expander, or over a transport without SMP");
            return false;
        }
        return true;
    };
    return SendToOpenNode(device_descriptor, internal.command_target, &request->low_level_status, admit,
                          [&] { return _PN_SendSMPCommand(&internal); });
}

EnCommandStatus PN_ExecuteNVMECommand(DeviceDescriptor device_descriptor, PNVMERequest request) {
    if (device_descriptor == nullptr || request == nullptr) {
        return eCOMMAND_STATUS_FAILED;
    }
    PavlinInternalNVMeRequest internal{};
    internal.request = request;
    // The admin command names no device: through a drive's descriptor, or one that accepts no commands
    // (whose address is the controller's own), it would go to the node's device, not the one named.
    const auto admit = [&](const PavlinInternalCommandTarget& target) {
        if (!AcceptsCommands(target) || NamesDeviceBehindNode(target)) {
            RefuseUnsent(*request, "NVMe admin command through a descriptor of a device behind its node");
            return false;
        }
        return true;
    };
    return SendToOpenNode(device_descriptor, internal.command_target, nullptr, admit,
                          [&] { return _PN_SendNVMECommand(&internal); });
}

// ---- Register new disks and controller reset ----------------------------------------------------

EnCommandStatus PN_ExecuteRegNewDiskMessage(DeviceDescriptor device_descriptor) {
    if (device_descriptor == nullptr) {
        return eCOMMAND_STATUS_FAILED;
    }
    PavlinInternalCommandTarget target{};
    return SendToOpenNode(device_descriptor, target, nullptr, AdmitAll, [&] {
        const VK_DWORD result = _PN_SendRegNewDiskMessage(device_descriptor, target.device_handle,
                                                          target.protocol_type, target.device_node_name);
        return result == 0 ? eCOMMAND_STATUS_OK : eCOMMAND_STATUS_FAILED;
    });
}

EnCommandStatus PN_SendResetControllerCommand(DeviceDescriptor device_descriptor, VK_BYTE reset_type) {
    if (device_descriptor == nullptr) {
        return eCOMMAND_STATUS_FAILED;
    }
    PavlinInternalCommandTarget target{};
    return SendToOpenNode(device_descriptor, target, nullptr, AdmitAll, [&] {
        return _PN_SendControllerReset(device_descriptor, target.device_handle, reset_type)
                   ? eCOMMAND_STATUS_OK
                   : eCOMMAND_STATUS_FAILED;
    });
}

// ---- ATA PASS-THROUGH (16) ------------------------------------------------------------------------

void __ATA2SCSI(PATARequest request, VK_UINT8* cdb) {
    const auto& r = request->u.Registers;
    VK_UINT8 protocol = 3; // non-data
    if (request->transfer_type == eDATA_TRANSFER_IN) {
        protocol = 4; // PIO data-in
    } else if (request->transfer_type == eDATA_TRANSFER_OUT ||
               request->transfer_type == eDATA_TRANSFER_INOUT) {
        protocol = 5; // PIO data-out
    }
    std::memset(cdb, 0, 16);
    cdb[0] = 0x85;
    cdb[1] = static_cast<VK_UINT8>(protocol * 2 + 1);
    cdb[2] = request->transfer_type == eDATA_TRANSFER_IN ? 0x2E : 0x26;
    cdb[3] = r.previous_feature;
    cdb[4] = r.current_feature;
    // Count fields left 0 take the buffer size in 512-byte sectors.
    cdb[5] = r.previous_count != 0 ? r.previous_count : static_cast<VK_UINT8>(request->io_buffer_size >> 17);
    cdb[6] = r.current_count != 0 ? r.current_count : static_cast<VK_UINT8>(request->io_buffer_size >> 9);
    cdb[7] = r.previous_lba_low;
    cdb[8] = r.current_lba_low;
    cdb[9] = r.previous_lba_mid;
    cdb[10] = r.current_lba_mid;
    cdb[11] = r.previous_lba_high;
    cdb[12] = r.current_lba_high;
    cdb[13] = r.current_device;
    cdb[14] = r.current_command;
    cdb[15] = 0;
}

void __DecodeATAReturnRegisters(PATARequest request, pavlin::ByteView sense) {
    auto& rr = request->ReturnRegisters;
    std::memset(&rr, 0, sizeof(rr));
    const auto code = sense.u8(0);
    if (!code) {
        return;
    }
    // Sense that stops short of what its additional length announces is whole only in what arrived.
    const auto additional = sense.u8(pavlin::kSenseAdditionalLengthOffset);
    const bool whole = additional && sense.has(0, pavlin::kSenseDescriptorsOffset + *additional);
    rr.sense_format = *code;
    auto at = [](pavlin::ByteView v, size_t i) -> VK_BYTE { return v.u8(i).value_or(0); };
    switch (pavlin::SenseFormatOf(sense, pavlin::SenseCodeRule::kExact)) {
        case pavlin::SenseFormat::kFixed: {
            // Registers are read only from bytes that came: fixed sense cut before them holds none.
            constexpr size_t kRegisters = 7;
            constexpr size_t kWithLBA = 12;
            if (!sense.has(0, additional && *additional > 3 ? kWithLBA : kRegisters)) {
                rr.sense_format = 0;
                break;
            }
            rr.error = at(sense, 3);
            rr.status = at(sense, 4);
            rr.device = at(sense, 5);
            rr.sector_count_lsb = at(sense, 6);
            if (at(sense, 7) > 3) {
                rr.lba_high_msb = at(sense, 8);
                rr.lba_high_lsb = at(sense, 9);
                rr.lba_mid_lsb = at(sense, 10);
                rr.lba_low_lsb = at(sense, 11);
            }
            break;
        }
        case pavlin::SenseFormat::kDescriptor:
            // The ATA return descriptor need not come first. One cut off where the sense stopped is no
            // descriptor, and sense cut before it could come holds no registers at all.
            if (const auto d = pavlin::FindATAReturnDescriptor(sense)) {
                rr.error = at(*d, 3);
                rr.sector_count_msb = at(*d, 4);
                rr.sector_count_lsb = at(*d, 5);
                rr.lba_low_msb = at(*d, 6);
                rr.lba_low_lsb = at(*d, 7);
                rr.lba_mid_msb = at(*d, 8);
                rr.lba_mid_lsb = at(*d, 9);
                rr.lba_high_msb = at(*d, 10);
                rr.lba_high_lsb = at(*d, 11);
                rr.device = at(*d, 12);
                rr.status = at(*d, 13);
            } else if (!whole) {
                rr.sense_format = 0;
            }
            break;
        default:
            break;
    }
}

bool __ATASenseReportsNoError(pavlin::ByteView sense) {
    constexpr VK_BYTE kATAStatusError = 0x01;
    constexpr VK_BYTE kSenseKeyNoSense = 0x00;
    constexpr VK_BYTE kSenseKeyRecoveredError = 0x01;
    // ATA PASS-THROUGH INFORMATION AVAILABLE: the device answered and its registers follow.
    constexpr VK_BYTE kASCATAInformation = 0x00;
    constexpr VK_BYTE kASCQATAInformation = 0x1D;
    // Only sense that says the ATA registers came back, and whose status has no error bit, vouches for
    // success: ILLEGAL REQUEST, a key without the registers, or no sense at all (what a BUSY leaves)
    // does not. Where a byte that would tell lies beyond the data given, the sense cannot vouch either.
    std::optional<VK_BYTE> key;
    std::optional<VK_BYTE> asc;
    std::optional<VK_BYTE> ascq;
    std::optional<VK_BYTE> status;
    switch (pavlin::SenseFormatOf(sense, pavlin::SenseCodeRule::kExact)) {
        case pavlin::SenseFormat::kFixed:
            key = sense.u8(2);
            asc = sense.u8(12);
            ascq = sense.u8(13);
            status = sense.u8(4);
            break;
        case pavlin::SenseFormat::kDescriptor: {
            key = sense.u8(1);
            asc = sense.u8(2);
            ascq = sense.u8(3);
            if (const auto d = pavlin::FindATAReturnDescriptor(sense)) {
                status = d->u8(13);
            }
            break;
        }
        default:
            return false;
    }
    if (!key || !asc || !ascq || !status) {
        return false;
    }
    const VK_BYTE k = *key & 0x0F;
    return (k == kSenseKeyNoSense || k == kSenseKeyRecoveredError) && *asc == kASCATAInformation &&
           *ascq == kASCQATAInformation && (*status & kATAStatusError) == 0;
}

VK_BOOL CheckATAPassthroughSenseData(VK_BYTE* sense_data, VK_DWORD size) {
    return __ATASenseReportsNoError(pavlin::ByteView(sense_data, size)) ? kTrue : kFalse;
}

namespace {

// The ATA request's part once its node is open: the pass-through CDB, then statuses, sense and
// return registers back into the request.
EnCommandStatus SendATAPassthrough(PATARequest request, PavlinInternalSCSIRequest& internal) {
    // Host block devices take no ATA pass-through.
    if (!IsATACapableProtocol(internal.command_target.protocol_type)) {
        request->low_level_status = -1;
        return eCOMMAND_STATUS_FAILED;
    }
    SCSIRequest& scsi = *internal.request;
    VK_UINT8 cdb[16];
    __ATA2SCSI(request, cdb);
    VK_BYTE sense[kPavlinLentSenseSize] = {};
    scsi.cdb = cdb;
    scsi.cdb_size = 16;
    scsi.sense_data = sense;
    scsi.sense_data_size = sizeof(sense);
    const EnCommandStatus status = _SendSCSICommand(&internal);

    request->low_level_status = scsi.low_level_status;
    request->scsi_status = scsi.scsi_status;
    request->command_status = scsi.command_status;
    request->transferred_data_size = scsi.transferred_data_size;
    // Only the sense that came: the rest of the lent buffer is zeros that would read as a clean
    // status register.
    const VK_UINT32 arrived = status == eCOMMAND_STATUS_OK
                                  ? VK_min(scsi.valid_sense_data_size, static_cast<VK_UINT32>(sizeof(sense)))
                                  : 0;
    request->valid_sense_data_size = arrived;
    if (request->sense_data != nullptr && request->sense_data_size != 0 && arrived != 0) {
        std::memcpy(request->sense_data, sense, VK_min(request->sense_data_size, arrived));
    }
    __DecodeATAReturnRegisters(request, pavlin::ByteView(sense, arrived));
    return status;
}

} // namespace

EnCommandStatus PN_ExecuteATACommand(DeviceDescriptor device_descriptor, PATARequest request) {
    if (device_descriptor == nullptr || request == nullptr) {
        return eCOMMAND_STATUS_FAILED;
    }
    request->valid_sense_data_size = 0;
    request->transferred_data_size = 0;
    SCSIRequest scsi = CarrierFor(*request);
    PavlinInternalSCSIRequest internal{};
    internal.request = &scsi;
    const auto admit = [&](const PavlinInternalCommandTarget& target) {
        if (!AcceptsCommands(target)) {
            RefuseUnsent(*request, kNoCommandsAccepted);
            return false;
        }
        return true;
    };
    return SendToOpenNode(device_descriptor, internal.command_target, &request->low_level_status, admit,
                          [&] { return SendATAPassthrough(request, internal); });
}

// ---- Block I/O --------------------------------------------------------------------------------

void __BuildReadWrite16CDB(VK_BOOL read, VK_UINT64 lba, VK_UINT32 block_count, VK_UINT8* cdb) {
    std::memset(cdb, 0, 16);
    pavlin::ByteSpan out(cdb, 16);
    cdb[0] = read ? 0x88 : 0x8A;
    out.put_be64(2, lba);
    out.put_be32(10, block_count);
}

void __BuildBMICLogicalDriveCDB(VK_BOOL read, const VK_BYTE* protocol_address, VK_UINT64 lba,
                                VK_UINT32 block_count, VK_UINT8* cdb) {
    std::memset(cdb, 0, 16);
    pavlin::ByteSpan out(cdb, 16);
    cdb[0] = read ? 0x26 : 0x27;
    cdb[1] = protocol_address[kPavlinAddressLUNOffset];
    out.put_be32(2, static_cast<VK_UINT32>(lba));
    cdb[6] = read ? 0x20 : 0x30; // BMIC_READ_LOGICAL_DRIVE, BMIC_WRITE_LOGICAL_DRIVE
    out.put_be16(7, static_cast<VK_UINT16>(block_count));
    cdb[9] = protocol_address[kPavlinAddressLUNOffset + 1];
    out.put_be32(10, static_cast<VK_UINT32>(lba >> 32));
    out.put_be16(14, static_cast<VK_UINT16>(block_count >> 16));
}

EnCommandStatus PN_ExecuteIORequest(DeviceDescriptor device_descriptor, PIORequest request) {
    if (PN_CanExecuteIORequest(device_descriptor) != kCanExecuteIORequestOK || request == nullptr) {
        return eCOMMAND_STATUS_FAILED;
    }
    request->scsi_status = 0;
    // Every type but a read goes out as a write CDB; one the transports carry without data (none, the
    // message types, an unknown value) would have the drive write blocks it was never given.
    const bool carries_data = request->transfer_type == eDATA_TRANSFER_IN ||
                              request->transfer_type == eDATA_TRANSFER_OUT ||
                              request->transfer_type == eDATA_TRANSFER_INOUT;
    // The CDB states whole blocks: a buffer with a part block would move less than it holds and a
    // count of 0 would move nothing, and either would still be answered GOOD.
    if (!carries_data || request->block_size_in_bytes == 0 || request->io_buffer_size == 0 ||
        request->io_buffer_size % request->block_size_in_bytes != 0) {
        request->low_level_status = kPavlinRequestNotSendable;
        return eCOMMAND_STATUS_FAILED;
    }
    SCSIRequest scsi{};
    scsi.transfer_type = request->transfer_type;
    scsi.io_buffer = request->io_buffer;
    scsi.io_buffer_size = request->io_buffer_size;
    scsi.timeout_sec = 0;

    PavlinInternalSCSIRequest internal{};
    internal.request = &scsi;
    PavlinInternalCommandTarget& target = internal.command_target;
    if (!DecodeCommandTarget(device_descriptor, target)) {
        return eCOMMAND_STATUS_FAILED;
    }
    VK_BYTE* address = target.protocol_address;
    const VK_BYTE flags = address[kPavlinAddressFlagsByte];
    if ((flags & kPavlinAddressFlagCommands) == 0) {
        return eCOMMAND_STATUS_FAILED;
    }
    pavlin::DeviceNode node(target.device_node_name, kFalse, &target.device_handle);
    request->low_level_status = static_cast<VK_INT32>(node.error());
    if (node.error() != 0) {
        return eCOMMAND_STATUS_FAILED;
    }

    const VK_UINT32 block_count = request->io_buffer_size / request->block_size_in_bytes;
    const VK_BOOL read = request->transfer_type == eDATA_TRANSFER_IN ? kTrue : kFalse;
    VK_UINT8 cdb[16];
    if ((flags & kPavlinAddressFlagLogical) != 0 && target.protocol_type == kProtocolTypeSIS) {
        __BuildBMICLogicalDriveCDB(read, address, request->lba_offset, block_count, cdb);
        // The controller itself executes the logical-drive read or write, so the command goes to
        // its own bus, target and LUN and is not tunnelled.
        std::memset(address + kPavlinAddressFlagsByte, 0,
                    kPavlinProtocolAddressSize - kPavlinAddressFlagsByte);
        address[kPavlinAddressFlagsByte] = kPavlinAddressFlagCommands;
    } else if ((flags & (kPavlinAddressFlagLogical | kPavlinAddressFlagPhysical)) != 0) {
        __BuildReadWrite16CDB(read, request->lba_offset, block_count, cdb);
    } else {
        return eCOMMAND_STATUS_FAILED; // the controller itself holds no blocks
    }
    scsi.cdb = cdb;
    scsi.cdb_size = 16;
    const EnCommandStatus status = _SendSCSICommand(&internal);
    request->low_level_status = scsi.low_level_status;
    request->scsi_status = status == eCOMMAND_STATUS_OK ? scsi.scsi_status : 0;
    // A read or write the device refused, or cut short, must not pass for the blocks asked for.
    if (status != eCOMMAND_STATUS_OK || scsi.scsi_status != 0 ||
        scsi.transferred_data_size != request->io_buffer_size) {
        return eCOMMAND_STATUS_FAILED;
    }
    return eCOMMAND_STATUS_OK;
}
