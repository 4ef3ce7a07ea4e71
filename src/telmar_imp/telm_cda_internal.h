// What the data area's files share and offer the rest of the controller model: its lifecycle
// (telm_cda_main.cpp), the cached loaders (telm_cda_loaders.cpp), the variable-length readers and
// their decoders (telm_cda_readers.cpp), the per-device record readers (telm_cda_records.cpp), the
// array model's split-mirror and drive tests (telm_cda_model.cpp) and the page zeroing
// (telm_cda_zero.cpp).
#ifndef TELM_CDA_INTERNAL_H
#define TELM_CDA_INTERNAL_H

#include <cstddef>
#include <optional>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_export.h"
#include "ppavl_reportluns.h"
#include "telm_private.h"

// Firmware feature version: the PCI identifiers tested before the structure-length rules.
inline constexpr VK_WORD kFirmwareFeaturePCIVendorID1 = 0x1D7A;
inline constexpr VK_WORD kFirmwareFeaturePCIVendorID2 = 0x1D7B;
inline constexpr VK_WORD kFirmwareFeaturePCIDeviceID1 = 0x0A51;
inline constexpr VK_WORD kFirmwareFeaturePCIDeviceID2 = 0x0A52;
inline constexpr VK_WORD kFirmwareFeaturePCIDeviceID3 = 0x0A53;

PN_EXTERN_C_BEGIN

// Identification step shared by initialise, re-initialise and re-enumerate.
VK_WORD __VK_InitializeCDA(PCDA cda);
// Drops every cached fact; 1, or 4 for a NULL data area.
VK_WORD __VK_UnInitializeCDA(PCDA cda);
void _VK_DestroyEditableConfiguration(PEDITABLE_CONFIGURATION editable_configuration);
VK_BOOL _VK_InvalidatePDRecordIDPDBuffer(PCDA cda, VK_WORD pd_number);
void __VK_ClearPhysicalDeviceHandles(PCDA cda);
void __VK_ClearPhysicalDriveRecords(PCDA cda);
void __VK_ClearLogicalDriveHandles(PCDA cda);
void __VK_ClearLogicalDriveRecords(PCDA cda);

// The firmware feature version (1 to 8) for an identify reply; `parameters_total_length` is the
// dwTotalStructureLength of the cached controller parameters, `feature_pages` whether the controller
// offers feature pages.
VK_BYTE _VK_ChooseFirmwareFeatureVersion(const IDENTIFY_CONTROLLER* identify,
                                         VK_DWORD parameters_total_length, VK_BOOL feature_pages);

// Uncached readers: each returns a new tracked buffer that the caller frees with VK_free, or NULL.
SURFACE_STATUS* VK_RequestCompleteSurfaceStatusBuffer(PCDA cda);
SURFACE_STATUS* __VK_RequestCompleteSurfaceStatusBufferWithSize(PCDA cda, VK_DWORD buffer_size);
ERASE_STATE* VK_GetEraseStatusBuffer(PCDA cda, VK_WORD pd_number);
VK_BYTE* VK_GetSenseSensorInfoBuffer(PCDA cda);
VK_BYTE* VK_GetSenseTemperatureSensorInfoBuffer(PCDA cda);
VK_BYTE* _VK_GetSenseSensorInfoBuffer(PCDA cda, VK_BYTE subcommand);
PMIRROR_DRIVE_PAIR_INFO VK_GetMirrorPairInfo(PCDA cda, VK_WORD ld_number);
VK_BOOL VK_RequestCBEKMSStatus(PCDA cda, MANAGED_SED_KMS_STATUS* kms_status);

// LU cache read (BMIC 0xC1, LUN 1): sub-command 0 configuration, 1 statistics, 3 RAM information.
VK_BOOL _VK_RequestLUCacheInfoBuffer(PCDA cda, VK_WORD ld_number, VK_DWORD subcommand, void* buffer,
                                     VK_DWORD buffer_size);

// ---- Drive and logical-drive records (per-record loaders and their raw readers) ----------------

// Raw readers into the caller's buffer; they zero it first and take no lock.
VK_BOOL VK_GetIdentifyPhysicalDriveBuffer(PCDA cda, VK_WORD pd_number, PHYSICAL_DRIVE_STATUS* buffer);
VK_BOOL VK_GetSenseConfigurationBuffer(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* buffer);
VK_BOOL VK_GetSenseLogicalDriveStatusBuffer(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_STATUS* buffer);
// A new tracked buffer of `buffer_size` bytes read with 0x12, or NULL; freed with VK_free.
VK_BYTE* __VK_GetSenseLogicalDriveStatusBufferWithSize(PCDA cda, VK_WORD ld_number, VK_DWORD buffer_size);
// The whole status reply (read twice when it is longer than the default), or NULL; freed with VK_free.
// Its dwTotalStructureLength never exceeds the bytes it holds.
VK_BYTE* _VK_GetCompleteSenseLogicalDriveStatusBuffer(PCDA cda, VK_WORD ld_number);
VK_BOOL __VK_GetPhysicalDriveRecordLunInfo(PCDA cda, VK_WORD pd_number, VK_BYTE lun_number,
                                           PhysicalDriveLunInfo* pd_lun_info);

// Split-mirror helpers of the array model.
VK_WORD __VK_FindSplitMirrorSibling(PCDA cda, VK_DWORD ld_signature, VK_DWORD sibling_signature);
VK_BOOL __VK_CheckSplitMirrorSiblingMatch(PCDA cda, VK_WORD left_ld_number, VK_WORD right_ld_number);
VK_BOOL __VK_DriveIsInstalled(PCDA cda, VK_WORD pd_number, VK_BOOL drive_present);

PN_EXTERN_C_END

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

// What the enclosure reader holds: nothing (IDENTIFY unread), every enclosure IDENTIFY counts (or all
// there were), or fewer after a box read that failed, which may have been an enclosure's.
enum class Enclosures { Unread, Whole, Short };

// The enclosures, read once per data area (VK_RequestStorageEnclosureInfo asks this without a retry).
// With `retry_failed`, a reading left short reads again the boxes whose read failed, and only those;
// how often that happens is the caller's budget.
Enclosures RequestStorageEnclosures(PCDA cda, bool retry_failed);

// Which device numbers hold a drive (IDENTIFY's present map, or an enclosure's installed map) and which
// a non-disk device, marked once per data area in the records' presence bits. A drive is there
// whether or not the array model can be built: the drive walk asks this, never the model. False when
// IDENTIFY cannot be read. A pass that met a failed read (enclosures left short, a non-disk device's
// identify) marks what it did read and is not kept; the next call runs it once more, reading again only
// what failed, and that pass is kept whatever it finds.
bool RequestDevicePresence(PCDA cda);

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
