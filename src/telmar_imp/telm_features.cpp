// Feature pages and the capability predicates built on them and on the older IDENTIFY flags.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "ppavl_debug.h"
#include "ppavl_discovery.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_common.h"
#include "telm_features.h"
#include "telm_log.h"
#include "telm_pprivate.h"
#include "telm_private.h"
#include "telm_prop_decode.h"

namespace {

// VK_ControllerFeaturePagesSupported tests this top bit of dwEvenMoreControllerFlags, and its
// answer decides whether PageOrIdentify, PageOnly, PagesOrIdentifyValue and the hand-written
// predicates below read the feature pages or fall back to the IDENTIFY flags.
constexpr VK_DWORD kFeaturePagesOfferedBit = 0x80000000; // IDENTIFY dwEvenMoreControllerFlags
// Passed as the dword argument of the single BMIC read in LoadFeaturePages, so one reply carries
// all pages and subpages back to back for _VK_ParseFeaturePages to walk.
constexpr VK_DWORD kAllPagesAllSubpages = 0xFFFF0000;    // CDB bytes 2 and 3 = 0xFF
// Each page in the reply starts with this header. The walk needs more than this many bytes left to
// read a page, and a page's full size is its wPageLength plus this.
constexpr VK_DWORD kPageHeaderSize = sizeof(SENSE_FEATURE_PAGE_HEADER);

// Maps a page/subpage code pair onto the byte range of its member inside SENSE_FEATURE_PAGES, so
// the parser can copy any known page by offset without naming the member.
struct FeaturePageSlot {
    VK_BYTE page;
    VK_BYTE subpage;
    size_t offset; // within SENSE_FEATURE_PAGES
    size_t size;   // header included
};

// Builds a slot from offsetof and sizeof of the member, so `size` is the whole destination member,
// header included, and caps how many bytes of a page are copied.
#define SLOT(page, subpage, member)                                                                          \
    FeaturePageSlot {                                                                                        \
        page, subpage, offsetof(SENSE_FEATURE_PAGES, member), sizeof(SENSE_FEATURE_PAGES::member)            \
    }

// FindSlot returns the first match, so each page/subpage pair must appear once. A pair missing
// from this table is either listed in IsKnownPageWithoutSlot or logged as unknown and skipped.
constexpr FeaturePageSlot kFeaturePageSlots[] = {
    SLOT(0x01, 0x01, page_cache),
    SLOT(0x01, 0x02, page_lu_cache),
    SLOT(0x01, 0x03, page_cache_ratio),
    SLOT(0x02, 0x01, page_raid),
    SLOT(0x03, 0x01, page_backup),
    SLOT(0x04, 0x01, page_background),
    SLOT(0x04, 0x02, page_background_erase),
    SLOT(0x05, 0x01, page_connectivity),
    SLOT(0x06, 0x01, page_drive),
    SLOT(0x07, 0x01, page_encryption),
    SLOT(0x08, 0x01, page_io),
    SLOT(0x08, 0x02, page_aio),
    SLOT(0x09, 0x01, page_power_management),
    SLOT(0x0A, 0x01, page_software_raid),
    SLOT(0x0B, 0x01, page_b_sub_page_1),
    SLOT(0x0C, 0x01, page_miscellaneous),
    SLOT(0x0D, 0x01, page_nvme),
    SLOT(0x0E, 0x02, page_perform_device_mgmt),
    SLOT(0x0E, 0x03, page_oob_command),
    SLOT(0x0E, 0x04, page_id_controller),
    SLOT(0x0E, 0x05, page_set_controller_params),
    SLOT(0x0E, 0x06, page_online_firmware_activation),
    SLOT(0x0E, 0x07, page_backplane_discovery_protocol),
    SLOT(0x0E, 0x08, page_manufacturing_data),
    SLOT(0x0E, 0x0A, page_subsystem_info),
    SLOT(0x10, 0x01, page_pldm_features_support),
    SLOT(0x11, 0x01, page_managed_sed),
};

#undef SLOT

// Linear scan of the static table. The returned pointer stays valid for the program's life;
// nullptr means the pair has no destination, for example 0x0E/0x01.
const FeaturePageSlot* FindSlot(VK_BYTE page, VK_BYTE subpage) {
    for (const FeaturePageSlot& slot : kFeaturePageSlots) {
        if (slot.page == page && slot.subpage == subpage) {
            return &slot;
        }
    }
    return nullptr;
}

// Pages the library knows but keeps no slot for.
bool IsKnownPageWithoutSlot(VK_BYTE page, VK_BYTE subpage) {
    // On page 0x0E only subpages 0x01 and 0x09 are known without a slot. 0x0E/0x0B, for instance,
    // returns false and the parser logs it as unknown.
    if (page == 0x0E) {
        return subpage == 0x01 || subpage == 0x09;
    }
    // Page 0x0F counts for subpages 0x01 to 0x05 inclusive; 0x0F/0x06 or any other page falls
    // through to false.
    return page == 0x0F && subpage >= 0x01 && subpage <= 0x05;
}

// Write modes of an LU cache version, the same from the feature page and from IDENTIFY.
VK_WORD LUCacheWriteModes(VK_BYTE version) {
    // Version 1 yields write-through only, version 2 adds write-back, and 0 or anything above 2
    // yields no write mode. VK_ControllerSupportsLUCache applies this to the page's
    // bLUCacheVersion and to IDENTIFY's pbFeaturesSupported[7].
    if (version == 1) {
        return kControllerSupportsWriteThru;
    }
    if (version == 2) {
        return static_cast<VK_WORD>(kControllerSupportsWriteThru | kControllerSupportsWriteBack);
    }
    return 0;
}

// Feature page, or the legacy IDENTIFY condition on controllers without pages. A controller that
// offers pages but cannot read them answers "not supported" as well: telmar::CapabilitiesUnread tells
// the two apart for the checks that must not take it as an answer.
template <typename PageTest, typename LegacyTest>
VK_BOOL PageOrIdentify(PCDA cda, PageTest page_test, LegacyTest legacy_test) {
    // A null data area answers false without taking the lock.
    if (cda == nullptr) {
        return kFalse;
    }
    // The guard covers both the load and the read of the cached buffer, so the test sees the same
    // contents the load left.
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // Once pages are offered, only the page test decides. The legacy test is not consulted even
    // when the pages then fail to load.
    if (VK_ControllerFeaturePagesSupported(cda)) {
        if (VK_RequestFeaturePages(cda)) {
            return page_test(c->sense_feature) ? kTrue : kFalse;
        }
        // A page-capable controller whose pages cannot be read lands here, and the failure has
        // already been counted by VK_RequestFeaturePages.
        return kFalse;
    }
    // Reached when pages are not offered and also when IDENTIFY could not be read to ask. In the
    // second case this load is tried again, and a second failure yields false.
    if (VK_RequestIdentifyControllerBuffer(cda)) {
        return legacy_test(c->identify_controller_buffer) ? kTrue : kFalse;
    }
    return kFalse;
}

// Feature page only: nothing without pages.
template <typename Result, typename PageValue> Result PageOnly(PCDA cda, PageValue page_value) {
    // A null data area gives 0, which is false for VK_BOOL results and "no bits" for the
    // masked-value results.
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // The && short-circuits, so a controller that does not offer pages never triggers a page read
    // and simply answers 0.
    if (VK_ControllerFeaturePagesSupported(cda) && VK_RequestFeaturePages(cda)) {
        // The cast turns a bool into 0 or 1 for VK_BOOL and keeps masked bytes as values, for
        // example bOFASupport & 0x03 giving 0 to 3.
        return static_cast<Result>(page_value(_VK_CDA(cda)->sense_feature));
    }
    return 0;
}

// Older firmware leaves the newer IDENTIFY flag words unfilled; a word counts only when the
// controller says the structure is long enough to hold it.
constexpr VK_DWORD kIdentifyLongFlagsValid = 0x00100000; // dwYetMoreControllerFlags
// dwFixedStructureLength must reach 287 before dwExtraControllerFlags is read. With the valid bit
// set and a length of 280, the even-more gate (269) opens but this one stays shut.
constexpr VK_DWORD kExtraFlagsMinimumLength = 287;
// Lower threshold for dwEvenMoreControllerFlags. It only guards the ID_EVEN_MORE_GATED predicates,
// while ID_BIT tests and VK_ControllerFeaturePagesSupported read that word without the gate.
constexpr VK_DWORD kEvenMoreFlagsMinimumLength = 269;

// Both the long-flags valid bit and the length are required: a valid bit with a length of 200
// still leaves the gate shut.
bool ExtraFlagsGateOpen(const IDENTIFY_CONTROLLER& id) {
    return (id.dwYetMoreControllerFlags & kIdentifyLongFlagsValid) != 0 &&
           id.dwFixedStructureLength >= kExtraFlagsMinimumLength;
}

bool EvenMoreFlagsGateOpen(const IDENTIFY_CONTROLLER& id) {
    return (id.dwYetMoreControllerFlags & kIdentifyLongFlagsValid) != 0 &&
           id.dwFixedStructureLength >= kEvenMoreFlagsMinimumLength;
}

// With the gate shut this is false whatever the bit, so a firmware that leaves junk in
// dwExtraControllerFlags reads as lacking the feature.
bool ExtraFlag(const IDENTIFY_CONTROLLER& id, VK_DWORD bit) {
    return ExtraFlagsGateOpen(id) && (id.dwExtraControllerFlags & bit) != 0;
}

// Same pattern as ExtraFlag, using the lower 269-byte threshold for dwEvenMoreControllerFlags.
bool GatedEvenMoreFlag(const IDENTIFY_CONTROLLER& id, VK_DWORD bit) {
    return EvenMoreFlagsGateOpen(id) && (id.dwEvenMoreControllerFlags & bit) != 0;
}

// Every bit of `bits` must be set. For value 0x80 and bits 0xC0 the result is false; for 0xC0 or
// 0xF0 it is true.
bool AllBits(VK_DWORD value, VK_DWORD bits) {
    return (value & bits) == bits;
}

// Result of a buffer loaded through `loader`; not supported when it cannot be read.
template <typename Test> VK_BOOL CachedBuffer(PCDA cda, VK_BOOL (*loader)(PCDA), Test test) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    // Short-circuit order means `test` runs only after the loader reports success.
    return (loader(cda) && test(*_VK_CDA(cda))) ? kTrue : kFalse;
}

// Each macro expands to a captureless lambda that PageOrIdentify or PageOnly calls with the cached
// record. PAGE_BIT is true when any bit of the mask is set; PAGE_BITS requires all of them.
#define PAGE_BIT(page, field, bit) [](const SENSE_FEATURE_PAGES& p) { return (p.page.field & (bit)) != 0; }
#define PAGE_BITS(page, field, bits) [](const SENSE_FEATURE_PAGES& p) { return AllBits(p.page.field, bits); }
#define ID_BIT(field, bit) [](const IDENTIFY_CONTROLLER& id) { return (id.field & (bit)) != 0; }
// Indexes the IDENTIFY feature-byte array. ID_EXTRA and ID_EVEN_MORE_GATED go through the
// structure-length gates, while ID_BIT and ID_FEATURE read their words unconditionally.
#define ID_FEATURE(index, bit)                                                                               \
    [](const IDENTIFY_CONTROLLER& id) { return (id.pbFeaturesSupported[index] & (bit)) != 0; }
#define ID_EXTRA(bit) [](const IDENTIFY_CONTROLLER& id) { return ExtraFlag(id, bit); }
#define ID_EVEN_MORE_GATED(bit) [](const IDENTIFY_CONTROLLER& id) { return GatedEvenMoreFlag(id, bit); }

// Protocol type of a controller's descriptor, 0xFFFF when it has none.
VK_WORD ControllerProtocol(DeviceDescriptor descriptor) {
    // Zeroed so a failed read leaves no stale bytes in the value.
    VK_BYTE value[sizeof(VK_WORD)] = {};
    // The property must be exactly two bytes before it is read, so a property of any other size
    // counts as absent.
    if (descriptor == nullptr ||
        PN_GetDeviceSystemPropertySize(descriptor, kDevicePropertyProtocolType) != sizeof(value) ||
        PN_GetDeviceSystemProperty(descriptor, kDevicePropertyProtocolType, value, sizeof(value)) != 0) {
        // 0xFFFF stands for a null descriptor, a size mismatch or a non-zero status from the read.
        // Callers compare the result with kProtocolTypeSIS, so this never matches.
        return 0xFFFF;
    }
    // Little-endian decode of the two bytes; a property of {0x02, 0x00} yields 0x0002.
    return pavlin::ByteView(value, sizeof(value)).le16(0).value_or(0xFFFF);
}

// The page bit 0x01 of page_miscellaneous.bFlags2, or bit 0x04 of IDENTIFY feature byte 0.
// VK_ControllerSupportsQueueDepth, VK_ControllerSupportsDPO and VK_ControllerSupportsIRP build on
// this.
VK_BOOL __VK_ControllerSupportsPerformanceSettings(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_miscellaneous, bFlags2, 0x01), ID_FEATURE(0, 0x04));
}

} // namespace

// Decides whether a BMIC reply can be parsed. With a header of H bytes and wTotalLength 100,
// arriving at H + 100 bytes passes and H + 60 fails; a reply too short to hold wTotalLength also
// fails.
bool _VK_FeaturePagesWhole(const VK_BYTE* reply, VK_DWORD arrived, VK_DWORD asked) {
    // A reply that filled the buffer is accepted without checking its announced length. A longer
    // announcement is then logged by the parser.
    if (arrived >= asked) {
        return true;
    }
    // The reply counts its page bytes after its header: one short by design ends there.
    const auto announced =
        pavlin::ByteView(reply, arrived).le16(offsetof(SENSE_FEATURE_STARTING_HEADER, wTotalLength));
    // The sum is computed in size_t from a 16-bit length, so it cannot wrap.
    return announced && sizeof(SENSE_FEATURE_STARTING_HEADER) + *announced <= arrived;
}

void _VK_ParseFeaturePages(const VK_BYTE* reply, VK_DWORD reply_size, PSENSE_FEATURE_PAGES pages) {
    // A null destination leaves nothing to fill, so the call does nothing.
    if (pages == nullptr) {
        return;
    }
    // The whole record is cleared first, so any page absent from the reply reads as zero,
    // including a header bPageCode of 0. VK_PhysicalDriveSupportsErasePattern relies on that code
    // to tell whether the erase page came back.
    std::memset(pages, 0, sizeof(*pages));
    const pavlin::ByteView received(reply, reply_size);
    // A reply too short to hold wTotalLength leaves the record all zero.
    const auto announced = received.le16(offsetof(SENSE_FEATURE_STARTING_HEADER, wTotalLength));
    if (!announced) {
        return;
    }
    const pavlin::ByteView page_bytes = received.from(sizeof(SENSE_FEATURE_STARTING_HEADER));
    // The reply announces more page bytes than it carries. This is logged with the size the full
    // reply would need, and the walk still goes ahead over what arrived.
    if (*announced > page_bytes.size()) {
        TELM_LOG(3, "The sense features command requires %u memory, only %u allocated",
                 *announced + static_cast<VK_DWORD>(sizeof(SENSE_FEATURE_STARTING_HEADER)), reply_size);
    }
    // Bytes after the announced length are not walked, so trailing padding in the buffer is never
    // taken for a page.
    const pavlin::ByteView walked = page_bytes.first(*announced);

    // A page needs more than its header to be read.
    for (size_t position = 0; walked.size() - position > kPageHeaderSize;) {
        const pavlin::ByteView rest = walked.from(position);
        // The loop condition leaves more than a header in `rest`, so these header reads fall
        // inside it.
        const VK_BYTE page_code = rest.u8(offsetof(SENSE_FEATURE_PAGE_HEADER, bPageCode)).value_or(0);
        const VK_BYTE subpage_code = rest.u8(offsetof(SENSE_FEATURE_PAGE_HEADER, bSubPageCode)).value_or(0);
        const VK_DWORD page_length = rest.le16(offsetof(SENSE_FEATURE_PAGE_HEADER, wPageLength)).value_or(0);
        // The size counts the header: a wPageLength of 12 with an H-byte header makes the page H +
        // 12 bytes.
        const size_t page_size = page_length + kPageHeaderSize;
        const auto page = rest.sub(0, page_size);
        // A page whose length runs past the walked bytes ends the walk. Pages already copied are
        // kept, and later ones stay zero.
        if (!page) {
            break;
        }
        if (const FeaturePageSlot* slot = FindSlot(page_code, subpage_code)) {
            // The body size the slot's member can hold, its whole size less the header.
            const VK_DWORD expected = static_cast<VK_DWORD>(slot->size) - kPageHeaderSize;
            // A longer page is logged, then cut down by the std::min below. A shorter one is
            // copied whole, and the rest of the slot stays zero.
            if (page_length > expected) {
                TELM_LOG(3, "Feature page size mismatch: got %u B (expected %u B) for page 0x%02X/0x%02X\n",
                         page_length, expected, page_code, subpage_code);
            }
            VK_BYTE* destination = reinterpret_cast<VK_BYTE*>(pages) + slot->offset;
            // Clears the slot again before copying. If the same page arrives twice, the second
            // copy leaves no bytes from a longer first copy.
            std::memset(destination, 0, slot->size);
            // Example: with a 20-byte slot, a 28-byte page copies 20 bytes and drops 8, while a
            // 12-byte page copies 12 and leaves 8 zero.
            page->copy_to(0, destination, std::min(page_size, slot->size));
        } else if (!IsKnownPageWithoutSlot(page_code, subpage_code)) {
            TELM_LOG(3, "Unknown page 0x%02X/0x%02X", page_code, subpage_code);
        }
        // Moves to the next page's header, directly after this page's body.
        position += page_size;
    }
}

VK_BOOL VK_ControllerFeaturePagesSupported(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    // If IDENTIFY cannot be read, the answer is false, and the counter checked by
    // PageAnswers::AllAnswered records the unanswered question.
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        // Whether there are pages to ask is itself a question left unanswered.
        ++_VK_CDA(cda)->unanswered_page_questions;
        return kFalse;
    }
    // Only the top bit of dwEvenMoreControllerFlags is tested, with no structure-length gate.
    return (_VK_CDA(cda)->identify_controller_buffer.dwEvenMoreControllerFlags & kFeaturePagesOfferedBit)
               ? kTrue
               : kFalse;
}

// A null data area counts as unread. Otherwise this calls VK_RequestFeaturePages, which itself
// adds to the unanswered counter on failure; a controller without pages reads its all-zero record
// and returns false here.
bool telmar::CapabilitiesUnread(PCDA cda) {
    if (cda == nullptr) {
        return true;
    }
    return !VK_RequestFeaturePages(cda);
}

// Records the counter at construction. `cda` must refer to a data area, because the counter is
// read without a null test.
telmar::PageAnswers::PageAnswers(PCDA cda)
    : cda_(cda), unanswered_at_start_(_VK_CDA(cda)->unanswered_page_questions) {}

// Any failed page or IDENTIFY question since construction makes this false. With a start of 3 and
// one failed load, the counter is 4 and the comparison fails.
bool telmar::PageAnswers::AllAnswered() const {
    return _VK_CDA(cda_)->unanswered_page_questions == unanswered_at_start_;
}

namespace {

// Every way to the pages, predicates and gates alike, goes through their loader: a FALSE from it is
// one question they could not answer.
VK_BOOL LoadFeaturePages(PCDA cda);

} // namespace

// A null data area answers false without counting, since there is no counter to raise.
VK_BOOL VK_RequestFeaturePages(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    const VK_BOOL read = LoadFeaturePages(cda);
    // Each false from the loader is counted, including the IDENTIFY failure inside it.
    if (!read) {
        ++_VK_CDA(cda)->unanswered_page_questions;
    }
    return read;
}

namespace {

VK_BOOL LoadFeaturePages(PCDA cda) {
    _CDA* c = _VK_CDA(cda);
    // Whether there are pages is itself unknown without IDENTIFY: an all-zero record kept then would
    // read "nothing supported" for as long as the data area lives.
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return kFalse;
    }
    // Without pages the all-zero record is the answer.
    if (!VK_ControllerFeaturePagesSupported(cda)) {
        // Rewritten and marked valid on each call, so the predicates read "nothing set" from
        // sense_feature on controllers without pages.
        std::memset(&c->sense_feature, 0, sizeof(c->sense_feature));
        c->flags[kCDAFlagsBuffers] |= kCDAValidFeaturePages;
        return kTrue;
    }
    // A record already marked valid is reused, and no BMIC read is issued.
    if (c->flags[kCDAFlagsBuffers] & kCDAValidFeaturePages) {
        return kTrue;
    }
    SENSE_FEATURE reply;
    // Cleared so bytes past what arrived read as zero rather than stack contents.
    std::memset(&reply, 0, sizeof(reply));
    VK_DWORD arrived = 0;
    // If the read fails, the valid flag stays clear, so the next request tries the read again.
    if (!_VK_BMICHelperReadBufferArrived(c->controller_handle, BMIC_SENSE_FEATURE_PAGES, kAllPagesAllSubpages,
                                         0, 0, &reply, sizeof(reply), &arrived)) {
        return kFalse;
    }
    const auto* bytes = reinterpret_cast<const VK_BYTE*>(&reply);
    // A reply cut short before its announced end is rejected and not cached, so a later call reads
    // again.
    if (!_VK_FeaturePagesWhole(bytes, arrived, sizeof(reply))) {
        TELM_LOG(1, "BMIC 0x%02X answered %u of %zu bytes\n", BMIC_SENSE_FEATURE_PAGES, arrived,
                 sizeof(reply));
        return kFalse;
    }
    // Only the bytes that arrived are parsed, not the full buffer size.
    _VK_ParseFeaturePages(bytes, arrived, &c->sense_feature);
    // Marked valid only after the parse fills the record, so no reader sees a half-filled cached
    // record flagged as valid.
    c->flags[kCDAFlagsBuffers] |= kCDAValidFeaturePages;
    return kTrue;
}

} // namespace

VK_BOOL VK_ControllerSupportsPhysicalDriveErase(PCDA cda) {
    // On page-capable controllers this is true as soon as the pages load, whatever their contents.
    // Without pages it is bit 0x01 of feature byte 0.
    return PageOrIdentify(
        cda, [](const SENSE_FEATURE_PAGES&) { return true; },
        [](const IDENTIFY_CONTROLLER& id) { return (id.pbFeaturesSupported[0] & 0x01) != 0; });
}

VK_BOOL VK_ControllerSupportsEncryption(PCDA cda) {
    return PageOrIdentify(
        cda, [](const SENSE_FEATURE_PAGES& p) { return (p.page_encryption.bFlags1 & 0x01) != 0; },
        [](const IDENTIFY_CONTROLLER& id) { return (id.pbFeaturesSupported[8] & 0x02) != 0; });
}

// The legacy bit 0x00400000 of dwYetMoreControllerFlags is read without a structure-length gate.
VK_BOOL VK_ControllerSupportsSenseExpansionAbility(PCDA cda) {
    return PageOrIdentify(
        cda, [](const SENSE_FEATURE_PAGES& p) { return (p.page_background.bFlags1 & 0x01) != 0; },
        [](const IDENTIFY_CONTROLLER& id) { return (id.dwYetMoreControllerFlags & 0x00400000) != 0; });
}

VK_BOOL VK_ControllerSupportsDefaultPowerMode(PCDA cda) {
    // PageOnly: controllers without pages, and page loads that fail, both answer false.
    return PageOnly<VK_BOOL>(cda, [](const SENSE_FEATURE_PAGES& p) {
        return (p.page_power_management.bPowerModeSubCommandSupportBitmap & 0x08) != 0;
    });
}

VK_BOOL VK_ControllerSupportsEncryptionFeatureBreakout(PCDA cda) {
    return PageOnly<VK_BOOL>(
        cda, [](const SENSE_FEATURE_PAGES& p) { return (p.page_encryption.bFlags1 & 0x40) != 0; });
}

VK_BOOL VK_ControllerSupportsUEFIKMS(PCDA cda) {
    return PageOnly<VK_BOOL>(
        cda, [](const SENSE_FEATURE_PAGES& p) { return (p.page_encryption.bFlags1 & 0x80) != 0; });
}

VK_DWORD VK_ControllerSupportsOnlineFirmwareActivation(PCDA cda) {
    // Returns the two low bits as a value from 0 to 3. Bit 0x04 of the same byte is read
    // separately by VK_ControllerSupportsOFASoftReset.
    return PageOnly<VK_DWORD>(cda, [](const SENSE_FEATURE_PAGES& p) {
        return p.page_online_firmware_activation.bOFASupport & 0x03;
    });
}

VK_DWORD VK_ControllerSupportsSEDEncryption(PCDA cda) {
    // A value of 0 to 7 from the low three bits, not a boolean.
    return PageOnly<VK_DWORD>(
        cda, [](const SENSE_FEATURE_PAGES& p) { return p.page_managed_sed.bFeatureFlags & 0x07; });
}

VK_BYTE VK_GetControllerConnectorDiscoveryConfigurationSupport(PCDA cda) {
    // The low four bits, passed on as a bitmap of subcommands.
    return PageOnly<VK_BYTE>(cda, [](const SENSE_FEATURE_PAGES& p) {
        return p.page_backplane_discovery_protocol.bSupportedSubCommands & 0x0F;
    });
}

VK_BYTE _VK_GetControllerOEMID(PCDA cda) {
    // The whole byte. It is 0 without pages, which VK_PhysicalDriveSupportsOEMExtendedDriveData
    // treats as no match.
    return PageOnly<VK_BYTE>(cda,
                             [](const SENSE_FEATURE_PAGES& p) { return p.page_manufacturing_data.bOEMID; });
}

VK_WORD VK_ControllerSupportsLUCache(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    VK_WORD support = 0;
    if (VK_ControllerFeaturePagesSupported(cda)) {
        // A page-capable controller whose pages fail to load reports no LU cache support at all,
        // not the IDENTIFY fallback.
        if (!VK_RequestFeaturePages(cda)) {
            return 0;
        }
        const auto& page = c->sense_feature.page_lu_cache;
        if (page.bFlags & 0x20) {
            support |= kControllerSupportsLUCacheSupported;
        }
        // Write modes come from the version even when the supported flag (bit 0x20) is clear.
        support |= LUCacheWriteModes(page.bLUCacheVersion);
        // The 64 KiB line size is always offered with a supported LU cache.
        if (support & kControllerSupportsLUCacheSupported) {
            // The page's line-size bitmap, with the 64 KiB bit forced in, is shifted into the
            // line-size field. Without the supported flag, no line sizes are reported even if the
            // bitmap has bits.
            support |= static_cast<VK_WORD>((page.bSupportedCacheLineSizes | kControllerLUCacheLineSize64KB)
                                            << kControllerLUCacheLineSizeSupportBitshift);
        }
        return support;
    }
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return 0;
    }
    // Without pages, the supported flag and the 64 KiB line size are reported unconditionally. A
    // version byte of 0 therefore gives Supported plus the 64 KiB line and no write mode.
    support |= LUCacheWriteModes(c->identify_controller_buffer.pbFeaturesSupported[7]);
    return static_cast<VK_WORD>(
        support | kControllerSupportsLUCacheSupported |
        (kControllerLUCacheLineSize64KB << kControllerLUCacheLineSizeSupportBitshift));
}

VK_DWORD VK_ControllerSupportsPowerModes(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    VK_DWORD support = 0;
    if (VK_ControllerFeaturePagesSupported(cda)) {
        if (VK_RequestFeaturePages(cda)) {
            // The bits are reordered: page bit 0x02 becomes 0x1, 0x04 becomes 0x2, and 0x01
            // becomes 0x4. A bitmap of 0x03 gives 0x5.
            const VK_BYTE bitmap = c->sense_feature.page_power_management.bPowerModeSupportBitmap;
            if (bitmap & 0x02) {
                support |= 0x1;
            }
            if (bitmap & 0x04) {
                support |= 0x2;
            }
            if (bitmap & 0x01) {
                support |= 0x4;
            }
        }
    } else if (VK_RequestIdentifyControllerBuffer(cda)) {
        // The IDENTIFY byte's low three bits are taken as they are, with no reordering.
        // VK_ControllerSupportsSurvivalPowerMode tests the same byte as a whole.
        support = c->identify_controller_buffer.pbFeaturesSupported[10] & 0x07;
    }
    return support;
}

// Feature page first, older IDENTIFY flags on controllers without pages.

VK_BOOL VK_ControllerSupportsOPO(PCDA cda) {
    // The legacy answer goes through the dwExtraControllerFlags gate.
    return PageOrIdentify(cda, PAGE_BIT(page_raid, bFlags2, 0x04), ID_EXTRA(0x04));
}

VK_BOOL VK_ControllerSupportsParityRAID(PCDA cda) {
    // Older firmware flags the controllers that lack parity RAID, not those that have it.
    return PageOrIdentify(
        cda, PAGE_BIT(page_raid, dwRAIDLevelSupportBitmap, 0x08),
        [](const IDENTIFY_CONTROLLER& id) { return (id.dwYetMoreControllerFlags & 0x01) == 0; });
}

VK_BOOL VK_ControllerSupportsNWayRAID(PCDA cda) {
    return PageOrIdentify(
        cda, PAGE_BIT(page_raid, dwRAIDLevelSupportBitmap, 0x400),
        [](const IDENTIFY_CONTROLLER& id) { return AllBits(id.pbFeaturesSupported[5], 0x03); });
}

VK_BOOL VK_ControllerSupportsRapidRebuild(PCDA cda) {
    // The legacy bit is read ungated from dwEvenMoreControllerFlags.
    return PageOrIdentify(cda, PAGE_BIT(page_background, bFlags1, 0x20),
                          ID_BIT(dwEvenMoreControllerFlags, 0x20000000));
}

VK_BOOL VK_ControllerSupportsRapidInitialization(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_background, bFlags1, 0x02),
                          ID_BIT(dwEvenMoreControllerFlags, 0x00800000));
}

VK_BOOL VK_ControllerSupportsPhysicalDriveSanitize(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_background, bFlags1, 0x04), ID_EXTRA(0x800));
}

VK_BOOL VK_ControllerSupportsLongConnectorNames(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_connectivity, bFlags, 0x08), ID_EXTRA(0x8000));
}

VK_BOOL VK_ControllerSupportsLongBoxConnectorName(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_connectivity, bFlags2, 0x01), ID_EXTRA(0x02000000));
}

VK_BOOL VK_ControllerSupports2TBDrives(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_drive, bFlags1, 0x08), ID_BIT(dwEvenMoreControllerFlags, 0x200));
}

VK_BOOL VK_ControllerSupportsNBWC(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_backup, bFlags, 0x01),
                          ID_BIT(dwYetMoreControllerFlags, 0x08000000));
}

VK_BOOL VK_ControllerSupportsCarrierAuthentication(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_drive, bFlags3, 0x01),
                          ID_BIT(dwEvenMoreControllerFlags, 0x4000));
}

VK_BOOL VK_ControllerSupportsIOBypass(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_io, bFlags, 0x02), ID_BIT(dwEvenMoreControllerFlags, 0x20000));
}

VK_BOOL VK_ControllerSupportsFLS(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_io, bFlags, 0x01),
                          ID_BIT(dwEvenMoreControllerFlags, 0x40000000));
}

VK_BOOL VK_ControllerSupportsSurvivalPowerMode(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_power_management, bSurvivalModeFlag, 0x01),
                          [](const IDENTIFY_CONTROLLER& id) { return id.pbFeaturesSupported[10] != 0; });
}

VK_BOOL VK_ControllerSupportsClearConfigurationBMIC(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_raid, bFlags, 0x02), ID_EXTRA(0x08));
}

VK_BOOL VK_ControllerSupportsAutoReplaceSpares(PCDA cda) {
    // The legacy answer goes through the 269-byte even-more gate rather than the extra-flags gate.
    return PageOrIdentify(cda, PAGE_BIT(page_raid, bFlagsForSpares, 0x01), ID_EVEN_MORE_GATED(0x40000));
}

VK_BOOL VK_ControllerSupportsPredictiveSpareRebuild(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_raid, bFlagsForSpares, 0x04), ID_EVEN_MORE_GATED(0x8000));
}

VK_BOOL VK_ControllerSupportsSplitMirrorBackup(PCDA cda) {
    // On both paths every bit of 0xC0 must be set; without pages it must be set in both feature
    // bytes 0 and 4.
    return PageOrIdentify(cda, PAGE_BITS(page_raid, bFlags, 0xC0), [](const IDENTIFY_CONTROLLER& id) {
        return AllBits(id.pbFeaturesSupported[0], 0xC0) && AllBits(id.pbFeaturesSupported[4], 0xC0);
    });
}

VK_BOOL VK_ControllerSupportsResyncAndRollback(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_background, bFlags1, 0x40), ID_EVEN_MORE_GATED(0x400000));
}

VK_BOOL VK_ControllerIsSoftwareRAID(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_software_raid, bFlags1, 0x01),
                          ID_BIT(dwYetMoreControllerFlags, 0x04000000));
}

VK_BOOL _VK_ControllerSupportsExtendedDriveMap(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_raid, bFlags2, 0x08), ID_BIT(bMoreControllerFlags, 0x40));
}

VK_BOOL VK_ControllerSupportsAdvancedCapacityExpansion(PCDA cda) {
    return PageOrIdentify(
        cda, PAGE_BIT(page_miscellaneous, bFlags2, 0x02),
        [](const IDENTIFY_CONTROLLER& id) { return AllBits(id.pbFeaturesSupported[0], 0x30); });
}

VK_BOOL VK_ControllerSupportsPersistentKeyCache(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_encryption, bFlags1, 0x20), ID_FEATURE(8, 0x40));
}

VK_BOOL VK_ControllerSupportsKeyManagerConversion(PCDA cda) {
    return PageOrIdentify(cda, PAGE_BIT(page_encryption, bFlags1, 0x02), ID_FEATURE(8, 0x04));
}

VK_BOOL VK_ControllerSupportsCacheOperations(PCDA cda) {
    // Firmware too old for the extra flags answers with whether a cache board is fitted.
    return PageOrIdentify(cda, PAGE_BIT(page_cache, bFlags, 0x04), [cda](const IDENTIFY_CONTROLLER& id) {
        if (ExtraFlagsGateOpen(id)) {
            return (id.dwExtraControllerFlags & 0x80) != 0;
        }
        // If the cache configuration buffer cannot be read, the answer is false, as it is when no
        // board is reported.
        return VK_RequestSenseCacheConfigStatusBuffer(cda) &&
               _VK_CDA(cda)->sense_cache_config_status_buffer.bBoardPresent != 0;
    });
}

// Feature page only.

VK_BOOL VK_ControllerSupportsBootConnectors(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_connectivity, bFlags2, 0x10));
}

VK_BOOL VK_ControllerSupportsBackupPowerSourceInfo(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_backup, bFlags, 0x02));
}

VK_BOOL VK_ControllerSupportsGreenBackupInfo(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_cache, bFlags, 0x10));
}

VK_BOOL VK_ControllerSupportsIOAccelAdvancedWrites(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_io, bFlags, 0x08));
}

VK_BOOL VK_ControllerSupportsExpanderMinimumScanDuration(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_set_controller_params, dwFlags1, 0x08));
}

VK_BOOL VK_ControllerSupportsWCBT(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_cache, bFlags, 0x08));
}

VK_BOOL VK_ControllerSupportsDriveWriteCacheForAllDrives(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_drive, bFlags2, 0x08));
}

VK_BOOL _VK_ControllerSupportsDriveWriteCacheUnchangedPolicy(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    // Both drive-page bits must be set. Each PageOnly call repeats the page load, and the outer
    // guard keeps them on one cached record.
    return (VK_ControllerSupportsDriveWriteCacheForAllDrives(cda) &&
            PageOnly<VK_BOOL>(cda, PAGE_BIT(page_drive, bFlags3, 0x02)))
               ? kTrue
               : kFalse;
}

VK_BOOL VK_ControllerSupportsFamilyID(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_miscellaneous, bFlags3, 0x02));
}

VK_BOOL VK_ControllerSupportsMissingDrives(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_miscellaneous, bFlags3, 0x04));
}

VK_BOOL VK_ControllerSupportsNotifyOnAnyBroadcast(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_set_controller_params, dwFlags1, 0x02));
}

VK_BOOL VK_ControllerSupportsPCIeRelaxedOrdering(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_set_controller_params, dwFlags1, 0x04));
}

VK_BOOL VK_ControllerSupportsConfigurableLUCacheLineSize(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_lu_cache, bFlags, 0x80));
}

VK_BOOL VK_ControllerSupportsNVMe(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_nvme, bNVMeFlags, 0x01));
}

VK_BOOL VK_ControllerSupportsPreviousCacheRatioSettings(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_cache_ratio, bFlags, 0x01));
}

VK_BOOL VK_ControllerSupportsOFASoftReset(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_online_firmware_activation, bOFASupport, 0x04));
}

VK_DWORD VK_ControllerSupportsSED(PCDA cda) {
    // The bool is widened to a VK_DWORD of 0 or 1.
    return PageOnly<VK_DWORD>(cda, PAGE_BIT(page_drive, bFlags2, 0x10));
}

VK_BOOL VK_ControllerSupportsSEDSecurityRefresh(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_drive, bFlags2, 0x20));
}

VK_BOOL VK_ControllerSupportsRebootReasons(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_id_controller, dwFlags1, 0x02));
}

VK_BOOL VK_ControllerSupportsDebugToken(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_miscellaneous, bFlags3, 0x80));
}

VK_BOOL _VK_ControllerSupportsFullLengthDeviceModel(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_drive, bFlags2, 0x40));
}

VK_BOOL _VK_ControllerSupportsOEMExtendedDriveData(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_drive, bFlags2, 0x80));
}

VK_BOOL VK_ControllerFlashOnce(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_miscellaneous, bFlags3, 0x40));
}

VK_BOOL VK_ControllerSupportsPersistentEventLog(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_miscellaneous, bFlags4, 0x01));
}

VK_BOOL _VK_ControllerSupportsUBMProgrammingCapability(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_miscellaneous, bFlags5, 0x01));
}

VK_BOOL VK_ControllerSupportsReenablePhysicaldrive(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_miscellaneous, bFlags4, 0x20));
}

VK_BOOL VK_ControllerSupportsSettingPersistentEventLogPolicy(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_miscellaneous, bFlags4, 0x80));
}

VK_BOOL VK_ControllerSupportsConnectorActivePhyMap(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_subsystem_info, bFlags, 0x01));
}

VK_BOOL VK_ControllerSupportsInconsistencyEventNotification(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_miscellaneous, bFlags1, 0x10));
}

VK_BOOL VK_ControllerSupportsHardwareMinorRevision(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_id_controller, dwFlags1, 0x04));
}

VK_BOOL __VK_ControllerSupportsMPSAndMRRS(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_io, bFlags, 0x40));
}

VK_BOOL VK_ControllerSupportsSurfaceAnalysisInfo(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_background, bFlags2, 0x02));
}

VK_BOOL VK_ControllerSupportsUEFIDriverHealthReporting(PCDA cda) {
    return PageOnly<VK_BOOL>(cda, PAGE_BIT(page_set_controller_params, dwFlags1, 0x10));
}

VK_DWORD VK_ControllerSupportsAdditionalRAIDInfo(PCDA cda) {
    // Combines bits from two pages into one word. _VK_GetControllerMaxNVMeStripSize checks the
    // NVMe RAID bit of this word.
    return PageOnly<VK_DWORD>(cda, [](const SENSE_FEATURE_PAGES& p) {
        VK_DWORD support = 0;
        if (p.page_raid.bFlags2 & 0x20) {
            support |= kControllerSupports4knRAID;
        }
        if (p.page_nvme.bNVMeFlags & 0x02) {
            support |= kControllerSupportsNVMeRAID;
        }
        return support;
    });
}

// Other cached buffers.

VK_BOOL VK_ControllerSupportsWaitForCacheRoom(PCDA cda) {
    // Decided only by the cache configuration buffer, with no page or IDENTIFY path.
    return CachedBuffer(cda, VK_RequestSenseCacheConfigStatusBuffer, [](const _CDA& c) {
        return (c.sense_cache_config_status_buffer.bCacheSupportFlags & 0x04) != 0;
    });
}

VK_BOOL VK_ControllerSupportsDriveWriteCache(PCDA cda) {
    return CachedBuffer(cda, VK_RequestIdentifyControllerBuffer, [](const _CDA& c) {
        const IDENTIFY_CONTROLLER& id = c.identify_controller_buffer;
        // Bit 0x20 of bMoreControllerFlags must be set and bit 0x4000 of dwYetMoreControllerFlags
        // clear; with both set the answer is false.
        return (id.bMoreControllerFlags & 0x20) != 0 && (id.dwYetMoreControllerFlags & 0x4000) == 0;
    });
}

VK_BYTE VK_ControllerSupportsMaxPSSCount(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // 0 is returned both when the buffer cannot be read and when it reports a limit of 0.
    return VK_RequestSurfaceStatusBuffer(cda) ? _VK_CDA(cda)->surface_status_buffer.bMaxParallelScanLimit : 0;
}

VK_BYTE VK_ControllerSupportsSanitizeLock(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // Without pages the loader answers with the all-zero record: no sanitize lock.
    if (VK_RequestFeaturePages(cda) &&
        (_VK_CDA(cda)->sense_feature.page_background_erase.bSanitizeLockSupport & 0x01)) {
        // One page bit grants both freeze and anti-freeze. VK_PhysicalDriveSupportsSanitizeLock,
        // by contrast, reports them separately from the drive's policy bits.
        return kSanitizeLockFreezeSupported | kSanitizeLockAntiFreezeSupported;
    }
    return 0;
}

VK_BYTE VK_ControllerSupportsOOBCommands(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (VK_ControllerFeaturePagesSupported(cda)) {
        // The subcommand byte is returned raw, and 0 if the pages fail to load.
        return VK_RequestFeaturePages(cda)
                   ? _VK_CDA(cda)->sense_feature.page_oob_command.bSubcommandsSupported
                   : 0;
    }
    // SIS-type controllers without pages take both out-of-band subcommands.
    return ControllerProtocol(_VK_CDA(cda)->controller_handle) == kProtocolTypeSIS ? 3 : 0;
}

// Answers derived from other predicates; those take the lock.

VK_BOOL VK_ControllerSupportsQueueDepth(PCDA cda) {
    // Same answer as the performance-settings predicate.
    return __VK_ControllerSupportsPerformanceSettings(cda);
}

VK_BOOL VK_ControllerSupportsDPO(PCDA cda) {
    // Needs both parity RAID and performance settings; each predicate takes the lock itself.
    return (VK_ControllerSupportsParityRAID(cda) && __VK_ControllerSupportsPerformanceSettings(cda)) ? kTrue
                                                                                                     : kFalse;
}

VK_BOOL VK_ControllerSupportsPSS(PCDA) {
    // Ignores its argument and is true for every controller, including a null data area.
    return kTrue;
}

VK_BOOL VK_ControllerSupportsHealArray(PCDA cda) {
    return VK_ControllerSupportsAdvancedCapacityExpansion(cda);
}

VK_BOOL VK_ControllerSupportsMaxReadRequestSize(PCDA cda) {
    // VK_ControllerSupportsMaxReadRequestSize and VK_ControllerSupportsMaxPayloadSize share this
    // one page bit.
    return __VK_ControllerSupportsMPSAndMRRS(cda);
}

VK_BOOL VK_ControllerSupportsMaxPayloadSize(PCDA cda) {
    return __VK_ControllerSupportsMPSAndMRRS(cda);
}

#undef PAGE_BIT
#undef PAGE_BITS
#undef ID_BIT
#undef ID_FEATURE
#undef ID_EXTRA
#undef ID_EVEN_MORE_GATED

// ---- Capability words, encryption capabilities, operating modes and RAID levels ------------------

namespace {

// Feature pages read, or nothing: `with_pages` answers when the controller offers them and they load,
// `legacy` from IDENTIFY when it does not offer them.
template <typename Result, typename WithPages, typename Legacy>
Result PagesOrIdentifyValue(PCDA cda, WithPages with_pages, Legacy legacy) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // As in PageOrIdentify, a page-capable controller whose pages fail to load gives 0, and
    // IDENTIFY is not tried.
    if (VK_ControllerFeaturePagesSupported(cda)) {
        return VK_RequestFeaturePages(cda) ? static_cast<Result>(with_pages(c->sense_feature)) : 0;
    }
    return VK_RequestIdentifyControllerBuffer(cda)
               ? static_cast<Result>(legacy(c->identify_controller_buffer))
               : 0;
}

// Running firmware revision "N.NN" read as its leading number and third character.
bool FirmwareTakesRequery(const char* version) {
    // `version` must not be null; an empty string means no requery.
    if (version[0] == '\0') {
        return false;
    }
    // strtol stops at the dot, so "4.52" gives 4 and "12.0" gives 12.
    const long major = std::strtol(version, nullptr, 10);
    if (major > 4) {
        return true;
    }
    // Major 4 passes only if the character after the dot is above '4': "4.52" passes, "4.42"
    // fails, and "4" alone fails on its length.
    return major == 4 && std::strlen(version) > 2 && version[2] > '4';
}

} // namespace

VK_DWORD VK_GetControllerSupportFlags(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    VK_DWORD flags = 0;
    // The page-derived flags are added only when pages are offered and load.
    if (VK_ControllerFeaturePagesSupported(cda) && VK_RequestFeaturePages(cda)) {
        const SENSE_FEATURE_PAGES& p = _VK_CDA(cda)->sense_feature;
        // The erase page orders its bits RAID, HBA, mixed; the word orders them RAID, mixed, HBA.
        auto by_mode = [](VK_BYTE support, VK_DWORD raid, VK_DWORD mixed, VK_DWORD hba) {
            // Maps the page's order (0x01 RAID, 0x02 HBA, 0x04 mixed) onto the word's constants. A
            // support byte of 0x05 gives the RAID and mixed flags.
            return ((support & 0x01) ? raid : 0) | ((support & 0x04) ? mixed : 0) |
                   ((support & 0x02) ? hba : 0);
        };
        flags |= by_mode(p.page_background_erase.bSanitizeEraseSupport, kControllerSupportsSanitizeOnRAID,
                         kControllerSupportsSanitizeOnMixed, kControllerSupportsSanitizeOnHBA);
        flags |= by_mode(p.page_background_erase.bWriteEraseSupport, kControllerSupportsDriveEraseOnRAID,
                         kControllerSupportsDriveEraseOnMixed, kControllerSupportsDriveEraseOnHBA);
        if (p.page_drive.bFlags2 & 0x01) {
            flags |= kControllerSupportsHBAModeLEDs;
        }
        // The low three bits must equal 0x03 exactly; a flag of 0x07 does not set the configurable
        // survival-mode bit.
        if ((p.page_power_management.bSurvivalModeFlag & 0x07) == 0x03) {
            flags |= kControllerSupportsConfigurableSurvivalMode;
        }
        if (p.page_connectivity.bFlags & 0x01) {
            flags |= kControllerSupportsDualDomain;
        }
        if (p.page_set_controller_params.dwFlags1 & 0x01) {
            flags |= kControllerSupportsRuntimeConnectorModeChange;
        }
    }
    // Added outside the page block, so controllers without pages can still report it through their
    // IDENTIFY flag.
    if (VK_ControllerSupports2TBDrives(cda)) {
        flags |= kControllerSupportsGreaterThan2TiBDrives;
    }
    return flags;
}

VK_BOOL VK_ControllerSupportsLUCacheRAIDPolicy(PCDA cda, VK_BYTE raid_level, VK_BYTE write_policy) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // Left at 0 when the chosen buffer cannot be loaded, so the version check below rejects every
    // policy.
    VK_BYTE version = 0;
    VK_BYTE enabled = 0;
    if (VK_ControllerFeaturePagesSupported(cda)) {
        if (VK_RequestFeaturePages(cda)) {
            version = c->sense_feature.page_lu_cache.bLUCacheVersion;
            enabled = c->sense_feature.page_lu_cache.bFlags;
        }
    } else if (VK_RequestIdentifyControllerBuffer(cda)) {
        version = c->identify_controller_buffer.pbFeaturesSupported[7];
        // Without pages, the version comes from feature byte 7 and the per-level enable bits from
        // feature byte 6.
        enabled = c->identify_controller_buffer.pbFeaturesSupported[6];
    }
    const bool write_back = write_policy == kLUCacheWritePolicyWriteBack;
    const bool write_through = write_policy == kLUCacheWritePolicyWriteThru;
    // Write-back needs version 2; write-through needs version 1 or 2. Any other policy value is
    // rejected: version 1 with write-back gives false.
    if (!(write_back && version == 2) && !(write_through && (version == 1 || version == 2))) {
        return kFalse;
    }
    bool allowed = false;
    switch (raid_level) {
        case kRAID0:
            allowed = enabled & 0x01;
            break;
        case kRAID1:
        case kRAID10:
            allowed = enabled & 0x02;
            break;
        case kRAID5:
            // RAID 5 reads bit 0x10 for write-back and bit 0x04 for write-through.
            allowed = write_back ? (enabled & 0x10) : (enabled & 0x04);
            break;
        case kRAID50:
            // RAID 50 is allowed for write-through only, sharing RAID 5's write-through bit.
            allowed = write_through && (enabled & 0x04);
            break;
        case kRAID6:
        case kRAID60:
            allowed = enabled & 0x08;
            break;
        // Levels not listed are never allowed.
        default:
            break;
    }
    return allowed ? kTrue : kFalse;
}

VK_WORD VK_ControllerSupportsPhyRates(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (!VK_ControllerFeaturePagesSupported(cda) || !VK_RequestFeaturePages(cda)) {
        return 0;
    }
    const auto& page = _VK_CDA(cda)->sense_feature.page_connectivity;
    // Without bit 0x02 of bFlags2 the page's rate fields are ignored and the result is 0.
    if (!(page.bFlags2 & 0x02)) {
        return 0;
    }
    // A default below kPhyRate1G is reported as 0.
    const VK_BYTE default_rate = page.bHighRateDefault >= kPhyRate1G ? page.bHighRateDefault : 0;
    // The shift binds tighter than |, so the bitmap is moved up into its field and the default
    // rate fills the low bits.
    return static_cast<VK_WORD>(page.bHighRateBitmap << kSupportedMaxPhyRateShift | default_rate);
}

VK_BOOL __VK_PowerModeSupported(PCDA cda, VK_WORD power_mode) {
    // Every bit of `power_mode` must be present; a mask of two bits needs both.
    return (VK_GetPowerModeInformation(cda) & power_mode) == power_mode ? kTrue : kFalse;
}

VK_BOOL VK_ControllerSupportsPowerModeNone(PCDA cda) {
    // True when none of the supported-mode bits are set, including when the information cannot be
    // read and comes back 0.
    return (VK_GetPowerModeInformation(cda) & kSupportedPowerModesMask) == 0 ? kTrue : kFalse;
}

VK_BOOL VK_ControllerSupportsPowerModeMin(PCDA cda) {
    return __VK_PowerModeSupported(cda, kPowerModeMinSupported);
}

VK_BOOL VK_ControllerSupportsPowerModeBalanced(PCDA cda) {
    return __VK_PowerModeSupported(cda, kPowerModeBalancedSupported);
}

VK_BOOL VK_ControllerSupportsPowerModeMax(PCDA cda) {
    return __VK_PowerModeSupported(cda, kPowerModeMaxSupported);
}

VK_DWORD VK_ControllerSupportsTransformations(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    VK_DWORD supported = 0;
    if (VK_RequestSenseExpansionAbilityBuffer(cda)) {
        // The flags are decoded little-endian from the cached expansion-ability buffer. If it
        // cannot be loaded, they stay 0.
        supported = pavlin::ByteView(&c->sense_expansion_ability_buffer, sizeof(SENSE_EXPANSION_ABILITY))
                        .le32(offsetof(SENSE_EXPANSION_ABILITY, dwSupportFlags))
                        .value_or(0);
    }
    // Move and swap are decided below from feature flags, so a controller that reports them itself
    // triggers the soft assert.
    if (supported & (kControllerSupportsLogicalDriveMove | kControllerSupportsArrayDriveSwap)) {
        TELM_SOFT_ASSERT(
            "!(supported & ( kControllerSupportsLogicalDriveMove | kControllerSupportsArrayDriveSwap ))",
            "Controller reported a bit which conflicts with an internal bit\n");
    }
    if (VK_ControllerSupportsAdvancedCapacityExpansion(cda)) {
        // Drive swap follows advanced capacity expansion, on either path.
        supported |= kControllerSupportsArrayDriveSwap;
    }
    // Move comes from page bit 0x08 of miscellaneous bFlags2 or, without pages, from both bits of
    // 0x0C in feature byte 4. The VK_DWORD result is read as a bool.
    const bool move = PagesOrIdentifyValue<VK_DWORD>(
        cda, [](const SENSE_FEATURE_PAGES& p) { return (p.page_miscellaneous.bFlags2 & 0x08) != 0; },
        [](const IDENTIFY_CONTROLLER& id) { return AllBits(id.pbFeaturesSupported[4], 0x0C); });
    if (move) {
        supported |= kControllerSupportsLogicalDriveMove;
    }
    return supported;
}

VK_QWORD VK_GetControllerTransformationMemorySize(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    if (!VK_RequestSenseExpansionAbilityBuffer(cda)) {
        return 0;
    }
    const VK_QWORD kib = pavlin::ByteView(&c->sense_expansion_ability_buffer, sizeof(SENSE_EXPANSION_ABILITY))
                             .le32(offsetof(SENSE_EXPANSION_ABILITY, dwExpansionMemorySize))
                             .value_or(0);
    // The value is held in KiB; 64 KiB becomes 65536 bytes, in 64 bits so a large field cannot
    // overflow.
    VK_QWORD bytes = kib * 1024;
    // On page-capable controllers the size is capped at 0xFFFF unless page bit 0x02 is set; 65536
    // becomes 65535. Failed pages cap as well, and controllers without pages are never capped.
    if (VK_ControllerFeaturePagesSupported(cda) &&
        (!VK_RequestFeaturePages(cda) || !(c->sense_feature.page_miscellaneous.bFlags1 & 0x02))) {
        bytes = std::min<VK_QWORD>(bytes, 0xFFFF);
    }
    return bytes;
}

VK_BOOL VK_ControllerSupportsRequeryCommand(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // With pages, only bit 0x01 of dwDetailBitsSupported decides, and a failed load gives false.
    if (VK_ControllerFeaturePagesSupported(cda)) {
        return (VK_RequestFeaturePages(cda) &&
                (c->sense_feature.page_perform_device_mgmt.dwDetailBitsSupported & 0x01))
                   ? kTrue
                   : kFalse;
    }
    // SIS-protocol controllers without pages support requery unconditionally.
    if (ControllerProtocol(c->controller_handle) == kProtocolTypeSIS) {
        return kTrue;
    }
    // Otherwise only firmware feature version 4 can qualify, by its revision string.
    if (c->controller_firmware_feature_version != 4) {
        return kFalse;
    }
    // Four characters and a terminator, enough for "N.NN".
    char version[5] = {};
    VK_GetControllerFirmwareVersion(cda, version, sizeof(version));
    // Terminated here whatever the getter wrote, so FirmwareTakesRequery reads at most four
    // characters.
    version[sizeof(version) - 1] = '\0';
    return FirmwareTakesRequery(version) ? kTrue : kFalse;
}

VK_BOOL VK_ControllerSupportsEncryptionKeyCache(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    // Needs encryption support, loaded cache attributes and bit 0x1 of dwSupportedBits.
    return (VK_ControllerSupportsEncryption(cda) && VK_RequestEncryptionKekCacheAttributes(cda) &&
            (_VK_CDA(cda)->encryption_key_cache_attributes.dwSupportedBits & 0x1))
               ? kTrue
               : kFalse;
}

VK_QWORD VK_ControllerEncryptionKeyCacheSupport(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (!VK_RequestEncryptionKekCacheAttributes(cda)) {
        // A failed load of the attributes is logged through the soft assert and gives 0.
        TELM_SOFT_ASSERT("request_encryption_kek_attrs", "Failed to get local kek attributes\n");
        return 0;
    }
    const ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES& a = _VK_CDA(cda)->encryption_key_cache_attributes;
    const VK_DWORD supported = a.dwSupportedBits;
    // Without bit 0x1 no field is reported, even if the attempt or interval bits are set.
    if (!(supported & 0x1)) {
        return 0;
    }
    VK_QWORD word = 0;
    // Attempt limits are added only with bit 0x2 and interval limits only with bit 0x4.
    // dwSupportedBits of 0x3 gives the attempt fields and leaves the intervals 0.
    if (supported & 0x2) {
        word |= static_cast<VK_QWORD>(a.wMinRetryAttempts)
                << kControllerEncryptionKeyCacheSupportMinRetryAttemptsBitShift;
        word |= static_cast<VK_QWORD>(a.wMaxRetryAttempts)
                << kControllerEncryptionKeyCacheSupportMaxRetryAttemptsBitShift;
    }
    if (supported & 0x4) {
        word |= static_cast<VK_QWORD>(a.wMinRetryInterval)
                << kControllerEncryptionKeyCacheSupportMinRetryIntervalBitShift;
        word |= static_cast<VK_QWORD>(a.wMaxRetryInterval)
                << kControllerEncryptionKeyCacheSupportMaxRetryIntervalBitShift;
    }
    return word;
}

VK_QWORD VK_GetControllerEncryptionEnabledFeatures(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsEncryption(cda)) {
        return 0;
    }
    if (VK_ControllerSupportsEncryptionFeatureBreakout(cda)) {
        // In the breakout path, a failed read of the features buffer gives 0, meaning nothing
        // enabled.
        if (!VK_RequestEncryptionFeatures(cda)) {
            return 0;
        }
        const pavlin::ByteView features(&_VK_CDA(cda)->encryption_features, sizeof(ENCRYPTION_FEATURES));
        // The word has room for 8 feature bytes, whatever count the controller claims.
        const size_t count = std::min<size_t>(
            features.u8(offsetof(ENCRYPTION_FEATURES, bNumberOfFeatureBytes)).value_or(0), 8);
        VK_QWORD word = 0;
        for (size_t i = 0; i < count; ++i) {
            // Byte i fills bits 8i to 8i+7; feature bytes {0x05, 0x01} give 0x0105.
            word |=
                static_cast<VK_QWORD>(features.u8(offsetof(ENCRYPTION_FEATURES, pbFeatures) + i).value_or(0))
                << (8 * i);
        }
        return word;
    }
    // Without the breakout every bit starts set, and only the key-cache and key-manager-conversion
    // bits are cleared when unsupported, so all other bits read as enabled.
    VK_QWORD word = ~static_cast<VK_QWORD>(0);
    if (!VK_ControllerSupportsEncryptionKeyCache(cda)) {
        word &= ~kEncryptionFeatureKeyCache;
    }
    if (!VK_ControllerSupportsKeyManagerConversion(cda)) {
        word &= ~kEncryptionFeatureKeyManagerConversion;
    }
    return word;
}

VK_BOOL VK_ControllerSupportsVeskHBAMode(PCDA cda) {
    // Both mode predicates test one bit of VK_GetControllerModeInfo.
    return (VK_GetControllerModeInfo(cda) & kControllerModeSupportsVeskHBAMode) ? kTrue : kFalse;
}

VK_BOOL VK_ControllerSupportsMixedMode(PCDA cda) {
    return (VK_GetControllerModeInfo(cda) & kControllerModeSupportsMixedMode) ? kTrue : kFalse;
}

VK_BOOL VK_ControllerSupportsIRP(PCDA cda) {
    // Needs RAID 6 or RAID 60 together with performance settings.
    return ((VK_ControllerSupportsRAIDLevel(cda, kRAID6) || VK_ControllerSupportsRAIDLevel(cda, kRAID60)) &&
            __VK_ControllerSupportsPerformanceSettings(cda))
               ? kTrue
               : kFalse;
}

VK_BOOL VK_ControllerSupportsRAIDLevel(PCDA cda, VK_BYTE raid_level) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // Computed once and reused below, so the per-level cases pick their source without asking
    // again.
    const bool pages = VK_ControllerFeaturePagesSupported(cda) != kFalse;
    // IDENTIFY must load, pages must load when offered, and an HBA current or pending mode rules
    // out every level.
    if (!VK_RequestIdentifyControllerBuffer(cda) || (pages && !VK_RequestFeaturePages(cda)) ||
        VK_ControllerCurrentModeIsHBA(cda) || VK_ControllerPendingModeIsHBA(cda)) {
        return kFalse;
    }
    // Read in both cases, but consulted only when pages are offered.
    const VK_DWORD bitmap = c->sense_feature.page_raid.dwRAIDLevelSupportBitmap;
    const IDENTIFY_CONTROLLER& id = c->identify_controller_buffer;
    bool supported = false;
    switch (raid_level) {
        case kRAID0:
            // Without pages, RAID 0 and RAID 1/10 are reported as supported unconditionally.
            supported = !pages || (bitmap & 0x01);
            break;
        case kRAID1:
        case kRAID10:
            supported = !pages || (bitmap & 0x02);
            break;
        case kRAID5:
            // RAID 5 follows the parity predicate, which has its own page bit and its inverted
            // legacy flag.
            supported = VK_ControllerSupportsParityRAID(cda);
            break;
        case kRAID50:
            supported = pages ? (bitmap & 0x80) : (id.pbFeaturesSupported[1] & 0x08);
            break;
        case kRAID6:
            // Without pages, the RAID 6 byte must lie in 0xC0 to 0xC9 inclusive; 0xC5 passes, and
            // 0xCA or 0x00 fail.
            supported = pages ? (bitmap & 0x10) : (id.bRAID6Support >= 0xC0 && id.bRAID6Support <= 0xC9);
            break;
        case kRAID60:
            supported = pages ? (bitmap & 0x100) : (id.pbFeaturesSupported[1] & 0x20);
            break;
        case kRAID1Triple:
        case kRAID10Triple:
            supported = VK_ControllerSupportsNWayRAID(cda);
            break;
        default:
            break;
    }
    return supported ? kTrue : kFalse;
}

VK_WORD VK_ControllerSupportsMaxSpareDriveCount(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // Only controllers whose current mode is RAID or mixed report spares; an HBA controller or an
    // unreadable IDENTIFY gives 0.
    if (!VK_RequestIdentifyControllerBuffer(cda) ||
        !(VK_ControllerCurrentModeIsRAID(cda) || VK_ControllerCurrentModeIsMixed(cda))) {
        return 0;
    }
    // A controller that reports no drives per logical drive has no room for spares, not 65,535.
    const VK_WORD per_logical_drive =
        _VK_CDA(cda)->identify_controller_buffer.wMaximumPhysicalDrivesPerLogicalUnit;
    // Example: 16 drives per logical drive give 15 spares.
    return per_logical_drive == 0 ? 0 : static_cast<VK_WORD>(per_logical_drive - 1);
}

// ---- RAID drive counts, limits and strip sizes -----------------------------------------------------

namespace {
namespace limits_detail {

using pavlin::ByteView;
namespace dec = telmar::decode;

// A view over the cached IDENTIFY structure. It does not load it, so callers load first or accept
// whatever it holds.
ByteView IdentifyOf(const _CDA* c) {
    return ByteView(&c->identify_controller_buffer, sizeof(c->identify_controller_buffer));
}

// A view over one page member, header included, for the decoders that take page bytes.
template <typename Slot> ByteView SlotOf(const Slot& slot) {
    return ByteView(&slot, sizeof(slot));
}

// A value of the cached identify reply; 0 when it cannot be loaded.
template <typename Decode> auto IdentifyValue(PCDA cda, Decode decode) -> decltype(decode(ByteView())) {
    // The return type follows the decoder, and null or an unloaded IDENTIFY gives 0 of that type.
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return 0;
    }
    return decode(IdentifyOf(_VK_CDA(cda)));
}

// True when the controller offers feature pages and they are loaded.
bool PagesLoaded(PCDA cda) {
    // The && keeps a page load from being attempted on controllers that do not offer pages.
    return VK_ControllerFeaturePagesSupported(cda) && VK_RequestFeaturePages(cda);
}

} // namespace limits_detail
} // namespace

VK_BOOL VK_ControllerSupportsPCIBusType(PCDA cda, VK_BYTE bus_type) {
    // Only kPCIe can be supported, and only when the reported PCIe generation is non-zero.
    return (bus_type == kPCIe && VK_GetPCIeGen(cda) != 0) ? kTrue : kFalse;
}

VK_WORD VK_ControllerSupportsMaxLogicalDriveCount(PCDA cda) {
    return limits_detail::IdentifyValue(cda, [](pavlin::ByteView id) {
        return telmar::decode::Le16(id, telmar::decode::identify::kMaximumLogicalDevices);
    });
}

VK_WORD VK_ControllerSupportsMaxArrayCount(PCDA cda) {
    // Reports the maximum logical drive count unchanged.
    return VK_ControllerSupportsMaxLogicalDriveCount(cda);
}

VK_WORD VK_ControllerSupportsMaxPhysicalDriveCount(PCDA cda) {
    return limits_detail::IdentifyValue(cda, [](pavlin::ByteView id) {
        return telmar::decode::Le16(id, telmar::decode::identify::kMaximumPhysicalDevices);
    });
}

VK_WORD VK_ControllerSupportsMaxPhysicalDrivesPerLogicalDriveCount(PCDA cda) {
    return limits_detail::IdentifyValue(cda, [](pavlin::ByteView id) {
        return telmar::decode::Le16(id, telmar::decode::identify::kMaximumDrivesPerLogicalUnit);
    });
}

VK_WORD VK_GetMinMaxPDForRAIDLevel(PCDA cda, VK_BYTE raid_level) {
    return limits_detail::IdentifyValue(cda, [raid_level](pavlin::ByteView id) {
        // Only the low byte counts: a field of 0x0100 allows no drives at all.
        const auto l = static_cast<VK_BYTE>(
            telmar::decode::Le16(id, telmar::decode::identify::kMaximumDrivesPerLogicalUnit));
        // Example: a field of 0x0110 is taken as 0x10, or 16 drives, before MinMaxDrives looks at
        // the RAID level.
        return telmar::decode::MinMaxDrives(l, raid_level);
    });
}

VK_BOOL VK_ControllerSupportsPDInterface(PCDA cda, VK_BYTE interface_type) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    // Decided by the interface type and the firmware feature version alone; no buffer is loaded.
    return telmar::decode::PDInterfaceSupported(interface_type,
                                                _VK_CDA(cda)->controller_firmware_feature_version)
               ? kTrue
               : kFalse;
}

VK_DWORD _VK_GetControllerMaxStripSizeSupport(PCDA cda, VK_BYTE size_type) {
    if (cda == nullptr) {
        return 0;
    }
    // The full-stripe size goes through IdentifyValue, which loads IDENTIFY first.
    if (size_type == kControllerStripSizeMaxFullStripeSizeBytes) {
        return limits_detail::IdentifyValue(
            cda, [](pavlin::ByteView id) { return telmar::decode::FullStripeBytes(id); });
    }
    // Types outside the max-strip range give 0.
    if (size_type < kControllerStripSizeMaxStripSizeBytes ||
        size_type > kControllerStripSizeMaxRAID6StripSizeBytes) {
        return 0;
    }
    // The identify copy is loaded with the data area; callers that need a consistent view hold the lock.
    CDALock guard(cda);
    // The software-RAID case applies only to the RAID 01 strip type.
    const bool software_raid =
        size_type == kControllerStripSizeMaxRAID01StripSizeBytes && VK_ControllerIsSoftwareRAID(cda);
    return telmar::decode::MaxStripBytes(limits_detail::IdentifyOf(_VK_CDA(cda)), size_type, software_raid);
}

VK_DWORD _VK_GetControllerMinStripSizeSupport(PCDA cda, VK_BYTE size_type) {
    if (size_type < kControllerStripSizeMinStripSizeBytes ||
        size_type > kControllerStripSizeMinParityStripSizeBytes) {
        return 0;
    }
    // The combined minimum takes the smaller of the two. With hypothetical minima of 4096
    // non-parity and 16384 parity it gives 4096.
    const auto pick = [size_type](const telmar::decode::StripMinima& minima) {
        switch (size_type) {
            case kControllerStripSizeMinStripSizeBytes:
                return std::min(minima.non_parity, minima.parity);
            case kControllerStripSizeMinNonParityStripSizeBytes:
                return minima.non_parity;
            default:
                return minima.parity;
        }
    };
    // Without a data area the minima are the defaults, as for a controller whose identify cannot be read.
    if (cda == nullptr) {
        return pick(telmar::decode::MinStripBytes(pavlin::ByteView(), false));
    }
    bool reports_minima = false;
    telmar::decode::StripMinima minima{};
    {
        CDALock guard(cda);
        // When IDENTIFY fails, an empty view and reports_minima false are passed on, which give
        // the same defaults as the null case.
        const bool identify = VK_RequestIdentifyControllerBuffer(cda) != kFalse;
        const pavlin::ByteView id = identify ? limits_detail::IdentifyOf(_VK_CDA(cda)) : pavlin::ByteView();
        if (identify) {
            std::optional<bool> from_page;
            if (limits_detail::PagesLoaded(cda)) {
                from_page = telmar::decode::RAIDPageReportsMinima(
                    limits_detail::SlotOf(_VK_CDA(cda)->sense_feature.page_raid));
            }
            // The RAID page's answer wins when pages load; otherwise IDENTIFY decides whether
            // minima are reported.
            reports_minima = from_page ? *from_page : telmar::decode::IdentifyReportsMinima(id);
        }
        minima = telmar::decode::MinStripBytes(id, reports_minima);
    }
    // The minima were copied out under the lock, so the pick runs after it is released.
    return pick(minima);
}

VK_DWORD _VK_GetControllerMaxNVMeStripSize(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // Both the NVMe RAID bit and loaded pages are required; otherwise the answer is 0.
    if ((VK_ControllerSupportsAdditionalRAIDInfo(cda) & kControllerSupportsNVMeRAID) == 0 ||
        !limits_detail::PagesLoaded(cda)) {
        return 0;
    }
    return telmar::decode::NVMeMaxStripBytes(limits_detail::SlotOf(_VK_CDA(cda)->sense_feature.page_nvme));
}

VK_DWORD _VK_GetControllerLUCacheStripSizeSupport(PCDA cda, VK_BYTE size_type) {
    // Without a data area the sizes are the defaults, as for a controller without the LU cache page.
    if (cda == nullptr) {
        return telmar::decode::LUCacheStripBytes(pavlin::ByteView(), size_type);
    }
    CDALock guard(cda);
    // Stays empty when pages are unavailable, and the decoder then returns its defaults.
    pavlin::ByteView page;
    if (limits_detail::PagesLoaded(cda)) {
        page = limits_detail::SlotOf(_VK_CDA(cda)->sense_feature.page_lu_cache);
    }
    return telmar::decode::LUCacheStripBytes(page, size_type);
}

// Dispatches by range of the size-type constants: the max-strip types, the min types, the NVMe
// type and the LU-cache range. Any other type gives 0.
VK_DWORD VK_GetControllerStripSizeSupport(PCDA cda, VK_BYTE size_type) {
    if (size_type >= kControllerStripSizeMaxFullStripeSizeBytes &&
        size_type <= kControllerStripSizeMaxRAID6StripSizeBytes) {
        return _VK_GetControllerMaxStripSizeSupport(cda, size_type);
    }
    if (size_type >= kControllerStripSizeMinStripSizeBytes &&
        size_type <= kControllerStripSizeMinParityStripSizeBytes) {
        return _VK_GetControllerMinStripSizeSupport(cda, size_type);
    }
    if (size_type == kControllerStripSizeMaxNVMeStripSizeBytes) {
        return _VK_GetControllerMaxNVMeStripSize(cda);
    }
    if (size_type >= kControllerStripSizeLUCacheMaxFullStripeSizeBytes &&
        size_type <= kControllerStripSizeLUCacheMinStripSizeBytes) {
        return _VK_GetControllerLUCacheStripSizeSupport(cda, size_type);
    }
    return 0;
}

// ---- Drive-level capabilities ---------------------------------------------------------------------

namespace {

// Connector modes an operation is allowed behind, one bit each as the erase page orders them.
constexpr VK_BYTE kAllowedBehindRAID = 0x01;
// The bit order matches the erase page bytes (RAID 0x01, HBA 0x02, mixed 0x04), so
// ConnectorModeBit's result ANDs directly with bWriteEraseSupport and bSanitizeEraseSupport.
constexpr VK_BYTE kAllowedBehindHBA = 0x02;
constexpr VK_BYTE kAllowedBehindMixed = 0x04;

// Gives 0 when the connector cannot be read or its mode is none of the three; a 0 then masks out
// every erase and sanitize pattern.
VK_BYTE ConnectorModeBit(PCDA cda, VK_WORD pd_number) {
    CONTROLLER_CONNECTOR_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (!VK_GetControllerConnectorInfo(cda, VK_GetConnectorIndexOfPhysicalDrive(cda, pd_number), &info)) {
        return 0;
    }
    switch (info.current_connector_mode) {
        case kConnectorModeRAID:
            return kAllowedBehindRAID;
        case kConnectorModeHBA:
            return kAllowedBehindHBA;
        case kConnectorModeMixed:
            return kAllowedBehindMixed;
        default:
            return 0;
    }
}

} // namespace

VK_WORD VK_PhysicalDriveSupportsErasePattern(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // The mode is taken before the buffer loads below.
    const VK_BYTE mode = ConnectorModeBit(cda, pd_number);
    // Without the erase page, erase and sanitize are allowed behind RAID-mode connectors only.
    VK_BYTE overwrite_modes = kAllowedBehindRAID;
    VK_BYTE sanitize_modes = kAllowedBehindRAID;
    // The parser zeroes absent pages, so a bPageCode of 0 means the erase page did not come back
    // and the RAID-only defaults stay.
    if (VK_ControllerFeaturePagesSupported(cda) && VK_RequestFeaturePages(cda) &&
        c->sense_feature.page_background_erase.PageHeader.bPageCode != 0) {
        overwrite_modes = c->sense_feature.page_background_erase.bWriteEraseSupport;
        sanitize_modes = c->sense_feature.page_background_erase.bSanitizeEraseSupport;
    }
    // The array configuration, controller IDENTIFY and drive IDENTIFY must all load, or no pattern
    // is reported.
    if (!VK_RequestArrayConfigurationInformation(cda) || !VK_RequestIdentifyControllerBuffer(cda) ||
        !VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return 0;
    }
    VK_WORD patterns = 0;
    // The pass patterns need controller erase support, a drive result of exactly 1 for config
    // support, and erase allowed behind the drive's connector mode.
    if (VK_ControllerSupportsPhysicalDriveErase(cda) &&
        _VK_IsPhysicalDriveSupportedForConfig(cda, pd_number) == 1 && (overwrite_modes & mode)) {
        patterns |= kErasePattern1Pass | kErasePattern2Pass | kErasePattern3Pass;
    }
    const VK_BYTE drive = c->pd_record_list[pd_number].identify_physical_drive_buffer.bSanitizeEraseSupport;
    // Sanitize needs controller support, firmware feature version above 3, bit 0x80 of the drive
    // byte clear, and sanitize allowed behind the connector mode.
    if (VK_ControllerSupportsPhysicalDriveSanitize(cda) && c->controller_firmware_feature_version > 3 &&
        !(drive & 0x80) && (sanitize_modes & mode)) {
        // Bit 0x10 adds the unrestricted variant of each method present. A drive byte of 0x13
        // gives overwrite and block erase, restricted and unrestricted, and no crypto scramble.
        const bool unrestricted = (drive & 0x10) != 0;
        if (drive & 0x40) {
            patterns |= kErasePatternSanitizeUnknown;
        }
        if (drive & 0x01) {
            patterns |=
                kErasePatternOverwriteRestricted | (unrestricted ? kErasePatternOverwriteUnrestricted : 0);
        }
        if (drive & 0x02) {
            patterns |=
                kErasePatternBlockEraseRestricted | (unrestricted ? kErasePatternBlockEraseUnrestricted : 0);
        }
        if (drive & 0x04) {
            patterns |= kErasePatternCryptoScrambleRestricted |
                        (unrestricted ? kErasePatternCryptoScrambleUnrestricted : 0);
        }
    }
    return patterns;
}

VK_BYTE VK_PhysicalDriveSupportsSanitizeLock(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // The checks run in order: the drive number against the library limit, the loads, the
    // controller's own device limit, then a SATA drive. Only then is the policy read.
    if (pd_number >= kMaxPhysicalDrivesSupported || !VK_RequestArrayConfigurationInformation(cda) ||
        !VK_RequestIdentifyControllerBuffer(cda) ||
        pd_number >= c->identify_controller_buffer.wMaximumPhysicalDevicesSupported ||
        !VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number) ||
        !(VK_GetPhysicalDriveBasicInfo(cda, pd_number) & kPhysicalDriveTypeSATA)) {
        return 0;
    }
    const VK_BYTE policy = c->pd_record_list[pd_number].identify_physical_drive_buffer.bSanitizePolicy;
    // Each policy bit maps to its own flag; a policy of 0x02 gives anti-freeze only.
    return static_cast<VK_BYTE>(((policy & 0x01) ? kSanitizeLockFreezeSupported : 0) |
                                ((policy & 0x02) ? kSanitizeLockAntiFreezeSupported : 0));
}

VK_BOOL _VK_PhysicalDriveSupportsWearGauge(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    // The controller must support the wear gauge, by page bit 0x02 of drive bFlags1 or the ungated
    // legacy bit 0x1000, before the drive's own flag is read.
    const VK_BOOL controller = PageOrIdentify(
        cda, [](const SENSE_FEATURE_PAGES& p) { return (p.page_drive.bFlags1 & 0x02) != 0; },
        [](const IDENTIFY_CONTROLLER& id) { return (id.dwEvenMoreControllerFlags & 0x1000) != 0; });
    if (!controller || !VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return kFalse;
    }
    // The drive then needs bit 0x0400 of wExtraDeviceFlags.
    return (_VK_CDA(cda)->pd_record_list[pd_number].identify_physical_drive_buffer.wExtraDeviceFlags & 0x0400)
               ? kTrue
               : kFalse;
}

VK_BOOL VK_PhysicalDriveSupportsOEMExtendedDriveData(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    if (!_VK_ControllerSupportsOEMExtendedDriveData(cda) ||
        !VK_RequestIdentifyPhysicalDriveBuffer(cda, pd_number)) {
        return kFalse;
    }
    // The controller's OEM ID must be 1 and the drive's must match it, so a 0 from a controller
    // whose pages are unread never passes.
    const VK_BYTE oem_id = _VK_GetControllerOEMID(cda);
    return oem_id == 1 &&
                   _VK_CDA(cda)->pd_record_list[pd_number].identify_physical_drive_buffer.bOEMID == oem_id
               ? kTrue
               : kFalse;
}

VK_BOOL _VK_AnyConnectorSupportsOperatingMode(PCDA cda, VK_WORD connector_mode) {
    // Modes above kConnectorModeMixed are rejected before any connector is read.
    if (cda == nullptr || connector_mode > kConnectorModeMixed) {
        return kFalse;
    }
    CDALock guard(cda);
    const VK_WORD total = VK_GetControllerTotalConnectorCount(cda);
    for (VK_WORD index = 0; index < total; ++index) {
        CONTROLLER_CONNECTOR_INFO info;
        std::memset(&info, 0, sizeof(info));
        // A connector that cannot be read is skipped, not counted as unsupported for the whole
        // controller.
        if (!VK_GetControllerConnectorInfo(cda, index, &info)) {
            continue;
        }
        // RAID and HBA read their own flags, and every other accepted mode value reads the
        // mixed-mode flag. The loop returns at the first connector that supports the mode.
        const VK_BOOL supported = connector_mode == kConnectorModeRAID  ? info.connector_supports_RAID_mode
                                  : connector_mode == kConnectorModeHBA ? info.connector_supports_HBA_mode
                                                                        : info.connector_supports_mixed_mode;
        if (supported) {
            return kTrue;
        }
    }
    return kFalse;
}
