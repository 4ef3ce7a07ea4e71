// The ways the host tests of a commit have the simulated controller refuse one of its requests.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>

#include "qvsim/fw_state.h"

namespace staged_host {

// How a commit's request is refused: CHECK CONDITION, BUSY, an errno from the driver, or a reply cut
// short where the request reads.
enum class Refusal { kCheckCondition, kBusy, kErrno, kShort };

inline const char* Name(Refusal r) {
    switch (r) {
        case Refusal::kCheckCondition:
            return "CHECK CONDITION";
        case Refusal::kBusy:
            return "BUSY";
        case Refusal::kErrno:
            return "errno";
        case Refusal::kShort:
            break;
    }
    return "short reply";
}

// BMIC `opcode` (a write, or a read) refused as `how`, for `device` when one is given: the first such
// request, or `count` of them (0: all).
inline qvsim::FwFault RefusedBmic(std::uint8_t opcode, bool write, std::optional<std::uint16_t> device,
                                  Refusal how, unsigned count = 1) {
    qvsim::FwFault f;
    f.bmic = opcode;
    f.write = write;
    if (device) {
        f.device = *device;
    }
    f.count = count;
    switch (how) {
        case Refusal::kCheckCondition:
            f.sense = qvsim::fixed_sense(0x05, 0x26, 0x00);
            break;
        case Refusal::kBusy:
            f.not_executed = 0x08;
            break;
        case Refusal::kErrno:
            f.err = EIO;
            break;
        case Refusal::kShort:
            f.data_length = 8;
            break;
    }
    return f;
}

} // namespace staged_host
