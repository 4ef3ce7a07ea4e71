// Sense data, fixed, descriptor and ATA: the format, the key fields, the descriptor walk, the ATA
// return registers and error check, and Telmar's BMIC sense decoder. The input is the sense buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "pavl_bytes.h"
#include "pavl_extern.h"
#include "pavl_sense.h"
#include "ppavl_commands.h"
#include "telm_common.h"

namespace {

// A found descriptor lies inside the sense, inside the length byte 7 announces, and is of the type.
void CheckDescriptor(pavlin::ByteView sense, const std::optional<pavlin::ByteView>& d, uint8_t type) {
    if (!d) {
        return;
    }
    FUZZ_CHECK(d->size() >= pavlin::kSenseDescriptorHeaderSize);
    // The walk starts at the descriptors offset, so a descriptor may never begin inside the fixed
    // header before it.
    FUZZ_CHECK(d->data() >= sense.data() + pavlin::kSenseDescriptorsOffset);
    // end is the descriptor's offset within the sense plus its size, one past its last byte.
    const size_t end = static_cast<size_t>(d->data() - sense.data()) + d->size();
    FUZZ_CHECK(end <= sense.size());
    // Bytes the buffer holds beyond the announced length are not descriptors, so the bound is the
    // announced length rather than the buffer's size.
    FUZZ_CHECK(end <= pavlin::kSenseDescriptorsOffset + *sense.u8(pavlin::kSenseAdditionalLengthOffset));
    FUZZ_CHECK(*d->u8(0) == type);
    // The descriptor's second byte is its own additional length, so the view must span exactly the
    // header plus that count.
    FUZZ_CHECK(d->size() == pavlin::kSenseDescriptorHeaderSize + *d->u8(1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An allocation of exactly size bytes (one when empty) lets the sanitizer catch any read past
    // the input.
    const std::unique_ptr<VK_BYTE[]> copy(new VK_BYTE[size == 0 ? 1 : size]);
    if (size != 0) {
        std::memcpy(copy.get(), data, size);
    }
    const pavlin::ByteView sense(copy.get(), size);

    const auto exact = pavlin::SenseFormatOf(sense, pavlin::SenseCodeRule::kExact);
    const auto masked = pavlin::SenseFormatOf(sense, pavlin::SenseCodeRule::kMaskValid);
    // Under the exact rule, only an empty buffer has no format.
    FUZZ_CHECK((exact == pavlin::SenseFormat::kNone) == (size == 0));
    // Masking the valid bit can only change a format the exact rule called other.
    FUZZ_CHECK(exact == pavlin::SenseFormat::kOther || exact == masked);
    if (const auto key = pavlin::DecodeSenseKey(sense)) {
        FUZZ_CHECK(key->key <= 0x0F);
        FUZZ_CHECK(masked == pavlin::SenseFormat::kFixed || masked == pavlin::SenseFormat::kDescriptor);
    }
    // Byte 8 of the input joins the fixed types, so a type taken from the input is also searched;
    // with 8 bytes or fewer it repeats 0.
    for (uint8_t type : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x02}, pavlin::kSenseDescriptorATAReturn,
                         uint8_t{0x0A}, uint8_t{0x80}, uint8_t{0xFF}, size > 8 ? copy[8] : uint8_t{0}}) {
        CheckDescriptor(sense, pavlin::FindSenseDescriptor(sense, type), type);
    }
    const auto ata = pavlin::FindATAReturnDescriptor(sense);
    CheckDescriptor(sense, ata, pavlin::kSenseDescriptorATAReturn);
    if (ata) {
        FUZZ_CHECK(ata->size() == pavlin::kSenseATAReturnSize);
        // An ATA return descriptor is found only in descriptor-format sense.
        FUZZ_CHECK(exact == pavlin::SenseFormat::kDescriptor);
    }

    ATARequest request{};
    // request starts zeroed, so registers the decoder does not write read 0.
    __DecodeATAReturnRegisters(&request, sense);
    // Sense cut short of its registers holds none: its format then reads 0.
    FUZZ_CHECK(request.ReturnRegisters.sense_format == 0 ||
               (size != 0 && request.ReturnRegisters.sense_format == copy[0]));
    // Fixed-format sense shorter than 7 bytes yields no registers.
    FUZZ_CHECK(request.ReturnRegisters.sense_format == 0 || exact != pavlin::SenseFormat::kFixed ||
               size >= 7);
    const bool no_error = __ATASenseReportsNoError(sense);
    // The passthrough check and the no-error test must agree on every input.
    FUZZ_CHECK((CheckATAPassthroughSenseData(copy.get(), static_cast<VK_DWORD>(size)) == kTrue) == no_error);
    if (no_error && exact == pavlin::SenseFormat::kDescriptor) {
        FUZZ_CHECK(ata.has_value());
    }

    BMICRequest bmic{};
    bmic.sense_data = copy.get();
    bmic.sense_data_size = static_cast<VK_UINT32>(size);
    // Arbitrary markers, checked below to pass through unchanged.
    bmic.scsi_status = 2;
    bmic.command_status = 1;
    ScsiCommandSenseData decoded;
    // 0xEE exceeds 0x0F, so a sense key the decoder leaves unset fails the key check.
    std::memset(&decoded, 0xEE, sizeof(decoded));
    __VK_DecodeBMICSenseData(&bmic, &decoded);
    FUZZ_CHECK(decoded.scsi_status == 2 && decoded.command_status == 1);
    FUZZ_CHECK(decoded.sense_key <= 0x0F);
    // Fixed sense keeps the ASCQ at byte 13, so 13 bytes or fewer stop short of it.
    if (size <= 13) {
        FUZZ_CHECK(decoded.sense_key == 0 && decoded.asc == 0 && decoded.ascq == 0);
    }
    return 0;
}
