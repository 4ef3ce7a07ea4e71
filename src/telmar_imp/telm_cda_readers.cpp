// Replies whose length the controller states in the reply: read at a default size, then once more at
// the stated length. Each is handed to the caller as a new tracked buffer (freed with VK_free).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "ppavl_debug.h"
#include "ppavl_platform.h"
#include "ppavl_reportluns.h"
#include "ptelm_cda.h"
#include "telm_cda_internal.h"
#include "telm_common.h"
#include "telm_log.h"

using pavlin::ByteView;
using pavlin::TrackedBuffer;

namespace {

// Subcommand values for _VK_GetSenseSensorInfoBuffer. Only the low nibble is used: it is shifted
// into bits 8–11 of the LUN, so 1 gives LUN 0x0100 and 0 gives LUN 0.
constexpr VK_BYTE kTemperatureSensorsOnly = 1;
constexpr VK_BYTE kAllSensors = 0;

// Callers log each outcome differently. kSizeRefused is already logged by ReadReply before any
// allocation. kFailed covers both a failed transport read and a short reply that KeepWholeReply
// rejected.
enum class ReadOutcome { kRead, kSizeRefused, kNoMemory, kFailed };

// Refused and failed replies are built from two values only, so `arrived` stays 0 for them.
struct Reply {
    TrackedBuffer buffer; // empty unless outcome is kRead
    ReadOutcome outcome;
    size_t arrived = 0; // the bytes of `buffer` the controller sent; zeros follow them
};

// One BMIC read; the bytes past those that arrived are zeroed, whatever the transport left there.
bool ReadArrived(_CDA* c, VK_BYTE opcode, VK_DWORD detail, VK_WORD lun, VK_QWORD additional_detail,
                 void* buffer, size_t size, size_t* arrived) {
    VK_DWORD moved = 0;
    if (!_VK_BMICHelperReadBufferArrived(c->controller_handle, opcode, detail, lun, additional_detail, buffer,
                                         static_cast<VK_DWORD>(size), &moved)) {
        *arrived = 0;
        return false;
    }
    *arrived = moved;
    // Only the tail is cleared; the arrived bytes are untouched. For example, with size 512 and
    // moved 300, 212 bytes are zeroed starting at offset 300.
    std::memset(static_cast<VK_BYTE*>(buffer) + moved, 0, size - moved);
    return true;
}

// A zeroed reply of `size` bytes read with one BMIC command. A size the CDB cannot announce is
// logged and refused before anything is allocated. A reply must be whole (see ReplyWhole, by the
// 32-bit total at `total_offset`), unless `keep_short`: then `arrived` says how much of it came.
Reply ReadReply(_CDA* c, VK_BYTE opcode, VK_DWORD detail, VK_WORD lun, VK_QWORD size,
                std::optional<size_t> total_offset, bool keep_short = false) {
    // The bound is checked on the 64-bit request before it is narrowed to size_t and VK_DWORD. A
    // stated total of 0 from a caller lands here too, and is refused rather than allocated.
    if (size == 0 || size > telmar::kMaxBMICTransferLength) {
        TELM_LOG(1, "Reply of %llu bytes for BMIC 0x%02X cannot be requested\n",
                 static_cast<unsigned long long>(size), opcode);
        return {TrackedBuffer(), ReadOutcome::kSizeRefused};
    }
    TrackedBuffer buffer = PN_TRACKED_ZEROED(static_cast<size_t>(size));
    if (!buffer) {
        return {TrackedBuffer(), ReadOutcome::kNoMemory};
    }
    size_t arrived = 0;
    // The additional detail is always 0 here; only ReadInto passes a caller's value through.
    if (!ReadArrived(c, opcode, detail, lun, 0, buffer.get(), buffer.size(), &arrived)) {
        return {TrackedBuffer(), ReadOutcome::kFailed};
    }
    // With keep_short, a partial reply is returned as is, with nothing zeroed beyond the tail. The
    // caller must then bound the reply by `arrived` itself, as the sensor reader does.
    if (!keep_short && !telmar::KeepWholeReply(opcode, buffer.get(), buffer.size(), arrived, total_offset)) {
        return {TrackedBuffer(), ReadOutcome::kFailed};
    }
    // This is the only path that carries a nonzero `arrived` back to the caller.
    return {std::move(buffer), ReadOutcome::kRead, arrived};
}

// The view covers the whole allocation, including the zeroed tail, not just the bytes that
// arrived.
ByteView View(const TrackedBuffer& buffer) {
    return ByteView(buffer.get(), buffer.size());
}

// The 32-bit total length at `offset` of a reply; 0 when the reply is too short to hold it.
VK_DWORD TotalLength(const TrackedBuffer& reply, size_t offset) {
    // le32 yields nothing when offset + 4 exceeds the view. In that case the reply reads as total
    // 0, which callers treat as "nothing more to fetch".
    return View(reply).le32(offset).value_or(0);
}

// A reply that reports more than the buffer it came in holds has its total trimmed to that buffer, so
// no reader of the reply's own length walks past it.
void BoundTotalLength(TrackedBuffer& reply, size_t offset, const char* what) {
    // A second read of `total` bytes can itself state a still larger total. For example, a
    // 6000-byte buffer whose header says 7000 has the header rewritten to 6000.
    const VK_DWORD total = TotalLength(reply, offset);
    if (total <= reply.size()) {
        return;
    }
    TELM_LOG(1, "%s reports %u bytes, only %zu were read\n", what, total, reply.size());
    pavlin::ByteSpan(reply.get(), reply.size()).put_le32(offset, static_cast<VK_DWORD>(reply.size()));
}

} // namespace

// ---- Decoders -------------------------------------------------------------------------------------

bool telmar::KeepWholeReply(VK_BYTE opcode, void* buffer, size_t size, size_t moved,
                            std::optional<size_t> total_offset) {
    auto* bytes = static_cast<VK_BYTE*>(buffer);
    // Wholeness is judged only on the bytes that arrived, so a stated total cannot be satisfied by
    // the zeroed tail.
    if (!ReplyWhole(ByteView(bytes, moved), size, total_offset)) {
        TELM_LOG(1, "BMIC 0x%02X answered %zu of %zu bytes\n", opcode, moved, size);
        // The whole buffer is cleared, including the bytes that did arrive, so a rejected reply
        // leaves no partial data behind.
        std::memset(bytes, 0, size);
        return false;
    }
    if (moved < size) {
        std::memset(bytes + moved, 0, size - moved);
    }
    return true;
}

// A short reply counts as whole only when it states its own length. That length must cover at
// least its own field and no more than arrived. For example, at total_offset 0 with 1024 asked and
// 200 arrived, a total of 180 is accepted, while 300 or 2 is rejected.
bool telmar::ReplyWhole(ByteView arrived, size_t asked, std::optional<size_t> total_offset) {
    if (arrived.size() >= asked) {
        return true;
    }
    if (!total_offset) {
        return false;
    }
    // The stated total must hold its own field: a smaller one says nothing about where the reply ends.
    const auto total = arrived.le32(*total_offset);
    return total && *total >= *total_offset + sizeof(VK_DWORD) && *total <= arrived.size();
}

// Returns the smaller of the stated count and the number of whole records after the fixed header.
// For example, room for 2.5 records with 5 stated gives 2. A reply no longer than the header gives
// 0.
VK_DWORD telmar::BoundSensorCount(ByteView reply) {
    const VK_DWORD stated = reply.le32(offsetof(SENSE_SENSORS_INFO_FIXED, number_of_sensors)).value_or(0);
    const size_t records = reply.size() > sizeof(SENSE_SENSORS_INFO_FIXED)
                               ? (reply.size() - sizeof(SENSE_SENSORS_INFO_FIXED)) / sizeof(SENSOR_INFO)
                               : 0;
    return static_cast<VK_DWORD>(std::min<size_t>(stated, records));
}

void telmar::DecodeEraseStates(ByteView reply, VK_WORD* states, size_t count) {
    // All `count` slots are zeroed first. Any drive whose word is missing therefore reads as state
    // 0, including when the header fields themselves are absent.
    std::fill_n(states, count, VK_WORD{0});
    const auto total = reply.le32(offsetof(ERASE_STATE, dwTotalStructureLength));
    const auto start = reply.le32(offsetof(ERASE_STATE, wOffsetToPhysicalDriveEraseState));
    if (!total || !start) {
        return;
    }
    // Only bytes that were read: the reply's own total may claim more.
    const ByteView words = reply.first(*total).from(*start);
    // Reading stops at the first word the view cannot supply, so the remaining slots keep their
    // zero.
    for (size_t i = 0; i < count; ++i) {
        const auto word = words.le16(i * sizeof(VK_WORD));
        if (!word) {
            break;
        }
        states[i] = *word;
    }
}

// Returns false only when the header is missing or the entry count is too large. A report with no
// remote volumes still returns true with *found 0.
bool telmar::DecodeRemoteVolumes(ByteView report, RemoteVolumeRecord* records, size_t capacity,
                                 VK_WORD* found) {
    *found = 0;
    // The list length is big-endian, unlike the little-endian totals in the other replies. It
    // counts entry bytes after the header, so a length of 3 × kCISSReportEntrySize means 3
    // entries.
    const auto list_length = report.be32(0);
    if (!list_length) {
        return false;
    }
    const VK_DWORD entries = *list_length / kCISSReportEntrySize;
    if (entries > kMaxReportLogicalLunsEntries) {
        TELM_SOFT_ASSERT_AT("VK_RequestRemoteVolumeRecords", __LINE__,
                            "num_ld_entries <= (64 + ((513 - 1) * 16))",
                            "Too many entries in CISS REPORT LOG\n");
        return false;
    }
    // The remote marker is the fifth byte of the device address. Only entries where that byte
    // equals 1 are copied.
    constexpr size_t kRemoteFlag = offsetof(REPORT_LOGICAL_LUNS_EX_ENTRY, bDeviceAddress) + 4;
    constexpr size_t kUniqueID = offsetof(REPORT_LOGICAL_LUNS_EX_ENTRY, bDeviceUniqueID);
    // Copying stops at `capacity`. Remote entries past that point are neither copied nor counted.
    for (VK_DWORD i = 0; i < entries && *found < capacity; ++i) {
        const auto entry = report.sub(kCISSReportHeaderSize + static_cast<size_t>(i) * kCISSReportEntrySize,
                                      kCISSReportEntrySize);
        if (!entry) {
            break; // the list says more than the report holds
        }
        if (entry->u8(kRemoteFlag) == 1) {
            entry->copy_to(kUniqueID, records[*found].device_unique_id,
                           sizeof(records[*found].device_unique_id));
            ++*found;
        }
    }
    return true;
}

// ---- Readers --------------------------------------------------------------------------------------

VK_BOOL telmar::ReadInto(_CDA* c, VK_BYTE opcode, VK_DWORD detail, VK_WORD lun, void* buffer, size_t size,
                         std::optional<size_t> total_offset, VK_QWORD additional_detail) {
    // kTrue requires both a successful read and a whole reply. A short reply that is not whole
    // leaves `buffer` fully zeroed.
    size_t arrived = 0;
    return ReadArrived(c, opcode, detail, lun, additional_detail, buffer, size, &arrived) &&
                   KeepWholeReply(opcode, buffer, size, arrived, total_offset)
               ? kTrue
               : kFalse;
}

SURFACE_STATUS* __VK_RequestCompleteSurfaceStatusBufferWithSize(PCDA cda, VK_DWORD buffer_size) {
    // A size smaller than the structure is refused before any read, so callers always get either
    // nullptr or at least a full SURFACE_STATUS.
    if (cda == nullptr || buffer_size < sizeof(SURFACE_STATUS)) {
        return nullptr;
    }
    Reply reply = ReadReply(_VK_CDA(cda), BMIC_SENSE_SURFACE_STATUS, 0, 0, buffer_size,
                            telmar::TotalOffset<SURFACE_STATUS>());
    if (reply.outcome == ReadOutcome::kNoMemory) {
        TELM_LOG(1, "Failed to allocate buffer of %u bytes for BMIC_SENSE_SURFACE_STATUS\n", buffer_size);
    }
    // A failed or refused read carries an empty buffer, so the caller receives whatever release()
    // yields for it. A non-null result is owned by the caller.
    return reinterpret_cast<SURFACE_STATUS*>(reply.buffer.release());
}

SURFACE_STATUS* VK_RequestCompleteSurfaceStatusBuffer(PCDA cda) {
    constexpr size_t kTotal = offsetof(SURFACE_STATUS, dwTotalStructureLength);
    TrackedBuffer status(reinterpret_cast<VK_BYTE*>(
                             __VK_RequestCompleteSurfaceStatusBufferWithSize(cda, kSurfaceStatusDefaultSize)),
                         kSurfaceStatusDefaultSize);
    // The total comes from the default-size read. If it fits that size, the first reply is
    // returned unchanged.
    const VK_DWORD total = TotalLength(status, kTotal);
    if (!status || total <= kSurfaceStatusDefaultSize) {
        return reinterpret_cast<SURFACE_STATUS*>(status.release());
    }
    TELM_LOG(3,
             "SURFACE_STATUS total structure length (%u bytes) is more than initial buffer size (%u bytes)\n",
             total, kSurfaceStatusDefaultSize);
    // The first buffer is freed before the second read, so both allocations are never held at
    // once. If the second read fails, nothing is returned.
    status.reset();
    status = TrackedBuffer(
        reinterpret_cast<VK_BYTE*>(__VK_RequestCompleteSurfaceStatusBufferWithSize(cda, total)), total);
    if (status) {
        BoundTotalLength(status, kTotal, "SURFACE_STATUS");
    }
    return reinterpret_cast<SURFACE_STATUS*>(status.release());
}

TrackedBuffer telmar::ReadEraseStatus(PCDA cda, VK_WORD pd_number) {
    // The assertions speak for the public reader, whichever caller got here.
    static constexpr const char* kEraseStatusReader = "VK_GetEraseStatusBuffer";
    constexpr size_t kTotal = offsetof(ERASE_STATE, dwTotalStructureLength);
    if (cda == nullptr) {
        return TrackedBuffer();
    }
    _CDA* c = _VK_CDA(cda);
    // Each drive takes one 16-bit word, and slots 0 through `drives` are read. So pd_number 3 asks
    // for the header plus 8 bytes, and kAllPhysicalDrives asks for the header plus 2 ×
    // kMaxPhysicalDrivesSupported bytes.
    const VK_QWORD drives = (pd_number == kAllPhysicalDrives) ? kMaxPhysicalDrivesSupported - 1u : pd_number;
    const VK_QWORD default_size = kEraseStateHeaderSize + 2 * (drives + 1);
    // Only allocation failures are logged here; refused sizes are logged inside ReadReply.
    auto read = [c](VK_QWORD size) {
        Reply reply = ReadReply(c, BMIC_SENSE_ERASE_STATUS, 0, 0, size, telmar::TotalOffset<ERASE_STATE>());
        if (reply.outcome == ReadOutcome::kNoMemory) {
            TELM_LOG(1, "Failed to allocate ERASE STATE buffer\n");
        }
        return std::move(reply.buffer);
    };
    TrackedBuffer reply = read(default_size);
    if (!reply) {
        return reply;
    }
    const ByteView view = View(reply);
    // These soft assertions only log. The reply is still used whatever the limits say.
    if (view.le16(offsetof(ERASE_STATE, wMaximumPhysicalDevicesSupported)).value_or(0) >
        kMaxPhysicalDrivesSupported) {
        TELM_SOFT_ASSERT_AT(
            kEraseStatusReader, __LINE__,
            "erase_status_buffer->wMaximumPhysicalDevicesSupported <= kMaxPhysicalDrivesSupported",
            "Erase status buffer supports more pd entries than we support\n");
    }
    if (view.le16(offsetof(ERASE_STATE, wMaximumLogicalDevicesSupported)).value_or(0) >
        kMaxLogicalDrivesSupported) {
        TELM_SOFT_ASSERT_AT(
            kEraseStatusReader, __LINE__,
            "erase_status_buffer->wMaximumLogicalDevicesSupported <= kMaxLogicalDrivesSupported",
            "Erase status buffer supports more ld entries than we support\n");
    }
    const VK_DWORD total = TotalLength(reply, kTotal);
    // A zero total discards the reply entirely, because it gives no size to re-read at.
    if (total == 0) {
        TELM_SOFT_ASSERT_AT(kEraseStatusReader, __LINE__, "erase_status_buffer->dwTotalStructureLength > 0",
                            "Failed to get buffer size for ERASE_STATE\n");
        return TrackedBuffer();
    }
    // A second read failure returns the empty buffer from that read; the first reply has already
    // been freed.
    if (total > default_size) {
        reply.reset();
        reply = read(total);
        if (reply) {
            BoundTotalLength(reply, kTotal, "ERASE_STATE");
        }
    }
    return reply;
}

ERASE_STATE* VK_GetEraseStatusBuffer(PCDA cda, VK_WORD pd_number) {
    return reinterpret_cast<ERASE_STATE*>(telmar::ReadEraseStatus(cda, pd_number).release());
}

VK_BYTE* _VK_GetSenseSensorInfoBuffer(PCDA cda, VK_BYTE subcommand) {
    if (cda == nullptr) {
        return nullptr;
    }
    _CDA* c = _VK_CDA(cda);
    // Bits above the low nibble of `subcommand` are dropped.
    const VK_WORD lun = static_cast<VK_WORD>((subcommand & 0x0F) << 8);
    constexpr size_t kCount = offsetof(SENSE_SENSORS_INFO_FIXED, number_of_sensors);
    VK_QWORD total_buffer_size = sizeof(SENSE_SENSORS_INFO_FIXED) + kDefaultSensorCount * sizeof(SENSOR_INFO);
    // keep_short and no total offset: the sensor reply is kept even when cut short. The count is
    // trimmed further down instead of the reply being rejected.
    Reply reply = ReadReply(c, BMIC_SENSE_SENSORS, 0, lun, total_buffer_size, std::nullopt, true);
    if (reply.outcome == ReadOutcome::kNoMemory) {
        TELM_SOFT_ASSERT("return_buffer != NULL", "Failed to allocate SENSE_SENSORS_INFO_FIXED buffer\n");
        return nullptr;
    }
    if (reply.outcome != ReadOutcome::kRead) {
        // A failed read for the all-sensors subcommand (0) returns nullptr without an assertion.
        if (subcommand != 0) {
            TELM_SOFT_ASSERT("(success || (subcommand == 0))", "Failed to get sensor status buffer\n");
        }
        return nullptr;
    }
    // The count is re-read on every call because the buffer is replaced on resize and the count
    // field may be rewritten below.
    auto sensor_count = [&] { return TotalLength(reply.buffer, kCount); };
    if (sensor_count() > kDefaultSensorCount) {
        TELM_LOG(2, "Detected more than %u sensors, increase default sensors count\n", kDefaultSensorCount);
        // The resized request holds exactly the stated count. For example, with 40 sensors stated
        // it is the fixed header plus 40 records.
        total_buffer_size =
            sizeof(SENSE_SENSORS_INFO_FIXED) + static_cast<VK_QWORD>(sensor_count()) * sizeof(SENSOR_INFO);
        reply.buffer.reset();
        reply = ReadReply(c, BMIC_SENSE_SENSORS, 0, lun, total_buffer_size, std::nullopt, true);
        if (reply.outcome == ReadOutcome::kNoMemory) {
            TELM_SOFT_ASSERT("return_buffer != ((void *)0)", "Failed to realloc SenseInfo\n");
            return nullptr;
        }
        if (reply.outcome != ReadOutcome::kRead) {
            // A size the CDB cannot state was logged as such; only a failed read is this assertion.
            if (reply.outcome == ReadOutcome::kFailed) {
                TELM_SOFT_ASSERT("success", "Failed to get sensor status buffer (on resized attempt)\n");
            }
            return nullptr;
        }
        // A mismatch only logs. The reply is still trimmed and bounds-checked below.
        if (sensor_count() != (total_buffer_size - sizeof(SENSE_SENSORS_INFO_FIXED)) / sizeof(SENSOR_INFO)) {
            TELM_SOFT_ASSERT("return_buffer->number_of_sensors == "
                             "((total_buffer_size-sizeof(SENSE_SENSORS_INFO_FIXED))/sizeof(SENSOR_INFO))",
                             "Failed to get sensor data for all sensors on last attempt\n");
        }
    }
    // A reply cut short counts only the records that arrived whole.
    const VK_DWORD whole = telmar::BoundSensorCount(ByteView(reply.buffer.get(), reply.arrived));
    // Trimming applies only when the reply arrived short. A full-length reply keeps its stated
    // count and is left to the overflow check.
    if (reply.arrived < reply.buffer.size() && whole < sensor_count()) {
        TELM_LOG(1, "Sensor reply of %zu bytes holds %u of %u sensors\n", reply.arrived, whole,
                 sensor_count());
        pavlin::ByteSpan(reply.buffer.get(), reply.buffer.size()).put_le32(kCount, whole);
    }
    // This catches a full-length reply whose count exceeds the records the buffer holds, for
    // example a resized reply stating more sensors than the first one did. That buffer is dropped
    // and nullptr is returned.
    if (static_cast<VK_QWORD>(sensor_count()) * sizeof(SENSOR_INFO) + sizeof(SENSE_SENSORS_INFO_FIXED) >
        total_buffer_size) {
        TELM_SOFT_ASSERT("return_buffer->number_of_sensors * sizeof(SENSOR_INFO) + "
                         "sizeof(SENSE_SENSORS_INFO_FIXED) <= total_buffer_size",
                         "Sense sensor info overflow\n");
        return nullptr;
    }
    return reply.buffer.release();
}

VK_BYTE* VK_GetSenseSensorInfoBuffer(PCDA cda) {
    return _VK_GetSenseSensorInfoBuffer(cda, kAllSensors);
}

VK_BYTE* VK_GetSenseTemperatureSensorInfoBuffer(PCDA cda) {
    return _VK_GetSenseSensorInfoBuffer(cda, kTemperatureSensorsOnly);
}

PMIRROR_DRIVE_PAIR_INFO VK_GetMirrorPairInfo(PCDA cda, VK_WORD ld_number) {
    // The LUN range is checked before the handle, so an out-of-range request is logged even with a
    // null cda.
    if (ld_number >= kMaxLogicalDrivesSupported) {
        TELM_LOG(1, "error: Request for ld out of range");
        return nullptr;
    }
    if (cda == nullptr) {
        return nullptr;
    }
    _CDA* c = _VK_CDA(cda);
    constexpr size_t kTotal = offsetof(MIRROR_DRIVE_PAIR_INFO, dwTotalStructureLength);
    const char* const function = __func__;
    // Both reads log a failed allocation alike and a failed read each in its own words.
    auto read = [&](VK_QWORD size, const char* read_failure) {
        Reply reply = ReadReply(c, BMIC_SENSE_MIRROR_PAIR_INFO, 0, ld_number, size,
                                telmar::TotalOffset<MIRROR_DRIVE_PAIR_INFO>());
        if (reply.outcome == ReadOutcome::kNoMemory) {
            TELM_SOFT_ASSERT_AT(function, __LINE__, "drive_pair_info != NULL",
                                "Failed to allocate MIRROR_DRIVE_PAIR_INFO buffer\n");
        } else if (reply.outcome != ReadOutcome::kRead) {
            // A refused size also reaches this branch, so it is logged both by ReadReply and by
            // this assertion.
            TELM_SOFT_ASSERT_AT(function, __LINE__, "success", "%s", read_failure);
        }
        return std::move(reply.buffer);
    };
    TrackedBuffer info = read(kMirrorDrivePairInfoDefaultSize, "Failed to get mirror pair information\n");
    // An empty buffer yields total 0, so the check below returns it straight away as
    // nullptr-equivalent.
    const VK_DWORD total = TotalLength(info, kTotal);
    if (!info || total <= kMirrorDrivePairInfoDefaultSize) {
        return reinterpret_cast<PMIRROR_DRIVE_PAIR_INFO>(info.release());
    }
    TELM_LOG(3, "Mirror pair information uses extended map, attempting to retrieve entire information map\n");
    // The default-size reply is freed before the extended read. If that read fails, the caller
    // gets nothing rather than the partial map.
    info.reset();
    info = read(total, "Get mirror pair info failed\n");
    if (info) {
        BoundTotalLength(info, kTotal, "MIRROR_DRIVE_PAIR_INFO");
    }
    return reinterpret_cast<PMIRROR_DRIVE_PAIR_INFO>(info.release());
}
