// Drive pass-through from several threads while another re-reads the data area: re-initialisations,
// re-enumerations and commits free and refetch the records' host descriptors under the lock, and
// every command sent beside them must still reach the drive it names and bring back that drive's
// answer.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ppavl_commands.h"
#include "ppavl_platform.h"
#include "ptelm.h"
#include "qvsim/fw_state.h"
#include "telmar_host_fixture.h"

namespace telmar_threaded_passthrough_host_test {

namespace {

using Bytes = std::vector<VK_BYTE>;

constexpr VK_WORD kDrives = 4;
constexpr int kRounds = 150; // each: a re-initialisation, a re-enumeration and a commit
constexpr int kReaders = 4;
constexpr VK_WORD kInquiryBase = 40; // drive d reads its standard data into 40 + d bytes

struct Drive {
    bool sata;
    const char* model;
    const char* serial;
};
constexpr Drive kDrive[kDrives] = {
    {true, "QT0120 SATA", "QVT5A0000017"},
    {true, "QT0240 SATA", "QVT5A0000028"},
    {false, "QR0450 SAS", "QVR5A0000039"},
    {false, "QR0900 SAS", "QVR5A000004A"},
};

// Two mirrors over the four drives, so that a descriptor freed by a re-read has logical-drive
// descriptors to be reused for.
qvsim::FirmwareState TwoMirrors() {
    qvsim::FirmwareState s;
    for (VK_WORD d = 0; d < kDrives; ++d) {
        qvsim::FwDrive& drive = s.add_drive(d, kDrive[d].sata ? 1 : 2);
        drive.model = kDrive[d].model;
        drive.serial = kDrive[d].serial;
        drive.bay = static_cast<std::uint8_t>(d + 1);
    }
    s.add_configured_drive(0, {0, 1}, 1u << 20).fault_tolerance = 2;
    s.add_configured_drive(1, {2, 3}, 1u << 20).fault_tolerance = 2;
    return s;
}

// REPORT PHYSICAL LUNS address of a drive, as the request log writes it.
std::string DriveLun(VK_WORD n) {
    char text[32];
    std::snprintf(text, sizeof(text), "00 00 00 00 00 00 %02X %02X", n & 0xFF, (n >> 8) + 1);
    return text;
}

std::string Padded(const char* text, size_t size) {
    std::string s(text);
    s.resize(size, ' ');
    return s;
}

// What one reader saw that a healthy drive does not answer.
class Faults {
public:
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mu_);
        if (seen_.size() < 10) {
            seen_.push_back(what);
        }
        ++count_;
    }
    size_t count() const { return count_; }
    std::string Text() const {
        std::string all;
        for (const std::string& s : seen_) {
            all += s + "\n";
        }
        return all;
    }

private:
    std::mutex mu_;
    std::vector<std::string> seen_;
    size_t count_ = 0;
};

// One pass over drive d: the permission checks, TEST UNIT READY, the standard INQUIRY and an ATA
// IDENTIFY DEVICE, each judged against what that drive answers.
void AskDrive(PCDA cda, VK_WORD d, Faults& faults) {
    const std::string who = "drive " + std::to_string(d) + ": ";
    if (!VK_CanSendPhysicalDeviceSCSICommand(cda, d) || !VK_CanSendPhysicalDeviceATACommand(cda, d)) {
        faults.Add(who + "a permission check refused it");
    }
    if (!VK_PhysicalDriveTestUnitReady(cda, d)) {
        faults.Add(who + "TEST UNIT READY failed");
    }
    Bytes standard(kInquiryBase + d, 0);
    if (!VK_PhysicalDriveStandardInquiryData(cda, d, standard.data(),
                                             static_cast<VK_WORD>(standard.size()))) {
        faults.Add(who + "INQUIRY failed");
    } else {
        const std::string vendor(reinterpret_cast<const char*>(standard.data()) + 8, 8);
        const std::string product(reinterpret_cast<const char*>(standard.data()) + 16, 16);
        if (vendor != (kDrive[d].sata ? "ATA     " : "QVSIM   ") || product != Padded(kDrive[d].model, 16)) {
            faults.Add(who + "INQUIRY answered '" + vendor + product + "'");
        }
    }
    Bytes identify(512, 0);
    VK_UINT8 sense[32] = {};
    ATARequest ata{};
    ata.transfer_type = eDATA_TRANSFER_IN;
    ata.u.Registers.current_command = 0xEC;
    ata.io_buffer = identify.data();
    ata.io_buffer_size = 512;
    ata.sense_data = sense;
    ata.sense_data_size = sizeof(sense);
    if (!VK_SendPhysicalDeviceATACommand(cda, d, &ata)) {
        faults.Add(who + "ATA IDENTIFY DEVICE not carried");
    } else if (kDrive[d].sata) {
        // Two characters per word, the first in the high byte.
        std::string serial(20, '\0');
        for (size_t i = 0; i < serial.size(); ++i) {
            serial[i] = static_cast<char>(identify[20 + (i ^ 1)]);
        }
        // The ATA command asks for its registers back: CHECK CONDITION with descriptor sense,
        // RECOVERED ERROR, ATA PASS THROUGH INFORMATION AVAILABLE.
        if (ata.scsi_status != 0x02 || sense[0] != 0x72 || sense[1] != 0x01 || sense[3] != 0x1D ||
            serial != Padded(kDrive[d].serial, 20)) {
            faults.Add(who + "ATA IDENTIFY DEVICE answered status " + std::to_string(ata.scsi_status) +
                       ", serial '" + serial + "'");
        }
    } else if (ata.scsi_status != 0x02 || (sense[2] & 0x0F) != 0x05 || sense[12] != 0x20) {
        // A SAS drive takes no ATA command: ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
        faults.Add(who + "ATA IDENTIFY DEVICE answered status " + std::to_string(ata.scsi_status));
    }
}

class ThreadedPassThroughHost : public telmar_host::ControllerHost {};

TEST_F(ThreadedPassThroughHost, DriveCommandsBesideReinitialisationsAndCommitsReachTheirDrive) {
    // The allocator and debug locks exist once the platform has started, as the tool starts it before
    // anything else.
    InitializePavlin("");
    ASSERT_NO_FATAL_FAILURE(StartController(TwoMirrors()));
    ASSERT_EQ(Initialize(), kInitializeSucceeded);
    host().clear_requests();

    Faults faults;
    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            // Each reader walks the drives from another one, so the drives are asked side by side; a
            // reader that starts late still makes one pass.
            do {
                for (VK_WORD i = 0; i < kDrives; ++i) {
                    AskDrive(cda(), static_cast<VK_WORD>((i + r) % kDrives), faults);
                }
                passes.fetch_add(1);
            } while (!done.load());
        });
    }
    std::string writer_faults;
    for (int round = 0; round < kRounds && writer_faults.empty(); ++round) {
        if (VK_ReInitializeCDA(cda()) != kInitializeSucceeded) {
            writer_faults = "re-initialisation failed in round " + std::to_string(round);
        } else if (VK_ReenumerateCDA(cda()) != 1) {
            writer_faults = "re-enumeration failed in round " + std::to_string(round);
        } else {
            char label[64] = {};
            std::snprintf(label, sizeof(label), "round %d", round);
            if (VK_CreateEditableConfiguration(cda()) != kCreateEditableConfigOK ||
                VK_SetEditableLogicalDriveLabel(cda(), 0, label, sizeof(label)) !=
                    kSetEditableLogicalDriveLabelOK ||
                VK_CommitEditableConfiguration(cda()) != kCommitEditableConfigurationOK) {
                writer_faults = "commit failed in round " + std::to_string(round);
            }
        }
    }
    done = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(writer_faults, "");
    EXPECT_EQ(fw_->fw_state().find_configured_drive(0)->label, "round " + std::to_string(kRounds - 1));
    EXPECT_GE(passes.load(), kReaders);
    EXPECT_EQ(faults.count(), 0u) << faults.Text();

    // Every drive command the controller received went to a drive, and each second INQUIRY, whose
    // allocation length names the drive it was meant for, to that drive.
    size_t drive_commands = 0;
    std::string misrouted;
    const std::vector<std::string> luns = {DriveLun(0), DriveLun(1), DriveLun(2), DriveLun(3)};
    for (const auto& r : host().requests(telmar_host::kNode)) {
        if (r.op != "ioctl" || !r.decoded.contains("cdb")) {
            continue;
        }
        const Bytes cdb = telmar_host::ParseHex(r.decoded["cdb"].get<std::string>());
        if (cdb.empty() || (cdb[0] != 0x00 && cdb[0] != 0x12 && cdb[0] != 0x85)) {
            continue;
        }
        ++drive_commands;
        const std::string lun = r.decoded.contains("lun") ? r.decoded["lun"].get<std::string>() : "";
        std::string meant;
        if (cdb[0] == 0x12 && cdb.size() == 6 && cdb[4] >= kInquiryBase && cdb[4] < kInquiryBase + kDrives) {
            meant = DriveLun(static_cast<VK_WORD>(cdb[4] - kInquiryBase));
        }
        const bool to_a_drive = std::find(luns.begin(), luns.end(), lun) != luns.end();
        if ((!to_a_drive || (!meant.empty() && lun != meant)) && misrouted.size() < 2000) {
            misrouted += r.decoded["cdb"].get<std::string>() + " went to '" + lun + "'\n";
        }
    }
    EXPECT_EQ(misrouted, "");
    // TEST UNIT READY, two INQUIRYs and the ATA command per drive and pass.
    EXPECT_EQ(drive_commands, static_cast<size_t>(passes.load()) * kDrives * 4);
}

} // namespace

} // namespace telmar_threaded_passthrough_host_test
