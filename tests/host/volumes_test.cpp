// Host block volumes on simulated hosts: which volumes a controller owns, how each is identified,
// its size and geometry, and its mounted extents.
#include "qvsim/gtest.h"

#include "descriptor_text.h"

#include "ppavl_discovery.h"
#include "ppavl_info.h"

#include <linux/fs.h>
#include <linux/hdreg.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace volumes_test {

namespace {

// The ioctl request number that PagesAsked and Sent match against the recorded requests; the
// UniqueId cases add a fault on it so that SG_IO requests fail with EIO.
constexpr unsigned long kSGIO = 0x2285;
// PCI address of the CISS controller that most scenarios build; Controller matches it against the
// end of each discovered controller's sysfs path.
constexpr const char* kCiss = "0000:3b:00.0";

using qvtest::Text;

// Reads a two-byte property and joins it little-endian, e.g. b = {0x0B, 0x00} gives 11; a failed
// read is recorded as a non-fatal failure tagged with the property id.
VK_WORD Word(DeviceDescriptor d, VK_BYTE id) {
    VK_BYTE b[2] = {};
    EXPECT_EQ(PN_GetDeviceSystemProperty(d, id, b, sizeof(b)), 0) << int(id);
    return static_cast<VK_WORD>(b[0] | (b[1] << 8));
}

// Canonical form of a path, so expectations compare against where sysfs symlinks such as
// /sys/block/sdb really lead; an empty string when realpath fails.
std::string Resolved(const std::string& path) {
    char out[PATH_MAX];
    return realpath(path.c_str(), out) != nullptr ? out : "";
}

// A host volume's descriptor, kept after its list is gone.
struct Volume {
    // Raw bytes of one descriptor, copied out of the library's list so they stay usable after
    // VolumesOf destroys that list.
    std::vector<VK_BYTE> blob;
    // Pointer into blob: valid only while this Volume lives and its blob is not resized.
    DeviceDescriptor get() { return blob.data(); }
    // Node name such as "/dev/sdb", or an empty string when the descriptor has none; VolumesOf
    // keys its map by it.
    std::string node() { return Text(get(), kDevicePropertyNodeName).value_or(""); }
};

// Fixture on a simulated host: each test builds a Scenario, calls StartHost, queries controllers
// and volumes through the library, then inspects the ioctls the host recorded for each node.
class Volumes : public qvsim::SimHostTest {
protected:
    // Frees the cached controller list before the host goes down; resetting controllers_ to
    // nullptr lets the table-driven tests call TearDown between cases and have Controller rebuild
    // the list for the next host.
    void TearDown() override {
        PN_DestroyDeviceDescriptorList(controllers_);
        controllers_ = nullptr;
        qvsim::SimHostTest::TearDown();
    }

    // The discovered controller at that PCI address.
    DeviceDescriptor Controller(const std::string& pci) {
        // The list is built once per host and kept, because the descriptor returned below points
        // into it and must stay valid until TearDown.
        if (controllers_ == nullptr) {
            controllers_ = PN_CreateControllerDescriptorList();
        }
        DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(controllers_);
        DeviceDescriptor found = nullptr;
        for (; !PN_IsDeviceListIteratorEnd(it); PN_MoveDeviceListIteratorNext(it)) {
            const auto path = Text(PN_GetDeviceListItemAt(it), kDevicePropertySysPath).value_or("");
            // Suffix match on the sysfs path: a path ending in "0000:3b:00.0" matches kCiss. The
            // loop never breaks, so if several controllers match, the last one is returned.
            if (path.size() >= pci.size() && path.compare(path.size() - pci.size(), pci.size(), pci) == 0) {
                found = PN_GetDeviceListItemAt(it);
            }
        }
        PN_DestroyDeviceListIterator(it);
        // Returns nullptr when nothing matched, after recording a non-fatal failure.
        EXPECT_NE(found, nullptr) << "no controller at " << pci;
        return found;
    }

    // The volumes of the controller, by node.
    std::map<std::string, Volume> VolumesOf(const std::string& pci) {
        std::map<std::string, Volume> out;
        DeviceDescriptor controller = Controller(pci);
        // Missing controller: an empty map, the failure already recorded by Controller.
        if (controller == nullptr) {
            return out;
        }
        // The volumes the library finds under this controller; this list and its iterator are
        // destroyed before returning, hence the byte copies.
        DeviceDescriptorList list = PN_CreateStorageVolumeDeviceDescriptorList(controller);
        EXPECT_NE(list, nullptr);
        DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
        for (; !PN_IsDeviceListIteratorEnd(it); PN_MoveDeviceListIteratorNext(it)) {
            auto* d = static_cast<VK_BYTE*>(PN_GetDeviceListItemAt(it));
            // Copies exactly as many bytes as the descriptor announces, starting at its first
            // byte.
            Volume v{std::vector<VK_BYTE>(d, d + PN_GetDeviceDescriptorSize(d))};
            // Keyed by node name; two volumes with the same node would leave only the later one in
            // the map.
            out[v.node()] = v;
        }
        PN_DestroyDeviceListIterator(it);
        PN_DestroyDeviceDescriptorList(list);
        return out;
    }

    // The pages asked by INQUIRY on the node, in order ("00", "80", "83").
    std::vector<std::string> PagesAsked(const std::string& node) {
        // One entry per SG_IO request on the node, in the order the library sent them.
        std::vector<std::string> pages;
        for (const auto& r : host().requests(node)) {
            // Every SG_IO request on the node is taken as an INQUIRY for a VPD page; other ioctls
            // are skipped.
            if (r.op == "ioctl" && r.request == kSGIO) {
                const std::string cdb = r.decoded.value("cdb", "");
                // The decoded CDB is space-separated hex pairs and only the page byte may vary,
                // e.g. "12 01 80 00 60 00" passes both checks and yields "80".
                EXPECT_EQ(cdb.substr(0, 6), "12 01 ") << cdb;
                EXPECT_EQ(cdb.substr(8), " 00 60 00") << cdb;
                pages.push_back(cdb.substr(6, 2));
            }
        }
        return pages;
    }

    // True as soon as one recorded ioctl on the node has this request number.
    bool Sent(const std::string& node, unsigned long request) {
        for (const auto& r : host().requests(node)) {
            if (r.op == "ioctl" && r.request == request) {
                return true;
            }
        }
        return false;
    }

private:
    // Owned by the fixture and released in TearDown; stays nullptr until Controller first needs
    // it.
    DeviceDescriptorList controllers_ = nullptr;
};

// Two controllers and a block device that belongs to neither: each controller lists only the
// volume added under its own PCI address.
TEST_F(Volumes, EachControllerOwnsTheVolumesBelowIt) {
    qvsim::Scenario s;
    s.add_ciss("qzvk", kCiss, 2, 1);
    s.add_pqi("veskdq", "0000:5e:00.0", 3, 2);
    auto& sdb = qvsim::add_volume(s, kCiss, "sdb", 16);
    // A unique id from sysfs; the library reports it with an "S" in front and then does not ask
    // for VPD page 0x83.
    sdb.unique_id = "600508B1001C5A2B3C4D5E6F70819203";
    qvsim::add_volume(s, "0000:5e:00.0", "sdd", 48);
    // A block device added without a controller, which must not appear in either controller's
    // list.
    qvsim::BlockDevice elsewhere;
    elsewhere.name = "sdc";
    elsewhere.minor = 32;
    qvsim::add_block_device(s, elsewhere);
    ASSERT_NO_FATAL_FAILURE(StartHost(s));

    auto ciss = VolumesOf(kCiss);
    ASSERT_EQ(ciss.size(), 1u);
    // Volumes are keyed by the /dev node the library derives from the sysfs name.
    ASSERT_EQ(ciss.count("/dev/sdb"), 1u);
    DeviceDescriptor v = ciss["/dev/sdb"].get();
    EXPECT_EQ(Text(v, kDevicePropertySysPath), Resolved("/sys/block/sdb"));
    EXPECT_EQ(Word(v, kDevicePropertyProtocolType), kProtocolTypeCISS);
    EXPECT_EQ(Word(v, kDevicePropertyDeviceType), 11);
    EXPECT_EQ(Word(v, kDevicePropertyVolumeKind), kStorageVolumeKindController);
    EXPECT_EQ(Text(v, kDevicePropertyVolumeNodeName), "/dev/sdb");
    EXPECT_EQ(Text(v, kDevicePropertyUniqueVolumeID), "S600508B1001C5A2B3C4D5E6F70819203");
    EXPECT_EQ(Text(v, kDevicePropertySerialNumber), "QVSIMVOL0001");
    // The model is read as one word, as "%s" reads it.
    EXPECT_EQ(Text(v, kDevicePropertyVendorModel), "QVSIM   LOGICAL");
    EXPECT_EQ(Text(v, kDevicePropertyProtocolAddress), std::nullopt);
    // With a unique id from sysfs, neither page 0x83 nor the ATA identity is asked for.
    EXPECT_EQ(PagesAsked("/dev/sdb"), (std::vector<std::string>{"00", "80"}));
    EXPECT_FALSE(Sent("/dev/sdb", HDIO_GET_IDENTITY));
    // The other controller's volume and the stray one were never opened by this scan.
    EXPECT_TRUE(host().requests("/dev/sdc").empty());

    // The same scan on the second controller yields only sdd, typed as PQI.
    auto pqi = VolumesOf("0000:5e:00.0");
    ASSERT_EQ(pqi.size(), 1u);
    EXPECT_EQ(Word(pqi.begin()->second.get(), kDevicePropertyProtocolType), kProtocolTypePQI);
}

// A removable volume is dropped under a CISS controller but kept under a SIS one.
TEST_F(Volumes, RemovableVolumesAreListedForSISControllersOnly) {
    qvsim::Scenario s;
    s.add_ciss("qzvk", kCiss, 2, 1);
    s.add_sis("xovraid", "0000:86:00.0", 4);
    qvsim::add_volume(s, kCiss, "sdb", 16).removable = "1";
    qvsim::add_volume(s, kCiss, "sdc", 32);
    qvsim::add_volume(s, "0000:86:00.0", "sdd", 48).removable = "1";
    ASSERT_NO_FATAL_FAILURE(StartHost(s));

    auto ciss = VolumesOf(kCiss);
    EXPECT_EQ(ciss.count("/dev/sdb"), 0u);
    EXPECT_EQ(ciss.count("/dev/sdc"), 1u);
    auto sis = VolumesOf("0000:86:00.0");
    ASSERT_EQ(sis.count("/dev/sdd"), 1u);
    EXPECT_EQ(Word(sis["/dev/sdd"].get(), kDevicePropertyProtocolType), kProtocolTypeSIS);
}

// How node names follow from sysfs names and layouts, and which volume is left out.
TEST_F(Volumes, NodeNamesAndTheirFallbackAsVendorAndModel) {
    qvsim::Scenario s;
    s.add_ciss("qzvk", kCiss, 2, 1);
    // The sysfs name "cciss!c0d0" becomes the node /dev/cciss/c0d0, the "!" turning into a path
    // separator.
    auto& c0d0 = qvsim::add_volume(s, kCiss, "cciss!c0d0", 16);
    // With no model, the vendor-model property falls back to the node name, as checked below.
    c0d0.model = std::nullopt;
    auto& old = qvsim::add_volume(s, kCiss, "sdc", 32);
    old.legacy_directory = true;
    old.target = 1;
    auto& empty = qvsim::add_volume(s, kCiss, "sdd", 48);
    empty.size = 0;
    empty.target = 2;
    ASSERT_NO_FATAL_FAILURE(StartHost(s));

    auto volumes = VolumesOf(kCiss);
    ASSERT_EQ(volumes.count("/dev/cciss/c0d0"), 1u);
    EXPECT_EQ(Text(volumes["/dev/cciss/c0d0"].get(), kDevicePropertyVendorModel), "/dev/cciss/c0d0");
    // The old layout: /sys/block/sdc is a directory whose device link names the volume.
    ASSERT_EQ(volumes.count("/dev/sdc"), 1u);
    EXPECT_EQ(Text(volumes["/dev/sdc"].get(), kDevicePropertySysPath), Resolved("/sys/block/sdc/device"));
    EXPECT_EQ(volumes.count("/dev/sdd"), 0u); // size 0: not usable
    EXPECT_EQ(volumes.size(), 2u);
}

// Where the unique volume id and the serial number come from: the sysfs unique id, VPD pages 0x80
// and 0x83, or the ATA identity, and which requests each path sends.
TEST_F(Volumes, UniqueIdAndSerialFromEachSource) {
    const std::string naa = "600508B1001C5A2B3C4D5E6F70819203";
    const std::string wwn = "5000C5001234ABCD";
    // One row per combination of sources; nullopt in expected_id or expected_serial means the
    // property must be absent, pages lists the INQUIRY pages in order, and identity_asked says
    // whether HDIO_GET_IDENTITY was sent.
    struct Case {
        const char* name;
        std::optional<std::string> unique_id;
        std::optional<std::string> naa;
        std::vector<std::uint8_t> page_list; // replaces page 0x00 when not empty
        bool sg_io_fails;
        bool identity;
        std::optional<std::string> expected_id;
        std::optional<std::string> expected_serial;
        std::vector<std::string> pages;
        bool identity_asked;
        bool lists_no_pages = false; // page 0x00 answered with CHECK CONDITION
    };
    // The id from page 0x83, or else the identity's WWN, takes over whenever the sysfs id is
    // missing, all zeros or longer than 32 characters; a short sysfs id such as "600D" is kept, as
    // the last two rows show. The serial comes from page 0x80 when the page list is readable, else
    // from the ATA identity if the volume has one.
    const Case cases[] = {
        {"no unique_id: page 0x83",
         std::nullopt,
         naa,
         {},
         false,
         false,
         "S" + naa,
         "QVSIMVOL0001",
         {"00", "80", "83"},
         false},
        {"all-zero unique_id: page 0x83",
         std::string(32, '0'),
         naa,
         {},
         false,
         false,
         "S" + naa,
         "QVSIMVOL0001",
         {"00", "80", "83"},
         false},
        {"unique_id longer than its field",
         std::string(33, 'A'),
         naa,
         {},
         false,
         false,
         "S" + naa,
         "QVSIMVOL0001",
         {"00", "80", "83"},
         false},
        {"no id anywhere",
         std::nullopt,
         std::nullopt,
         {},
         false,
         true,
         "S" + wwn,
         "QVSIMVOL0001",
         {"00", "80", "83"},
         true},
        // A page the device cut short of the length it announces is no page: no list, so no page is
        // asked for and the pages do not count as readable.
        {"page list claims more than the reply",
         std::nullopt,
         naa,
         {0x00, 0x00, 0x00, 0xFF, 0x00, 0x83},
         false,
         false,
         std::nullopt,
         std::nullopt,
         {"00"},
         true},
        {"no SG_IO: the ATA identity",
         std::nullopt,
         naa,
         {},
         true,
         true,
         "S" + wwn,
         "QVSIMATA0001",
         {"00"},
         true},
        {"no SG_IO and no identity", "600D", naa, {}, true, false, "S600D", std::nullopt, {"00"}, true},
        // CHECK CONDITION for page 0x00: the pages do not count as readable, so the identity is asked.
        {"page list refused", "600D", naa, {}, false, true, "S600D", "QVSIMATA0001", {"00"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvsim::Scenario s;
        s.add_ciss("qzvk", kCiss, 2, 1);
        // Each case gets a fresh host with one CISS volume; the TearDown at the end of the loop
        // removes the previous case's host.
        auto& v = qvsim::add_volume(s, kCiss, "sdb", 16);
        v.unique_id = c.unique_id;
        v.naa = c.naa;
        // Raw bytes for page 0x00 take the place of the simulated page list.
        if (!c.page_list.empty()) {
            v.vpd_raw[0x00] = c.page_list;
        }
        // The simulated pages then leave out 0x00.
        if (c.lists_no_pages) {
            v.vpd_pages = {0x80, 0x83};
        }
        // SG_IO requests on the node fail with EIO, so only page 0x00 is ever asked for.
        if (c.sg_io_fails) {
            v.faults.push_back({.request = kSGIO, .count = 0, .err = EIO});
        }
        if (c.identity) {
            // An ATA identity whose WWN becomes the fallback id, "S" followed by wwn.
            v.identity = qvsim::AtaIdentity{};
            v.identity->wwn = wwn;
        }
        ASSERT_NO_FATAL_FAILURE(StartHost(s));
        auto volumes = VolumesOf(kCiss);
        ASSERT_EQ(volumes.count("/dev/sdb"), 1u);
        DeviceDescriptor d = volumes["/dev/sdb"].get();
        EXPECT_EQ(Text(d, kDevicePropertyUniqueVolumeID), c.expected_id);
        EXPECT_EQ(Text(d, kDevicePropertySerialNumber), c.expected_serial);
        EXPECT_EQ(PagesAsked("/dev/sdb"), c.pages);
        EXPECT_EQ(Sent("/dev/sdb", HDIO_GET_IDENTITY), c.identity_asked);
        // Releases the controller list and the host so the next case starts its own.
        TearDown();
    }
}

// PN_GetStorageVolumeInformation under each mix of block-size answers and failing requests: the
// flags word, the usable size, the geometry and both block sizes.
TEST_F(Volumes, SizeAndGeometryWithEachRequestFailing) {
    struct Case {
        const char* name;
        std::vector<qvsim::Fault> faults;
        std::optional<unsigned> logical, physical;             // answers of the block requests
        std::optional<unsigned> queue_logical, queue_physical; // the sysfs queue files
        // The whole flags word is compared; the usable-size and heads bits also pick which values
        // are checked below.
        VK_WORD flags;
        VK_QWORD logical_size, physical_size;
    };
    // Logical size falls back from its block request to the queue file, then to 0. Physical size
    // falls back from its block request to its queue file, then to the logical size: "physical
    // size taken from the logical" has neither and reports 512. When the node cannot be opened,
    // the flags and both sizes are 0.
    const Case cases[] = {
        {"everything answers", {}, 512, 4096, 1024, 8192, 0x3F, 512, 4096},
        {"no geometry", {{.request = HDIO_GETGEO, .err = EIO}}, 512, 4096, 1024, 8192, 0x07, 512, 4096},
        {"logical size from the queue file", {}, std::nullopt, 4096, 1024, 8192, 0x3F, 1024, 4096},
        {"no logical size at all", {}, std::nullopt, 4096, std::nullopt, 8192, 0x3D, 0, 4096},
        {"physical size from the queue file", {}, 512, std::nullopt, 1024, 8192, 0x3F, 512, 8192},
        {"physical size taken from the logical", {}, 512, std::nullopt, 1024, std::nullopt, 0x3F, 512, 512},
        {"no block sizes", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0x39, 0, 0},
        {"node cannot be opened",
         {{.on_open = true, .count = 0, .err = EACCES}},
         512,
         4096,
         1024,
         8192,
         0,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvsim::Scenario s;
        s.add_ciss("qzvk", kCiss, 2, 1);
        auto& v = qvsim::add_volume(s, kCiss, "sdb", 16);
        // 1000000 sectors, with 16 heads and 63 sectors per track.
        v.size = 1000000;
        v.heads = 16;
        v.sectors = 63;
        v.logical_block_size = c.logical;
        v.physical_block_size = c.physical;
        v.queue_logical_block_size = c.queue_logical;
        v.queue_physical_block_size = c.queue_physical;
        ASSERT_NO_FATAL_FAILURE(StartHost(s));
        auto volumes = VolumesOf(kCiss);
        ASSERT_EQ(volumes.count("/dev/sdb"), 1u);
        // Faults only now, so that the scan itself went through.
        for (const auto& f : c.faults) {
            host().device("/dev/sdb")->add_fault(f);
        }
        StorageVolumeInformation info;
        // Fills the struct with 0xA5 so that any field the call leaves unwritten shows up as
        // non-zero in the zero expectations below.
        std::memset(&info, 0xA5, sizeof(info));
        // The call reports success even when the node cannot be opened; only the flags tell the
        // cases apart.
        EXPECT_TRUE(PN_GetStorageVolumeInformation(volumes["/dev/sdb"].get(), &info));
        EXPECT_EQ(info.wVolumeInformationFlags, c.flags);
        if (c.flags & kStorageVolumeUsableSizeValid) {
            // The usable size is the sector count times 512, whatever logical block size was
            // reported.
            EXPECT_EQ(info.qwUsableSizeInBytes, 1000000ull * 512);
        } else {
            EXPECT_EQ(info.qwUsableSizeInBytes, 0u);
        }
        if (c.flags & kStorageVolumeHeadsValid) {
            EXPECT_EQ(info.qwNumHeads, 16u);
            EXPECT_EQ(info.qwNumSectors, 63u);
            // Cylinders are sectors over heads times sectors per track: 1000000 / 1008 = 992, the
            // remainder dropped.
            EXPECT_EQ(info.qwNumCylinders, 1000000u / (16 * 63));
        } else {
            // Without valid geometry, the heads, sectors and cylinders must all be zero.
            EXPECT_EQ(info.qwNumHeads + info.qwNumSectors + info.qwNumCylinders, 0u);
        }
        EXPECT_EQ(info.qwLogicalBlockSize, c.logical_size);
        EXPECT_EQ(info.qwPhysicalBlockSize, c.physical_size);
        // No SCSI bus, target or LUN is filled in for these volumes.
        EXPECT_EQ(info.bSCSIBus + info.bSCSITarget + info.bSCSILUN, 0);
        TearDown();
    }
}

// A comparable copy of one library extent, so that a whole list can be checked with one EXPECT_EQ.
struct Extent {
    VK_DWORD number;
    VK_QWORD offset, size;
    std::string mount_points;
    bool operator==(const Extent&) const = default;
};

// Lets gtest print an Extent when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Extent& e) {
    return os << "{" << e.number << " " << e.offset << " " << e.size << " " << e.mount_points << "}";
}

// Copies a volume's extents and checks the array's contract: NULL after the last of n entries,
// each stored mount_points size counting its terminator, and the pointer set back to nullptr once
// the array is destroyed.
std::vector<Extent> Extents(DeviceDescriptor volume) {
    // Starts non-null, holding its own address, so that for zero extents the nullptr expectation
    // shows the call itself wrote nullptr.
    PStorageExtentInformation* array = reinterpret_cast<PStorageExtentInformation*>(&array);
    const int n = PN_CreateStorageExtentArray(volume, &array);
    std::vector<Extent> out;
    // Zero extents: nothing to destroy.
    if (n == 0) {
        EXPECT_EQ(array, nullptr);
        return out;
    }
    for (int i = 0; i < n; ++i) {
        const StorageExtentInformation* e = array[i];
        EXPECT_EQ(e->partition_type, 0);
        // Several mount points come as one comma-joined string, and the size counts that whole
        // string plus its terminator.
        EXPECT_EQ(e->mount_points_size, std::strlen(e->mount_points) + 1);
        out.push_back({e->extent_number, e->extent_offset, e->extent_size, e->mount_points});
    }
    EXPECT_EQ(array[n], nullptr);
    // Takes the array's address so it can free the entries and clear the pointer.
    PN_DestroyStorageExtentArray(&array);
    EXPECT_EQ(array, nullptr);
    return out;
}

// Partition extents with mount points from mtab and fstab, under both sd and cciss naming.
TEST_F(Volumes, MountedExtentsFromMtabAndFstab) {
    qvsim::Scenario s;
    s.add_ciss("qzvk", kCiss, 2, 1);
    auto& sdb = qvsim::add_volume(s, kCiss, "sdb", 16);
    sdb.size = 100000;
    // Starts and sizes are in 512-byte sectors; partition 2 has no size, so its extent runs to the
    // end of the disk: (100000 - 8192) * 512 bytes.
    sdb.partitions = {{.number = 1, .start = 2048, .size = 4096}, {.number = 2, .start = 8192}};
    auto& whole = qvsim::add_volume(s, kCiss, "sdc", 32);
    whole.target = 1;
    auto& c0d0 = qvsim::add_volume(s, kCiss, "cciss!c0d0", 64);
    c0d0.target = 2;
    c0d0.partitions = {{.number = 1, .start = 63, .size = 1000}};
    qvsim::add_volume(s, kCiss, "sde", 80).target = 3; // mounted nowhere
    // sdb1 is mounted twice, so its mount points are joined in mtab order; /dev/sdbc1 starts with
    // "/dev/sdb" yet must not count for sdb.
    s.mounts = {{"/dev/sdb1", "data"},
                {"/dev/sdb1", "again"},
                {"/dev/sdc", "whole"},
                {"/dev/cciss/c0d0p1", "c0"},
                {"/dev/sdbc1", "other"}};
    // fstab adds its mount-point field, here "swap", after the mtab entries; sde1 names a
    // partition that sde does not have, so sde ends up with no extents.
    s.fstab += "/dev/sdb2 swap swap defaults 0 0\n"
               "/dev/sdc swap swap defaults 0 0\n"
               "/dev/sde1 /boot ext4 defaults 0 0\n";
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    auto volumes = VolumesOf(kCiss);
    // All four volumes are listed, mounted or not.
    ASSERT_EQ(volumes.size(), 4u);

    const std::vector<Extent> sdb_expected = {
        {1, 2048ull * 512, 4096ull * 512, host().mount_point("data") + "," + host().mount_point("again")},
        {2, 8192ull * 512, (100000ull - 8192) * 512, "swap"},
    };
    EXPECT_EQ(Extents(volumes["/dev/sdb"].get()), sdb_expected);
    // A whole-disk mount is one extent numbered 0 at offset 0 that covers the full size.
    const std::vector<Extent> sdc_expected = {
        {0, 0, whole.size * 512, host().mount_point("whole") + ",swap"}};
    EXPECT_EQ(Extents(volumes["/dev/sdc"].get()), sdc_expected);
    // The cciss partition node puts a "p" before the partition number, as in /dev/cciss/c0d0p1.
    const std::vector<Extent> c0d0_expected = {{1, 63ull * 512, 1000ull * 512, host().mount_point("c0")}};
    EXPECT_EQ(Extents(volumes["/dev/cciss/c0d0"].get()), c0d0_expected);
    EXPECT_TRUE(Extents(volumes["/dev/sde"].get()).empty());
}

} // namespace

} // namespace volumes_test
