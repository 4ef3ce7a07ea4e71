// CSMI SAS interface of CSMI-capable drivers: the request senders, the SSP pass-through that serves
// descriptors of protocol type 3, and the topology walk behind a controller.
#include "pavl_csmi.h"

#include "pavl_linux_x86.h"
#include "pavl_descriptor.h"
#include "pavl_hostfile.h"
#include "ppavl_debug.h"
#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_platform.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// The largest response the SSP record can carry, the upper bound on the sense bytes copied out of
// it.
constexpr VK_DWORD kCSMIResponseMax = sizeof(CSMI_SAS_SSP_PASSTHRU_BUFFER::bResponse);

} // namespace

// Sends a CSMI record through a zeroed working copy one IOCTL_HEADER longer than the caller's
// record. It fills the header's length, timeout and return code, then copies only the caller's
// bytes back, so anything the driver writes into the slack is dropped. It returns the ioctl
// result, EINVAL for a record shorter than a header, or ENOMEM.
VK_DWORD __SendCSMISASCommand(int device_handle, unsigned long request_code, void* buffer,
                              VK_DWORD buffer_size) {
    if (buffer == nullptr || buffer_size < sizeof(IOCTL_HEADER)) {
        return EINVAL;
    }
    // Some drivers write past the caller's record; the working copy gives them room.
    const size_t working_size = static_cast<size_t>(buffer_size) + sizeof(IOCTL_HEADER);
    // For example, a 1000-byte record is sent from a zeroed buffer of 1000 + sizeof(IOCTL_HEADER)
    // bytes.
    pavlin::TrackedBuffer working = PN_TRACKED_ZEROED(working_size);
    if (!working) {
        return ENOMEM;
    }
    std::memcpy(working.get(), buffer, buffer_size);
    IOCTL_HEADER header;
    std::memcpy(&header, working.get(), sizeof(header));
    // Length announces the caller's size, not the working size, so the slack stays unannounced to
    // the driver.
    header.Length = buffer_size;
    header.Timeout = kCSMISASTimeout;
    header.ReturnCode = 0;
    std::memcpy(working.get(), &header, sizeof(header));

    const VK_DWORD result = _PN_SendIOCTL(device_handle, request_code, working.get());
    // Copied back even when the ioctl fails, so callers can read the header's ReturnCode and the
    // record's status bytes.
    std::memcpy(buffer, working.get(), buffer_size);
    return result;
}

// Lays out an SSP pass-through in `buffer`: the record first, then, for a write, the caller's data
// right after it. It returns false without writing anything when a pointer is missing, the CDB is
// too long, or the record plus data does not fit.
bool __BuildCSMISSPPassthru(VK_BYTE* buffer, VK_DWORD buffer_size, VK_DWORD controller_number,
                            VK_BYTE phy_identifier, const VK_BYTE* sas_address, EnTransferType transfer_type,
                            const VK_BYTE* cdb, VK_BYTE cdb_length, const VK_BYTE* data_buffer,
                            VK_DWORD data_buffer_size) {
    // Built on the stack and written over the front of `buffer` last, after the data has been
    // placed behind it.
    CSMI_SAS_SSP_PASSTHRU_BUFFER record{};
    pavlin::ByteSpan out(buffer, buffer_size);
    // The record and the data that follows it must both fit the buffer.
    if (cdb_length > sizeof(record.bCDB) || (cdb_length != 0 && cdb == nullptr) ||
        (data_buffer_size != 0 && data_buffer == nullptr) || sas_address == nullptr ||
        !out.has(sizeof(record), data_buffer_size)) {
        return false;
    }
    record.IoctlHeader.IOControllerNumber = controller_number;
    switch (transfer_type) {
        case eDATA_TRANSFER_IN:
            record.uFlags = kCSMISSPFlagRead;
            break;
        case eDATA_TRANSFER_OUT:
        case eDATA_TRANSFER_INOUT:
            record.uFlags = kCSMISSPFlagWrite;
            record.IoctlHeader.Direction = 1;
            // Only writes copy data out. For a read, the area after the record stays as the caller
            // gave it; SendCSMISASSSPPassthruCommand zeroes it.
            out.put_bytes(sizeof(record), data_buffer, data_buffer_size);
            break;
        default:
            // None, the message types and unknown values travel without a data direction; uFlags 0
            // is refused by the driver.
            record.uFlags = kCSMISSPFlagNoData;
            break;
    }
    record.bPhyIdentifier = phy_identifier;
    record.bPortIdentifier = 0xFF;
    record.bConnectionRate = 0;
    std::memcpy(record.bDestinationSASAddress, sas_address, sizeof(record.bDestinationSASAddress));
    std::memcpy(record.bLun, sas_address, sizeof(record.bLun));
    if (cdb_length != 0) {
        std::memcpy(record.bCDB, cdb, cdb_length);
    }
    // bCDBLength tells the driver how many of the bCDB bytes count; the rest stay zero from the
    // initialiser.
    record.bCDBLength = cdb_length;
    // uDataLength is the size of the data area that follows the record, for reads and writes
    // alike.
    record.uDataLength = data_buffer_size;
    out.put_bytes(0, &record, sizeof(record));
    return true;
}

// Reads an SSP reply out of `buffer`: the device status, the data bytes, and the response bytes
// taken as sense. data_bytes is zeroed first and valid_sense_length is always set when given, so a
// short buffer reports nothing moved.
void __TakeCSMISSPPassthruReply(const VK_BYTE* buffer, VK_DWORD buffer_size, EnTransferType transfer_type,
                                VK_BYTE* data_buffer, VK_DWORD data_buffer_size, VK_BYTE* sense_buffer,
                                VK_DWORD sense_buffer_size, VK_DWORD* valid_sense_length,
                                VK_BYTE* device_status, VK_DWORD* data_bytes) {
    const pavlin::ByteView reply(buffer, buffer_size);
    CSMI_SAS_SSP_PASSTHRU_BUFFER record{};
    if (data_bytes != nullptr) {
        *data_bytes = 0;
    }
    // A buffer too short for the record holds no reply: no status, data or sense is taken from it.
    if (!reply.copy_to(0, &record, sizeof(record))) {
        if (valid_sense_length != nullptr) {
            *valid_sense_length = 0;
        }
        return;
    }
    // At most what the driver reports and the caller's buffer holds; read data also no more than the
    // reply holds.
    VK_UINT64 arrived = VK_min(record.uDataBytes, static_cast<VK_UINT64>(data_buffer_size));
    // Read data is bounded three ways: by uDataBytes, by the caller's buffer and by the bytes
    // behind the record. For example, uDataBytes 4096 with a 512-byte buffer and 300 bytes behind
    // the record gives 300. A write keeps only the first two bounds.
    if (transfer_type == eDATA_TRANSFER_IN || transfer_type == eDATA_TRANSFER_INOUT) {
        const pavlin::ByteView data = reply.from(sizeof(record));
        arrived = VK_min(arrived, static_cast<VK_UINT64>(data.size()));
        if (data_buffer != nullptr) {
            data.copy_to(0, data_buffer, static_cast<size_t>(arrived));
        }
    } else if (transfer_type == eDATA_TRANSFER_NONE) {
        // With no data direction, any uDataBytes the driver reports counts as nothing moved.
        arrived = 0;
    }
    if (data_bytes != nullptr) {
        *data_bytes = static_cast<VK_DWORD>(arrived);
    }
    if (device_status != nullptr) {
        *device_status = record.bStatus;
    }
    VK_DWORD valid = 0;
    // Sense is taken only when the driver flags response data as present.
    if (record.bDataPresent == kCSMISSPResponseDataPresent) {
        // bResponseLength is big-endian and is capped to the response array. For example, bytes
        // 0x00 0x12 give 18 valid sense bytes.
        valid = VK_min(static_cast<VK_DWORD>(BIG_ENDIAN_2_VK_WORD(record.bResponseLength)), kCSMIResponseMax);
        if (sense_buffer != nullptr && sense_buffer_size != 0 && valid != 0) {
            std::memcpy(sense_buffer, record.bResponse, VK_min(valid, sense_buffer_size));
        }
    }
    // No response data means no sense, whatever size the sense buffer has.
    if (valid_sense_length != nullptr) {
        *valid_sense_length = valid;
    }
}

// Sends one SCSI command over SSP to the device at `sas_address` behind `phy_identifier`. It
// returns 0 only when the ioctl and the header both succeed and the connection opened; otherwise
// it returns the ioctl error or 1. On a header failure it still reports the device status.
VK_DWORD SendCSMISASSSPPassthruCommand(int device_handle, VK_DWORD controller_number, VK_BYTE phy_identifier,
                                       const VK_BYTE* sas_address, EnTransferType transfer_type,
                                       const VK_BYTE* cdb, VK_BYTE cdb_length, VK_BYTE* data_buffer,
                                       VK_DWORD data_buffer_size, VK_BYTE* sense_buffer,
                                       VK_DWORD sense_buffer_size, VK_DWORD* valid_sense_length,
                                       VK_BYTE* device_status, VK_DWORD* data_bytes) {
    // A request that fails brought no data and no sense back.
    if (data_bytes != nullptr) {
        *data_bytes = 0;
    }
    if (valid_sense_length != nullptr) {
        *valid_sense_length = 0;
    }
    // The sum is formed in 64 bits, so a data size near 4 GiB cannot wrap.
    const VK_UINT64 total = sizeof(CSMI_SAS_SSP_PASSTHRU_BUFFER) + static_cast<VK_UINT64>(data_buffer_size);
    // The total must still fit a DWORD once __SendCSMISASCommand adds its extra header to the
    // working copy.
    if (total > UINT32_MAX - sizeof(IOCTL_HEADER)) {
        return 1;
    }
    // Zeroed, so the read data area after the record starts as zeros.
    pavlin::TrackedBuffer buffer = PN_TRACKED_ZEROED(static_cast<size_t>(total));
    if (!buffer) {
        return 1;
    }
    if (!__BuildCSMISSPPassthru(buffer.get(), static_cast<VK_DWORD>(total), controller_number, phy_identifier,
                                sas_address, transfer_type, cdb, cdb_length, data_buffer, data_buffer_size)) {
        return 1;
    }
    const VK_DWORD result = __SendCSMISASCommand(device_handle, kCSMISASSSPPassthroughRequest, buffer.get(),
                                                 static_cast<VK_DWORD>(total));
    // Copied out rather than cast, so the record's alignment inside the tracked buffer does not
    // matter.
    CSMI_SAS_SSP_PASSTHRU_BUFFER record;
    std::memcpy(&record, buffer.get(), sizeof(record));
    // Either failure returns nonzero: the ioctl's own code, or 1 when only the header's ReturnCode
    // reports it.
    if (result != 0 || record.IoctlHeader.ReturnCode != 0) {
        if (device_status != nullptr) {
            *device_status = record.bStatus;
        }
        return result != 0 ? result : 1;
    }
    // A connection that never opened reached no device: the status bytes are the ones sent.
    if (record.bConnectionStatus != kCSMIConnectionOpenAccepted) {
        // Nothing is taken from the reply here, so data_bytes and valid_sense_length keep the
        // zeros set on entry.
        return 1;
    }
    // Parsed from the whole working buffer, which __SendCSMISASCommand filled back with the
    // driver's reply.
    __TakeCSMISSPPassthruReply(buffer.get(), static_cast<VK_DWORD>(total), transfer_type, data_buffer,
                               data_buffer_size, sense_buffer, sense_buffer_size, valid_sense_length,
                               device_status, data_bytes);
    return 0;
}

// ---- Information and background-activity requests ----------------------------------------------

namespace {

// Common form of the fixed-size information requests: the whole record is zeroed, the controller
// is named, and the record goes out with direction 0.
template <typename Buffer>
VK_DWORD SendInformationRequest(int device_handle, unsigned long request_code, VK_DWORD controller_number,
                                Buffer* buffer) {
    if (buffer == nullptr) {
        return EINVAL;
    }
    // Zeroed first, so no field left over from an earlier request reaches the driver.
    std::memset(buffer, 0, sizeof(*buffer));
    buffer->IoctlHeader.IOControllerNumber = controller_number;
    buffer->IoctlHeader.Direction = 0;
    return __SendCSMISASCommand(device_handle, request_code, buffer, sizeof(*buffer));
}

} // namespace

VK_DWORD SendCSMISASDriverInformationCommand(int device_handle, VK_DWORD controller_number,
                                             CSMI_SAS_DRIVER_INFO_BUFFER* buffer) {
    return SendInformationRequest(device_handle, kCSMISASDriverInfoRequest, controller_number, buffer);
}

VK_DWORD SendCSMISASControllerConfigCommand(int device_handle, VK_DWORD controller_number,
                                            CSMI_SAS_CNTLR_CONFIG_BUFFER* buffer) {
    return SendInformationRequest(device_handle, kCSMISASControllerConfigRequest, controller_number, buffer);
}

VK_DWORD SendCSMISASControllerStatusCommand(int device_handle, VK_DWORD controller_number,
                                            CSMI_SAS_CNTLR_STATUS_BUFFER* buffer) {
    return SendInformationRequest(device_handle, kCSMISASControllerStatusRequest, controller_number, buffer);
}

VK_DWORD SendCSMISASPhyInfoCommand(int device_handle, VK_DWORD controller_number,
                                   CSMI_SAS_PHY_INFO_BUFFER* buffer) {
    return SendInformationRequest(device_handle, kCSMISASPhyInfoRequest, controller_number, buffer);
}

// Pauses or resumes background activity for one SAS address. phy_identifier is not used, and a
// null address sends all-zero address bytes.
VK_DWORD SendCSMISASPauseBackgroundActivityCommand(int device_handle, VK_DWORD controller_number,
                                                   VK_BYTE phy_identifier, const VK_BYTE* sas_address,
                                                   VK_BOOL pause) {
    (void)phy_identifier;
    pavlin::TrackedBuffer buffer = PN_TRACKED_ZEROED(sizeof(CSMI_SAS_OFFLINE_PAUSE_ACTIVITY_BUFFER));
    if (!buffer) {
        return 1;
    }
    CSMI_SAS_OFFLINE_PAUSE_ACTIVITY_BUFFER record{};
    record.IoctlHeader.IOControllerNumber = controller_number;
    if (sas_address != nullptr) {
        std::memcpy(record.bSASAddress, sas_address, sizeof(record.bSASAddress));
    }
    // The record is built on the stack and sent from a tracked zeroed copy of exactly its size.
    std::memcpy(buffer.get(), &record, sizeof(record));
    return __SendCSMISASCommand(device_handle,
                                pause ? kCSMISASPauseActivityRequest : kCSMISASResumeActivityRequest,
                                buffer.get(), sizeof(record));
}

// ---- SMP pass-through ---------------------------------------------------------------------------

bool __BuildCSMISMPPassthru(CSMI_SAS_SMP_PASSTHRU_BUFFER* buffer, VK_DWORD controller_number,
                            VK_BYTE phy_identifier, VK_BYTE port_identifier, const VK_BYTE* sas_address,
                            VK_BYTE frame_type, VK_BYTE function, VK_BYTE allocated_response_length,
                            VK_BYTE request_length, const VK_BYTE* additional_request,
                            VK_DWORD additional_request_size) {
    // uRequestLength announces the whole additional request, so it must lie inside the frame.
    if (buffer == nullptr || sas_address == nullptr || additional_request_size > kCSMISASSMPAdditionalBytes ||
        (additional_request_size != 0 && additional_request == nullptr)) {
        // Refused before anything is written: a missing buffer or address, or more additional
        // request bytes than the frame holds.
        return false;
    }
    // Zeroing the whole record clears the response half too, so a driver that writes nothing
    // leaves an empty frame.
    std::memset(buffer, 0, sizeof(*buffer));
    buffer->IoctlHeader.IOControllerNumber = controller_number;
    buffer->bPhyIdentifier = phy_identifier;
    buffer->bPortIdentifier = port_identifier;
    buffer->bConnectionRate = 0;
    std::memcpy(buffer->bDestinationSASAddress, sas_address, sizeof(buffer->bDestinationSASAddress));
    // uRequestLength counts the additional request bytes actually copied, while bRequestLength
    // carries the caller's value unchanged.
    buffer->uRequestLength = additional_request_size;
    buffer->Request.bFrameType = frame_type;
    buffer->Request.bFunction = function;
    buffer->Request.bAllocatedResponseLength = allocated_response_length;
    buffer->Request.bRequestLength = request_length;
    if (additional_request_size != 0) {
        std::memcpy(buffer->Request.bAdditionalRequestBytes, additional_request, additional_request_size);
    }
    return true;
}

// Copies an SMP response out to the caller. It returns false, writing nothing, unless the
// connection opened and __SMPResponseAdditionalBytes finds the response whole within
// uResponseBytes.
bool __TakeCSMISMPPassthruReply(const CSMI_SAS_SMP_PASSTHRU_BUFFER* buffer, VK_BYTE* frame_type,
                                VK_BYTE* function, VK_BYTE* function_result, VK_BYTE* response_length,
                                VK_BYTE* additional_response, VK_DWORD additional_response_size) {
    // The expander answered only through a connection that opened, and only as much of its response
    // as the driver counts in `uResponseBytes`; a response cut short of what it holds is no response.
    const std::optional<size_t> additional = __SMPResponseAdditionalBytes(
        buffer->Response.bFunction, buffer->Response.bFunctionResult, buffer->Response.bResponseLength,
        buffer->uResponseBytes, sizeof(buffer->Response.bAdditionalResponseBytes));
    if (buffer->bConnectionStatus != kCSMIConnectionOpenAccepted || !additional) {
        return false;
    }
    if (frame_type != nullptr) {
        *frame_type = buffer->Response.bFrameType;
    }
    if (function != nullptr) {
        *function = buffer->Response.bFunction;
    }
    if (function_result != nullptr) {
        *function_result = buffer->Response.bFunctionResult;
    }
    if (response_length != nullptr) {
        *response_length = buffer->Response.bResponseLength;
    }
    // At most as many additional bytes as the response holds and the caller's buffer takes.
    if (additional_response != nullptr && additional_response_size != 0) {
        std::memcpy(additional_response, buffer->Response.bAdditionalResponseBytes,
                    VK_min(static_cast<size_t>(additional_response_size), *additional));
    }
    return true;
}

// Sends one SMP request to an expander. frame_type and function are both in and out: their values
// build the request, and on success they are overwritten with the response's. Any failure returns
// nonzero.
VK_DWORD SendCSMISASSMPCommand(int device_handle, VK_DWORD controller_number, VK_BYTE phy_identifier,
                               VK_BYTE port_identifier, const VK_BYTE* sas_address, VK_BYTE* frame_type,
                               VK_BYTE* function, VK_BYTE allocated_response_length, VK_BYTE request_length,
                               const VK_BYTE* additional_request, VK_DWORD additional_request_size,
                               VK_BYTE* function_result, VK_BYTE* response_length,
                               VK_BYTE* additional_response, VK_DWORD additional_response_size) {
    // Both are read to build the frame, so neither may be null.
    if (frame_type == nullptr || function == nullptr) {
        return 1;
    }
    pavlin::TrackedBuffer memory = PN_TRACKED_ZEROED(sizeof(CSMI_SAS_SMP_PASSTHRU_BUFFER));
    if (!memory) {
        return 1;
    }
    // The tracked buffer is exactly one SMP record, zeroed.
    auto* buffer = reinterpret_cast<CSMI_SAS_SMP_PASSTHRU_BUFFER*>(memory.get());
    if (!__BuildCSMISMPPassthru(buffer, controller_number, phy_identifier, port_identifier, sas_address,
                                *frame_type, *function, allocated_response_length, request_length,
                                additional_request, additional_request_size)) {
        return 1;
    }
    const VK_DWORD result =
        __SendCSMISASCommand(device_handle, kCSMISASSMPPassthroughRequest, buffer, sizeof(*buffer));
    if (result != 0) {
        return result;
    }
    // A driver that could not carry the request says so in the header; the frame is then empty.
    if (buffer->IoctlHeader.ReturnCode != 0) {
        return 1;
    }
    if (!__TakeCSMISMPPassthruReply(buffer, frame_type, function, function_result, response_length,
                                    additional_response, additional_response_size)) {
        return 1;
    }
    return 0;
}

// ---- Topology walk ------------------------------------------------------------------------------

namespace {

// A standard INQUIRY whose allocation length (byte 4, 0x74) matches kInquirySize, so the reply
// fits the walk's buffer.
constexpr VK_BYTE kInquiryCDB[6] = {0x12, 0x00, 0x00, 0x00, 0x74, 0x00};
constexpr VK_DWORD kInquirySize = 0x74;
constexpr VK_DWORD kInquirySenseSize = 40;
constexpr size_t kInquiryProductOffset = 16;
constexpr int kInquiryProductSize = 16;
constexpr VK_BYTE kPeripheralDirectAccess = 0x00;
constexpr VK_BYTE kPeripheralSequentialAccess = 0x01;
constexpr VK_BYTE kPeripheralEnclosureServices = 0x0D;
// Device type recorded for an enclosure found by INQUIRY, in place of the SAS device type.
constexpr VK_BYTE kEnclosureDeviceType = 0x1D;
// Additional request sizes sent for REPORT GENERAL and DISCOVER.
constexpr VK_DWORD kReportGeneralRequestLength = 4;
constexpr VK_DWORD kDiscoverRequestLength = 12;
// An SMP frame's first four bytes do not appear in the additional bytes, so frame byte n sits at
// index n - 4.
constexpr size_t kSMPFrameHeader = 4;
// The walk's response buffer in dwords: all the frame holds.
constexpr VK_BYTE kWalkAllocatedResponseLength = kCSMISASSMPAdditionalBytes / 4;
// The walk reads REPORT GENERAL through frame byte 9 and DISCOVER through frame byte 43.
constexpr VK_DWORD kReportGeneralBytesRead = 9 + 1 - kSMPFrameHeader;
// For example, DISCOVER read through frame byte 43 needs 43 + 1 - 4 = 40 additional bytes; REPORT
// GENERAL needs 6.
constexpr VK_DWORD kDiscoverBytesRead = 43 + 1 - kSMPFrameHeader;

// The walk's requests as the driver's, on the controller's open node.
class NodeTransport : public CSMIWalkTransport {
public:
    // Binds the walk to one open node and controller number, so the walk itself never touches a
    // handle.
    NodeTransport(int handle, VK_DWORD controller_number)
        : handle_(handle), controller_number_(controller_number) {}

    VK_DWORD PhyInfo(CSMI_SAS_PHY_INFO_BUFFER* buffer) override {
        return SendCSMISASPhyInfoCommand(handle_, controller_number_, buffer);
    }
    // INQUIRY through SSP. Sense is gathered into a local buffer and then ignored: the walk judges
    // only the status and the bytes that arrived.
    VK_DWORD Inquiry(VK_BYTE phy_identifier, const VK_BYTE* sas_address, VK_BYTE* data, VK_DWORD data_size,
                     VK_BYTE* device_status, VK_DWORD* data_bytes) override {
        VK_BYTE sense[kInquirySenseSize] = {};
        VK_DWORD valid_sense = 0;
        return SendCSMISASSSPPassthruCommand(handle_, controller_number_, phy_identifier, sas_address,
                                             eDATA_TRANSFER_IN, kInquiryCDB, sizeof(kInquiryCDB), data,
                                             data_size, sense, sizeof(sense), &valid_sense, device_status,
                                             data_bytes);
    }
    VK_DWORD SMP(VK_BYTE phy_identifier, VK_BYTE port_identifier, const VK_BYTE* sas_address,
                 VK_BYTE function, const VK_BYTE* request, VK_DWORD request_size, VK_BYTE* function_result,
                 VK_BYTE* response, VK_DWORD response_size, VK_BYTE* response_length) override {
        // Passed by address because SendCSMISASSMPCommand overwrites both with the response's
        // values.
        VK_BYTE frame_type = kSMPRequestFrameType;
        VK_BYTE response_function = function;
        // Asked with an allocated length of 0, an expander would answer in the older form.
        return SendCSMISASSMPCommand(handle_, controller_number_, phy_identifier, port_identifier,
                                     sas_address, &frame_type, &response_function,
                                     kWalkAllocatedResponseLength, 0, request, request_size, function_result,
                                     response_length, response, response_size);
    }
    // The walk's delay between expander phys.
    void Sleep(VK_DWORD milliseconds) override { PN_Sleep(milliseconds); }

private:
    int handle_;
    VK_DWORD controller_number_;
};

// Appends a device at the tail, keeping discovery order. If the allocation fails, the device is
// silently left out.
void AddDevice(CSMIPhysicalDeviceInfoList* devices, VK_BYTE device_type, const CSMI_SAS_PHY_ENTITY& entity,
               bool behind_expander, const CSMIAddress& parent, VK_BYTE phy_index) {
    auto* d = static_cast<CSMIPhysicalDeviceInfo*>(VK_malloc(sizeof(CSMIPhysicalDeviceInfo)));
    if (d == nullptr) {
        return;
    }
    // The parent address stays zero for a device not behind an expander.
    std::memset(d, 0, sizeof(*d));
    d->device_type = device_type;
    d->device_address.phy_identifier = entity.Identify.bPhyIdentifier;
    std::memcpy(d->device_address.sas_address, entity.Attached.bSASAddress,
                sizeof(d->device_address.sas_address));
    if (behind_expander) {
        d->parent_device_address = parent;
    }
    d->phy_index = phy_index;
    d->next_item = nullptr;
    // An empty list has a null tail; the head is then set too.
    if (devices->list_tail == nullptr) {
        devices->list_head = d;
    } else {
        devices->list_tail->next_item = d;
    }
    devices->list_tail = d;
}

// Byte `offset` of an SMP response frame, whose additional bytes start at frame byte 4.
VK_BYTE FrameByte(const VK_BYTE* additional_response, size_t offset) {
    // `offset` must be at least 4 and within the response buffer; callers pass only fixed offsets
    // below 44.
    return additional_response[offset - kSMPFrameHeader];
}

} // namespace

// Linear scan comparing the full eight-byte SAS address, so each check costs one pass over the
// list.
bool __IsCSMIDeviceListed(const CSMIPhysicalDeviceInfoList* devices, const VK_BYTE* sas_address) {
    for (const CSMIPhysicalDeviceInfo* d = devices->list_head; d != nullptr; d = d->next_item) {
        if (std::memcmp(d->device_address.sas_address, sas_address, sizeof(d->device_address.sas_address)) ==
            0) {
            return true;
        }
    }
    return false;
}

// Frees every node and resets head and tail, so the list can be filled again.
void __FreeCSMIPhysicalDeviceInfoList(CSMIPhysicalDeviceInfoList* devices) {
    CSMIPhysicalDeviceInfo* d = devices->list_head;
    while (d != nullptr) {
        CSMIPhysicalDeviceInfo* next = d->next_item;
        VK_free(d);
        d = next;
    }
    devices->list_head = nullptr;
    devices->list_tail = nullptr;
}

// Lists an end device found by INQUIRY: a direct-access device under its SAS device type, and an
// enclosure under kEnclosureDeviceType. A sequential-access device is only logged. Anything else,
// or a failed INQUIRY, adds nothing.
void __ProcessCSMIEndDevice(CSMIWalkTransport& transport, CSMIPhysicalDeviceInfoList* devices,
                            const CSMI_SAS_PHY_ENTITY& entity, bool behind_expander,
                            const CSMIAddress& parent, VK_BYTE phy_index) {
    // Callers also pass devices found behind expanders, whose type here is the DISCOVER field.
    if (entity.Attached.bDeviceType != kCSMISASEndDevice) {
        return;
    }
    VK_BYTE inquiry[kInquirySize] = {};
    VK_BYTE status = 0;
    VK_DWORD arrived = 0;
    // The peripheral type is byte 0 of what arrived: a reply without it is no device type, not a disk.
    if (transport.Inquiry(entity.Identify.bPhyIdentifier, entity.Attached.bSASAddress, inquiry,
                          sizeof(inquiry), &status, &arrived) != 0 ||
        status != 0 || arrived == 0) {
        return;
    }
    // The product identification is blank padded, not terminated.
    const char* product = reinterpret_cast<const char*>(inquiry + kInquiryProductOffset);
    // The low five bits of byte 0 are the peripheral device type.
    switch (inquiry[0] & 0x1F) {
        case kPeripheralDirectAccess:
            PN_DebugLog(2, 0, "%s:%d: Direct Access Device. Product ID: %.*s\n", __FILE__, __LINE__,
                        kInquiryProductSize, product);
            // A disk reached through two paths is listed once, under the first path found.
            if (!__IsCSMIDeviceListed(devices, entity.Attached.bSASAddress)) {
                AddDevice(devices, entity.Attached.bDeviceType, entity, behind_expander, parent, phy_index);
            }
            break;
        case kPeripheralSequentialAccess:
            PN_DebugLog(2, 0, "%s:%d: Sequential Access Device. Product ID: %.*s\n", __FILE__, __LINE__,
                        kInquiryProductSize, product);
            break;
        case kPeripheralEnclosureServices:
            PN_DebugLog(2, 0, "%s:%d: SES Device. Product ID: %.*s\n", __FILE__, __LINE__,
                        kInquiryProductSize, product);
            // Reached through two paths, an enclosure is still one device.
            if (!__IsCSMIDeviceListed(devices, entity.Attached.bSASAddress)) {
                AddDevice(devices, kEnclosureDeviceType, entity, behind_expander, parent, phy_index);
            }
            break;
        default:
            break;
    }
}

// Lists an expander and walks each of its phys with DISCOVER. The expander is listed before its
// phys are walked, so a path that leads back to it finds it already listed. Depth is capped at
// kCSMIMaxExpanderDepth.
void __ProcessCSMIExpander(CSMIWalkTransport& transport, CSMIPhysicalDeviceInfoList* devices,
                           const CSMI_SAS_PHY_ENTITY& entity, bool behind_expander, const CSMIAddress& parent,
                           VK_BYTE phy_index, unsigned depth) {
    // An expander already listed has been walked (or is being walked): descending again would
    // never end in a topology with a loop.
    if (__IsCSMIDeviceListed(devices, entity.Attached.bSASAddress) || depth > kCSMIMaxExpanderDepth) {
        return;
    }
    AddDevice(devices, entity.Attached.bDeviceType, entity, behind_expander, parent, phy_index);

    // Zero-initialised, so NumberOfPhys stays 0 and no phy is walked when REPORT GENERAL fails.
    SAS_LL_EXPANDER expander{};
    expander.bPhyIdentifier = entity.Identify.bPhyIdentifier;
    expander.bPortIdentifier = entity.bPortIdentifier;
    expander.bNegotiatedLinkRate = entity.bNegotiatedLinkRate;
    expander.bTargetPortProtocol = entity.Attached.bTargetPortProtocol;
    std::memcpy(expander.bSASAddress, entity.Attached.bSASAddress, sizeof(expander.bSASAddress));

    VK_BYTE request[kReportGeneralRequestLength] = {};
    VK_BYTE response[kCSMISASSMPAdditionalBytes] = {};
    // 0xFF is not a success result, so a transport that never writes the result counts as a
    // failure.
    VK_BYTE result = 0xFF;
    VK_BYTE response_length = 0;
    // A response that ends before the phy count gives none: the expander stays listed, unwalked, as
    // when the request fails.
    if (transport.SMP(expander.bPhyIdentifier, expander.bPortIdentifier, expander.bSASAddress,
                      kSMPReportGeneral, request, sizeof(request), &result, response, sizeof(response),
                      &response_length) == 0 &&
        result == 0 &&
        __SMPResponseHeld(kSMPReportGeneral, result, response_length).value_or(0) >=
            kReportGeneralBytesRead) {
        // Frame byte 9 of REPORT GENERAL is read as the count of phys to walk.
        expander.NumberOfPhys = FrameByte(response, 9);
    }
    for (unsigned phy = 0; phy < expander.NumberOfPhys; ++phy) {
        // Each phy is preceded by a delay of kCSMIExpanderPhyDelayMs milliseconds, so walking N
        // phys waits N times that.
        transport.Sleep(kCSMIExpanderPhyDelayMs);
        // depth is passed unchanged here; __CSMISMPDiscovery adds one only when it descends into
        // another expander. phy_index stays that of the top-level phy.
        __CSMISMPDiscovery(transport, devices, expander, static_cast<VK_BYTE>(phy), phy_index, depth);
    }
}

// Asks one expander phy what is attached and builds an entity from the DISCOVER frame: the phy's
// own SAS address from byte 16, the attached address from byte 24, link rate, device type and
// protocols from bytes 12, 13 and 15. It then descends into an expander or lists an end device.
void __CSMISMPDiscovery(CSMIWalkTransport& transport, CSMIPhysicalDeviceInfoList* devices,
                        const SAS_LL_EXPANDER& expander, VK_BYTE expander_phy, VK_BYTE phy_index,
                        unsigned depth) {
    // The request frame's byte 9 names the phy; the additional bytes start at frame byte 4.
    VK_BYTE request[kDiscoverRequestLength] = {};
    request[9 - kSMPFrameHeader] = expander_phy;
    VK_BYTE response[kCSMISASSMPAdditionalBytes] = {};
    VK_BYTE result = 0xFF;
    VK_BYTE response_length = 0;
    // Fields past what the response holds would be read from the zeroed buffer: a phy whose response
    // ends before the last field read is dropped, as when the request fails.
    if (transport.SMP(expander.bPhyIdentifier, expander.bPortIdentifier, expander.bSASAddress, kSMPDiscover,
                      request, sizeof(request), &result, response, sizeof(response), &response_length) != 0 ||
        result != 0 ||
        __SMPResponseHeld(kSMPDiscover, result, response_length).value_or(0) < kDiscoverBytesRead) {
        return;
    }
    // Frame byte 24 starts the attached device's SAS address.
    const VK_BYTE* attached = &response[24 - kSMPFrameHeader];
    // A phy whose attached address is the expander's own leads back to it and is skipped.
    if (std::memcmp(attached, expander.bSASAddress, sizeof(expander.bSASAddress)) == 0) {
        return;
    }
    CSMI_SAS_PHY_ENTITY entity{};
    std::memcpy(entity.Identify.bSASAddress, &response[16 - kSMPFrameHeader],
                sizeof(entity.Identify.bSASAddress));
    std::memcpy(entity.Attached.bSASAddress, attached, sizeof(entity.Attached.bSASAddress));
    // Phy and port come from the expander, so later requests for this device travel the same path
    // as the expander's.
    entity.Identify.bPhyIdentifier = expander.bPhyIdentifier;
    entity.bPortIdentifier = expander.bPortIdentifier;
    entity.bNegotiatedLinkRate = static_cast<VK_BYTE>(FrameByte(response, 13) & 0x0F);
    // Bits 4 to 6 of frame byte 12 are kept in place, not shifted, as the entity's device type.
    entity.Attached.bDeviceType = static_cast<VK_BYTE>(FrameByte(response, 12) & 0x70);
    entity.Attached.bTargetPortProtocol =
        static_cast<VK_BYTE>(FrameByte(response, 15) & (kCSMISASProtocolSATA | kCSMISASProtocolSMP |
                                                        kCSMISASProtocolSTP | kCSMISASProtocolSSP));

    // The parent records which expander phy the device hangs from, together with the expander's
    // SAS address.
    const CSMIAddress parent{expander_phy,
                             {expander.bSASAddress[0], expander.bSASAddress[1], expander.bSASAddress[2],
                              expander.bSASAddress[3], expander.bSASAddress[4], expander.bSASAddress[5],
                              expander.bSASAddress[6], expander.bSASAddress[7]}};
    // The same bits shifted down: 0 (nothing attached) is dropped, 1 is an end device, and 2 or
    // more is an expander.
    const unsigned attached_type = (FrameByte(response, 12) >> 4) & 0x07;
    // Bit 7 of frame byte 43 marks a virtual phy, which is probed even without SSP or SATA.
    const bool virtual_phy = (FrameByte(response, 43) & 0x80) != 0;
    if (attached_type >= 2) {
        __ProcessCSMIExpander(transport, devices, entity, true, parent, phy_index, depth + 1);
    } else if (attached_type == 1 && (virtual_phy || (entity.Attached.bTargetPortProtocol &
                                                      (kCSMISASProtocolSSP | kCSMISASProtocolSATA)) != 0)) {
        __ProcessCSMIEndDevice(transport, devices, entity, true, parent, phy_index);
    }
}

// Starts the topology walk from the controller's own phys: it reads the phy table and then probes
// each phy's attached end device or expander. If the phy request fails, nothing is listed.
void __CSMIWalk(CSMIWalkTransport& transport, CSMIPhysicalDeviceInfoList* devices) {
    pavlin::TrackedBuffer memory = PN_TRACKED_ZEROED(sizeof(CSMI_SAS_PHY_INFO_BUFFER));
    if (!memory) {
        return;
    }
    auto* info = reinterpret_cast<CSMI_SAS_PHY_INFO_BUFFER*>(memory.get());
    // The phy table is too large for the stack, so it is read into a tracked buffer.
    const VK_DWORD result = transport.PhyInfo(info);
    if (result != 0 || info->IoctlHeader.ReturnCode != 0) {
        PN_DebugLog(1, 0, "%s:%d: CSMI GetPhyInfo failed. ReturnCode: 0x%08X\n", __FILE__, __LINE__,
                    result != 0 ? result : static_cast<VK_DWORD>(info->IoctlHeader.ReturnCode));
        return;
    }
    // The count is the driver's; the buffer has 32 slots.
    const size_t phys = VK_min(static_cast<size_t>(info->bNumberOfPhys), kCSMISASMaxPhys);
    const CSMIAddress no_parent{};
    for (size_t i = 0; i < phys; ++i) {
        const CSMI_SAS_PHY_ENTITY& entity = info->Phy[i];
        const VK_BYTE type = entity.Attached.bDeviceType;
        const VK_BYTE target = entity.Attached.bTargetPortProtocol;
        // At the top level, an end device must speak SATA or SSP and an expander must speak SMP;
        // other attachments are skipped.
        if (type == kCSMISASEndDevice && (target & (kCSMISASProtocolSATA | kCSMISASProtocolSSP)) != 0) {
            __ProcessCSMIEndDevice(transport, devices, entity, false, no_parent, static_cast<VK_BYTE>(i));
        } else if ((type == kCSMISASEdgeExpander || type == kCSMISASFanoutExpander) &&
                   (target & kCSMISASProtocolSMP) != 0) {
            __ProcessCSMIExpander(transport, devices, entity, false, no_parent, static_cast<VK_BYTE>(i), 0);
        }
    }
}

// Maps a listed device type to the descriptor's device type, checked in order: the end-device
// value gives 2, then any value with all of bits 0x0D set gives 4, then any with bit 0 set gives
// 3, then the two expander values give 5, and anything else gives 99.
VK_WORD __CSMIDescriptorDeviceType(VK_BYTE device_type) {
    if (device_type == kCSMISASEndDevice) {
        return 2;
    }
    // An enclosure added as 0x1D passes this test, since 0x1D & 0x0D = 0x0D.
    if ((device_type & 0x0D) == 0x0D) {
        return 4; // enclosure
    }
    if ((device_type & 0x01) != 0) {
        return 3;
    }
    if (device_type == kCSMISASEdgeExpander || device_type == kCSMISASFanoutExpander) {
        return 5;
    }
    return 99;
}

// Adds one descriptor per listed device, each a copy of the controller's descriptor with the phy
// and SAS address, device type and parent patched in. A device whose copy fails is skipped.
void __AppendCSMIDeviceDescriptors(DeviceDescriptor controller_descriptor,
                                   const CSMIPhysicalDeviceInfoList* devices, DeviceDescriptorList list) {
    constexpr VK_DWORD kAddressSize = 16;
    for (const CSMIPhysicalDeviceInfo* d = devices->list_head; d != nullptr; d = d->next_item) {
        DeviceDescriptor copy = PN_CopyDeviceDescriptor(controller_descriptor);
        if (copy == nullptr) {
            continue;
        }
        VK_BYTE address[kAddressSize];
        // The address is patched only when the property is exactly 16 bytes and reads back: byte 0
        // takes the phy, and bytes 8 to 15 take the SAS address.
        if (PN_GetDeviceSystemPropertySize(copy, kDevicePropertyProtocolAddress) == kAddressSize &&
            PN_GetDeviceSystemProperty(copy, kDevicePropertyProtocolAddress, address, kAddressSize) == 0) {
            address[0] = d->device_address.phy_identifier;
            std::memcpy(address + 8, d->device_address.sas_address, 8);
            PN_ChangeDeviceSystemProperty(copy, kDevicePropertyProtocolAddress, address, kAddressSize);
        }
        const VK_WORD type = __CSMIDescriptorDeviceType(d->device_type);
        // Stored low byte first: type 5 becomes {0x05, 0x00}.
        const VK_BYTE type_bytes[2] = {static_cast<VK_BYTE>(type & 0xFF), static_cast<VK_BYTE>(type >> 8)};
        PN_ChangeDeviceSystemProperty(copy, kDevicePropertyDeviceType, type_bytes, sizeof(type_bytes));
        VK_BYTE parent[kAddressSize];
        // The parent property is patched the same way, but only on descriptors that already carry
        // a 16-byte parent.
        if (PN_GetDeviceSystemPropertySize(copy, kDevicePropertyCSMIParent) == kAddressSize &&
            PN_GetDeviceSystemProperty(copy, kDevicePropertyCSMIParent, parent, kAddressSize) == 0) {
            parent[0] = d->parent_device_address.phy_identifier;
            std::memcpy(parent + 8, d->parent_device_address.sas_address, 8);
            PN_ChangeDeviceSystemProperty(copy, kDevicePropertyCSMIParent, parent, kAddressSize);
        }
        _PN_AddDescriptorToList(list, copy);
    }
}

// Walks the topology behind one controller and appends a descriptor for each device found. The
// walk needs the controller's node name and device number, and opens the node for as long as the
// walk and the append run.
void __PopulateCSMIPhysicalDeviceDescriptorList(DeviceDescriptor controller_descriptor,
                                                DeviceDescriptorList list) {
    char node[kPavlinNodeNameSize];
    VK_DWORD device_number = 0;
    // Any missing input or failed lookup ends the call before the node is opened.
    const bool decoded = controller_descriptor != nullptr && list != nullptr &&
                         __DecodeDeviceNodeName(controller_descriptor, node, sizeof(node)) &&
                         PN_GetDeviceSystemProperty(controller_descriptor, kDevicePropertyDeviceNumber,
                                                    &device_number, sizeof(device_number)) == 0;
    if (!decoded) {
        // Code 1 stands for a failure to decode the node name or device number, as opposed to an
        // open error below.
        PN_DebugLog(1, 0, "%s:%d: Node open failed. Code: 0x%08X\n", __FILE__, __LINE__, 1u);
        return;
    }
    const pavlin::DeviceNode handle(node, kFalse);
    if (handle.error() != 0) {
        PN_DebugLog(1, 0, "%s:%d: Node open failed. Code: 0x%08X\n", __FILE__, __LINE__, handle.error());
        return;
    }
    NodeTransport transport(handle.get(), device_number);
    CSMIPhysicalDeviceInfoList devices{nullptr, nullptr};
    // The list is filled in discovery order, so descriptors are appended in the order the walk
    // found the devices.
    __CSMIWalk(transport, &devices);
    __AppendCSMIDeviceDescriptors(controller_descriptor, &devices, list);
    // The list is freed once the descriptors are built; each descriptor holds its own copied
    // fields, not pointers into the list.
    __FreeCSMIPhysicalDeviceInfoList(&devices);
}
