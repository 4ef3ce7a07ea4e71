// Host block volumes: finds the block devices below a controller in sysfs, identifies them through
// sysfs, SCSI vital product data and the ATA identity, and reports their size, geometry and mounted
// extents.
#include "pavl_blockdev.h"
#include "pavl_info.h"

#include "pavl_descriptor.h"
#include "pavl_hostfile.h"
#include "pavl_extern.h"
#include "pavl_linux_x86.h"
#include "ppavl_debug.h"
#include "ppavl_platform.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Each entry here is either a symbolic link into the device tree or, in the older layout, a
// directory that may hold a device link; the walk below handles both.
constexpr char kSysBlockDir[] = "/sys/block";
constexpr VK_WORD kVolumeDeviceType = 11;
// Fallback device type when the controller descriptor has no readable device-type property; it
// matches neither controller type, so the volume kind then rests on what the node answers.
constexpr VK_WORD kUnknownDeviceType = 99;
// __StorageVolumeKind maps this and the next controller device type straight to their own volume
// kinds, before any probe result is looked at.
constexpr VK_WORD kControllerDeviceType = 1;
constexpr VK_WORD kOtherControllerDeviceType = 12;
// Fallback protocol when the controller descriptor has none; it is copied unchanged into every
// volume descriptor built in the walk.
constexpr VK_WORD kNoProtocol = 0xFFFF;
// The unit of the sysfs size and start counts; ReadSectorsAsBytes multiplies by it.
constexpr unsigned long long kSectorSize = 512;
constexpr VK_UINT32 kInquiryTimeoutSec = 30;

using pavlin::DeviceNode;
using pavlin::Dir;
using pavlin::FormatPath;
using pavlin::IsDirAt;
using pavlin::IsLink;
using pavlin::IsLinkAt;
using pavlin::ReadSysfsNumber;
using pavlin::ReadSysfsToken;

// The resolved target of the first symbolic link in `dir` whose name contains "block".
bool ResolveBlockLink(const char* dir, char* resolved) {
    Dir d(dir);
    if (!d) {
        return false;
    }
    // Entries come in readdir order, so "first" means the first one the directory returns.
    for (dirent* e = d.next(); e != nullptr; e = d.next()) {
        if (std::strstr(e->d_name, "block") == nullptr || !IsLinkAt(dir, e)) {
            continue;
        }
        char path[PATH_MAX];
        // Only the first matching link is tried: if its path does not fit or realpath fails, later
        // entries are not tried. `resolved` must hold PATH_MAX bytes, as realpath requires.
        return FormatPath(path, sizeof(path), "%s/%s", dir, e->d_name) && realpath(path, resolved) != nullptr;
    }
    return false;
}

// A text property, NUL-terminated; empty when absent or too long for the buffer.
void ReadTextProperty(DeviceDescriptor descriptor, VK_BYTE id, char* out, size_t out_size) {
    // One byte less than the buffer is requested, so the last byte stays free for the terminator
    // written below. out_size must be at least 1.
    if (PN_GetDeviceSystemProperty(descriptor, id, out, static_cast<VK_DWORD>(out_size - 1)) != 0) {
        out[0] = '\0';
    }
    // The property may fill every requested byte without a NUL; forcing one here keeps later
    // strlen and strcmp calls inside the buffer.
    out[out_size - 1] = '\0';
}

VK_WORD ReadWordProperty(DeviceDescriptor descriptor, VK_BYTE id, VK_WORD absent) {
    VK_BYTE b[2];
    // Exactly two bytes are requested, and any failure gives `absent`.
    if (PN_GetDeviceSystemProperty(descriptor, id, b, sizeof(b)) != 0) {
        return absent;
    }
    // The bytes are little-endian: 0x34 then 0x12 give 0x1234.
    return pavlin::ByteView(b, sizeof(b)).le16(0).value_or(absent);
}

// Number of 512-byte sectors in bytes; false when unreadable or when the product does not fit.
bool ReadSectorsAsBytes(const char* path, VK_QWORD* bytes) {
    unsigned long long sectors = 0;
    // The bound stops a wrap in the product. For example, 1953525168 sectors give 1000204886016
    // bytes, but anything above UINT64_MAX / 512 is refused.
    if (!ReadSysfsNumber(path, &sectors) || sectors > UINT64_MAX / kSectorSize) {
        return false;
    }
    *bytes = sectors * kSectorSize;
    return true;
}

// INQUIRY of one vital product data page through SG_IO, without the trace line. The reply counts
// only when the command completed with GOOD status and the page arrived whole; `arrived` is how much of
// it came.
bool InquiryVPD(int handle, const char* node, VK_BYTE page, VK_BYTE* reply, size_t* arrived) {
    *arrived = 0;
    // Zeroed before the send, so bytes past a short transfer read as zero.
    std::memset(reply, 0, kVPDReplySize);
    // SCSI INQUIRY: byte 1 set to 1 asks for the vital product data page named in byte 2, and byte
    // 4 is a one-byte allocation length, so the reply size is cast to one byte.
    VK_BYTE cdb[6] = {0x12, 0x01, page, 0x00, static_cast<VK_BYTE>(kVPDReplySize), 0x00};
    VK_BYTE sense[32] = {};
    SCSIRequest request{};
    request.transfer_type = eDATA_TRANSFER_IN;
    request.timeout_sec = kInquiryTimeoutSec;
    request.cdb = cdb;
    request.cdb_size = sizeof(cdb);
    request.io_buffer = reply;
    request.io_buffer_size = kVPDReplySize;
    request.sense_data = sense;
    request.sense_data_size = sizeof(sense);
    // The internal request is allocated per call and freed at 427 once the command has been tried,
    // whatever its outcome.
    auto* internal = static_cast<PavlinInternalSCSIRequest*>(VK_malloc(sizeof(PavlinInternalSCSIRequest)));
    if (internal == nullptr) {
        return false;
    }
    std::memset(internal, 0, sizeof(*internal));
    internal->command_target.protocol_type = kProtocolTypeNativeSCSI;
    internal->command_target.device_handle = handle;
    // snprintf cuts a long node name to fit the fixed field and always terminates it.
    std::snprintf(internal->command_target.device_node_name,
                  sizeof(internal->command_target.device_node_name), "%s", node);
    internal->request = &request;
    // All three must hold: transport status OK, SCSI status 0 (GOOD), and a whole page judged on
    // the bytes actually transferred.
    const bool ok =
        _PN_SendSCSICommand(internal) == eCOMMAND_STATUS_OK && request.scsi_status == 0 &&
        __VPDPageArrivedWhole(pavlin::ByteView(reply, request.transferred_data_size), kVPDReplySize);
    VK_free(internal);
    if (!ok) {
        // A rejected reply is wiped and `arrived` stays 0, so the caller never parses part of a
        // page.
        std::memset(reply, 0, kVPDReplySize);
        return false;
    }
    *arrived = request.transferred_data_size;
    return true;
}

} // namespace

// The controller's device type decides first, even when the node answered SCSI or ATA; otherwise
// SCSI wins over ATA, and neither gives the unknown kind.
VK_WORD __StorageVolumeKind(VK_WORD controller_device_type, bool scsi_pages_readable,
                            bool ata_identity_readable) {
    if (controller_device_type == kControllerDeviceType) {
        return kStorageVolumeKindController;
    }
    if (controller_device_type == kOtherControllerDeviceType) {
        return kStorageVolumeKindOtherController;
    }
    if (scsi_pages_readable) {
        return kStorageVolumeKindSCSI;
    }
    return ata_identity_readable ? kStorageVolumeKindATA : kStorageVolumeKindUnknown;
}

// True when any one of three two-character pairs holds the given digits at its position: "010601"
// matches on its first pair, while "0c0330" matches on none. strnlen stops at 8, the size of
// ControllerInfo::pci_class, so a short text is tested only on the pairs it has.
bool __ClassWantsATAIdentity(const char* pci_class) {
    const size_t n = strnlen(pci_class, 8);
    return (n >= 2 && std::strncmp(pci_class, "01", 2) == 0) ||
           (n >= 4 && std::strncmp(pci_class + 2, "05", 2) == 0) ||
           (n >= 6 && std::strncmp(pci_class + 4, "06", 2) == 0);
}

bool __VolumeBelongsToController(const char* volume_path, const char* controller_path) {
    // A controller without a sysfs path owns nothing (the empty text would be found everywhere).
    const size_t n = std::strlen(controller_path);
    if (n == 0) {
        return false;
    }
    // The controller's path as a whole component sequence: 0000:3b:00.0 must not claim 0000:3b:00.01.
    for (const char* p = std::strstr(volume_path, controller_path); p != nullptr;
         p = std::strstr(p + 1, controller_path)) {
        // A hit counts when the next character starts a component or ends the path, or when the
        // controller path itself ends in '/'. For the controller .../0000:3b:00.0,
        // .../0000:3b:00.0/host2 matches at '/', while .../0000:3b:00.01 stops at '1' and the
        // search moves one character on.
        if (p[n] == '/' || p[n] == '\0' || controller_path[n - 1] == '/') {
            return true;
        }
    }
    return false;
}

DeviceDescriptor __BuildStorageVolumeDescriptor(const StorageVolumeIdentity& identity) {
    VK_BYTE protocol[2];
    VK_BYTE device_type[2];
    VK_BYTE kind[2];
    pavlin::ByteSpan(protocol, sizeof(protocol)).put_le16(0, identity.protocol_type);
    pavlin::ByteSpan(device_type, sizeof(device_type)).put_le16(0, kVolumeDeviceType);
    pavlin::ByteSpan(kind, sizeof(kind)).put_le16(0, identity.volume_kind);
    // Nine slots: six entries always present, then up to three optional texts. The node name fills
    // both the node-name and the volume-node-name entries.
    DeviceDescriptorEntry entries[9] = {
        {kDevicePropertyNodeName, identity.node, std::strlen(identity.node)},
        {kDevicePropertySysPath, identity.sysfs_path, std::strlen(identity.sysfs_path)},
        {kDevicePropertyProtocolType, protocol, sizeof(protocol)},
        {kDevicePropertyDeviceType, device_type, sizeof(device_type)},
        {kDevicePropertyVolumeKind, kind, sizeof(kind)},
        {kDevicePropertyVolumeNodeName, identity.node, std::strlen(identity.node)},
    };
    size_t count = 6;
    const struct {
        VK_BYTE id;
        const char* text;
    } optional[] = {
        {kDevicePropertyUniqueVolumeID, identity.unique_id},
        {kDevicePropertySerialNumber, identity.serial_number},
        {kDevicePropertyVendorModel, identity.vendor_model},
    };
    // An optional text that is null or empty is left out, so a volume without a serial number just
    // has one entry fewer.
    for (const auto& o : optional) {
        if (o.text != nullptr && o.text[0] != '\0') {
            entries[count++] = {o.id, o.text, std::strlen(o.text)};
        }
    }
    const std::span<const DeviceDescriptorEntry> used(entries, count);
    // The encoded length is checked before building. An oversize descriptor is logged and nullptr
    // is returned, so the caller adds nothing for that volume.
    const size_t descriptor_total_length = _PN_DeviceDescriptorLength(used);
    if (descriptor_total_length > kMaxDeviceDescriptorSize) {
        PN_DebugLog(1, 0,
                    "%s:%d: Assertion 'descriptor_total_length <= (size_t)((VK_WORD)-1)' failed: "
                    "DeviceDescriptor too long\n",
                    __func__, __LINE__);
        return nullptr;
    }
    return _PN_BuildDeviceDescriptor(used);
}

namespace {

// Controller properties are read once per walk and shared by every DescribeVolume call. The text
// fields are always terminated and are empty when the property is missing.
struct ControllerInfo {
    char sysfs_path[PATH_MAX];
    char pci_class[8];
    VK_WORD protocol_type;
    VK_WORD device_type;
};

// Identifies one volume that belongs to the controller and appends its descriptor.
void DescribeVolume(const ControllerInfo& controller, const char* name, const char* volume_path,
                    const char* device_dir, DeviceDescriptorList list) {
    char node[PATH_MAX];
    if (!FormatPath(node, sizeof(node), "/dev/%s", name)) {
        return;
    }
    // Sysfs writes a '/' in a block device name as '!', so cciss!c0d0 becomes /dev/cciss/c0d0.
    // Only the first '!' is turned back.
    if (char* bang = std::strchr(node, '!'); bang != nullptr) {
        *bang = '/';
    }

    char path[PATH_MAX];
    char unique_id[kUniqueVolumeIDSize] = {};
    // The sysfs unique_id file is tried first; the SCSI identification page and the ATA identity
    // are asked only while this leaves unique_id empty.
    if (FormatPath(path, sizeof(path), "%s/unique_id", device_dir)) {
        VK_BYTE text[pavlin::kSysfsTextMax];
        if (const auto bytes = pavlin::ReadFileBytes(path, text, sizeof(text))) {
            pavlin::DecodeUniqueID(*bytes, unique_id, sizeof(unique_id));
        }
    }

    char vendor_model[kVolumeVendorModelSize] = {};
    char vendor[kVolumeVendorSize];
    char model[kVolumeModelSize];
    char vendor_path[PATH_MAX];
    // Vendor and model must both read as tokens, so only the first word of each is kept. The
    // vendor is then padded with spaces to kVolumeVendorPadding characters, followed by the model.
    if (FormatPath(path, sizeof(path), "%s/model", device_dir) &&
        FormatPath(vendor_path, sizeof(vendor_path), "%s/vendor", device_dir) &&
        ReadSysfsToken(vendor_path, vendor, sizeof(vendor)) && ReadSysfsToken(path, model, sizeof(model))) {
        FormatPath(vendor_model, sizeof(vendor_model), "%-*s%s", static_cast<int>(kVolumeVendorPadding),
                   vendor, model);
    } else {
        // If the node path does not fit kVolumeVendorModelSize, the text stays empty, which
        // matters for the check at 601.
        FormatPath(vendor_model, sizeof(vendor_model), "%s", node);
    }

    char serial[kVolumeSerialNumberSize] = {};
    bool scsi_readable = false;
    bool ata_readable = false;
    {
        // The node is opened read-only just for the probes and is closed at the end of this block,
        // before the descriptor is built.
        DeviceNode handle(node, kTrue);
        if (handle) {
            VK_BYTE reply[kVPDReplySize];
            size_t arrived = 0;
            bool has_serial_page = false;
            bool has_identification_page = false;
            // The supported-pages list decides which of the two later pages are asked for. A
            // device that answers it counts as SCSI-readable even if it lists neither page.
            if (InquiryVPD(handle.get(), node, kVPDSupportedPages, reply, &arrived)) {
                scsi_readable = true;
                __ParseVPDPageList(pavlin::ByteView(reply, arrived), &has_serial_page,
                                   &has_identification_page);
            }
            // `reply` and `arrived` are reused, so each parse sees only the page just fetched.
            if (has_serial_page && InquiryVPD(handle.get(), node, kVPDUnitSerialNumber, reply, &arrived)) {
                __ParseVPDSerialNumber(pavlin::ByteView(reply, arrived), serial, sizeof(serial));
            }
            // Asked only when sysfs gave no unique ID. A failed parse is cleared so no partial
            // text remains.
            if (unique_id[0] == '\0' && has_identification_page &&
                InquiryVPD(handle.get(), node, kVPDDeviceIdentification, reply, &arrived)) {
                if (!__ParseVPDUniqueID(pavlin::ByteView(reply, arrived), unique_id, sizeof(unique_id))) {
                    unique_id[0] = '\0';
                }
            }
            // ATA identity is tried unless SCSI already gave a unique ID, and only for classes
            // __ClassWantsATAIdentity accepts. It fills the serial and unique ID only where
            // earlier sources left them empty.
            if (!(scsi_readable && unique_id[0] != '\0') && __ClassWantsATAIdentity(controller.pci_class)) {
                VK_BYTE identity[kATAIdentitySize] = {};
                if (_PN_SendIOCTL(handle.get(), kHDIOGetIdentityRequest, identity) == 0) {
                    ata_readable = true;
                    if (serial[0] == '\0') {
                        __ParseATAIdentitySerial(pavlin::ByteView(identity, sizeof(identity)), serial,
                                                 sizeof(serial));
                    }
                    if (unique_id[0] == '\0' &&
                        !__ParseATAIdentityUniqueID(pavlin::ByteView(identity, sizeof(identity)), unique_id,
                                                    sizeof(unique_id))) {
                        unique_id[0] = '\0';
                    }
                }
            }
        }
    }

    const VK_WORD kind = __StorageVolumeKind(controller.device_type, scsi_readable, ata_readable);
    // A volume is dropped only when it has neither a vendor/model text nor a unique ID.
    if (vendor_model[0] == '\0' && unique_id[0] == '\0') {
        return;
    }
    // The identity points into this function's local buffers, which are used only by the build on
    // the next line.
    const StorageVolumeIdentity identity{node,   volume_path, controller.protocol_type, kind, unique_id,
                                         serial, vendor_model};
    DeviceDescriptor descriptor = __BuildStorageVolumeDescriptor(identity);
    // A failed build, such as an oversize descriptor, just leaves this volume out of the list.
    if (descriptor != nullptr) {
        _PN_AddDescriptorToList(list, descriptor);
    }
}

} // namespace

void _PN_GetStorageVolumeDescriptorList(DeviceDescriptor controller_descriptor, DeviceDescriptorList list) {
    // Null inputs leave the list untouched.
    if (controller_descriptor == nullptr || list == nullptr) {
        return;
    }
    // Allocated once for the whole walk. The loop leaves an entry only by continue, so the single
    // VK_free at 691 runs after any walk.
    auto* controller = static_cast<ControllerInfo*>(VK_malloc(sizeof(ControllerInfo)));
    if (controller == nullptr) {
        return;
    }
    // With no sysfs path the text is empty, and __VolumeBelongsToController then rejects every
    // volume, so nothing is added.
    ReadTextProperty(controller_descriptor, kDevicePropertySysPath, controller->sysfs_path,
                     sizeof(controller->sysfs_path));
    ReadTextProperty(controller_descriptor, kDevicePropertyPCIClass, controller->pci_class,
                     sizeof(controller->pci_class));
    controller->protocol_type =
        ReadWordProperty(controller_descriptor, kDevicePropertyProtocolType, kNoProtocol);
    controller->device_type =
        ReadWordProperty(controller_descriptor, kDevicePropertyDeviceType, kUnknownDeviceType);

    Dir dir(kSysBlockDir);
    // If /sys/block cannot be opened the loop never runs, and the list stays as it was.
    for (dirent* e = dir ? dir.next() : nullptr; e != nullptr; e = dir.next()) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        char entry_path[PATH_MAX];
        char volume_path[PATH_MAX];
        bool from_device_link = false;
        if (!FormatPath(entry_path, sizeof(entry_path), "%s/%s", kSysBlockDir, e->d_name)) {
            continue;
        }
        // A link, in the current layout, resolves straight to the block device's directory in the
        // device tree.
        if (IsLinkAt(kSysBlockDir, e)) {
            if (realpath(entry_path, volume_path) == nullptr) {
                continue;
            }
        } else if (IsDirAt(kSysBlockDir, e)) {
            char device_link[PATH_MAX];
            FormatPath(volume_path, sizeof(volume_path), "%s", entry_path);
            if (FormatPath(device_link, sizeof(device_link), "%s/device", entry_path) &&
                IsLink(device_link)) {
                if (realpath(device_link, volume_path) == nullptr) {
                    continue;
                }
                from_device_link = true;
            }
        } else {
            continue;
        }

        // Size and removable belong to the block directory. In the old layout the volume path is
        // the SCSI device directory, which has neither, so they are read where they are.
        const char* block_dir = from_device_link ? entry_path : volume_path;
        char path[PATH_MAX];
        unsigned long long sectors = 0;
        // Devices whose size cannot be read, or is zero, are skipped.
        if (!FormatPath(path, sizeof(path), "%s/size", block_dir) || !ReadSysfsNumber(path, &sectors) ||
            sectors == 0) {
            continue;
        }
        char removable[8];
        // A device whose removable file reads "1" is skipped, except under a controller with
        // protocol kProtocolTypeSIS.
        if (controller->protocol_type != kProtocolTypeSIS &&
            FormatPath(path, sizeof(path), "%s/removable", block_dir) &&
            ReadSysfsToken(path, removable, sizeof(removable)) && std::strcmp(removable, "1") == 0) {
            continue;
        }
        // Ownership is tested on the resolved volume path, not on the /sys/block name.
        if (!__VolumeBelongsToController(volume_path, controller->sysfs_path)) {
            continue;
        }

        char device_dir[PATH_MAX];
        // With a device link, the volume path already is the device directory; otherwise the
        // volume path's own device link is resolved.
        if (from_device_link) {
            FormatPath(device_dir, sizeof(device_dir), "%s", volume_path);
        } else if (!FormatPath(path, sizeof(path), "%s/device", volume_path) ||
                   realpath(path, device_dir) == nullptr) {
            continue;
        }
        // The temporary is opened only to confirm that device_dir is a readable directory, and it
        // closes at once.
        if (!Dir(device_dir)) {
            continue;
        }
        DescribeVolume(*controller, e->d_name, volume_path, device_dir, list);
    }
    VK_free(controller);
}

// Always returns kTrue. The result is carried only by the flags in volume_information, which is
// zeroed first, so each early return leaves every flag clear.
VK_BOOL _PN_GetStorageVolumeInformation(DeviceDescriptor volume_descriptor,
                                        PStorageVolumeInformation volume_information) {
    if (volume_information == nullptr) {
        return kTrue;
    }
    std::memset(volume_information, 0, sizeof(*volume_information));
    char node[kPavlinNodeNameSize];
    char sysfs_path[PATH_MAX];
    if (!__DecodeDeviceNodeName(volume_descriptor, node, sizeof(node))) {
        return kTrue;
    }
    ReadTextProperty(volume_descriptor, kDevicePropertySysPath, sysfs_path, sizeof(sysfs_path));
    if (sysfs_path[0] == '\0') {
        return kTrue;
    }

    char size_path[PATH_MAX] = {};
    struct stat st {};
    // The sysfs path's own size file is used only when lstat shows a regular file; otherwise a
    // block link inside the path is followed. If a path does not fit, FormatPath empties size_path
    // and the function returns at 720.
    if (FormatPath(size_path, sizeof(size_path), "%s/size", sysfs_path) &&
        (lstat(size_path, &st) != 0 || !S_ISREG(st.st_mode))) {
        size_path[0] = '\0';
        char target[PATH_MAX];
        if (ResolveBlockLink(sysfs_path, target)) {
            FormatPath(size_path, sizeof(size_path), "%s/size", target);
        }
    }
    if (size_path[0] == '\0') {
        return kTrue;
    }
    // The node must open even for the size: if it does not, no field is filled.
    DeviceNode handle(node, kTrue);
    if (!handle) {
        return kTrue;
    }
    PStorageVolumeInformation info = volume_information;
    if (ReadSectorsAsBytes(size_path, &info->qwUsableSizeInBytes)) {
        info->wVolumeInformationFlags |= kStorageVolumeUsableSizeValid;
    }

    VolumeGeometry geometry{};
    // One ioctl gives heads, sectors and cylinders, so their three flags are set together.
    if (_PN_SendIOCTL(handle.get(), kHDIOGetGeometryRequest, &geometry) == 0) {
        info->qwNumHeads = geometry.heads;
        info->qwNumSectors = geometry.sectors;
        info->qwNumCylinders = geometry.cylinders;
        info->wVolumeInformationFlags |=
            kStorageVolumeHeadsValid | kStorageVolumeSectorsValid | kStorageVolumeCylindersValid;
    }

    // The node's last component names the /sys/block entry for the queue fallbacks: /dev/sda gives
    // sda.
    const char* slash = std::strrchr(node, '/');
    const char* last = slash != nullptr ? slash + 1 : node;
    char queue_path[PATH_MAX];
    unsigned long long from_file = 0;
    int logical = 0;
    // The ioctl fills an int, which is read as unsigned. When the ioctl fails, the queue file is
    // read instead.
    if (_PN_SendIOCTL(handle.get(), kBlockGetLogicalBlockSizeRequest, &logical) == 0) {
        info->qwLogicalBlockSize = static_cast<VK_QWORD>(static_cast<unsigned int>(logical));
        info->wVolumeInformationFlags |= kStorageVolumeLogicalBlockSizeValid;
    } else if (FormatPath(queue_path, sizeof(queue_path), "%s/%s/queue/logical_block_size", kSysBlockDir,
                          last) &&
               ReadSysfsNumber(queue_path, &from_file)) {
        info->qwLogicalBlockSize = from_file;
        info->wVolumeInformationFlags |= kStorageVolumeLogicalBlockSizeValid;
    }
    unsigned int physical = 0;
    if (_PN_SendIOCTL(handle.get(), kBlockGetPhysicalBlockSizeRequest, &physical) == 0) {
        info->qwPhysicalBlockSize = physical;
        info->wVolumeInformationFlags |= kStorageVolumePhysicalBlockSizeValid;
    } else if (FormatPath(queue_path, sizeof(queue_path), "%s/%s/queue/physical_block_size", kSysBlockDir,
                          last) &&
               ReadSysfsNumber(queue_path, &from_file)) {
        info->qwPhysicalBlockSize = from_file;
        info->wVolumeInformationFlags |= kStorageVolumePhysicalBlockSizeValid;
    } else if ((info->wVolumeInformationFlags & kStorageVolumeLogicalBlockSizeValid) != 0) {
        info->qwPhysicalBlockSize = info->qwLogicalBlockSize;
        info->wVolumeInformationFlags |= kStorageVolumePhysicalBlockSizeValid;
    }
    return kTrue;
}

int _PN_CreateStorageExtentArray(DeviceDescriptor volume_descriptor,
                                 PStorageExtentInformation** extent_array) {
    if (extent_array == nullptr) {
        return 0;
    }
    *extent_array = nullptr;
    char node[kPavlinNodeNameSize];
    char sysfs_path[PATH_MAX];
    // An empty node name gives no extents, and the result stays nullptr with count 0.
    if (!__DecodeDeviceNodeName(volume_descriptor, node, sizeof(node)) || node[0] == '\0') {
        return 0;
    }
    ReadTextProperty(volume_descriptor, kDevicePropertySysPath, sysfs_path, sizeof(sysfs_path));
    char block_dir[PATH_MAX];
    // Without a block link, the sysfs path itself is taken as the directory that holds start, size
    // and the partition subdirectories.
    if (!ResolveBlockLink(sysfs_path, block_dir)) {
        FormatPath(block_dir, sizeof(block_dir), "%s", sysfs_path);
    }

    // The shared partition/mount list is locked for the whole build, and every path below reaches
    // the unlock at 843.
    __LockPartitionMountList();
    __FreePartitionMountList();
    // Called with kTrue for its effect on the shared list; the records are counted and walked
    // right after. The list is freed again at 842 before unlock, so no record is used outside the
    // lock.
    __IsDeviceMounted(node, sizeof(node), kTrue);
    const size_t records = __GetNumPartitionMountRecords();
    PStorageExtentInformation* array = nullptr;
    size_t count = 0;
    // records + 1 zeroed slots: the loop fills at most `records`, so at least the last slot stays
    // null and ends the array for PN_DestroyStorageExtentArray.
    if (records != 0) {
        array = static_cast<PStorageExtentInformation*>(
            VK_malloc((records + 1) * sizeof(PStorageExtentInformation)));
    }
    if (array != nullptr) {
        std::memset(array, 0, (records + 1) * sizeof(PStorageExtentInformation));
        for (PartitionMountList* r = __FirstPartitionMountRecord(); r != nullptr; r = r->next_record) {
            auto* extent =
                static_cast<PStorageExtentInformation>(VK_malloc(sizeof(StorageExtentInformation)));
            if (extent == nullptr) {
                continue;
            }
            std::memset(extent, 0, sizeof(*extent));
            char start_path[PATH_MAX];
            char size_path[PATH_MAX];
            bool paths = false;
            // A record naming another device is treated as a partition of this node, and its start
            // and size are read from the partition's subdirectory. A record for the node itself
            // reads them from block_dir.
            if (std::strcmp(r->device_name, node) != 0) {
                extent->extent_number = __PartitionNumber(node, r->device_name);
                char name[PATH_MAX];
                __PartitionSysfsName(r->device_name, name, sizeof(name));
                paths = FormatPath(start_path, sizeof(start_path), "%s/%s/start", block_dir, name) &&
                        FormatPath(size_path, sizeof(size_path), "%s/%s/size", block_dir, name);
            } else {
                paths = FormatPath(start_path, sizeof(start_path), "%s/start", block_dir) &&
                        FormatPath(size_path, sizeof(size_path), "%s/size", block_dir);
            }
            if (paths) {
                // An unreadable or overflowing count leaves that field 0 instead of failing the
                // extent.
                if (!ReadSectorsAsBytes(start_path, &extent->extent_offset)) {
                    extent->extent_offset = 0;
                }
                if (!ReadSectorsAsBytes(size_path, &extent->extent_size)) {
                    extent->extent_size = 0;
                }
            }
            // The copy is bounded by the record's mount_point_size, even if the text lacks a
            // terminator.
            extent->mount_points = __DuplicateText(
                r->mount_point, strnlen(r->mount_point, r->mount_point_size), r->mount_point_size);
            if (extent->mount_points == nullptr) {
                VK_free(extent);
                continue;
            }
            extent->mount_points_size = r->mount_point_size;
            array[count++] = extent;
        }
        // If every record was skipped, the empty array is freed, so the caller gets nullptr and 0.
        if (count == 0) {
            VK_free(array);
            array = nullptr;
        }
    }
    __FreePartitionMountList();
    __UnlockPartitionMountList();
    *extent_array = array;
    return static_cast<int>(count);
}

DeviceDescriptorList PN_CreateStorageVolumeDeviceDescriptorList(DeviceDescriptor controller_descriptor) {
    auto* list = static_cast<_DescriptorListHeader*>(VK_malloc(sizeof(_DescriptorListHeader)));
    if (list == nullptr) {
        return nullptr;
    }
    // The list starts empty and is returned even when no volume is found or the controller is
    // null. It is nullptr only when this allocation fails.
    list->first_element = nullptr;
    list->last_element = nullptr;
    _PN_GetStorageVolumeDescriptorList(controller_descriptor, list);
    return list;
}

VK_BOOL PN_GetStorageVolumeInformation(DeviceDescriptor volume_descriptor,
                                       PStorageVolumeInformation volume_information) {
    return _PN_GetStorageVolumeInformation(volume_descriptor, volume_information);
}

int PN_CreateStorageExtentArray(DeviceDescriptor volume_descriptor,
                                PStorageExtentInformation** extent_array) {
    return _PN_CreateStorageExtentArray(volume_descriptor, extent_array);
}

void PN_DestroyStorageExtentArray(PStorageExtentInformation** extent_array) {
    if (extent_array == nullptr || *extent_array == nullptr) {
        return;
    }
    // Walks until the null slot that _PN_CreateStorageExtentArray always leaves after the last
    // extent.
    for (PStorageExtentInformation* p = *extent_array; *p != nullptr; ++p) {
        if ((*p)->mount_points != nullptr) {
            VK_free((*p)->mount_points);
        }
        VK_free(*p);
    }
    VK_free(*extent_array);
    *extent_array = nullptr;
}
