// What the data area's files share: its lifecycle (telm_cda_main.cpp), the cached loaders
// (telm_cda_loaders.cpp), the variable-length readers and their decoders (telm_cda_readers.cpp) and
// the page zeroing (telm_cda_zero.cpp).
#ifndef TELM_CDA_INTERNAL_H
#define TELM_CDA_INTERNAL_H

#include <cstddef>
#include <optional>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_reportluns.h"
#include "telm_private.h"

namespace telmar {

// The CDB carries the transfer length in 16 bits; a longer reply cannot be asked for.
inline constexpr VK_QWORD kMaxBMICTransferLength = 0xFFFF;

// The erase-status reader's number for every physical drive at once.
inline constexpr VK_WORD kAllPhysicalDrives = 0xFFFF;

inline VK_DWORD& BufferFlags(_CDA* c) {
    return c->flags[kCDAFlagsBuffers];
}

// Whether a reply of which `arrived` holds the bytes that came back, of `asked`, is whole: every byte
// asked for arrived, or the reply states its own total (a 32-bit byte count at `total_offset`) and
// holds it. A reply short by design is read up to its stated total; any other short reply is no
// reading at all.
bool ReplyWhole(pavlin::ByteView arrived, size_t asked, std::optional<size_t> total_offset);

// Judges a read answered GOOD that brought `moved` of its `size` bytes into `buffer` (see ReplyWhole):
// a whole reply is zeroed past what arrived; any other is logged, zeroed whole and is no reading.
bool KeepWholeReply(VK_BYTE opcode, void* buffer, size_t size, size_t moved,
                    std::optional<size_t> total_offset);

// Where a structure states its total length, when it does.
template <typename Structure> constexpr std::optional<size_t> TotalOffset() {
    if constexpr (requires(const Structure& s) { s.dwTotalStructureLength; }) {
        return offsetof(Structure, dwTotalStructureLength);
    } else {
        return std::nullopt;
    }
}

// Reads a reply into `buffer` (zeroed past the bytes that arrived); a reply that is not whole (see
// ReplyWhole) is a failed read.
VK_BOOL ReadInto(_CDA* c, VK_BYTE opcode, VK_DWORD detail, VK_WORD lun, void* buffer, size_t size,
                 std::optional<size_t> total_offset = std::nullopt, VK_QWORD additional_detail = 0);

// The same for a structure, judged by its own total length when it states one.
template <typename Structure>
VK_BOOL ReadStructure(_CDA* c, VK_BYTE opcode, VK_DWORD detail, VK_WORD lun, Structure& buffer) {
    return ReadInto(c, opcode, detail, lun, &buffer, sizeof(buffer), TotalOffset<Structure>());
}

// Zeroes a data area without touching the pages that hold nothing yet.
void ZeroDataArea(void* area, size_t size);

// The erase status of one drive, or of every drive (kAllPhysicalDrives), read at the length the reply
// asks for; empty when it cannot be read. Its total length never passes the buffer.
pavlin::TrackedBuffer ReadEraseStatus(PCDA cda, VK_WORD pd_number);

// Decoders of controller replies. Each reads only inside `reply` and is called by the product
// exactly so.

// The per-drive erase state words of an ERASE_STATE reply into `states` (zeroed first); words the
// reply does not hold stay zero.
void DecodeEraseStates(pavlin::ByteView reply, VK_WORD* states, size_t count);

// The sensor count of a SENSE SENSORS reply, bounded by the whole records `reply` holds.
VK_DWORD BoundSensorCount(pavlin::ByteView reply);

// The unique ids of the remote volumes (address byte 4 = 1) of a REPORT LOGICAL LUNS (extended)
// report, at most `capacity` of them; `*found` is how many. False, with none, when the report lists
// more entries than a controller can have.
bool DecodeRemoteVolumes(pavlin::ByteView report, RemoteVolumeRecord* records, size_t capacity,
                         VK_WORD* found);

// A host volume's unique identifier (property 0x21: a format letter, then the identifier) as the
// text a caller compares against, for a caller's text buffer of `buffer_size` bytes: 'B' is the
// upper-case hex of min((buffer_size - 1) / 2, size - 1) bytes, 'S' the next
// min(size, buffer_size) - 1 characters up to a NUL. The product reads at most
// kVolumeIdPropertyReadSize bytes of the property.
inline constexpr size_t kVolumeIdPropertyReadSize = 128;
inline constexpr size_t kVolumeIdTextSize = 2 * kVolumeIdPropertyReadSize + 1;
enum class VolumeIdText {
    kBuilt,             // `text` holds a non-empty identifier
    kNone,              // no identifier: the property has no byte after its letter, or the text is empty
    kUnsupportedFormat, // another format letter
};
VolumeIdText BuildVolumeIdText(pavlin::ByteView property, size_t buffer_size,
                               char (&text)[kVolumeIdTextSize]);

// The unit serial number of a VPD page 0x80 reply (the byte count at offset 3 from offset 4, at most
// `serial_size` - 1 characters), trimmed at both ends; empty when the reply holds none.
void DecodeVPDUnitSerialNumber(pavlin::ByteView page, char* serial, size_t serial_size);

} // namespace telmar

#endif
