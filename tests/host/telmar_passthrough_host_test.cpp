// Commands to one physical device through the controller: what reaches the drive's LUN address,
// the INQUIRY probe-then-read lengths, the sense buffer, START STOP UNIT bits, ATA and SMP, and the
// data area's copies of the devices' host descriptors.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "pavl_platform_private.h"
#include "ppavl_reportluns.h"
#include "ptelm.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telm_cda_internal.h"
#include "telm_private.h"
#include "telmar_host_fixture.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_passthrough_host_test {

namespace {

using qvsim::FirmwareState;
using Bytes = std::vector<VK_BYTE>;

// One SCSI command the controller carried, as the request log shows it.
struct Sent {
    Bytes cdb;
    std::string lun;
};

// REPORT PHYSICAL LUNS address of a drive: number low byte at 6, high byte + 1 at 7.
std::string DriveLun(VK_WORD n) {
    char text[32];
    std::snprintf(text, sizeof(text), "00 00 00 00 00 00 %02X %02X", n & 0xFF, (n >> 8) + 1);
    return text;
}

class PassThroughHost : public telmar_host::ControllerHost {
protected:
    // As StartController, on a controller of the given protocol.
    void Start(FirmwareState state, qvsim::Protocol protocol = qvsim::Protocol::kCiss) {
        qvsim::Scenario s;
        auto& c = protocol == qvsim::Protocol::kPqi ? s.add_pqi("veskdq", "0000:3b:00.0", 2, 1)
                                                    : s.add_ciss("qzvk", "0000:3b:00.0", 2, 1);
        fw_ = std::make_shared<qvsim::FwController>(std::move(state));
        c.firmware = fw_;
        ASSERT_NO_FATAL_FAILURE(StartHost(s));
        list_ = PN_CreateControllerDescriptorList();
        DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list_);
        ASSERT_FALSE(PN_IsDeviceListIteratorEnd(it));
        controller_ = PN_GetDeviceListItemAt(it);
        PN_DestroyDeviceListIterator(it);
        memory_ = std::make_unique<VK_BYTE[]>(VK_GetCDASize());
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        host().clear_requests();
    }

    // The drive commands (not BMIC, not REPORT LUNS) carried since the last clear.
    std::vector<Sent> DriveCommands() {
        std::vector<Sent> out;
        for (const auto& r : host().requests(telmar_host::kNode)) {
            if (r.op != "ioctl" || !r.decoded.contains("cdb")) {
                continue;
            }
            Bytes cdb = telmar_host::ParseHex(r.decoded["cdb"].get<std::string>());
            if (cdb.empty() || cdb[0] == 0x26 || cdb[0] == 0x27 || cdb[0] == 0xC2 || cdb[0] == 0xC3) {
                continue;
            }
            out.push_back({cdb, r.decoded.contains("lun") ? r.decoded["lun"].get<std::string>() : ""});
        }
        return out;
    }

    // SMP frames (BMIC 0x68, control code 23) carried since the last clear.
    int SMPFrames() {
        int n = 0;
        for (const auto& cdb : SentCdbs()) {
            n += cdb.size() > 6 && cdb[0] == 0x27 && cdb[5] == 0x17 && cdb[6] == 0x68 ? 1 : 0;
        }
        return n;
    }

    // Stores a device's descriptor in its record as the data area's all-devices loader keeps it.
    void CacheAllDevicesDescriptor(VK_WORD number) {
        DeviceDescriptorList all = PN_CreateAllPhysicalDeviceDescriptorList(controller_);
        DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(all);
        for (; !PN_IsDeviceListIteratorEnd(it); PN_MoveDeviceListIteratorNext(it)) {
            DeviceDescriptor d = PN_GetDeviceListItemAt(it);
            VK_WORD n = 0xFFFF;
            if (PN_GetDeviceSystemProperty(d, kDevicePropertyDeviceNumber, &n, sizeof(n)) == 0 &&
                n == number) {
                const size_t size = PN_GetDeviceDescriptorSize(d);
                void* copy = VK_malloc(size);
                std::memcpy(copy, d, size);
                _VK_PDRecordForWrite(_VK_CDA(cda()), number).physical_drive_handle = copy;
                break;
            }
        }
        PN_DestroyDeviceListIterator(it);
        PN_DestroyDeviceDescriptorList(all);
        host().clear_requests();
    }
};

FirmwareState Drives() {
    FirmwareState s;
    s.add_drive(0, 1);                                         // SATA
    s.add_drive(3, 2);                                         // SAS
    s.find_drive(3)->scsi.vpd_serial = "S3RIAL0000000000003X"; // 20 characters
    return s;
}

TEST_F(PassThroughHost, InquiryProbesThenAsksForWhatTheDriveHasAndTheBufferHolds) {
    struct Case {
        const char* what;
        bool vpd;
        VK_BYTE page;
        std::optional<VK_BYTE> additional_length; // standard data
        Bytes raw_page;                           // VPD reply replacing the page
        VK_WORD buffer_size;
        VK_WORD second_allocation;
    };
    const std::vector<Case> cases = {
        {"standard, additional length 31, 96-byte buffer", false, 0, 31, {}, 96, 36},
        {"standard, the drive's 96 bytes, 36-byte buffer", false, 0, std::nullopt, {}, 36, 36},
        {"standard, additional length 255, 300-byte buffer", false, 0, 255, {}, 300, 260},
        {"VPD 0x80, page length 20, 255-byte buffer", true, 0x80, std::nullopt, {}, 255, 24},
        {"VPD page length 0xFFFF, 255-byte buffer",
         true,
         0x83,
         std::nullopt,
         {0x00, 0x83, 0xFF, 0xFF},
         255,
         255},
        {"VPD page length 0xFFFD, 1000-byte buffer",
         true,
         0x83,
         std::nullopt,
         {0x00, 0x83, 0xFF, 0xFD},
         1000,
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareState s = Drives();
        s.find_drive(3)->scsi.additional_length = c.additional_length;
        if (!c.raw_page.empty()) {
            s.find_drive(3)->scsi.vpd_raw = {{c.page, c.raw_page}};
        }
        ASSERT_NO_FATAL_FAILURE(Start(s));
        Bytes buffer(c.buffer_size, 0xEE);
        const VK_BOOL ok = c.vpd
                               ? VK_PhysicalDriveVPDPage(cda(), 3, c.page, buffer.data(), c.buffer_size)
                               : VK_PhysicalDriveStandardInquiryData(cda(), 3, buffer.data(), c.buffer_size);
        EXPECT_TRUE(ok);
        const auto sent = DriveCommands();
        ASSERT_EQ(sent.size(), 2u);
        const VK_BYTE evpd = c.vpd ? 1 : 0;
        const VK_BYTE probe = c.vpd ? 4 : 5;
        EXPECT_EQ(sent[0].cdb, (Bytes{0x12, evpd, c.page, 0x00, probe, 0x00}));
        EXPECT_EQ(sent[1].cdb, (Bytes{0x12, evpd, c.page, static_cast<VK_BYTE>(c.second_allocation >> 8),
                                      static_cast<VK_BYTE>(c.second_allocation), 0x00}));
        EXPECT_EQ(sent[0].lun, DriveLun(3));
        EXPECT_EQ(sent[1].lun, DriveLun(3));
        if (c.vpd && c.page == 0x80) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()) + 4, 20),
                      "S3RIAL0000000000003X");
            EXPECT_EQ(buffer[24], 0xEE); // nothing past the page
        } else if (!c.vpd) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()) + 8, 8), "QVSIM   ");
        }
        StopController();
    }
}

// The library's own drive commands succeed only for GOOD, and a reply that was not GOOD puts nothing
// in the caller's buffer, even when the drive sent data before it failed.
TEST_F(PassThroughHost, DriveHelpersAnswerFalseAndLeaveTheBufferForAReplyThatWasNotGood) {
    enum class Call { kTestUnitReady, kStartStop, kStandard, kVPD, kInquiry };
    struct Case {
        const char* what;
        Call call;
        std::optional<VK_BYTE> opcode; // the faulted command, none: the drive is not ready
        unsigned nth;
        std::optional<VK_BYTE> not_executed;
        Bytes sense;
        std::optional<size_t> data_length; // data the drive sends before CHECK CONDITION
        size_t commands;
    };
    const Bytes illegal = qvsim::fixed_sense(0x05, 0x24, 0x00);
    const Case cases[] = {
        {"TEST UNIT READY, drive NOT READY", Call::kTestUnitReady, std::nullopt, 1, {}, {}, {}, 1},
        {"START STOP UNIT answered BUSY", Call::kStartStop, 0x1B, 1, 0x08, {}, {}, 1},
        {"standard probe ILLEGAL REQUEST", Call::kStandard, 0x12, 1, {}, illegal, {}, 1},
        {"standard read answered BUSY", Call::kStandard, 0x12, 2, 0x08, {}, {}, 2},
        {"VPD probe ILLEGAL REQUEST", Call::kVPD, 0x12, 1, {}, illegal, {}, 1},
        {"VPD read ILLEGAL REQUEST after 8 bytes", Call::kVPD, 0x12, 2, {}, illegal, 8, 2},
        {"INQUIRY TASK SET FULL", Call::kInquiry, 0x12, 1, 0x28, {}, {}, 1},
        {"INQUIRY CHECK CONDITION after 8 bytes", Call::kInquiry, 0x12, 1, {}, illegal, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareState s = Drives();
        if (c.opcode) {
            qvsim::FwFault fault;
            fault.scsi = *c.opcode;
            fault.device = 3;
            fault.nth = c.nth;
            fault.not_executed = c.not_executed;
            fault.sense = c.sense;
            fault.data_length = c.data_length;
            s.faults.push_back(fault);
        } else {
            s.find_drive(3)->scsi.ready = false;
        }
        ASSERT_NO_FATAL_FAILURE(Start(s));
        Bytes buffer(255, 0xEE);
        VK_BOOL ok = kTrue;
        switch (c.call) {
            case Call::kTestUnitReady:
                ok = VK_PhysicalDriveTestUnitReady(cda(), 3);
                break;
            case Call::kStartStop:
                ok = VK_PhysicalDriveStartStopUnit(cda(), 3, 1, 1);
                break;
            case Call::kStandard:
                ok = VK_PhysicalDriveStandardInquiryData(cda(), 3, buffer.data(), 255);
                break;
            case Call::kVPD:
                ok = VK_PhysicalDriveVPDPage(cda(), 3, 0x80, buffer.data(), 255);
                break;
            case Call::kInquiry:
                ok = _VK_PhysicalDriveInquiry(cda(), 3, 1, 0x80, buffer.data(), 255);
                break;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(buffer, Bytes(255, 0xEE));
        EXPECT_EQ(DriveCommands().size(), c.commands) << "a refused probe asks no more";
        StopController();
    }
    // The same drive answering GOOD: TRUE, and the page reaches the buffer.
    ASSERT_NO_FATAL_FAILURE(Start(Drives()));
    Bytes buffer(255, 0xEE);
    EXPECT_TRUE(VK_PhysicalDriveTestUnitReady(cda(), 3));
    EXPECT_TRUE(_VK_PhysicalDriveInquiry(cda(), 3, 1, 0x80, buffer.data(), 24));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()) + 4, 20), "S3RIAL0000000000003X");
    EXPECT_EQ(buffer[24], 0xEE);
}

// A GOOD reply the driver reports short reaches the caller's buffer only as far as it arrived:
// the bytes past it keep what the caller had there, never the helper's own zeros.
TEST_F(PassThroughHost, DriveHelpersCopyOnlyTheBytesThatArrived) {
    enum class Call { kInquiry, kVPDInquiry, kStandard };
    struct Case {
        const char* what;
        Call call;
        std::optional<unsigned> cut_nth; // the INQUIRY the drive cuts to 20 bytes
        size_t arrived;
    };
    const Case cases[] = {
        {"standard data cut by the drive", Call::kInquiry, 1, 20},
        {"VPD 0x80 page shorter than the buffer", Call::kVPDInquiry, std::nullopt, 24},
        {"standard reader, its read cut by the drive", Call::kStandard, 2, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareState s = Drives();
        if (c.cut_nth) {
            qvsim::FwFault cut;
            cut.scsi = 0x12;
            cut.device = 3;
            cut.nth = *c.cut_nth;
            cut.data_length = 20;
            s.faults.push_back(cut);
        }
        ASSERT_NO_FATAL_FAILURE(Start(s));
        ReportUnderruns(0x12);
        Bytes buffer(255, 0xEE);
        VK_BOOL ok = kFalse;
        switch (c.call) {
            case Call::kInquiry:
                ok = _VK_PhysicalDriveInquiry(cda(), 3, 0, 0, buffer.data(), 255);
                break;
            case Call::kVPDInquiry:
                ok = _VK_PhysicalDriveInquiry(cda(), 3, 1, 0x80, buffer.data(), 255);
                break;
            case Call::kStandard:
                ok = VK_PhysicalDriveStandardInquiryData(cda(), 3, buffer.data(), 255);
                break;
        }
        EXPECT_TRUE(ok);
        if (c.call == Call::kVPDInquiry) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()) + 4, 20),
                      "S3RIAL0000000000003X");
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()) + 8, 8), "QVSIM   ");
        }
        EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(c.arrived), buffer.end()),
                  Bytes(255 - c.arrived, 0xEE));
        StopController();
    }
}

TEST_F(PassThroughHost, CallersSenseBufferStaysLentOneIsTakenBack) {
    FirmwareState s = Drives();
    s.find_drive(3)->scsi.ready = false;
    ASSERT_NO_FATAL_FAILURE(Start(s));
    VK_UINT8 cdb[6] = {};

    SCSIRequest own;
    _VK_InitCDBSCSICommand(&own, cdb, sizeof(cdb));
    VK_UINT8 sense[18] = {};
    own.sense_data = sense;
    own.sense_data_size = sizeof(sense);
    EXPECT_TRUE(VK_SendPhysicalDeviceSCSICommand(cda(), 3, &own));
    EXPECT_EQ(own.scsi_status, 0x02);
    EXPECT_EQ(own.sense_data, sense);
    EXPECT_EQ(own.sense_data_size, sizeof(sense));
    EXPECT_EQ(sense[0] & 0x7F, 0x70);
    EXPECT_EQ(sense[2] & 0x0F, 0x02); // NOT READY reached the caller's buffer

    SCSIRequest lent;
    _VK_InitCDBSCSICommand(&lent, cdb, sizeof(cdb));
    EXPECT_TRUE(VK_SendPhysicalDeviceSCSICommand(cda(), 3, &lent));
    EXPECT_EQ(lent.scsi_status, 0x02);
    EXPECT_EQ(lent.sense_data, nullptr);
    EXPECT_EQ(lent.sense_data_size, 0u);
    EXPECT_GT(lent.valid_sense_data_size, 0u); // the drive did answer with sense
}

TEST_F(PassThroughHost, TestUnitReadyAndStartStopUnitBuildTheirCDBsForTheDrive) {
    ASSERT_NO_FATAL_FAILURE(Start(Drives()));
    EXPECT_TRUE(VK_PhysicalDriveTestUnitReady(cda(), 3));
    struct Case {
        VK_BOOL immediate, start;
        VK_BYTE byte1, byte4;
        VK_BYTE power_condition; // what the drive did
    };
    const std::vector<Case> cases = {
        {1, 1, 0x01, 0x01, 1},  {2, 1, 0x00, 0x01, 1}, // immediate 2 is not exactly 1
        {0, 0, 0x00, 0x00, 2},  {1, 2, 0x01, 0x00, 2}, // start 2 is not exactly 1: a stop
        {-1, 0, 0x00, 0x00, 2},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(VK_PhysicalDriveStartStopUnit(cda(), 3, c.immediate, c.start));
        EXPECT_EQ(fw_->fw_state().find_drive(3)->scsi.power_condition, c.power_condition);
    }
    const auto sent = DriveCommands();
    ASSERT_EQ(sent.size(), 1 + cases.size());
    EXPECT_EQ(sent[0].cdb, (Bytes{0x00, 0, 0, 0, 0, 0}));
    for (const Sent& one : sent) {
        EXPECT_EQ(one.lun, DriveLun(3));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[1 + i].cdb, (Bytes{0x1B, cases[i].byte1, 0, 0, cases[i].byte4, 0}));
    }
    for (const auto& r : host().requests(telmar_host::kNode)) {
        if (r.op == "ioctl" && r.decoded.contains("lun") && r.decoded["lun"] == DriveLun(3)) {
            EXPECT_EQ(r.decoded.value("buf_size", -1), 0) << r.decoded.dump(); // no data
        }
    }
}

TEST_F(PassThroughHost, DriveTheControllerDoesNotReportHasNoDescriptorAndGetsNoCommand) {
    FirmwareState s = Drives();
    s.add_drive(5, 2).reported = false;
    s.add_drive(64, 6); // an enclosure processor
    ASSERT_NO_FATAL_FAILURE(Start(s));
    TelmarLogCapture log;

    // The report lacks it: no copy of the controller's own address stands in for it.
    EXPECT_EQ(VK_GetPhysicalDriveDescriptor(cda(), 5), nullptr);
    EXPECT_EQ(
        TelmarLogCapture::Count("Assertion 'pd_descriptor != NULL' failed: Unable to get descriptor for "
                                "pd number: 5\n"),
        1u);
    EXPECT_FALSE(VK_PhysicalDriveTestUnitReady(cda(), 5));
    EXPECT_FALSE(VK_CanSendPhysicalDeviceSCSICommand(cda(), 5));
    Bytes buffer(96);
    EXPECT_FALSE(VK_PhysicalDriveStandardInquiryData(cda(), 5, buffer.data(), 96));
    EXPECT_TRUE(DriveCommands().empty());
    EXPECT_EQ(VK_GetPhysicalDriveDescriptor(cda(), 384), nullptr);
    EXPECT_EQ(VK_GetPhysicalDriveDescriptor(cda(), 0xFFFF), nullptr);

    // One number space: the loaded list answers for a SEP and a drive alike.
    void* sep = _VK_GetSEPDescriptor(cda(), 64);
    ASSERT_NE(sep, nullptr);
    EXPECT_EQ(VK_GetPhysicalDriveDescriptor(cda(), 64), sep);
    void* drive = VK_GetPhysicalDriveDescriptor(cda(), 3);
    ASSERT_NE(drive, nullptr);
    EXPECT_NE(drive, sep);
    VK_WORD number = 0;
    ASSERT_EQ(PN_GetDeviceSystemProperty(drive, kDevicePropertyDeviceNumber, &number, sizeof(number)), 0);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(_VK_GetSEPDescriptor(cda(), 3), drive);
}

TEST_F(PassThroughHost, DescriptorIsFetchedOnceAndOwnedByTheDataArea) {
    ASSERT_NO_FATAL_FAILURE(Start(Drives()));
    const VK_UINT64 before = _VK_curr_alloc;
    void* first = VK_GetPhysicalDriveDescriptor(cda(), 3);
    ASSERT_NE(first, nullptr);
    VK_WORD number = 0;
    ASSERT_EQ(PN_GetDeviceSystemProperty(first, kDevicePropertyDeviceNumber, &number, sizeof(number)), 0);
    EXPECT_EQ(number, 3);
    // One copy per reported device, held by its record; nothing else left behind.
    VK_UINT64 held = 0;
    for (const PhysicalDriveRecord& record : _VK_CDA(cda())->pd_record_list) {
        held += record.physical_drive_handle != nullptr
                    ? PN_GetDeviceDescriptorSize(record.physical_drive_handle)
                    : 0;
    }
    EXPECT_GE(held, PN_GetDeviceDescriptorSize(first));
    EXPECT_EQ(_VK_curr_alloc, before + held);
    host().clear_requests();
    EXPECT_EQ(VK_GetPhysicalDriveDescriptor(cda(), 3), first);
    EXPECT_EQ(VK_GetPhysicalDeviceDescriptor(cda(), 3), first);
    EXPECT_TRUE(SentCdbs().empty()); // no second report
    EXPECT_TRUE(VK_CanSendPhysicalDeviceSCSICommand(cda(), 3));
    // Clearing the records frees the copy.
    __VK_ClearPhysicalDriveRecords(cda());
    EXPECT_EQ(_VK_curr_alloc, before);
}

// A descriptor handed out while the list of every device could not be read is the record's until the
// records are cleared: a later lookup while the list still cannot be read answers it again rather
// than fetch another, and the list read by a lookup after that fills the other records around it;
// neither frees what another caller may still hold.
TEST_F(PassThroughHost, DescriptorHandedOutKeepsItsLifetimeWhenTheWholeListIsReadLater) {
    FirmwareState s = Drives();
    // REPORT PHYSICAL LUNS: the first and third are the list of every device, the second the
    // one-number lookup between them.
    for (unsigned nth : {1u, 3u}) {
        qvsim::FwFault busy;
        busy.scsi = 0xC3;
        busy.nth = nth;
        busy.not_executed = 0x08;
        s.faults.push_back(busy);
    }
    ASSERT_NO_FATAL_FAILURE(Start(s));
    const VK_UINT64 before = _VK_curr_alloc;
    void* three = VK_GetPhysicalDriveDescriptor(cda(), 3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(_VK_CDA(cda())->flags[kCDAFlagsModel] & kCDAModelPDDescriptors, 0u) << "the list was not read";
    EXPECT_EQ(VK_GetPhysicalDriveDescriptor(cda(), 3), three);
    EXPECT_EQ(_VK_CDA(cda())->flags[kCDAFlagsModel] & kCDAModelPDDescriptors, 0u) << "nor the second time";

    void* zero = VK_GetPhysicalDriveDescriptor(cda(), 0); // reads the whole list now
    ASSERT_NE(zero, nullptr);
    EXPECT_NE(_VK_CDA(cda())->flags[kCDAFlagsModel] & kCDAModelPDDescriptors, 0u);
    EXPECT_EQ(VK_GetPhysicalDriveDescriptor(cda(), 3), three);
    VK_WORD number = 0;
    ASSERT_EQ(PN_GetDeviceSystemProperty(three, kDevicePropertyDeviceNumber, &number, sizeof(number)), 0);
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(VK_PhysicalDriveTestUnitReady(cda(), 3));
    const auto sent = DriveCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].lun, DriveLun(3));
    // One copy per device and none left over from the lookups.
    __VK_ClearPhysicalDriveRecords(cda());
    EXPECT_EQ(_VK_curr_alloc, before);
}

// The records' descriptors are those of the devices the controller reported when the data area was
// last read: once it is read again, a drive that moved to another number, or went, is sent nothing
// at its old number, and its new number reaches it.
TEST_F(PassThroughHost, DriveThatMovedIsReachedAtItsNewNumberOnceTheDataAreaIsReadAgain) {
    const struct {
        const char* name;
        VK_WORD (*reread)(PCDA);
    } cases[] = {{"re-initialisation", VK_ReInitializeCDA}, {"re-enumeration", VK_ReenumerateCDA}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(Drives()));
        ASSERT_TRUE(VK_PhysicalDriveTestUnitReady(cda(), 3));
        ASSERT_EQ(VK_GetPhysicalDriveDescriptor(cda(), 5), nullptr);
        fw_->fw_state().find_drive(3)->number = 5;
        EXPECT_NE(c.reread(cda()), 0);
        host().clear_requests();

        EXPECT_FALSE(VK_PhysicalDriveTestUnitReady(cda(), 3));
        EXPECT_EQ(VK_GetPhysicalDriveDescriptor(cda(), 3), nullptr);
        EXPECT_TRUE(DriveCommands().empty());
        EXPECT_TRUE(VK_PhysicalDriveTestUnitReady(cda(), 5));
        const auto sent = DriveCommands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].lun, DriveLun(5));
        StopController();
    }
}

TEST_F(PassThroughHost, ATAGoesToTheSATADrive) {
    ASSERT_NO_FATAL_FAILURE(Start(Drives()));
    EXPECT_TRUE(VK_CanSendPhysicalDeviceATACommand(cda(), 0));
    ATARequest request{};
    Bytes identify(512);
    request.transfer_type = eDATA_TRANSFER_IN;
    request.u.Registers.current_command = 0xEC;
    request.io_buffer = identify.data();
    request.io_buffer_size = 512;
    EXPECT_TRUE(VK_SendPhysicalDeviceATACommand(cda(), 0, &request));
    EXPECT_EQ(identify[510], 0xA5);
    const auto sent = DriveCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb[0], 0x85);
    EXPECT_EQ(sent[0].cdb[14], 0xEC);
    EXPECT_EQ(sent[0].lun, DriveLun(0));
    EXPECT_FALSE(VK_SendPhysicalDeviceATACommand(cda(), 7, &request)); // no such drive
}

SMPRequest ReportGeneral(Bytes& response) {
    SMPRequest r{};
    r.header_frame_type = 0x40;
    r.header_function = 0x00;
    r.header_allocation_response_size = 0xFF;
    r.additional_response_data = response.data();
    r.additional_response_data_size = static_cast<VK_UINT32>(response.size());
    return r;
}

// Asked with an allocated response length of 0, an expander answers in the older form: response
// length 0 and its response behind it, with its CRC dword or, the frame ending with the response,
// without. The caller gets that response, not a success with an empty buffer, and nothing past it.
TEST_F(PassThroughHost, SMPAskedWithNoAllocatedLengthTakesTheOlderFormsResponse) {
    const Bytes wwid = {0x50, 0x00, 0xC5, 0x00, 0x00, 0x00, 0x00, 65};
    const struct {
        const char* what;
        VK_BYTE function;
        bool crc;
        size_t taken;
        size_t field; // an additional response byte the expander gave
        Bytes value;
    } cases[] = {
        {"REPORT GENERAL: 28 bytes, the number of phys in frame byte 9", 0x00, true, 28, 5, {3}},
        {"DISCOVER of phy 2: 52 bytes, the expander's address in frame bytes 16 to 23", 0x10, true, 52, 12,
         wwid},
        {"REPORT GENERAL without its CRC: 24 bytes", 0x00, false, 24, 5, {3}},
        {"DISCOVER of phy 2 without its CRC: 48 bytes", 0x10, false, 48, 12, wwid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareState s = Drives();
        auto& expander = s.add_drive(65, 5);
        expander.phys = {qvsim::FwPhy{}, qvsim::FwPhy{}, qvsim::FwPhy{}};
        expander.smp_older_form_crc = c.crc;
        ASSERT_NO_FATAL_FAILURE(Start(s, qvsim::Protocol::kPqi));
        CacheAllDevicesDescriptor(65);
        Bytes request = {0, 0, 0, 0, 0, 2, 0, 0};
        Bytes response(64, 0xEE);
        SMPRequest r = ReportGeneral(response);
        r.header_function = c.function;
        r.header_allocation_response_size = 0;
        r.header_function_result = 0x77;
        r.header_response_size = 0x77;
        if (c.function == 0x10) {
            r.additional_request_data = request.data();
            r.additional_request_data_size = static_cast<VK_UINT32>(request.size());
        }
        EXPECT_EQ(VK_SendPhysicalDeviceSMPCommand(cda(), 65, &r), kTrue);
        EXPECT_EQ(r.header_function, c.function);
        EXPECT_EQ(r.header_function_result, 0x00);
        EXPECT_EQ(r.header_response_size, 0x00);
        EXPECT_EQ(Bytes(response.begin() + c.field, response.begin() + c.field + c.value.size()), c.value);
        EXPECT_EQ(Bytes(response.begin() + c.taken, response.end()), Bytes(64 - c.taken, 0xEE))
            << "nothing past the response";
        StopController();
    }
}

TEST_F(PassThroughHost, SMPGoesThroughTheControllerToTheExpandersAddress) {
    struct Case {
        const char* what;
        qvsim::Protocol protocol;
        bool identify_fails;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"PQI", qvsim::Protocol::kPqi, false, true},
        {"CISS-type controller: refused", qvsim::Protocol::kCiss, false, false},
        {"PQI, the expander's WWID unreadable", qvsim::Protocol::kPqi, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareState s = Drives();
        s.add_drive(65, 5).phys = {qvsim::FwPhy{}, qvsim::FwPhy{}, qvsim::FwPhy{}};
        if (c.identify_fails) {
            s.fail_device(0x15, 65, 1, 0);
        }
        ASSERT_NO_FATAL_FAILURE(Start(s, c.protocol));
        CacheAllDevicesDescriptor(65);
        EXPECT_EQ(VK_CanSendPhysicalDeviceSMPCommand(cda(), 65), c.protocol == qvsim::Protocol::kPqi);
        Bytes response(64);
        SMPRequest request = ReportGeneral(response);
        std::memset(request.sas_address, 0x11, sizeof(request.sas_address));
        EXPECT_EQ(VK_SendPhysicalDeviceSMPCommand(cda(), 65, &request), c.sent ? kTrue : kFalse);
        EXPECT_EQ(SMPFrames(), c.sent ? 1 : 0);
        if (c.sent) {
            EXPECT_EQ(Bytes(request.sas_address, request.sas_address + 8),
                      (Bytes{0x50, 0x00, 0xC5, 0x00, 0x00, 0x00, 0x00, 65}));
            EXPECT_EQ(request.header_function_result, 0x00);
        }
        // A drive is no expander.
        EXPECT_FALSE(VK_CanSendPhysicalDeviceSMPCommand(cda(), 3));
        EXPECT_FALSE(VK_SendPhysicalDeviceSMPCommand(cda(), 3, &request));
        StopController();
    }
}

} // namespace

} // namespace telmar_passthrough_host_test
