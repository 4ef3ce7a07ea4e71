// The execute functions end to end on real nodes: /dev/null takes the open and refuses every
// request (ENOTTY), so what reaches the driver shows in low_level_status; a missing path fails the
// open.
#include "pavl_extern.h"
#include "transport_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace transport_execute_test {

using transport_test::Descriptor;
using transport_test::Flags;
using transport_test::LogCapture;

namespace {

// Opening this path succeeds, but every ioctl fails with ENOTTY, so what the library sends shows
// in low_level_status.
constexpr const char* kNull = "/dev/null";
// The open fails with ENOENT.
constexpr const char* kMissing = "/nonexistent-quorvel-node";

// Byte 3 of the LUN address set makes a SIS device one that is reached through the tunnel.
constexpr std::uint8_t kTunnelled = 0x80;

// The 0x80 marker bit is stripped before Flags is called. When present, it sets address[7], the
// fourth byte after the first four, to 1. For example, kTunnelled | 0x03 gives Flags(0x03) with
// address[7] = 1. Device type is always 1.
Descriptor Target(std::uint16_t protocol, std::uint8_t flags = 0x01, const char* node = kNull) {
    auto address = Flags(flags & 0x7F);
    if (flags & kTunnelled) {
        address[4 + 3] = 0x01;
    }
    Descriptor d;
    d.Node(node).Protocol(protocol).Address(address).DeviceType(1);
    return d;
}

// rfind from position 0 is a prefix test, so only the per-command trace lines beginning with
// "SCSI(" are kept.
std::vector<std::string> TraceLines() {
    std::vector<std::string> out;
    for (const auto& l : LogCapture::lines()) {
        if (l.text.rfind("SCSI(", 0) == 0) {
            out.push_back(l.text);
        }
    }
    return out;
}

// True when any captured line at this level contains the fragment.
bool Logged(VK_BYTE level, const std::string& fragment) {
    return std::any_of(LogCapture::lines().begin(), LogCapture::lines().end(),
                       [&](const LogCapture::Line& l) {
                           return l.level == level && l.text.find(fragment) != std::string::npos;
                       });
}

// ---- Permission checks ------------------------------------------------------------------------

TEST(TransportPermission, EveryFamilyAnswersInvalidDeviceForNone) {
    EXPECT_EQ(PN_CanExecuteBMICCommand(nullptr), kCanExecuteBMICCommandInvalidDevice);
    EXPECT_EQ(PN_CanExecuteSCSICommand(nullptr), kCanExecuteSCSICommandInvalidDevice);
    EXPECT_EQ(PN_CanExecuteATACommand(nullptr), kCanExecuteATACommandInvalidDevice);
    EXPECT_EQ(PN_CanExecuteSMPCommand(nullptr), kCanExecuteSMPCommandInvalidDevice);
    EXPECT_EQ(PN_CanExecuteNVMECommand(nullptr), kCanExecuteNVMECommandInvalidDevice);
    EXPECT_EQ(PN_CanExecuteIORequest(nullptr), kCanExecuteIORequestInvalidDevice);
}

// An answer of 1 accepts and 2 refuses. Flags 0x05 has bit 0 set and is accepted, while 0x06 lacks
// it and is refused. A missing address or protocol type also refuses, and logs as well.
TEST(TransportPermission, CommandsNeedProtocolInfoAndTheCommandsFlag) {
    struct Case {
        const char* name;
        bool type, address;
        std::uint8_t flags;
        VK_BYTE answer;
        bool logged;
    };
    const Case cases[] = {
        {"accepts commands", true, true, 0x05, 1, false},
        {"flag clear", true, true, 0x06, 2, false},
        {"no address", true, false, 0, 2, true},
        {"no protocol type", false, true, 0x01, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Descriptor d;
        d.Node(kNull);
        if (c.type) {
            d.Protocol(kProtocolTypePQI);
        }
        if (c.address) {
            d.Address(Flags(c.flags));
        }
        // A fresh capture per case keeps the log counts from carrying over between cases.
        LogCapture log;
        EXPECT_EQ(PN_CanExecuteBMICCommand(d.get()), c.answer);
        EXPECT_TRUE(LogCapture::lines().empty()); // BMIC says nothing
        EXPECT_EQ(PN_CanExecuteSCSICommand(d.get()), c.answer);
        EXPECT_EQ(PN_CanExecuteATACommand(d.get()), c.answer);
        const auto missing =
            std::count_if(LogCapture::lines().begin(), LogCapture::lines().end(), [](const auto& l) {
                return l.level == 1 &&
                       l.text.find(": Unable to obtain protocol info.\n") != std::string::npos;
            });
        // SCSI and ATA each log the missing-info line once and BMIC logs nothing, hence 2.
        EXPECT_EQ(missing, c.logged ? 2 : 0);
        // NVMe answers NotSupported and IORequest answers OK in every case here, whatever the
        // flags.
        EXPECT_EQ(PN_CanExecuteNVMECommand(d.get()), kCanExecuteNVMECommandNotSupported);
        EXPECT_EQ(PN_CanExecuteIORequest(d.get()), kCanExecuteIORequestOK);
    }
}

// With device type 5, protocols 1, 2, 3, 5 and 6 answer 1 and protocols 0, 4 and 7 answer 2.
// Device types 4, 1 and 9 answer 2 even on protocol 2.
TEST(TransportPermission, SMPOnlyToExpandersBehindCapableProtocols) {
    const struct {
        std::uint16_t protocol;
        std::uint16_t device_type;
        VK_BYTE answer;
    } cases[] = {{0, 5, 2}, {1, 5, 1}, {2, 5, 1}, {3, 5, 1}, {4, 5, 2}, {5, 5, 1},
                 {6, 5, 1}, {7, 5, 2}, {2, 4, 2}, {2, 1, 2}, {2, 9, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol << " type " << c.device_type);
        Descriptor d;
        d.Node(kNull).Protocol(c.protocol).Address(Flags(0x03)).DeviceType(c.device_type);
        EXPECT_EQ(PN_CanExecuteSMPCommand(d.get()), c.answer);
    }
    // With no device type set, the answer is NotSupported rather than the refusal value 2.
    Descriptor no_type;
    no_type.Node(kNull).Protocol(2).Address(Flags(0x03));
    EXPECT_EQ(PN_CanExecuteSMPCommand(no_type.get()), kCanExecuteSMPCommandNotSupported);
}

// ---- Execute: failure paths -------------------------------------------------------------------

TEST(TransportExecute, NoDescriptorFailsEverything) {
    BMICRequest bmic{};
    SCSIRequest scsi{};
    ATARequest ata{};
    SMPRequest smp{};
    IORequest io{};
    // The block size is set so that the null descriptor is the only thing wrong with the I/O
    // request.
    io.block_size_in_bytes = 512;
    NVMERequest nvme{};
    EXPECT_EQ(PN_ExecuteBMICCommand(nullptr, &bmic), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(PN_ExecuteSCSICommand(nullptr, &scsi), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(PN_ExecuteATACommand(nullptr, &ata), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(PN_ExecuteSMPCommand(nullptr, &smp), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(PN_ExecuteIORequest(nullptr, &io), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(PN_ExecuteNVMECommand(nullptr, &nvme), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(PN_ExecuteRegNewDiskMessage(nullptr), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(PN_SendResetControllerCommand(nullptr, kResetControllerTypeIOP), eCOMMAND_STATUS_FAILED);
}

// One descriptor lacks its node and the other lacks its address, and each must fail in every
// family.
TEST(TransportExecute, MissingProtocolInfoOrNode) {
    Descriptor no_node;
    no_node.Protocol(0).Address(Flags(1));
    Descriptor no_address;
    no_address.Node(kNull).Protocol(0);
    for (Descriptor* d : {&no_node, &no_address}) {
        // A fresh capture per descriptor, so the BMIC silence check sees only this iteration.
        LogCapture log;
        BMICRequest bmic{};
        bmic.low_level_status = 1234;
        EXPECT_EQ(PN_ExecuteBMICCommand(d->get(), &bmic), eCOMMAND_STATUS_FAILED);
        EXPECT_EQ(bmic.low_level_status, 1234); // nothing opened
        EXPECT_TRUE(LogCapture::lines().empty());
        SCSIRequest scsi{};
        EXPECT_EQ(PN_ExecuteSCSICommand(d->get(), &scsi), eCOMMAND_STATUS_FAILED);
        // Unlike BMIC, the SCSI path logs why it stopped.
        EXPECT_TRUE(Logged(1, ": Unable to decode protocol type, protocol address, or device node\n"));
        EXPECT_EQ(PN_ExecuteRegNewDiskMessage(d->get()), eCOMMAND_STATUS_FAILED);
    }
}

TEST(TransportExecute, OpenFailureGivesTheSystemError) {
    Descriptor d = Target(kProtocolTypePQI, 0x03, kMissing);
    VK_UINT8 buffer[512];
    BMICRequest bmic{};
    bmic.io_buffer = buffer;
    bmic.io_buffer_size = sizeof buffer;
    EXPECT_EQ(PN_ExecuteBMICCommand(d.get(), &bmic), eCOMMAND_STATUS_FAILED);
    // The errno of the failed open is copied into each family's low_level_status.
    EXPECT_EQ(bmic.low_level_status, ENOENT);
    VK_UINT8 cdb[6] = {0x00};
    SCSIRequest scsi{};
    scsi.cdb = cdb;
    scsi.cdb_size = 6;
    EXPECT_EQ(PN_ExecuteSCSICommand(d.get(), &scsi), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(scsi.low_level_status, ENOENT);
    ATARequest ata{};
    EXPECT_EQ(PN_ExecuteATACommand(d.get(), &ata), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(ata.low_level_status, ENOENT);
    // SMP goes only through an expander's or the controller's own descriptor.
    SMPRequest smp{};
    // SMP is sent through a descriptor with flags 0x01, not the 0x03 one used for the other
    // requests.
    EXPECT_EQ(PN_ExecuteSMPCommand(Target(kProtocolTypePQI, 0x01, kMissing).get(), &smp),
              eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(smp.low_level_status, ENOENT);
    IORequest io{};
    io.io_buffer = buffer;
    io.io_buffer_size = sizeof buffer;
    io.block_size_in_bytes = 512;
    EXPECT_EQ(PN_ExecuteIORequest(d.get(), &io), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(io.low_level_status, ENOENT);
    // Register-new-disks and reset have no status field, so only the failure result can be
    // checked.
    EXPECT_EQ(PN_ExecuteRegNewDiskMessage(d.get()), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(PN_SendResetControllerCommand(d.get(), kResetControllerTypeDriverSoft), eCOMMAND_STATUS_FAILED);
}

// Each protocol that has a transport reaches the driver. PQI, CISS, native SCSI and CSMI get
// ENOTTY from /dev/null. SIS, direct or tunnelled, reports kSISPassthroughUnknownRequest instead.
TEST(TransportExecute, DriverRefusalPerProtocol) {
    const struct {
        std::uint16_t protocol;
        std::uint8_t flags;
        VK_INT32 low_level_status;
    } cases[] = {
        {kProtocolTypeCISS, 0x01, ENOTTY},
        {kProtocolTypePQI, 0x01, ENOTTY},
        {kProtocolTypeNativeSCSI, 0x01, ENOTTY},
        {kProtocolTypeCSMI, 0x01, ENOTTY},
        {kProtocolTypeSIS, 0x01, static_cast<VK_INT32>(kSISPassthroughUnknownRequest)},
        {kProtocolTypeSIS, kTunnelled | 0x03, static_cast<VK_INT32>(kSISPassthroughUnknownRequest)},
        {7, 0x01, 0}, // no transport
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol << " flags " << int(c.flags & 0x7F)
                                        << ((c.flags & kTunnelled) ? " tunnelled" : ""));
        Descriptor d = Target(c.protocol, c.flags);
        VK_UINT8 cdb[6] = {0x12, 0, 0, 0, 36, 0};
        VK_UINT8 data[36];
        SCSIRequest scsi{};
        scsi.transfer_type = eDATA_TRANSFER_IN;
        scsi.cdb = cdb;
        scsi.cdb_size = 6;
        scsi.io_buffer = data;
        scsi.io_buffer_size = sizeof data;
        // The 1234 preset shows whether a path writes low_level_status at all. Protocol 7 has no
        // transport and still overwrites it with 0.
        scsi.low_level_status = 1234;
        LogCapture log;
        EXPECT_EQ(PN_ExecuteSCSICommand(d.get(), &scsi), eCOMMAND_STATUS_FAILED);
        EXPECT_EQ(scsi.low_level_status, c.low_level_status);
        // The lent sense buffer goes back after the command.
        EXPECT_EQ(scsi.sense_data, nullptr);
        EXPECT_EQ(scsi.sense_data_size, 0u);
        const auto traces = TraceLines();
        // Exactly one trace line is expected for each executed command. The failed command's line
        // is also expected among the level-1 log lines.
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_NE(traces[0].find(" => FAILED/"), std::string::npos);
        EXPECT_TRUE(Logged(1, traces[0]));
    }
}

TEST(TransportExecute, TraceLineOfABMICRead) {
    Descriptor d = Target(kProtocolTypeCISS);
    VK_UINT8 buffer[1024];
    BMICRequest bmic{};
    bmic.transfer_type = eDATA_TRANSFER_IN;
    bmic.bmic_opcode = 0x11;
    bmic.io_buffer = buffer;
    bmic.io_buffer_size = sizeof buffer;
    LogCapture log;
    EXPECT_EQ(PN_ExecuteBMICCommand(d.get(), &bmic), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(bmic.low_level_status, ENOTTY);
    EXPECT_EQ(bmic.valid_sense_data_size, 0u) << "the request failed before any sense came";
    const auto traces = TraceLines();
    ASSERT_EQ(traces.size(), 1u);
    // Before the colon the trace shows protocol, transfer type, [buffer size] and CDB length, as
    // the logical-report prefix format shows. Here the 16-byte CDB carries the opcode 0x11 and
    // then 04 00, the 1024-byte length.
    EXPECT_EQ(traces[0], "SCSI(0,0[1024],16):26000000000011040000000000000000 => FAILED/00/0000/25/(0/32):"
                         "0000000000000000000000000000\n");
}

// Protocol 7 has no transport, yet a trace is still written. The 4-byte sense buffer shows as
// (0/4), followed by its four bytes and then zeros.
TEST(TransportExecute, TraceLineShowsOnlyTheGivenBytes) {
    Descriptor d = Target(7);
    VK_UINT8 cdb[6] = {0x12, 0x01, 0x80, 0x00, 0x60, 0x00};
    VK_UINT8 sense[4] = {0x70, 0x00, 0x05, 0x00};
    SCSIRequest scsi{};
    scsi.transfer_type = eDATA_TRANSFER_NONE;
    scsi.cdb = cdb;
    scsi.cdb_size = 6;
    scsi.sense_data = sense;
    scsi.sense_data_size = sizeof sense;
    LogCapture log;
    EXPECT_EQ(PN_ExecuteSCSICommand(d.get(), &scsi), eCOMMAND_STATUS_FAILED);
    const auto traces = TraceLines();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], "SCSI(7,5[0],6):12018000600000000000000000000000 => FAILED/00/0000/0/(0/4):"
                         "7000050000000000000000000000\n");
}

// The BMIC length must fit 16 bits. A 70000-byte buffer is refused, and an override of 0x10000 is
// refused even with a 512-byte buffer. An override of 1 makes the 70000-byte buffer sendable, so
// the override takes the place of the buffer size in the check.
TEST(TransportExecute, BMICLengthThatDoesNotFitIsNotSent) {
    Descriptor d = Target(kProtocolTypeCISS);
    std::vector<VK_UINT8> buffer(70000);
    const struct {
        const char* name;
        VK_UINT32 size;
        VK_UINT32 override_count;
        bool sent;
    } cases[] = {
        {"70,000 bytes", 70000, 0, false},
        {"override beyond 16 bits", 512, 0x10000, false},
        {"override that fits", 70000, 1, true},
        {"largest length", 65535, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BMICRequest bmic{};
        bmic.transfer_type = eDATA_TRANSFER_IN;
        bmic.bmic_opcode = 0x11;
        bmic.io_buffer = buffer.data();
        bmic.io_buffer_size = c.size;
        bmic.block_count_override = c.override_count;
        // These presets show that a refused request clears the SCSI status and the sense size.
        bmic.scsi_status = 0x77;
        bmic.valid_sense_data_size = 77;
        LogCapture log;
        EXPECT_EQ(PN_ExecuteBMICCommand(d.get(), &bmic), eCOMMAND_STATUS_FAILED);
        if (c.sent) {
            EXPECT_EQ(bmic.low_level_status, ENOTTY);
            EXPECT_EQ(TraceLines().size(), 1u);
        } else {
            // A refused request gets EINVAL, produces no trace line, and logs the reason at level
            // 1.
            EXPECT_EQ(bmic.low_level_status, EINVAL);
            EXPECT_TRUE(TraceLines().empty());
            EXPECT_TRUE(Logged(1, "does not fit the CDB"));
            EXPECT_EQ(bmic.scsi_status, 0);
            EXPECT_EQ(bmic.valid_sense_data_size, 0u);
        }
    }
}

// Each request is malformed in a different way: an oversized CDB on both carriers, a CDB length
// with no CDB, a size with no buffer, and a tunnelled frame too large to carry. Every one ends
// with EINVAL.
TEST(TransportExecute, UnsendableSCSIRequestsAreRefused) {
    struct Case {
        const char* name;
        std::uint16_t protocol;
        std::uint8_t flags;
        VK_UINT8 cdb_size;
        bool cdb;
        VK_UINT32 size;
        bool buffer;
    };
    const Case cases[] = {
        {"CDB of 17 bytes", kProtocolTypePQI, 0x01, 17, true, 0, false},
        {"CDB of 17 bytes over SG_IO", kProtocolTypeNativeSCSI, 0x01, 17, true, 0, false},
        {"CDB length without CDB", kProtocolTypePQI, 0x01, 6, false, 0, false},
        {"size without buffer", kProtocolTypeSIS, 0x03, 6, true, 512, false},
        {"tunnelled frame over 64 KiB", kProtocolTypeSIS, kTunnelled | 0x03, 6, true, 65535 - 371, true},
    };
    std::vector<VK_UINT8> buffer(70000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Descriptor d = Target(c.protocol, c.flags);
        // The array holds 17 bytes, so a cdb_size of 17 still points at real storage.
        VK_UINT8 cdb[17] = {0x28};
        SCSIRequest scsi{};
        scsi.transfer_type = eDATA_TRANSFER_IN;
        scsi.cdb = c.cdb ? cdb : nullptr;
        scsi.cdb_size = c.cdb_size;
        scsi.io_buffer = c.buffer ? buffer.data() : nullptr;
        scsi.io_buffer_size = c.size;
        EXPECT_EQ(PN_ExecuteSCSICommand(d.get(), &scsi), eCOMMAND_STATUS_FAILED);
        EXPECT_EQ(scsi.low_level_status, EINVAL);
    }
}

// cdb[0] is read back from the caller's own array after the call. The rewrite of 0xC2 to 0xC4 for
// SIS is therefore made in place, and the other protocols leave 0xC2.
TEST(TransportExecute, LogicalReportBecomesC4ForSIS) {
    const struct {
        std::uint16_t protocol;
        VK_UINT8 sent;
    } cases[] = {{kProtocolTypeSIS, 0xC4}, {kProtocolTypePQI, 0xC2}, {kProtocolTypeCISS, 0xC2}};
    for (const auto& c : cases) {
        Descriptor d = Target(c.protocol);
        VK_UINT8 cdb[12] = {0xC2, 0x02};
        VK_UINT8 data[64];
        SCSIRequest scsi{};
        scsi.transfer_type = eDATA_TRANSFER_IN;
        scsi.cdb = cdb;
        scsi.cdb_size = sizeof cdb;
        scsi.io_buffer = data;
        scsi.io_buffer_size = sizeof data;
        LogCapture log;
        PN_ExecuteSCSICommand(d.get(), &scsi);
        EXPECT_EQ(cdb[0], c.sent) << c.protocol;
        const auto traces = TraceLines();
        ASSERT_EQ(traces.size(), 1u);
        char prefix[40];
        // The prefix is built from protocol, IN shown as 0, the 64-byte buffer and the 12-byte
        // CDB, then the byte that was sent and the unchanged 02.
        std::snprintf(prefix, sizeof prefix, "SCSI(%u,0[64],12):%02X02", c.protocol, c.sent);
        EXPECT_EQ(traces[0].rfind(prefix, 0), 0u) << traces[0];
    }
}

// The hook is a plain function pointer that takes only the request, so it counts through a global.
int g_hook_calls = 0;
void CountingHook(PSCSIRequest) {
    ++g_hook_calls;
}

TEST(TransportExecute, SCSIHookSeesEveryRequestWithADescriptor) {
    g_hook_calls = 0;
    PN_SetSCSICommandCallback(&CountingHook);
    SCSIRequest scsi{};
    // A null descriptor fails before the hook is called.
    PN_ExecuteSCSICommand(nullptr, &scsi);
    EXPECT_EQ(g_hook_calls, 0);
    Descriptor no_node;
    no_node.Protocol(0).Address(Flags(1));
    // A descriptor missing its node still reaches the hook, even though the command then fails.
    PN_ExecuteSCSICommand(no_node.get(), &scsi);
    EXPECT_EQ(g_hook_calls, 1);
    Descriptor d = Target(kProtocolTypePQI);
    PN_ExecuteSCSICommand(d.get(), &scsi);
    EXPECT_EQ(g_hook_calls, 2);
    // Passing nullptr removes the hook, so later commands are not counted.
    PN_SetSCSICommandCallback(nullptr);
    PN_ExecuteSCSICommand(d.get(), &scsi);
    EXPECT_EQ(g_hook_calls, 2);
}

// ---- Register new disks, reset, NVMe --------------------------------------------------------------

TEST(TransportExecute, RegisterNewDisksOnlyReachesCISS) {
    // /dev/null refuses any request it is sent, so success means nothing was sent.
    EXPECT_EQ(PN_ExecuteRegNewDiskMessage(Target(kProtocolTypeCISS).get()), eCOMMAND_STATUS_FAILED);
    // PQI and SIS report OK because nothing is sent for them.
    EXPECT_EQ(PN_ExecuteRegNewDiskMessage(Target(kProtocolTypePQI).get()), eCOMMAND_STATUS_OK);
    EXPECT_EQ(PN_ExecuteRegNewDiskMessage(Target(kProtocolTypeSIS).get()), eCOMMAND_STATUS_OK);
}

TEST(TransportExecute, ResetAndNVMeReachTheDriver) {
    EXPECT_EQ(PN_SendResetControllerCommand(Target(kProtocolTypePQI).get(), kResetControllerTypeIOP),
              eCOMMAND_STATUS_FAILED);
    NVMERequest nvme{};
    nvme.low_level_status = 1234;
    EXPECT_EQ(PN_ExecuteNVMECommand(Target(kProtocolTypePQI).get(), &nvme), eCOMMAND_STATUS_FAILED);
    // The NVMe request reaches /dev/null and gets ENOTTY.
    EXPECT_EQ(nvme.low_level_status, ENOTTY);
    nvme.low_level_status = 1234;
    EXPECT_EQ(PN_ExecuteNVMECommand(Target(kProtocolTypePQI, 1, kMissing).get(), &nvme),
              eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(nvme.low_level_status, 1234); // an NVMe request is not told why the open failed
}

// ---- ATA --------------------------------------------------------------------------------------

TEST(TransportExecute, ATAToAHostBlockDeviceIsNotSent) {
    ATARequest ata{};
    ata.transfer_type = eDATA_TRANSFER_NONE;
    LogCapture log;
    EXPECT_EQ(PN_ExecuteATACommand(Target(kProtocolTypeNativeSCSI).get(), &ata), eCOMMAND_STATUS_FAILED);
    // -1 rather than an errno, with no trace line, shows that a host block device is refused
    // before anything is sent.
    EXPECT_EQ(ata.low_level_status, -1);
    EXPECT_TRUE(TraceLines().empty());
}

// A request the driver refused brought no sense: none is copied, not even the lent buffer's zeros.
TEST(TransportExecute, ATARefusedRequestCopiesNoSense) {
    // The 40-byte buffer is all 0xEE, of which only the first 8 bytes are offered as sense space.
    VK_UINT8 sense[40];
    std::memset(sense, 0xEE, sizeof sense);
    ATARequest ata{};
    ata.transfer_type = eDATA_TRANSFER_NONE;
    ata.u.Registers.current_command = 0xE7;
    ata.sense_data = sense;
    ata.sense_data_size = 8;
    // Filling ReturnRegisters with 0xEE makes the zeroed sense_format and status visible as
    // resets.
    std::memset(&ata.ReturnRegisters, 0xEE, sizeof ata.ReturnRegisters);
    LogCapture log;
    EXPECT_EQ(PN_ExecuteATACommand(Target(kProtocolTypeCISS).get(), &ata), eCOMMAND_STATUS_FAILED);
    EXPECT_EQ(ata.low_level_status, ENOTTY);
    EXPECT_EQ(ata.valid_sense_data_size, 0u);
    for (size_t i = 0; i < sizeof sense; ++i) {
        ASSERT_EQ(sense[i], 0xEE) << i;
    }
    EXPECT_EQ(ata.ReturnRegisters.sense_format, 0);
    EXPECT_EQ(ata.ReturnRegisters.status, 0);
    const auto traces = TraceLines();
    ASSERT_EQ(traces.size(), 1u);
    // The CISS target shows as 0 and NONE as 5. The command byte 0xE7 appears near the end of the
    // 16-byte CDB.
    EXPECT_EQ(traces[0].rfind("SCSI(0,5[0],16):8507260000000000000000000000E700 => FAILED/", 0), 0u)
        << traces[0];
}

// ---- Block I/O --------------------------------------------------------------------------------

TEST(TransportExecute, BlockIOTargetsAndSizes) {
    struct Case {
        const char* name;
        std::uint16_t protocol;
        std::uint8_t flags;
        VK_UINT16 block_size;
        VK_UINT32 size;
        EnTransferType transfer;
        VK_INT32 low_level_status;
        const char* trace; // prefix of the trace line, or none when nothing is sent
    };
    constexpr EnTransferType kIn = eDATA_TRANSFER_IN, kOut = eDATA_TRANSFER_OUT;
    // Only whole, nonzero block counts are sent, to a device that accepts commands. The controller
    // itself (flags 0x01) sends nothing but sets low_level_status to 0. Flags 0x04 leaves the 1234
    // preset untouched. Block size 0 and partial blocks give EINVAL.
    const Case cases[] = {
        {"the controller itself", kProtocolTypePQI, 0x01, 512, 4096, kOut, 0, nullptr},
        {"commands not accepted", kProtocolTypePQI, 0x04, 512, 4096, kOut, 1234, nullptr},
        {"block size 0", kProtocolTypePQI, 0x05, 0, 4096, kOut, EINVAL, nullptr},
        // Only whole blocks go: a part block would be left unmoved, and a count of 0 moves nothing,
        // each answered GOOD by the drive.
        {"write of 600 bytes", kProtocolTypePQI, 0x05, 512, 600, kOut, EINVAL, nullptr},
        {"read of 100 bytes", kProtocolTypePQI, 0x05, 512, 100, kIn, EINVAL, nullptr},
        {"write of 100 bytes", kProtocolTypePQI, 0x05, 512, 100, kOut, EINVAL, nullptr},
        {"write of 0 bytes", kProtocolTypePQI, 0x05, 512, 0, kOut, EINVAL, nullptr},
        {"SIS read of 600 bytes", kProtocolTypeSIS, 0x05, 512, 600, kIn, EINVAL, nullptr},
        {"PQI logical drive", kProtocolTypePQI, 0x05, 512, 4096, kOut, ENOTTY,
         "SCSI(2,2[4096],16):8A000000000100000002000000080000 => FAILED/"},
        {"CISS physical device", kProtocolTypeCISS, 0x03, 512, 4096, kOut, ENOTTY,
         "SCSI(0,2[4096],16):8A000000000100000002000000080000 => FAILED/"},
        {"SIS logical drive", kProtocolTypeSIS, 0x05, 512, 4096, kOut,
         static_cast<VK_INT32>(kSISPassthroughUnknownRequest),
         "SCSI(1,2[4096],16):27030000000230000800000000010000 => FAILED/"},
        {"SIS physical device", kProtocolTypeSIS, 0x03, 4096, 4096, kOut,
         static_cast<VK_INT32>(kSISPassthroughUnknownRequest),
         "SCSI(1,2[4096],16):8A000000000100000002000000010000 => FAILED/"},
        {"PQI logical drive, one block read", kProtocolTypePQI, 0x05, 512, 512, kIn, ENOTTY,
         "SCSI(2,0[512],16):88000000000100000002000000010000 => FAILED/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto address = Flags(c.flags);
        // Byte 4 of the address is set to 3 in every case, with device type 9.
        address[4] = 3;
        Descriptor d;
        d.Node(kNull).Protocol(c.protocol).Address(address).DeviceType(9);
        std::vector<VK_UINT8> buffer(4096);
        IORequest io{};
        io.transfer_type = c.transfer;
        // This LBA needs more than 32 bits, and it appears as 0000000100000002 in the traced CDBs.
        // The block count follows it. For example, 4096 / 512 = 8 shows as 00000008, and 4096
        // bytes in 4096-byte blocks show as 00000001.
        io.lba_offset = 0x100000002ULL;
        io.io_buffer = buffer.data();
        io.io_buffer_size = c.size;
        io.block_size_in_bytes = c.block_size;
        io.low_level_status = 1234;
        io.scsi_status = 0xFF;
        LogCapture log;
        EXPECT_EQ(PN_ExecuteIORequest(d.get(), &io), eCOMMAND_STATUS_FAILED);
        EXPECT_EQ(io.low_level_status, c.low_level_status);
        EXPECT_EQ(io.scsi_status, 0); // nothing was carried
        const auto traces = TraceLines();
        if (c.trace == nullptr) {
            EXPECT_TRUE(traces.empty());
        } else {
            ASSERT_EQ(traces.size(), 1u);
            EXPECT_EQ(traces[0].rfind(c.trace, 0), 0u) << traces[0];
        }
    }
}

// ---- SMP --------------------------------------------------------------------------------------

TEST(TransportExecute, SMPPerProtocol) {
    const struct {
        std::uint16_t protocol;
        VK_UINT32 request_size;
        VK_INT32 low_level_status;
    } cases[] = {
        {kProtocolTypeCISS, 4, EINVAL}, // no SMP transport: refused before the node is opened
        {kProtocolTypeNativeSCSI, 4, EINVAL},
        {kProtocolTypeSIS, 4, static_cast<VK_INT32>(kSISPassthroughUnknownRequest)},
        {kProtocolTypePQI, 4, ENOTTY},
        {kProtocolTypePQI, 1017, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol << " size " << c.request_size);
        std::vector<VK_UINT8> request_data(c.request_size);
        SMPRequest smp{};
        smp.header_frame_type = 0x40;
        smp.additional_request_data = request_data.data();
        smp.additional_request_data_size = c.request_size;
        LogCapture log;
        EXPECT_EQ(PN_ExecuteSMPCommand(Target(c.protocol, 0x01).get(), &smp), eCOMMAND_STATUS_FAILED);
        EXPECT_EQ(smp.low_level_status, c.low_level_status);
        // header_frame_type stays 0x40, so no response was copied back into the request.
        EXPECT_EQ(smp.header_frame_type, 0x40); // no response was taken
        EXPECT_TRUE(TraceLines().empty());      // SMP carriers are not traced
    }
}

} // namespace

} // namespace transport_execute_test
