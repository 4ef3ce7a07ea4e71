// What a long-lived caller keeps alive: the descriptors a write's fresh read sets aside go back to
// the records of the same devices, so a caller asking one descriptor per device, round after round of
// writes that change nothing, keeps as many blocks alive after thousands of rounds as after one; a
// descriptor whose device left or is now addressed otherwise stays alive, and is not handed back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pavl_platform_private.h"
#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_properties.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "staged_config_fixture.h"
#include "telm_oper_logicaldrive.h"

namespace telmar_kept_descriptors_host_test {

namespace {

using namespace staged_host;

using KeptDescriptorsHost = TwoAreasHost;

std::vector<VK_BYTE> Bytes(DeviceDescriptor descriptor) {
    const size_t size = PN_GetDeviceDescriptorSize(descriptor);
    const auto* at = static_cast<const VK_BYTE*>(descriptor);
    return {at, at + size};
}

// The blocks the library holds now: how many, and their bytes.
struct Held {
    size_t blocks = 0;
    VK_UINT64 bytes = 0;
    bool operator==(const Held&) const = default;
};
void PrintTo(const Held& held, std::ostream* out) {
    *out << held.blocks << " blocks of " << held.bytes << " bytes";
}
Held HeldNow() {
    Held held;
    for (const ALLOC_RECORD* r = _VK_alloc_stack.first_record; r != nullptr; r = r->next_record) {
        ++held.blocks;
    }
    held.bytes = _VK_curr_alloc;
    return held;
}

// The descriptor still names drive `number` and copies whole.
void ExpectIntact(DeviceDescriptor held, const std::vector<VK_BYTE>& bytes, VK_WORD number) {
    EXPECT_EQ(Bytes(held), bytes);
    VK_WORD named = 0;
    EXPECT_EQ(PN_GetDeviceSystemProperty(held, kDevicePropertyDeviceNumber, &named, sizeof(named)), 0);
    EXPECT_EQ(named, number);
    DeviceDescriptor copy = PN_CopyDeviceDescriptor(held);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Bytes(copy), bytes);
    PN_DestroyDeviceDescriptor(copy);
}

struct Round {
    std::string name;
    // One round's write of A that changes nothing but reads A's picture whole; `round` counts from 0.
    std::function<bool(PCDA a, PCDA b, int round)> refused;
};

// A holds drive 8's descriptor and, round after round, asks every drive's descriptor again and makes
// a write that changes nothing but reads its picture whole. The blocks the library holds stay those
// of the first round; the data area answers with the descriptor A holds; A's next accepted write and
// the teardown then free what they free after one round.
TEST_F(KeptDescriptorsHost, ALongLivedCallerKeepsNoMoreDescriptorsThanDevices) {
    constexpr int kRounds = 3000;
    const std::vector<Round> rows = {
        {"a bootable volume of a drive that does not exist",
         [](PCDA a, PCDA, int) {
             return VK_DoSetBootableVolume(a, kBootableVolumePrecedencePrimary,
                                           kBootableVolumeDriveTypePhysical, 300) == kFalse;
         }},
        {"a spare to an array that does not exist, after the other caller hid or showed the drive",
         [](PCDA a, PCDA b, int round) {
             const VK_BOOL changed =
                 round % 2 == 0 ? _VK_HideLogicalDrive(b, 0) : _VK_UnhideLogicalDrive(b, 0);
             return changed != kFalse && VK_AddArraySpareDrive(a, 5, kSpareDriveTypeDedicated, 8) ==
                                             kAddArraySpareDriveFailedNoChanges;
         }},
    };
    for (const Round& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartBoth(TenDriveMirror()));
        DeviceDescriptor held = VK_GetPhysicalDriveDescriptor(a(), 8);
        ASSERT_NE(held, nullptr);
        const std::vector<VK_BYTE> bytes = Bytes(held);
        Held first;
        for (int round = 0; round < kRounds; ++round) {
            for (VK_WORD pd = 0; pd < 10; ++pd) {
                ASSERT_NE(VK_GetPhysicalDriveDescriptor(a(), pd), nullptr) << "round " << round;
            }
            ASSERT_TRUE(row.refused(a(), b(), round)) << "round " << round;
            ASSERT_EQ(VK_GetPhysicalDriveDescriptor(a(), 8), held) << "round " << round;
            if (round == 0) {
                first = HeldNow();
            } else if (round % 500 == 0 || round == kRounds - 1) {
                ASSERT_EQ(HeldNow(), first) << "round " << round;
                host().clear_requests();
            }
        }
        ExpectIntact(held, bytes, 8);
        host().clear_requests();
        ASSERT_EQ(VK_AddArraySpareDrive(a(), 0, kSpareDriveTypeDedicated, 9), kAddArraySpareDriveOK);
        EXPECT_LE(HeldNow().blocks, first.blocks);
        StopBoth();
    }
}

struct Departure {
    std::string name;
    std::function<void(FirmwareState&)> apply;
    // Whether the data area still has a descriptor of drive 9 afterwards (a new one).
    bool listed;
};

// Drive 9 leaves the controller's report, or is reported at another address: the descriptor A holds
// is not handed back for it, and stays alive across A's writes that change nothing.
TEST_F(KeptDescriptorsHost, ADescriptorWhoseDeviceLeftOrMovedIsNotHandedBack) {
    const std::vector<Departure> rows = {
        {"left", [](FirmwareState& st) { st.find_drive(9)->reported = false; }, false},
        {"addressed otherwise",
         [](FirmwareState& st) {
             qvsim::FwPhysicalLun moved;
             moved.number = 9;
             moved.device_type = 2;
             // The same number (bytes 6 and 7), another path to it (byte 0).
             moved.address = std::array<std::uint8_t, 8>{0x02, 0, 0, 0, 0, 0, 0x09, 0x01};
             st.physical_luns.push_back(moved);
         },
         true},
    };
    for (const Departure& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(StartBoth(TenDriveMirror()));
        DeviceDescriptor held = VK_GetPhysicalDriveDescriptor(a(), 9);
        ASSERT_NE(held, nullptr);
        const std::vector<VK_BYTE> bytes = Bytes(held);
        row.apply(state());
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(VK_DoSetBootableVolume(a(), kBootableVolumePrecedencePrimary,
                                             kBootableVolumeDriveTypePhysical, 300),
                      kFalse);
            ASSERT_NE(VK_GetPhysicalDriveDescriptor(a(), 8), nullptr);
            DeviceDescriptor now = VK_GetPhysicalDriveDescriptor(a(), 9);
            EXPECT_NE(now, held);
            EXPECT_EQ(now != nullptr, row.listed);
            if (now != nullptr) {
                EXPECT_NE(Bytes(now), bytes);
            }
            ExpectIntact(held, bytes, 9);
        }
        StopBoth();
    }
}

} // namespace

} // namespace telmar_kept_descriptors_host_test
