// Commands to one physical device behind the controller: SCSI, ATA and SMP requests the caller
// builds, and the TEST UNIT READY, START STOP UNIT and INQUIRY the library builds itself.
#include <algorithm>
#include <cstring>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_commands.h"
#include "ptelm_cda.h"
#include "ptelm_commands.h"
#include "ptelm_properties.h"
#include "telm_passthrough.h"
#include "telm_private.h"

namespace {

constexpr VK_UINT8 kCDB6Size = 6;
constexpr VK_UINT8 kOpTestUnitReady = 0x00;
constexpr VK_UINT8 kOpInquiry = 0x12;
constexpr VK_UINT8 kOpStartStopUnit = 0x1B;
constexpr size_t kSASAddressSize = 8;

VK_BOOL Carried(EnCommandStatus status) {
    return status == eCOMMAND_STATUS_OK ? kTrue : kFalse;
}

// The library's own drive commands succeed only when the drive answered GOOD: a drive that is NOT
// READY, refuses a page or is BUSY gives FALSE. Data in is read into a zeroed buffer of our own and
// reaches the caller's only from a GOOD reply, and then only the bytes the drive moved.
VK_BOOL SendCDB(PCDA cda, VK_WORD device_number, VK_UINT8* cdb, EnTransferType transfer_type, void* buffer,
                VK_WORD buffer_size) {
    SCSIRequest request;
    _VK_InitCDBSCSICommand(&request, cdb, kCDB6Size);
    pavlin::TrackedBuffer reply;
    if (buffer != nullptr && buffer_size != 0) {
        reply = PN_TRACKED_ZEROED(buffer_size);
        if (!reply) {
            return kFalse;
        }
        request.transfer_type = transfer_type;
        request.io_buffer = reply.get();
        request.io_buffer_size = buffer_size;
    }
    if (!VK_SendPhysicalDeviceSCSICommand(cda, device_number, &request) || request.scsi_status != 0) {
        return kFalse;
    }
    if (reply) {
        const size_t moved = std::min<size_t>(request.transferred_data_size, buffer_size);
        std::memcpy(buffer, reply.get(), moved);
    }
    return kTrue;
}

// Probe for the length, then read what the device has and the caller's buffer holds.
VK_BOOL ProbeThenRead(PCDA cda, VK_WORD device_number, bool vpd, VK_BYTE page_code, void* buffer,
                      VK_WORD buffer_size) {
    if (buffer == nullptr) {
        return kFalse;
    }
    const VK_BYTE evpd = vpd ? 1 : 0;
    const VK_WORD probe_size = vpd ? telmar::kVPDPageProbeSize : telmar::kStandardInquiryProbeSize;
    // A probe the drive answered with fewer bytes than asked leaves the rest zero, never a length.
    VK_BYTE probe[telmar::kStandardInquiryProbeSize] = {};
    if (!_VK_PhysicalDriveInquiry(cda, device_number, evpd, page_code, probe, probe_size)) {
        return kFalse;
    }
    const VK_WORD length = telmar::InquiryReadLength(pavlin::ByteView(probe, probe_size), vpd, buffer_size);
    return _VK_PhysicalDriveInquiry(cda, device_number, evpd, page_code, buffer, length);
}

} // namespace

DeviceDescriptor VK_GetPhysicalDeviceDescriptor(PCDA cda, VK_WORD device_number) {
    return static_cast<DeviceDescriptor>(VK_GetPhysicalDriveDescriptor(cda, device_number));
}

VK_BOOL VK_CanSendPhysicalDeviceSCSICommand(PCDA cda, VK_WORD device_number) {
    const telmar::OwnedDeviceDescriptor device = telmar::CopyPhysicalDeviceDescriptor(cda, device_number);
    return device && PN_CanExecuteSCSICommand(device.get()) == kCanExecuteSCSICommandOK ? kTrue : kFalse;
}

VK_BOOL VK_CanSendPhysicalDeviceATACommand(PCDA cda, VK_WORD device_number) {
    const telmar::OwnedDeviceDescriptor device = telmar::CopyPhysicalDeviceDescriptor(cda, device_number);
    return device && PN_CanExecuteATACommand(device.get()) == kCanExecuteATACommandOK ? kTrue : kFalse;
}

VK_BOOL VK_CanSendPhysicalDeviceSMPCommand(PCDA cda, VK_WORD device_number) {
    const telmar::OwnedDeviceDescriptor device = telmar::CopyPhysicalDeviceDescriptor(cda, device_number);
    return device && PN_CanExecuteSMPCommand(device.get()) == kCanExecuteSMPCommandOK ? kTrue : kFalse;
}

VK_BOOL VK_SendPhysicalDeviceSCSICommand(PCDA cda, VK_WORD device_number, PSCSIRequest request) {
    if (request == nullptr) {
        return kFalse;
    }
    const telmar::OwnedDeviceDescriptor device = telmar::CopyPhysicalDeviceDescriptor(cda, device_number);
    if (!device) {
        return kFalse;
    }
    return Carried(PN_ExecuteSCSICommand(device.get(), request));
}

VK_BOOL VK_SendPhysicalDeviceATACommand(PCDA cda, VK_WORD device_number, PATARequest request) {
    if (request == nullptr) {
        return kFalse;
    }
    const telmar::OwnedDeviceDescriptor device = telmar::CopyPhysicalDeviceDescriptor(cda, device_number);
    if (!device) {
        return kFalse;
    }
    return Carried(PN_ExecuteATACommand(device.get(), request));
}

VK_BOOL VK_SendPhysicalDeviceSMPCommand(PCDA cda, VK_WORD device_number, PSMPRequest request) {
    if (cda == nullptr || request == nullptr || !VK_CanSendPhysicalDeviceSMPCommand(cda, device_number)) {
        return kFalse;
    }
    // The getter answers an unreadable WWID with zeros: SAS address 0 names no expander, and the
    // frame would go wherever the controller sends it.
    VK_BYTE wwid[kMinGetPhysicalDriveWWIDBufferLength] = {};
    VK_GetExpanderWWID(cda, device_number, wwid, sizeof(wwid), kFalse);
    if (std::all_of(wwid, wwid + kSASAddressSize, [](VK_BYTE b) { return b == 0; })) {
        return kFalse;
    }
    std::memcpy(request->sas_address, wwid, kSASAddressSize);
    return Carried(PN_ExecuteSMPCommand(_VK_CDA(cda)->controller_handle, request));
}

VK_BOOL VK_PhysicalDriveTestUnitReady(PCDA cda, VK_WORD device_number) {
    VK_UINT8 cdb[kCDB6Size] = {kOpTestUnitReady, 0, 0, 0, 0, 0};
    return SendCDB(cda, device_number, cdb, eDATA_TRANSFER_NONE, nullptr, 0);
}

VK_BOOL VK_PhysicalDriveStartStopUnit(PCDA cda, VK_WORD device_number, VK_BOOL immediate, VK_BOOL start) {
    VK_UINT8 cdb[kCDB6Size] = {kOpStartStopUnit, 0, 0, 0, 0, 0};
    cdb[1] = immediate == 1 ? 0x01 : 0x00;
    cdb[4] = start == 1 ? 0x01 : 0x00;
    return SendCDB(cda, device_number, cdb, eDATA_TRANSFER_NONE, nullptr, 0);
}

VK_BOOL _VK_PhysicalDriveInquiry(PCDA cda, VK_WORD device_number, VK_BYTE evpd, VK_BYTE page_code,
                                 void* buffer, VK_WORD buffer_size) {
    if (buffer == nullptr) {
        return kFalse;
    }
    VK_UINT8 cdb[kCDB6Size] = {kOpInquiry, 0, page_code, 0, 0, 0};
    cdb[1] = evpd == 1 ? 0x01 : 0x00;
    pavlin::ByteSpan(cdb, sizeof(cdb)).put_be16(3, buffer_size);
    return SendCDB(cda, device_number, cdb, eDATA_TRANSFER_IN, buffer, buffer_size);
}

VK_BOOL VK_PhysicalDriveStandardInquiryData(PCDA cda, VK_WORD device_number, void* buffer,
                                            VK_WORD buffer_size) {
    return ProbeThenRead(cda, device_number, false, 0, buffer, buffer_size);
}

VK_BOOL VK_PhysicalDriveVPDPage(PCDA cda, VK_WORD device_number, VK_BYTE page_code, void* buffer,
                                VK_WORD buffer_size) {
    return ProbeThenRead(cda, device_number, true, page_code, buffer, buffer_size);
}

void _VK_InitCDBSCSICommand(PSCSIRequest request, VK_UINT8* cdb, VK_UINT8 cdb_size) {
    if (request == nullptr) {
        return;
    }
    std::memset(request, 0, sizeof(*request));
    request->transfer_type = eDATA_TRANSFER_NONE;
    request->cdb = cdb;
    request->cdb_size = cdb_size;
}
