// CISS driver pass-through, serving CISS and PQI controllers, and its register-new-disks request.
#include "pavl_wire.h"

#include "pavl_linux_x86.h"
#include "ppavl_platform.h"

#include <cerrno>
#include <cstring>

// The kernel's own records, to hold ours to them. Included last: it defines BYTE, WORD and DWORD.
#include <linux/cciss_ioctl.h>

// Our records against the kernel's.
static_assert(sizeof(pavlin::IOCTL_Command_struct) == sizeof(::IOCTL_Command_struct));
// These asserts hold each wire record to the kernel's own definition, field by field, so any drift
// in a field's offset or a record's size stops the build instead of sending a misread record to
// the driver.
static_assert(offsetof(pavlin::IOCTL_Command_struct, LUNInfo) == offsetof(::IOCTL_Command_struct, LUN_info));
static_assert(offsetof(pavlin::IOCTL_Command_struct, Request) == offsetof(::IOCTL_Command_struct, Request));
static_assert(offsetof(pavlin::IOCTL_Command_struct, errorInfo) ==
              offsetof(::IOCTL_Command_struct, error_info));
static_assert(offsetof(pavlin::IOCTL_Command_struct, wIOBufferSize) ==
              offsetof(::IOCTL_Command_struct, buf_size));
static_assert(offsetof(pavlin::IOCTL_Command_struct, pIOBuffer) == offsetof(::IOCTL_Command_struct, buf));
static_assert(sizeof(pavlin::BIG_IOCTL_Command_struct) == sizeof(::BIG_IOCTL_Command_struct));
static_assert(offsetof(pavlin::BIG_IOCTL_Command_struct, dwMallocSize) ==
              offsetof(::BIG_IOCTL_Command_struct, malloc_size));
static_assert(offsetof(pavlin::BIG_IOCTL_Command_struct, dwIOBufferSize) ==
              offsetof(::BIG_IOCTL_Command_struct, buf_size));
static_assert(offsetof(pavlin::BIG_IOCTL_Command_struct, pIOBuffer) ==
              offsetof(::BIG_IOCTL_Command_struct, buf));
static_assert(sizeof(pavlin::CISSRequestBlock) == sizeof(::RequestBlock_struct));
static_assert(offsetof(pavlin::CISSRequestBlock, wTimeout) == offsetof(::RequestBlock_struct, Timeout));
static_assert(offsetof(pavlin::CISSRequestBlock, cdb) == offsetof(::RequestBlock_struct, CDB));
static_assert(sizeof(pavlin::CISSErrorInfo) == sizeof(::ErrorInfo_struct));
static_assert(offsetof(pavlin::CISSErrorInfo, bSenseLen) == offsetof(::ErrorInfo_struct, SenseLen));
static_assert(offsetof(pavlin::CISSErrorInfo, wCommandStatus) == offsetof(::ErrorInfo_struct, CommandStatus));
static_assert(offsetof(pavlin::CISSErrorInfo, dwResidualCnt) == offsetof(::ErrorInfo_struct, ResidualCnt));
static_assert(offsetof(pavlin::CISSErrorInfo, bSenseInfo) == offsetof(::ErrorInfo_struct, SenseInfo));
static_assert(sizeof(pavlin::CISSErrorInfo::bSenseInfo) == SENSEINFOBYTES);
// The request codes must equal the kernel's, since the ioctl is sent under our constant and the
// driver looks only at the number.
static_assert(pavlin::kIoctlCISSPassthrough == CCISS_PASSTHRU);
static_assert(pavlin::kIoctlCISSBigPassthrough == CCISS_BIG_PASSTHRU);
static_assert(pavlin::kIoctlCISSRegisterNewDisks == CCISS_REGNEWD);
// _IOC_SIZE reads the record size encoded in the request code: the driver copies exactly that many
// bytes, so the record must be exactly that size.
static_assert(_IOC_SIZE(CCISS_PASSTHRU) == sizeof(pavlin::IOCTL_Command_struct));
static_assert(_IOC_SIZE(CCISS_BIG_PASSTHRU) == sizeof(pavlin::BIG_IOCTL_Command_struct));
static_assert(pavlin::kCISSDirectionRead == XFER_READ && pavlin::kCISSDirectionWrite == XFER_WRITE &&
              pavlin::kCISSDirectionNone == XFER_NONE);
static_assert(pavlin::kCISSAttributeSimple == ATTR_SIMPLE && pavlin::kCISSTypeCommand == TYPE_CMD);

namespace pavlin {

namespace {
// Bounds applied by __CISSTimeout to the request's time limit, in seconds.
constexpr VK_WORD kCISSMinTimeout = 30;
constexpr VK_WORD kCISSMaxTimeout = 600;
} // namespace

// Picks the CISS data direction from the transfer type. A zero-length buffer always travels as no
// data, whatever direction the request names.
VK_BYTE __CISSDirection(EnTransferType transfer_type, VK_UINT32 io_buffer_size) {
    if (io_buffer_size == 0) {
        return kCISSDirectionNone;
    }
    // Any transfer type outside the three data directions also gets no data direction.
    switch (transfer_type) {
        case eDATA_TRANSFER_IN:
            return kCISSDirectionRead;
        case eDATA_TRANSFER_OUT:
            return kCISSDirectionWrite;
        case eDATA_TRANSFER_INOUT:
            return kCISSDirectionBoth;
        default:
            return kCISSDirectionNone;
    }
}

// Clamps the request's time limit into [30, 600]: 0 becomes 30, 45 stays 45, 1000 becomes 600. A
// limit of 0 therefore never reaches the driver, so the transport always imposes its own 30
// seconds.
VK_WORD __CISSTimeout(VK_UINT32 timeout_sec) {
    if (timeout_sec < kCISSMinTimeout) {
        return kCISSMinTimeout;
    }
    if (timeout_sec > kCISSMaxTimeout) {
        return kCISSMaxTimeout;
    }
    return static_cast<VK_WORD>(timeout_sec);
}

// Size given as dwMallocSize of a big pass-through, always a nonzero multiple of 1024.
VK_DWORD __CISSChunkSize(VK_UINT32 io_buffer_size) {
    // One thirty-first of the buffer. For example, 100000 / 31 = 3225, which rounds up below to
    // 4096.
    VK_DWORD chunk = io_buffer_size / 31;
    if (chunk == 0) {
        chunk = 1024;
    }
    // Rounds up to the next 1024 boundary. A buffer under 31 bytes gives chunk 0, which becomes
    // 1024 and stays 1024.
    return (chunk + 1023) / 1024 * 1024;
}

// Fills the ordinary or the big record from the request. It returns false, with `out` zeroed, when
// the CDB does not fit the request block or a nonzero CDB length comes without a CDB.
bool __BuildCISSPassthrough(const PavlinInternalSCSIRequest& internal_request, CISSPassthrough& out) {
    std::memset(&out, 0, sizeof(out));
    const SCSIRequest& r = *internal_request.request;
    // The check against the block's CDB field bounds the memcpy below.
    if (r.cdb_size > sizeof(out.ordinary.Request.cdb) || (r.cdb_size != 0 && r.cdb == nullptr)) {
        return false;
    }
    CISSRequestBlock block{};
    block.bCDBLen = r.cdb_size;
    if (r.cdb_size != 0) {
        std::memcpy(block.cdb, r.cdb, r.cdb_size);
    }
    // Packs the Type byte: the command type in the low bits, the attribute from bit 3 and the
    // direction from bit 6.
    block.Type = static_cast<VK_BYTE>(kCISSTypeCommand | (kCISSAttributeSimple << 3) |
                                      (__CISSDirection(r.transfer_type, r.io_buffer_size) << 6));
    block.wTimeout = __CISSTimeout(r.timeout_sec);

    // The eight LUN bytes sit at kPavlinAddressLUNOffset inside the target's protocol address.
    // Both records copy them from there.
    const VK_BYTE* lun = internal_request.command_target.protocol_address + kPavlinAddressLUNOffset;
    // Only a buffer larger than the ordinary record's limit takes the big record. The ordinary
    // record's size field is a word, so up to that limit the cast below loses nothing.
    out.big = r.io_buffer_size > kCISSOrdinaryRecordMaxBuffer;
    if (!out.big) {
        std::memcpy(out.ordinary.LUNInfo, lun, sizeof(out.ordinary.LUNInfo));
        out.ordinary.Request = block;
        out.ordinary.wIOBufferSize = static_cast<VK_WORD>(r.io_buffer_size);
        out.ordinary.pIOBuffer = r.io_buffer;
    } else {
        std::memcpy(out.big_record.LUNInfo, lun, sizeof(out.big_record.LUNInfo));
        out.big_record.Request = block;
        // The big record also carries the chunk size; dwIOBufferSize keeps the full 32-bit length.
        out.big_record.dwMallocSize = __CISSChunkSize(r.io_buffer_size);
        out.big_record.dwIOBufferSize = r.io_buffer_size;
        out.big_record.pIOBuffer = r.io_buffer;
    }
    return true;
}

// Copies the driver's error record into the request: the SCSI and command statuses, the moved
// length derived from the residual, and as much sense as both buffers hold.
void __TakeCISSReply(PSCSIRequest request, const CISSErrorInfo& error_info) {
    request->scsi_status = error_info.bScsiStatus;
    request->command_status = error_info.wCommandStatus;
    // A residual past the buffer moved nothing.
    const VK_UINT32 arrived = error_info.dwResidualCnt < request->io_buffer_size
                                  ? request->io_buffer_size - error_info.dwResidualCnt
                                  : 0;
    // The driver states an underrun with command status 2; a residual under status 0 is not what it
    // answers, and taking such a reply as whole would use bytes that never came. Under target status
    // (a CHECK CONDITION) the residual still says what moved.
    __TakeTransferredLength(request, arrived);
    // Only a GOOD reply the driver called complete is marked an underrun; its own status stands otherwise.
    if (error_info.wCommandStatus != pavlin::kCISSCommandStatusSuccess) {
        // Written after __TakeTransferredLength, so that for any status other than success the
        // driver's own command status is the value that stays in the request.
        request->command_status = error_info.wCommandStatus;
    }
    // The sense length is capped to the record's fixed sense array, whatever bSenseLen claims.
    const VK_UINT32 valid = VK_min(static_cast<VK_UINT32>(error_info.bSenseLen),
                                   static_cast<VK_UINT32>(sizeof(error_info.bSenseInfo)));
    // valid_sense_data_size reports the driver's valid length even when the caller's sense buffer
    // is smaller or absent. Only the copy below is cut to the caller's size.
    request->valid_sense_data_size = valid;
    if (request->sense_data != nullptr && request->sense_data_size != 0 && valid != 0) {
        std::memcpy(request->sense_data, error_info.bSenseInfo, VK_min(valid, request->sense_data_size));
    }
}

} // namespace pavlin

// Sends one SCSI request to a CISS or PQI controller. An unbuildable request, a failing ioctl and
// a completion status at or above kCISSCommandStatusInvalid each return FAILED, and each leaves a
// distinct low_level_status.
EnCommandStatus _PN_SendSCSICommandForCISSAndPQI(PavlinInternalSCSIRequest* internal_request) {
    PSCSIRequest request = internal_request->request;
    pavlin::CISSPassthrough passthrough;
    // kPavlinRequestNotSendable marks a request refused before any ioctl was tried.
    if (!pavlin::__BuildCISSPassthrough(*internal_request, passthrough)) {
        request->low_level_status = kPavlinRequestNotSendable;
        return eCOMMAND_STATUS_FAILED;
    }
    // RequestCode and Record choose the ordinary or big ioctl to match the record that
    // __BuildCISSPassthrough filled.
    const VK_DWORD result = _PN_SendIOCTL(internal_request->command_target.device_handle,
                                          passthrough.RequestCode(), passthrough.Record());
    request->low_level_status = static_cast<VK_INT32>(result);
    // On an ioctl failure the reply record is not read, so the request keeps whatever status
    // fields it had before.
    if (result != 0) {
        return eCOMMAND_STATUS_FAILED;
    }
    pavlin::__TakeCISSReply(request, passthrough.ErrorInfo());
    // The driver answers 0 for a command the controller never completed (invalid, protocol or hardware
    // error, lost connection, abort, timeout): that command was not carried.
    if (request->command_status >= pavlin::kCISSCommandStatusInvalid) {
        // EIO separates a command the controller never completed from an ioctl that failed, whose
        // result is the error itself.
        request->low_level_status = EIO;
        return eCOMMAND_STATUS_FAILED;
    }
    return eCOMMAND_STATUS_OK;
}

// Asks the CISS driver to look for newly attached disks. The descriptor and node name are accepted
// but not used.
VK_DWORD _PN_SendRegNewDiskMessage(DeviceDescriptor device_descriptor, int device_handle,
                                   VK_WORD protocol_type, const char* device_node_name) {
    (void)device_descriptor;
    (void)device_node_name;
    // PQI and SIS drivers find new disks by themselves.
    if (protocol_type != kProtocolTypeCISS) {
        // A protocol other than CISS succeeds without any ioctl.
        return 0;
    }
    return _PN_SendIOCTL(device_handle, pavlin::kIoctlCISSRegisterNewDisks, nullptr);
}
