// The immediate operations on live arrays: shared-spare and SED checks, the split-mirror and heal
// workers, the failed-drive and spare map edits, the split-mirror drive selection, the heal map rewrite
// and the checks of telmar::live, with the one shape of an operation that rewrites several logical
// drives.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

#include "pavl_bytes.h"
#include "ptelm_configuration.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

VK_BOOL _VK_ArrayHasSharedSpare(PCDA cda, VK_WORD array_number);
VK_BOOL __VK_ArrayIsSEDEncryptionEnabled(PCDA cda, VK_WORD array_number);
// Clears the bit of every failed drive whose byte lies inside the `bytes_in_map` bytes of `pd_map`.
VK_BOOL _VK_UnsetFailedPhysicalDrivesInMap(PCDA cda, VK_BYTE* pd_map, size_t bytes_in_map);

VK_BOOL __VK_AreVolumesSiblings(PCDA cda, VK_WORD ld_a, VK_WORD ld_b);
// The split-mirror backup array of a primary, 0xFFFF for none.
VK_WORD __VK_GetPartnerArray(PCDA cda, VK_WORD array_number);
// Joins the two arrays into `kept_array`: re-mirror (0xF1) or roll back (0xF0).
VK_BOOL __VK_CombineArrays(PCDA cda, VK_WORD kept_array, VK_WORD discarded_array, VK_WORD action);
VK_WORD __VK_CreateArraySplitMirrorBackup(PCDA cda, VK_WORD array_number);
VK_WORD __VK_GetArrayFailedDataDriveCount(PCDA cda, VK_WORD array_number);

PN_EXTERN_C_END

namespace telmar {

// Whether drive `pd` has failed (status level failed); false for drives the controller does not have.
using FailedDriveTest = std::function<bool(VK_WORD pd)>;
// Clears the bit of every failed drive in the `map_bytes` bytes of `map`; true when one was cleared.
bool ClearFailedDrivesInMap(VK_BYTE* map, size_t map_bytes, const FailedDriveTest& failed);
// Puts `pd_number` into (`set`) or takes it out of the spare map a configuration copy uses (the
// extended one at its offset with `extended_maps`, else the 128-drive map), clearing failed drives
// from it on the way. False, the copy then unfit to send, when the map is missing, lies outside the
// copy or cannot hold the drive. Its assertion names the operation at `function` and `line`.
bool EditSpareMaps(LOGICAL_DRIVE_CONFIG& config, bool extended_maps, VK_WORD ld_number, VK_WORD pd_number,
                   bool set, const FailedDriveTest& failed, const char* function, int line);

// The per-drive word table of a mirror-pair reply (`reply`: the bytes read): the extended list at its
// offset when `extended_map`, else the 256-entry base table; absent when it does not lie wholly
// inside the reply's total. `entries` gets the number of words.
std::optional<pavlin::ByteView> SplitPairTable(pavlin::ByteView reply, bool extended_map, size_t* entries);
// The drives a split primary keeps, set in `new_map`: one of each mirror pair, or two of each
// three-way mirror group. False when the pair list is absent or the group counters cannot be had;
// the assertion of the latter names the split at `function` and `line`.
bool SelectPrimarySplitDrives(pavlin::ByteView reply, bool extended_map, const VK_WORD* data_drives,
                              size_t data_drive_count, pavlin::ByteSpan new_map);
bool SelectPrimarySplitDrivesNway(pavlin::ByteView reply, bool extended_map, const VK_WORD* data_drives,
                                  size_t data_drive_count, pavlin::ByteSpan new_map, const char* function,
                                  int line);
// Rewrites a heal's configuration copy: failed drives out of the member and spare maps, `pd_list`
// in, the member counts recounted. `failed(pd)` and `counts(pd)` (a drive whose status level is not
// failed) come from the model. False, the copy unfit to send, when a map is missing or outside the
// copy or a listed drive does not fit its map.
bool RewriteHealMaps(LOGICAL_DRIVE_CONFIG& config, bool extended_maps, VK_WORD ld_number,
                     const VK_WORD* pd_list, size_t pd_list_size, const FailedDriveTest& failed);

} // namespace telmar

namespace telmar {

// The spare type an add asks for to keep the array's current one, live or staged.
inline constexpr VK_BYTE kSpareTypeCurrent = 0;

} // namespace telmar

// Checks the immediate operations on live arrays share. The caller holds the data area's lock.
namespace telmar::live {

// The controller's SED status bit set while it waits for the adapter password.
inline constexpr VK_QWORD kSEDStatusWaitingOnAdapterPassword = 0x40;

// An online firmware activation is running: no live array may change meanwhile.
bool LiveOFARunning(PCDA cda);
bool AdapterPasswordAwaited(PCDA cda);
// The array record of the live model, or NULL when the model cannot be built.
const ArrayRecord* LiveArray(PCDA cda, VK_WORD array_number);
// The model of what the controller holds after a change it took, for the change's answer: a build
// that fails once is tried a second time, so one busy read does not turn a change made into none.
bool ModelAfterChange(PCDA cda);

// What became of one logical drive's record once sent.
enum class Sent {
    kRefused,       // not taken: the drive is as it was
    kChangedInPart, // its first write taken, a later one of the same drive refused
    kTaken,
};

// Whether the writes go on after a refused one.
enum class AfterRefusal {
    kStop,                   // none after it is sent
    kStopUnlessSomeWasTaken, // it ends the writes only while nothing was taken yet
    kGoOn,                   // every record built is sent
};

// What the controller took of the records an operation sent.
struct SentCount {
    size_t changed = 0; // drives changed, in whole or in part
    size_t taken = 0;   // drives changed in whole
};

// The one shape of a live operation that rewrites several logical drives: `build(step)` reads and
// builds the record of every step before the first is sent, so a read that fails leaves the
// controller as it was (nullopt, nothing sent); then `send(step)` sends them in order, going on
// after a refusal as `after_refusal` says.
template <class Step, class Build, class Send>
std::optional<SentCount> PrepareThenSend(std::span<Step> steps, Build&& build, Send&& send,
                                         AfterRefusal after_refusal) {
    for (Step& step : steps) {
        if (!build(step)) {
            return std::nullopt;
        }
    }
    SentCount count;
    for (Step& step : steps) {
        const Sent sent = send(step);
        count.changed += sent != Sent::kRefused;
        count.taken += sent == Sent::kTaken;
        if (sent != Sent::kTaken &&
            (after_refusal == AfterRefusal::kStop ||
             (after_refusal == AfterRefusal::kStopUnlessSomeWasTaken && count.changed == 0))) {
            break;
        }
    }
    return count;
}

} // namespace telmar::live
