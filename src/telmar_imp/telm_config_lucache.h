// The LU cache of the staged configuration: the C workers that size cache drives from the
// controller's LU-cache memory, and telmar::lucache.
#pragma once

#include <optional>

#include "pavl_bytes.h"
#include "ptelm_configuration.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// Capacity from the controller's LU-cache memory; 0 when it cannot be read. `algorithm` 1 to 4,
// line sizes in blocks. The caller holds the lock.
VK_DWORD _VK_GetAvailableEditableLUCacheLines(PCDA cda, VK_BYTE algorithm);
VK_QWORD _VK_GetEditableLUCacheBlocksPerCacheLine(PCDA cda, VK_BYTE algorithm);
VK_QWORD _VK_GetEditableLUCachedDataBlocksPerCacheLine(PCDA cda, VK_BYTE algorithm);
VK_QWORD _VK_GetMaxEditableLUCacheSizeBlocks(PCDA cda, VK_BYTE algorithm, VK_DWORD line_size_blocks);
VK_QWORD _VK_GetMaxEditableDataVolumePossibleBlocks(PCDA cda, VK_BYTE algorithm, VK_DWORD line_size_blocks);
VK_QWORD _VK_GetMaxEditableLUCachedDataSizeBlocks(PCDA cda, VK_BYTE algorithm, VK_DWORD line_size_blocks);
// Strip geometry of a cache logical drive, whose full stripe is its line; sizes in bytes, 0 when
// nothing fits.
VK_DWORD __VK_ControllerEnumerateSupportedLUCacheLineSizes(PCDA cda, VK_DWORD line_size_bytes);
VK_DWORD __VK_GetEditableLUCacheStripSizeFromStripe(PCDA cda, VK_WORD ld_number, VK_DWORD stripe_size_bytes,
                                                    VK_BYTE raid_level, VK_BYTE num_parity_groups);
VK_DWORD __VK_GetEditableLUCacheStripAndStripeSize(PCDA cda, VK_WORD ld_number, VK_BYTE raid_level,
                                                   VK_BYTE num_parity_groups, VK_DWORD* stripe_size_bytes);
VK_DWORD __VK_GetEditableLUCacheStripSize(PCDA cda, VK_WORD ld_number, VK_BYTE raid_level,
                                          VK_BYTE num_parity_groups);

PN_EXTERN_C_END

namespace telmar::lucache {

// The LU-cache RAM reply, field by field from its bytes; nothing when it is shorter than 39 bytes.
std::optional<LU_CACHE_RAM_INFO> DecodeRAMInfo(pavlin::ByteView reply);

// Cache lines a volume may span for a size in bits from the controller: 0 none, 64 or more (2^b is
// past 64 bits from 64 on) the largest count the controller means.
VK_QWORD LinesForSizeBits(VK_BYTE bits);

// Lines left for a new cache drive of `algorithm` once the locked staged cache drives of `config`
// have taken theirs; the staged drives' algorithms outside 1 to 4 take nothing. An entry without
// bytes per line, or a cache drive without a line, is logged at `function` and `line`.
VK_DWORD AvailableLines(const LU_CACHE_RAM_INFO& info, const EDITABLE_CONFIGURATION& config,
                        VK_BYTE algorithm, const char* function, int line);
// Lines per cache volume (`data` false) or per data volume (true); 0 for an algorithm outside 1 to 4.
VK_QWORD LinesPerVolume(const LU_CACHE_RAM_INFO& info, VK_BYTE algorithm, bool data);
// Largest cache drive and data volume in blocks; products saturate. The cache size and the rounded
// data size are cylinder-rounded. The cache size logs as AvailableLines does.
VK_QWORD MaxCacheSizeBlocks(const LU_CACHE_RAM_INFO& info, const EDITABLE_CONFIGURATION& config,
                            VK_BYTE algorithm, VK_DWORD line_size_blocks, const char* function, int line);
VK_QWORD MaxDataVolumeBlocks(const LU_CACHE_RAM_INFO& info, VK_BYTE algorithm, VK_DWORD line_size_blocks,
                             bool rounded);

// The strip of a parity cache drive whose `usable` strips make up `stripe` bytes: the first
// power-of-two multiple of `min_strip` up to `max_strip` that does, 0 when none.
VK_DWORD StripForStripe(VK_DWORD stripe, VK_WORD usable, VK_DWORD min_strip, VK_DWORD max_strip);

// Bytes of a line-size code (1, 2, 4), 0 for any other.
VK_DWORD LineSizeCodeBytes(VK_BYTE code);

// A data drive smaller than this is not worth caching.
inline constexpr VK_QWORD kMinimumCachedDataBytes = 0x400000000ULL;
inline constexpr VK_WORD kCacheableBlockSize = 512;

} // namespace telmar::lucache
