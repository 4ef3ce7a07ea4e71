// Who the controller is and what it is built from: names, versions, serial number, slot and PCI
// data, sizes, world-wide name, error and lockup codes, and the controller's own descriptor; its
// operating-mode and power-mode words, manufacturing data, temperature sensors and cache inventory;
// and its device counts and enumeration. Its operating parameters are read in
// telm_prop_controller_settings.cpp.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

#include "pavl_bytes.h"
#include "ppavl_debug.h"
#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_utils.h"
#include "telm_cda_internal.h"
#include "telm_drive_decode.h"
#include "telm_log.h"
#include "telm_private.h"
#include "telm_prop_controller.h"
#include "telm_prop_decode.h"
#include "telm_prop_replies.h"
#include "telm_records.h"

namespace telmar::ctrlprops {

using pavlin::ByteView;

// Checks a caller's text buffer: NULL and too-small buffers are logged under the getter's name.
// False when the getter ends here (a too-small buffer is returned empty, a size of 0 untouched).
bool TextBufferUsable(const char* function, int line, char* buffer, size_t size, size_t minimum,
                      const char* null_explanation, const char* small_explanation) {
    // A NULL buffer is reported under the public getter's name and handed back unchanged; nothing
    // is written to it.
    if (buffer == nullptr) {
        TELM_SOFT_ASSERT_AT(function, line, "buffer != NULL", "%s\n", null_explanation);
        return false;
    }
    // A size of 0 ends the getter without logging: there is no room even for a terminator, so the
    // buffer is left exactly as the caller passed it.
    if (size == 0) {
        return false;
    }
    // minimum counts the terminator, so the assertion prints minimum - 1 as the bound: with a
    // minimum of 17, a 16-byte buffer fails and the log reads "buffer_size > 16".
    if (size < minimum) {
        TELM_SOFT_ASSERT_AT(function, line, "buffer_size > %zu", "%s\n", minimum - 1, small_explanation);
        // Zeroing the whole refused buffer gives the caller an empty string instead of stale
        // bytes.
        std::memset(buffer, 0, size);
        return false;
    }
    return true;
}

} // namespace telmar::ctrlprops

namespace {

namespace dec = telmar::decode;
using pavlin::ByteView;
using telmar::ctrlprops::TextBufferUsable;

// A view over the whole cached IDENTIFY CONTROLLER reply in the CDA; reads through it are limited
// to that member's size.
ByteView IdentifyView(const _CDA* c) {
    return ByteView(&c->identify_controller_buffer, sizeof(c->identify_controller_buffer));
}

// A view over the whole cached sense-subsystem-parameters reply in the CDA, sized to that member.
ByteView SubsystemView(const _CDA* c) {
    return ByteView(&c->sense_subsystem_parameters_buffer, sizeof(c->sense_subsystem_parameters_buffer));
}

// An identify text field, trimmed, into a checked caller buffer.
char* IdentifyText(PCDA cda, char* buffer, size_t size, dec::TextField field) {
    // Cleared first, so a NULL cda or a failed load still leaves an empty, terminated string.
    std::memset(buffer, 0, size);
    if (cda == nullptr) {
        return buffer;
    }
    // The lock is held while the identify reply is requested and read.
    CDALock guard(cda);
    // The cached reply is decoded only when the request reports success; otherwise the zeroed
    // buffer is returned.
    if (VK_RequestIdentifyControllerBuffer(cda)) {
        dec::TrimmedText(IdentifyView(_VK_CDA(cda)), field, buffer, size);
    }
    return buffer;
}

// A value of the cached identify reply, `fallback` when it cannot be loaded.
template <typename T, typename Decode> T FromIdentify(PCDA cda, T fallback, Decode decode) {
    // decode receives both the reply bytes and the CDA, so a getter can also use values cached
    // outside the reply, such as the firmware feature version. fallback is returned for a NULL cda
    // or a failed load.
    if (cda == nullptr) {
        return fallback;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return fallback;
    }
    // The decoded value is cast to T, so a wider decode result is narrowed to the getter's return
    // type.
    return static_cast<T>(decode(IdentifyView(_VK_CDA(cda)), *_VK_CDA(cda)));
}

// Works like FromIdentify, but for the cached sense-subsystem-parameters reply, and decode sees
// only the bytes. fallback is returned for a NULL cda or a failed load.
template <typename T, typename Decode> T FromSubsystem(PCDA cda, T fallback, Decode decode) {
    if (cda == nullptr) {
        return fallback;
    }
    CDALock guard(cda);
    if (!VK_RequestSenseSubsystemParametersBuffer(cda)) {
        return fallback;
    }
    return static_cast<T>(decode(SubsystemView(_VK_CDA(cda))));
}

// Shared by the current and pending firmware-version getters. pending selects the field that
// FirmwareVersionField returns, and function and line make the size assertion name the public
// getter.
char* FirmwareVersion(PCDA cda, char* buffer, size_t size, bool pending, const char* function, int line) {
    // Cleared first, so every early return below gives an empty string.
    std::memset(buffer, 0, size);
    if (cda == nullptr) {
        return buffer;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return buffer;
    }
    const ByteView id = IdentifyView(_VK_CDA(cda));
    const dec::TextField field = dec::FirmwareVersionField(id, pending);
    // The buffer must hold field.width characters plus a terminator: with a width of 4, a size of
    // 4 is refused and a size of 5 is accepted. A refused buffer is returned zeroed.
    if (size <= field.width) {
        TELM_SOFT_ASSERT_AT(function, line, "buffer_size > field_length",
                            "Destination for %sctrl fw (%zu) version not large enough (%zu)\n",
                            pending ? "pending " : "", size, field.width);
        return buffer;
    }
    dec::TrimmedText(id, field, buffer, size);
    return buffer;
}

// Slot from the platform's descriptor: a slot format beginning with 'S' or 'M' and a 4-byte number.
std::optional<VK_DWORD> DescriptorSlot(DeviceDescriptor descriptor) {
    if (descriptor == nullptr) {
        return std::nullopt;
    }
    char format[4] = {};
    // format is zero-initialised and only its first character is tested, so a slot format
    // beginning with 'S' or 'M' passes. Any other format, or a failed read, gives no slot.
    if (PN_GetDeviceSystemProperty(descriptor, kDevicePropertySlotFormat, format, sizeof(format)) != 0 ||
        (format[0] != 'S' && format[0] != 'M')) {
        return std::nullopt;
    }
    VK_BYTE number[4] = {};
    // The size is checked before the read, so only a property exactly 4 bytes long is used.
    if (PN_GetDeviceSystemPropertySize(descriptor, kDevicePropertySlotNumber) != sizeof(number) ||
        PN_GetDeviceSystemProperty(descriptor, kDevicePropertySlotNumber, number, sizeof(number)) != 0) {
        return std::nullopt;
    }
    // The number is decoded little-endian: bytes 05 00 00 00 give slot 5.
    return ByteView(number, sizeof(number)).le32(0);
}

// Written for the slot and the PCI location when no value can be found.
constexpr char kUnknown[] = "UNKNOWN";

} // namespace

// ---- Text -------------------------------------------------------------------------------------------

char* VK_GetControllerProductID(PCDA cda, char* product_id, size_t product_id_size) {
    // The product ID comes trimmed from the identify reply; on any failure the buffer is left
    // empty.
    if (!TextBufferUsable(__func__, __LINE__, product_id, product_id_size,
                          kMinGetControllerProductIDBufferLength, "Destination for ctrl product ID NULL",
                          "Destination for ctrl product ID not large enough")) {
        return product_id;
    }
    return IdentifyText(cda, product_id, product_id_size,
                        {dec::identify::kProductID, dec::identify::kProductIDWidth});
}

char* VK_GetControllerFamilyID(PCDA cda, char* family_id, size_t family_id_size) {
    if (!TextBufferUsable(__func__, __LINE__, family_id, family_id_size,
                          kMinGetControllerFamilyIDBufferLength, "Destination for ctrl family ID NULL",
                          "Destination for ctrl family ID not large enough")) {
        return family_id;
    }
    // Cleared here because the support check below can end the getter before IdentifyText clears
    // the buffer.
    std::memset(family_id, 0, family_id_size);
    if (cda == nullptr) {
        return family_id;
    }
    CDALock guard(cda);
    // A controller without family-ID support gets an empty string.
    if (!VK_ControllerSupportsFamilyID(cda)) {
        return family_id;
    }
    return IdentifyText(cda, family_id, family_id_size,
                        {dec::identify::kFamilyID, dec::identify::kFamilyIDWidth});
}

// The vendor ID is read like the product ID: trimmed text from the identify reply, empty on
// failure.
char* VK_GetControllerVendorID(PCDA cda, char* vendor_id, size_t vendor_id_size) {
    if (!TextBufferUsable(__func__, __LINE__, vendor_id, vendor_id_size,
                          kMinGetControllerVendorIDBufferLength, "Destination for ctrl vendor ID NULL",
                          "Destination for ctrl vendor ID not large enough")) {
        return vendor_id;
    }
    return IdentifyText(cda, vendor_id, vendor_id_size,
                        {dec::identify::kVendorID, dec::identify::kVendorIDWidth});
}

char* VK_GetControllerFirmwareVersion(PCDA cda, char* version, size_t version_size) {
    // Unlike the getters that use TextBufferUsable, a NULL buffer returns nullptr here, and no
    // fixed minimum applies; FirmwareVersion checks the size against the field width.
    if (version == nullptr) {
        TELM_SOFT_ASSERT("buffer != NULL", "Destination for ctrl fw version NULL\n");
        return nullptr;
    }
    // A size of 0 returns the buffer untouched and without logging.
    if (version_size == 0) {
        return version;
    }
    return FirmwareVersion(cda, version, version_size, false, __func__, __LINE__);
}

char* VK_GetControllerPendingFirmwareVersion(PCDA cda, char* version, size_t version_size) {
    // Same checks as the current-version getter; only the pending flag passed on differs.
    if (version == nullptr) {
        TELM_SOFT_ASSERT("buffer != NULL", "Destination for pending ctrl fw version NULL\n");
        return nullptr;
    }
    if (version_size == 0) {
        return version;
    }
    return FirmwareVersion(cda, version, version_size, true, __func__, __LINE__);
}

char* VK_GetControllerFirmwareCompileTimeStamp(PCDA cda, char* time_stamp, size_t time_stamp_size) {
    if (!TextBufferUsable(__func__, __LINE__, time_stamp, time_stamp_size,
                          kMinGetControllerFirmwareCompileTimeStampBufferLength,
                          "Destination for ctrl fw timestamp NULL",
                          "Destination for ctrl fw timestamp not large enough")) {
        return time_stamp;
    }
    // Cleared so that a NULL cda or a failed load returns an empty string.
    std::memset(time_stamp, 0, time_stamp_size);
    if (cda == nullptr) {
        return time_stamp;
    }
    CDALock guard(cda);
    if (VK_RequestIdentifyControllerBuffer(cda)) {
        // The timestamp is decoded with dec::PlainText, while the ID getters use dec::TrimmedText.
        dec::PlainText(IdentifyView(_VK_CDA(cda)),
                       {dec::identify::kFirmwareCompileTimeStamp, dec::identify::kCompileTimeStampWidth},
                       time_stamp, time_stamp_size);
    }
    return time_stamp;
}

char* VK_GetControllerHardwareRevision(PCDA cda, char* revision, size_t revision_size) {
    if (!TextBufferUsable(__func__, __LINE__, revision, revision_size,
                          kMinGetControllerHardwareRevisionBufferLength, "Destination for ctrl hw rev NULL",
                          "Destination for ctrl hw rev not large enough")) {
        return revision;
    }
    // The revision is one character in an otherwise zeroed buffer, so the result is that letter
    // followed by a terminator.
    std::memset(revision, 0, revision_size);
    // HardwareRevision yields an optional character; the nullopt fallback covers a NULL cda or a
    // failed load and leaves the buffer empty.
    if (const auto letter = FromIdentify<std::optional<char>>(
            cda, std::nullopt, [](ByteView id, const _CDA&) { return dec::HardwareRevision(id); })) {
        revision[0] = *letter;
    }
    return revision;
}

char* VK_GetControllerHardwareMinorRevision(PCDA cda, char* revision, size_t revision_size) {
    if (!TextBufferUsable(
            __func__, __LINE__, revision, revision_size, kMinGetControllerHardwareMinorRevisionBufferLength,
            "Destination for ctrl hw minor rev NULL", "Destination for ctrl hw minor rev not large enough")) {
        return revision;
    }
    // With a NULL cda or an unsupported controller the buffer is returned as the caller gave it,
    // not cleared, because the memset only comes after the support check.
    if (cda == nullptr) {
        return revision;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsHardwareMinorRevision(cda)) {
        return revision;
    }
    std::memset(revision, 0, revision_size);
    if (VK_RequestIdentifyControllerBuffer(cda)) {
        // The minor revision is one byte printed in decimal: byte 0x0A prints "10". snprintf cuts
        // the text to the buffer and terminates it.
        std::snprintf(revision, revision_size, "%u",
                      static_cast<unsigned>(
                          dec::U8(IdentifyView(_VK_CDA(cda)), dec::identify::kMarketingRevisionMinor)));
    }
    return revision;
}

char* VK_GetControllerSerialNumber(PCDA cda, char* serial_number, size_t serial_number_size) {
    if (!TextBufferUsable(__func__, __LINE__, serial_number, serial_number_size,
                          kMinGetControllerSerialNumberBufferLength, "Destination for ctrl s/n NULL",
                          "Destination for ctrl s/n not large enough")) {
        return serial_number;
    }
    // Cleared first, so a NULL cda or a failed load yields an empty string.
    std::memset(serial_number, 0, serial_number_size);
    if (cda == nullptr) {
        return serial_number;
    }
    CDALock guard(cda);
    // The serial number comes from the sense-subsystem reply, not identify, and is decoded with
    // dec::PrintableText.
    if (VK_RequestSenseSubsystemParametersBuffer(cda)) {
        dec::PrintableText(SubsystemView(_VK_CDA(cda)),
                           {dec::subsystem::kControllerSerialNumber, dec::subsystem::kSerialNumberWidth},
                           serial_number, serial_number_size);
    }
    return serial_number;
}

char* VK_GetControllerDriverVersion(PCDA cda, char* version, size_t version_size) {
    if (!TextBufferUsable(
            __func__, __LINE__, version, version_size, kMinGetControllerDriverVersionBufferLength,
            "Destination for driver version is NULL", "Destination for driver version is too small")) {
        return version;
    }
    std::memset(version, 0, version_size);
    if (cda == nullptr) {
        return version;
    }
    CDALock guard(cda);
    if (!VK_RequestSenseSubsystemParametersBuffer(cda)) {
        return version;
    }
    const ByteView subsystem = SubsystemView(_VK_CDA(cda));
    // DriverVersionPublished decides whether the reply carries a driver version; if not, the empty
    // buffer is returned with an assertion.
    if (!dec::DriverVersionPublished(subsystem)) {
        TELM_SOFT_ASSERT("dwTotalStructureLength > 1712",
                         "Driver version info is not published by this ctrl\n");
        return version;
    }
    // The driver version is decoded as trimmed text into the already-cleared buffer.
    dec::TrimmedText(subsystem, {dec::subsystem::kDriverVersion, dec::subsystem::kDriverVersionWidth},
                     version, version_size);
    return version;
}

char* VK_GetControllerWWN(PCDA cda, char* wwn, size_t wwn_size) {
    if (!TextBufferUsable(__func__, __LINE__, wwn, wwn_size, kMinGetControllerWWNBufferLength,
                          "Destination for ctrl WWN NULL", "Destination for ctrl WWN not large enough")) {
        return wwn;
    }
    std::memset(wwn, 0, wwn_size);
    if (cda == nullptr) {
        return wwn;
    }
    CDALock guard(cda);
    // port_name starts zeroed; it is converted only when the reply loads and copy_to reports
    // success, so either failure gives an empty string.
    VK_BYTE port_name[dec::subsystem::kPortNameWidth] = {};
    if (VK_RequestSenseSubsystemParametersBuffer(cda) &&
        SubsystemView(_VK_CDA(cda)).copy_to(dec::subsystem::kPortName, port_name, sizeof(port_name))) {
        // The port-name bytes are written as hex text, bounded by wwn_size.
        VK_ConvertBufferToHexStringSafe(wwn, wwn_size, port_name, sizeof(port_name));
    }
    return wwn;
}

char* VK_GetControllerSlotNumber(PCDA cda, char* slot, size_t slot_size) {
    if (!TextBufferUsable(__func__, __LINE__, slot, slot_size, kMinGetControllerSlotNumberBufferLength,
                          "Destination for ctrl slot number NULL",
                          "Destination for ctrl slot number not large enough")) {
        return slot;
    }
    std::memset(slot, 0, slot_size);
    if (cda == nullptr) {
        // A NULL cda still yields readable text, "UNKNOWN", while most getters here return an
        // empty string.
        std::snprintf(slot, slot_size, "%s", kUnknown);
        return slot;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    std::optional<VK_DWORD> number;
    if (VK_RequestIdentifyControllerBuffer(cda)) {
        // The identify reply is tried first; the descriptor is only a second source.
        number = dec::IdentifySlot(IdentifyView(c));
        // Software RAID reports its embedded controller as slot 31, which reads "0b".
        if (number && *number == 31 && VK_ControllerIsSoftwareRAID(cda)) {
            std::snprintf(slot, slot_size, "0b");
            return slot;
        }
    }
    // When identify fails or carries no slot, the platform descriptor is tried: format "S..." with
    // slot bytes 05 00 00 00 gives "5".
    if (!number) {
        number = DescriptorSlot(c->controller_handle);
    }
    if (number) {
        // The slot prints in decimal: slot 12 gives "12".
        std::snprintf(slot, slot_size, "%" PRIu32, static_cast<std::uint32_t>(*number));
    } else {
        // Neither identify nor the descriptor gave a slot.
        std::snprintf(slot, slot_size, "%s", kUnknown);
    }
    return slot;
}

char* VK_GetControllerPCILocation(PCDA cda, char* location, size_t location_size) {
    if (!TextBufferUsable(__func__, __LINE__, location, location_size,
                          kMinGetControllerPCILocationBufferLength, "Destination for ctrl PCI location NULL",
                          "Destination for ctrl PCI location not large enough")) {
        return location;
    }
    std::memset(location, 0, location_size);
    if (cda == nullptr) {
        // As with the slot, a NULL cda gives "UNKNOWN" rather than an empty string.
        std::snprintf(location, location_size, "%s", kUnknown);
        return location;
    }
    // No lock is taken; the location comes from the platform descriptor, not from any cached
    // controller reply.
    DeviceDescriptor descriptor = _VK_CDA(cda)->controller_handle;
    VK_BYTE raw[8] = {};
    // Only a property exactly 8 bytes long is read; a missing descriptor, any other size or a
    // failed read prints "UNKNOWN".
    if (descriptor == nullptr ||
        PN_GetDeviceSystemPropertySize(descriptor, kDevicePropertyPCILocation) != sizeof(raw) ||
        PN_GetDeviceSystemProperty(descriptor, kDevicePropertyPCILocation, raw, sizeof(raw)) != 0) {
        std::snprintf(location, location_size, "%s", kUnknown);
        return location;
    }
    // Bits 24 to 39 are the domain, then the bytes at bits 16, 8 and 0 follow, all printed in
    // decimal: value 0x031A02 prints "0:3:26.2".
    const VK_QWORD value = ByteView(raw, sizeof(raw)).le64(0).value_or(0);
    // A five-digit domain makes 17 characters: a minimum-size buffer gets them cut, still terminated.
    std::snprintf(location, location_size, "%u:%u:%u.%u", static_cast<unsigned>((value >> 24) & 0xFFFF),
                  static_cast<unsigned>((value >> 16) & 0xFF), static_cast<unsigned>((value >> 8) & 0xFF),
                  static_cast<unsigned>(value & 0xFF));
    return location;
}

VK_WORD VK_GetControllerAdapterType(PCDA cda, char* product_id, size_t product_id_size) {
    if (product_id == nullptr) {
        TELM_SOFT_ASSERT("buffer != NULL", "Destination for ctrl adapter type NULL\n");
        // Every early return gives kAdapterArrayController.
        return kAdapterArrayController;
    }
    if (product_id_size == 0) {
        // Unlike the text getters, a size of 0 is asserted here.
        TELM_SOFT_ASSERT("buffer_size > 0", "Empty buffer for adapter type\n");
        return kAdapterArrayController;
    }
    // Cleared so that a NULL cda leaves an empty string next to the default type.
    std::memset(product_id, 0, product_id_size);
    if (cda == nullptr) {
        return kAdapterArrayController;
    }
    // The product ID is written into the caller's buffer, which still holds it on return, and
    // AdapterType classifies that text. A buffer below the product-ID minimum is zeroed by the
    // callee and classified as empty text.
    VK_GetControllerProductID(cda, product_id, product_id_size);
    return dec::AdapterType(product_id);
}

// ---- Numbers -------------------------------------------------------------------------------------------

VK_WORD VK_GetControllerMemorySizeMB(PCDA cda) {
    // Total available memory is a 16-bit little-endian identify field; 0 when identify cannot be
    // loaded.
    return FromIdentify<VK_WORD>(cda, 0, [](ByteView id, const _CDA&) {
        return dec::Le16(id, dec::identify::kTotalAvailableMemorySize);
    });
}

VK_WORD VK_GetControllerFlashSizeMB(PCDA cda) {
    // The identify bytes are not read here; the size comes from the feature version cached in the
    // CDA. Identify must still load, or the result is 0.
    return FromIdentify<VK_WORD>(cda, 0, [](ByteView, const _CDA& c) {
        return dec::FlashSizeMB(c.controller_firmware_feature_version);
    });
}

VK_WORD VK_GetControllerFirmwareBuildNumber(PCDA cda) {
    return FromIdentify<VK_WORD>(cda, 0, [](ByteView id, const _CDA&) {
        // 0 whenever FirmwareTagValid holds; otherwise the 16-bit build-number field.
        return dec::FirmwareTagValid(id) ? VK_WORD{0} : dec::Le16(id, dec::identify::kFirmwareBuildNumber);
    });
}

VK_BYTE VK_GetPCIeGen(PCDA cda) {
    // A single identify byte; 0 on a NULL cda or a failed load.
    return FromIdentify<VK_BYTE>(
        cda, 0, [](ByteView id, const _CDA&) { return dec::U8(id, dec::identify::kPCIEGeneration); });
}

VK_BYTE VK_GetPCIeWidth(PCDA cda) {
    // A single identify byte, read the same way as the generation.
    return FromIdentify<VK_BYTE>(
        cda, 0, [](ByteView id, const _CDA&) { return dec::U8(id, dec::identify::kPCIEWidth); });
}

VK_DWORD VK_GetPCIeNegotiatedSpeed(PCDA cda) {
    return FromIdentify<VK_DWORD>(cda, 0, [](ByteView id, const _CDA&) {
        // Generation and width come from the same loaded reply and are combined by
        // PCIeNegotiatedSpeed.
        return dec::PCIeNegotiatedSpeed(dec::U8(id, dec::identify::kPCIEGeneration),
                                        dec::U8(id, dec::identify::kPCIEWidth));
    });
}

VK_DWORD VK_GetControllerPCIValue(PCDA cda, VK_BYTE pci_value) {
    if (cda == nullptr) {
        return 0;
    }
    // pci_value selects a field descriptor; an unknown selector is logged and gives 0 before any
    // lock or load.
    const dec::PCIValueField* field = dec::FindPCIValueField(pci_value);
    if (field == nullptr) {
        TELM_LOG(1, "Invalid pci_value parameter.\n");
        return 0;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return 0;
    }
    const auto value = dec::PCIValue(IdentifyView(_VK_CDA(cda)), *field);
    // PCIValue can refuse the field for this reply; the field's own expression and explanation are
    // then asserted and 0 is returned.
    if (!value) {
        TELM_SOFT_ASSERT("%s", "%s\n", field->expression, field->explanation);
        return 0;
    }
    return *value;
}

VK_DWORD VK_GetControllerSpinupParameter(PCDA cda, VK_BYTE parameter_type) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return 0;
    }
    const ByteView id = IdentifyView(_VK_CDA(cda));
    // A fixed length of 361 or less carries no spinup fields, so 0 is returned with an assertion;
    // 362 is enough.
    if (dec::FixedLength(id) <= 361) {
        TELM_SOFT_ASSERT("dwFixedStructureLength > 361", "Spinup params are not published by this ctrl\n");
        return 0;
    }
    // Both known parameters are 32-bit little-endian fields; an unknown type is logged and gives
    // 0, the same value as a missing field.
    switch (parameter_type) {
        case kSimultaneousSpinupCount:
            return dec::Le32(id, dec::identify::kSimultaneousSpinupCountField);
        case kDriveSpinupDelaySec:
            return dec::Le32(id, dec::identify::kDriveSpinupDelay);
        default:
            TELM_LOG(1, "Invalid parameter_type parameter.\n");
            return 0;
    }
}

VK_UINT32 VK_GetControllerFirmwareComparisonStamp(PCDA cda) {
    return FromIdentify<VK_UINT32>(cda, 0, [](ByteView id, const _CDA&) {
        // The current stamp needs a fixed length above 491; shorter replies give 0.
        return dec::FixedLength(id) > 491 ? dec::Le32(id, dec::identify::kCurrentComparisonStamp) : 0;
    });
}

VK_UINT32 VK_GetControllerPendingFirmwareComparisonStamp(PCDA cda) {
    return FromIdentify<VK_UINT32>(cda, 0, [](ByteView id, const _CDA&) {
        // The pending stamp needs a fixed length above 487 only, so a reply of length 490 has a
        // pending stamp but no current one.
        return dec::FixedLength(id) > 487 ? dec::Le32(id, dec::identify::kPendingComparisonStamp) : 0;
    });
}

// 0 on a NULL cda, a failed load, or a reply too short for 8 bytes at the port-name offset.
VK_UINT64 VK_GetControllerRawWWN(PCDA cda) {
    // The host is little-endian (checked at start-up), so the bytes in order are the host value.
    return FromSubsystem<VK_UINT64>(
        cda, 0, [](ByteView subsystem) { return subsystem.le64(dec::subsystem::kPortName).value_or(0); });
}

VK_BYTE VK_GetControllerPlatformNVRAMRevision(PCDA cda) {
    return FromSubsystem<VK_BYTE>(cda, kInvalidPlatformNVRAMRevision, [](ByteView subsystem) {
        // kInvalidPlatformNVRAMRevision serves both for a failed load and for a byte outside the
        // reply.
        return subsystem.u8(dec::subsystem::kPlatformNVRAMRevision).value_or(kInvalidPlatformNVRAMRevision);
    });
}

VK_BYTE VK_GetControllerNVRAMErrors(PCDA cda) {
    // kControllerNVRAMErrorUnknown is returned on a NULL cda or a failed load; otherwise
    // NVRAMErrors decodes the identify reply.
    return FromIdentify<VK_BYTE>(cda, kControllerNVRAMErrorUnknown,
                                 [](ByteView id, const _CDA&) { return dec::NVRAMErrors(id); });
}

VK_WORD _VK_GetControllerAdditionalError(PCDA cda) {
    // 0 on a NULL cda or a failed load, so a missing reply cannot be told from no additional
    // error.
    return FromIdentify<VK_WORD>(cda, 0, [](ByteView id, const _CDA&) { return dec::AdditionalError(id); });
}

VK_DWORD _VK_GetControllerLastLockupCode(PCDA cda) {
    // 0 on a NULL cda or a failed load; otherwise LastLockupCode decodes the identify reply.
    return FromIdentify<VK_DWORD>(cda, 0, [](ByteView id, const _CDA&) { return dec::LastLockupCode(id); });
}

// ---- The controller's descriptor --------------------------------------------------------------------

VK_WORD VK_GetControllerSystemPropertySize(PCDA cda, VK_BYTE property_id) {
    // No lock is taken; only the descriptor handle is read from the CDA.
    if (cda == nullptr) {
        return 0;
    }
    DeviceDescriptor descriptor = _VK_CDA(cda)->controller_handle;
    if (descriptor == nullptr) {
        return 0;
    }
    // Property 0xFF stands for the whole descriptor: its total size is returned, narrowed to 16
    // bits.
    if (property_id == 0xFF) {
        return static_cast<VK_WORD>(PN_GetDeviceDescriptorSize(descriptor));
    }
    return PN_GetDeviceSystemPropertySize(descriptor, property_id);
}

// Returns 1 for a NULL cda or descriptor, 2 when a whole-descriptor copy does not fit, and 0 on
// success; for other ids the platform call's result is passed straight back.
VK_BYTE VK_GetControllerSystemProperty(PCDA cda, VK_BYTE property_id, void* property_buffer,
                                       VK_DWORD property_buffer_size) {
    if (cda == nullptr) {
        return 1;
    }
    DeviceDescriptor descriptor = _VK_CDA(cda)->controller_handle;
    if (descriptor == nullptr) {
        return 1;
    }
    if (property_id != 0xFF) {
        return PN_GetDeviceSystemProperty(descriptor, property_id, property_buffer, property_buffer_size);
    }
    const size_t size = PN_GetDeviceDescriptorSize(descriptor);
    // Size the buffer from VK_GetControllerSystemPropertySize(cda, 0xFF): one byte short returns 2
    // and copies nothing.
    if (property_buffer == nullptr || property_buffer_size < size) {
        return 2;
    }
    // The copy takes size bytes starting at the descriptor handle itself.
    std::memcpy(property_buffer, descriptor, size);
    return 0;
}

// ---- Operating and power modes, manufacturing data, sensors, cache ----------------------------------

using pavlin::ByteView;

using namespace telmar;

namespace {

// A view over any cached CDA member, sized to that member.
template <typename T> ByteView ViewOf(const T& member) {
    return ByteView(&member, sizeof(member));
}

// Maps the current-mode byte: 0 RAID, 1 HBA, 2 mixed only when the controller supports
// per-connector modes, and anything else unknown.
VK_WORD CurrentModeField(VK_BYTE controller_mode, bool mixed_possible) {
    switch (controller_mode) {
        case 0:
            return kControllerModeCurrentRAID;
        case 1:
            return kControllerModeCurrentHBA;
        case 2:
            return mixed_possible ? kControllerModeCurrentMixed : kControllerModeCurrentUnknown;
        default:
            return kControllerModeCurrentUnknown;
    }
}

// Pending mode of a controller whose connectors carry their own modes. The assertion names the getter
// at `function` and `line`.
VK_WORD PendingModeOfConnectors(PCDA cda, const char* function, int line) {
    // A count of 0 is asserted but not returned on: the loop then never runs and the result is
    // pending HBA, since no RAID or mixed connector was seen.
    const VK_WORD total = VK_GetControllerTotalConnectorCount(cda);
    if (total == 0) {
        TELM_SOFT_ASSERT_AT(function, line, "num_connectors > 0", "Failed to get number of connectors\n");
    }
    bool any_raid = false, any_hba = false, any_mixed = false;
    for (VK_WORD index = 0; index < total; ++index) {
        CONTROLLER_CONNECTOR_INFO info;
        // One unreadable connector, or one with an unrecognised pending mode, makes the whole
        // pending mode unknown.
        if (!VK_GetControllerConnectorInfo(cda, index, &info)) {
            return kControllerModePendingUnknown;
        }
        switch (info.pending_connector_mode) {
            case kConnectorModeRAID:
                any_raid = true;
                break;
            case kConnectorModeHBA:
                any_hba = true;
                break;
            case kConnectorModeMixed:
                any_mixed = true;
                break;
            default:
                return kControllerModePendingUnknown;
        }
    }
    // All HBA gives HBA, all RAID gives RAID, anything else mixed: connectors RAID and HBA give
    // mixed although neither is mixed itself.
    if (!any_raid && !any_mixed) {
        return kControllerModePendingHBA;
    }
    if (!any_hba && !any_mixed) {
        return kControllerModePendingRAID;
    }
    return kControllerModePendingMixed;
}

// Reads bNVRAMFlags from the cached controller-parameters copy without loading it; callers request
// it first. 0 when the offset falls outside the copy.
VK_BYTE NVRAMFlags(const _CDA* c) {
    return ViewOf(c->sense_controller_parameters_buffer)
        .u8(offsetof(CONTROLLER_PARAMETERS, bNVRAMFlags))
        .value_or(0);
}

// The bytes of a fresh sensor reply that the reader vouches for: its header and every record it counts.
struct SensorReply {
    // Each construction gets its own reply buffer from VK_GetSenseTemperatureSensorInfoBuffer; the
    // destructor frees it with VK_free when one was returned.
    explicit SensorReply(PCDA cda) : buffer(VK_GetSenseTemperatureSensorInfoBuffer(cda)) {}
    ~SensorReply() {
        if (buffer) {
            VK_free(buffer);
        }
    }
    // Copying is deleted so the buffer is freed exactly once.
    SensorReply(const SensorReply&) = delete;
    SensorReply& operator=(const SensorReply&) = delete;

    // The view spans the fixed header plus SensorCount records, read from the header itself: 3
    // sensors give sizeof(SENSE_SENSORS_INFO_FIXED) + 3 * sizeof(SENSOR_INFO). A missing buffer
    // gives an empty view.
    ByteView view() const {
        if (!buffer) {
            return {};
        }
        const ByteView header(buffer, sizeof(SENSE_SENSORS_INFO_FIXED));
        return ByteView(buffer, sizeof(SENSE_SENSORS_INFO_FIXED) +
                                    static_cast<size_t>(SensorCount(header)) * sizeof(SENSOR_INFO));
    }
    VK_BYTE* buffer;
};

// Each call fetches its own sensor reply, without taking the CDA lock, so two calls may read
// different replies.
VK_DWORD FreshSensorField(PCDA cda, VK_DWORD sensor_index, telmar::SensorField field) {
    if (cda == nullptr) {
        return 0;
    }
    const SensorReply reply(cda);
    return DecodeSensorField(reply.view(), sensor_index, field);
}

} // namespace

// ---- Controller mode word ------------------------------------------------------------------------

VK_WORD VK_GetControllerModeInfo(PCDA cda) {
    // A NULL cda or a failed identify load gives 0, with no support or mode bits set.
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return 0;
    }
    _CDA* c = _VK_CDA(cda);
    const ByteView identify = ViewOf(c->identify_controller_buffer);
    VK_WORD word = 0;
    // Mixed-mode support depends on per-connector modes in identify, read together with the cached
    // firmware feature version.
    if (IdentifyHasPerConnectorModes(identify, c->controller_firmware_feature_version)) {
        word |= kControllerModeSupportsMixedMode;
    }
    // HBA support needs feature pages to be unsupported and bit 0x02000000 of
    // dwYetMoreControllerFlags; kControllerModeSupportsVeskHBAMode further needs the extra-flags
    // gate open and bit 0x20 of dwExtraControllerFlags.
    if (!VK_ControllerFeaturePagesSupported(cda) &&
        (telmar::decode::Le32(identify, offsetof(IDENTIFY_CONTROLLER, dwYetMoreControllerFlags)) &
         0x02000000)) {
        word |= kControllerModeSupportsHBAMode;
        if (IdentifyExtraFlagsGateOpen(identify) &&
            (telmar::decode::Le32(identify, offsetof(IDENTIFY_CONTROLLER, dwExtraControllerFlags)) & 0x20)) {
            word |= kControllerModeSupportsVeskHBAMode;
        }
    }
    // A byte missing from the reply becomes 0xFF, which CurrentModeField maps to unknown.
    const VK_BYTE controller_mode =
        identify.u8(offsetof(IDENTIFY_CONTROLLER, bCurrentControllerMode)).value_or(0xFF);
    // Mixed-capable controllers take the pending mode from their connectors, each one read through
    // VK_GetControllerConnectorInfo.
    if (word & kControllerModeSupportsMixedMode) {
        return static_cast<VK_WORD>(word | CurrentModeField(controller_mode, true) |
                                    PendingModeOfConnectors(cda, __func__, __LINE__));
    }
    // For kControllerModeSupportsVeskHBAMode the pending mode comes from the NVRAM flags: the HBA
    // bit wins over mixed, and neither gives RAID. If the parameters cannot load, no pending bits
    // are set.
    if (word & kControllerModeSupportsVeskHBAMode) {
        word |= CurrentModeField(controller_mode, false);
        if (VK_RequestSenseControllerParametersBuffer(cda)) {
            const VK_BYTE nvram = NVRAMFlags(c);
            word |= (nvram & kNVRAMModeHBA)     ? kControllerModePendingHBA
                    : (nvram & kNVRAMModeMixed) ? kControllerModePendingMixed
                                                : kControllerModePendingRAID;
        }
        return word;
    }
    // Plain HBA support reports current and pending together: any NVRAM mode bit makes both HBA,
    // otherwise both RAID.
    if (word & kControllerModeSupportsHBAMode) {
        // The cached copy answers even when the load fails: it is then all zeros, RAID.
        VK_RequestSenseControllerParametersBuffer(cda);
        return static_cast<VK_WORD>(word | ((NVRAMFlags(c) & kNVRAMModeBits)
                                                ? (kControllerModeCurrentHBA | kControllerModePendingHBA)
                                                : (kControllerModeCurrentRAID | kControllerModePendingRAID)));
    }
    // A controller with none of the mode features reports RAID for both current and pending.
    return kControllerModeCurrentRAID | kControllerModePendingRAID;
}

// Masks the current-mode bits of a newly computed word and compares them for equality; each call
// rebuilds the whole word, including any connector queries.
VK_BOOL __VK_ControllerCurrentModeIs(PCDA cda, VK_WORD mode) {
    return (VK_GetControllerModeInfo(cda) & kControllerModeCurrentMask) == mode ? kTrue : kFalse;
}

// Same as the current-mode check, but with the pending-mode mask.
VK_BOOL __VK_ControllerPendingModeIs(PCDA cda, VK_WORD mode) {
    return (VK_GetControllerModeInfo(cda) & kControllerModePendingMask) == mode ? kTrue : kFalse;
}

// Each of these predicates rebuilds the mode word once and tests a single value.
VK_BOOL VK_ControllerCurrentModeIsRAID(PCDA cda) {
    return __VK_ControllerCurrentModeIs(cda, kControllerModeCurrentRAID);
}
VK_BOOL VK_ControllerCurrentModeIsHBA(PCDA cda) {
    return __VK_ControllerCurrentModeIs(cda, kControllerModeCurrentHBA);
}
VK_BOOL VK_ControllerCurrentModeIsMixed(PCDA cda) {
    return __VK_ControllerCurrentModeIs(cda, kControllerModeCurrentMixed);
}
VK_BOOL VK_ControllerCurrentModeIsUnknown(PCDA cda) {
    return __VK_ControllerCurrentModeIs(cda, kControllerModeCurrentUnknown);
}
VK_BOOL VK_ControllerPendingModeIsRAID(PCDA cda) {
    return __VK_ControllerPendingModeIs(cda, kControllerModePendingRAID);
}
VK_BOOL VK_ControllerPendingModeIsHBA(PCDA cda) {
    return __VK_ControllerPendingModeIs(cda, kControllerModePendingHBA);
}
VK_BOOL VK_ControllerPendingModeIsMixed(PCDA cda) {
    return __VK_ControllerPendingModeIs(cda, kControllerModePendingMixed);
}
VK_BOOL VK_ControllerPendingModeIsUnknown(PCDA cda) {
    return __VK_ControllerPendingModeIs(cda, kControllerModePendingUnknown);
}

// ---- Power-mode word -----------------------------------------------------------------------------

VK_WORD VK_GetPowerModeInformation(PCDA cda) {
    // A NULL cda gives 0, with no support, mode or default bits.
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // Bits 0x1, 0x2 and 0x4 of the capability mask mark min, balanced and max support.
    const VK_DWORD capabilities = VK_ControllerSupportsPowerModes(cda);
    VK_WORD word = 0;
    if (capabilities & 0x1) {
        word |= kPowerModeMinSupported;
    }
    if (capabilities & 0x2) {
        word |= kPowerModeBalancedSupported;
    }
    if (capabilities & 0x4) {
        word |= kPowerModeMaxSupported;
    }
    // With no supported mode the word is 0, and neither the current nor the default mode is read.
    if (word == 0) {
        return 0;
    }
    // The bits from DecodePowerModeReply are added only when the power-mode reply loads.
    if (VK_RequestGetPowerModeBuffer(cda)) {
        word |= DecodePowerModeReply(ViewOf(c->power_mode_buffer));
    }
    VK_WORD default_mode = kPowerModeDefaultInvalid;
    // Feature version 4 defaults to max and must support it; a missing max support is asserted and
    // left to the fallback choice below.
    if (c->controller_firmware_feature_version == 4) {
        if (word & kPowerModeMaxSupported) {
            default_mode = kPowerModeDefaultMax;
        } else {
            TELM_SOFT_ASSERT("power_mode_info & 0x2000", "Expected controller to support max power mode\n");
        }
    } else if (VK_RequestGetDefaultPowerModeBuffer(cda)) {
        // A reported default counts only when that mode is also supported, checked in the order
        // balanced, max, min: reported 0x06 with balanced supported gives balanced.
        const VK_BYTE reported = c->default_power_mode_buffer.bDefaultPowerMode;
        if ((reported & 0x02) && (word & kPowerModeBalancedSupported)) {
            default_mode = kPowerModeDefaultBalanced;
        } else if ((reported & 0x04) && (word & kPowerModeMaxSupported)) {
            default_mode = kPowerModeDefaultMax;
        } else if ((reported & 0x01) && (word & kPowerModeMinSupported)) {
            default_mode = kPowerModeDefaultMin;
        }
    }
    // Without a usable default the highest supported mode is chosen, max then balanced then min;
    // word is non-zero here, so one always applies.
    if (default_mode == kPowerModeDefaultInvalid) {
        default_mode = (word & kPowerModeMaxSupported)        ? kPowerModeDefaultMax
                       : (word & kPowerModeBalancedSupported) ? kPowerModeDefaultBalanced
                                                              : kPowerModeDefaultMin;
    }
    return static_cast<VK_WORD>(word | default_mode);
}

// Each of these checks rebuilds the power-mode word, issuing its requests again.
VK_BOOL __VK_CurrentPowerModeIs(PCDA cda, VK_WORD mode) {
    return (VK_GetPowerModeInformation(cda) & kPowerModeCurrentMask) == mode ? kTrue : kFalse;
}

VK_BOOL __VK_PendingPowerModeIs(PCDA cda, VK_WORD mode) {
    return (VK_GetPowerModeInformation(cda) & kPowerModePendingMask) == mode ? kTrue : kFalse;
}

// The masked warning field is compared for equality with one value, not tested for a single bit.
VK_BOOL __VK_PowerModeWarning(PCDA cda, VK_WORD warning) {
    return (VK_GetPowerModeInformation(cda) & kPowerModeWarningMask) == warning ? kTrue : kFalse;
}

VK_BOOL VK_CurrentPowerModeIsInvalid(PCDA cda) {
    return __VK_CurrentPowerModeIs(cda, kPowerModeCurrentInvalid);
}
VK_BOOL VK_CurrentPowerModeIsMin(PCDA cda) {
    return __VK_CurrentPowerModeIs(cda, kPowerModeCurrentMin);
}
VK_BOOL VK_CurrentPowerModeIsBalanced(PCDA cda) {
    return __VK_CurrentPowerModeIs(cda, kPowerModeCurrentBalanced);
}
VK_BOOL VK_CurrentPowerModeIsMax(PCDA cda) {
    return __VK_CurrentPowerModeIs(cda, kPowerModeCurrentMax);
}
VK_BOOL VK_PendingPowerModeIsInvalid(PCDA cda) {
    return __VK_PendingPowerModeIs(cda, kPowerModePendingInvalid);
}
VK_BOOL VK_PendingPowerModeIsMin(PCDA cda) {
    return __VK_PendingPowerModeIs(cda, kPowerModePendingMin);
}
VK_BOOL VK_PendingPowerModeIsBalanced(PCDA cda) {
    return __VK_PendingPowerModeIs(cda, kPowerModePendingBalanced);
}
VK_BOOL VK_PendingPowerModeIsMax(PCDA cda) {
    return __VK_PendingPowerModeIs(cda, kPowerModePendingMax);
}
VK_BOOL VK_PowerModeWarningRebootRequired(PCDA cda) {
    return __VK_PowerModeWarning(cda, kPowerModeWarningRebootRequired);
}
VK_BOOL VK_PowerModeWarningTemp(PCDA cda) {
    return __VK_PowerModeWarning(cda, kPowerModeWarningTemp);
}
VK_BOOL VK_PowerModeWarningNewMode(PCDA cda) {
    return __VK_PowerModeWarning(cda, kPowerModeWarningNewMode);
}
VK_BOOL VK_PowerModeWarningConfigChange(PCDA cda) {
    return __VK_PowerModeWarning(cda, kPowerModeWarningConfigChange);
}
VK_BOOL VK_PowerModeWarningRebootPower(PCDA cda) {
    return __VK_PowerModeWarning(cda, kPowerModeWarningRebootPower);
}
VK_BOOL VK_PowerModeWarningRebootPerformance(PCDA cda) {
    return __VK_PowerModeWarning(cda, kPowerModeWarningRebootPerformance);
}

VK_BYTE VK_GetControllerSurvivalPowerMode(PCDA cda) {
    if (cda == nullptr) {
        return kControllerSurvivalPowerModeInvalid;
    }
    CDALock guard(cda);
    // No support or a failed load gives invalid.
    if (!VK_ControllerSupportsSurvivalPowerMode(cda) || !VK_RequestGetPowerModeBuffer(cda)) {
        return kControllerSurvivalPowerModeInvalid;
    }
    // Byte 0 means disabled, 1 enabled, and any other value invalid.
    switch (_VK_CDA(cda)->power_mode_buffer.bSelectedSurvivalMode) {
        case 0:
            return kControllerSurvivalPowerModeDisabled;
        case 1:
            return kControllerSurvivalPowerModeEnabled;
        default:
            return kControllerSurvivalPowerModeInvalid;
    }
}

// ---- Manufacturing data --------------------------------------------------------------------------

VK_BOOL VK_GetControllerManufacturingData(PCDA cda, VK_CONTROLLER_MANUFACTURING_DATA* manufacturing_data) {
    // A NULL cda or output pointer gives kFalse.
    if (cda == nullptr || manufacturing_data == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    // Standard data is given only for OEM id 0; other OEMs get kFalse with the caller's struct
    // untouched.
    if (_VK_GetControllerOEMID(cda) != 0) {
        return kFalse;
    }
    // Zeroed before the load, so a failed load leaves an all-zero record along with kFalse.
    std::memset(manufacturing_data, 0, sizeof(*manufacturing_data));
    if (!VK_RequestManufacturingData(cda)) {
        return kFalse;
    }
    DecodeManufacturingData(ViewOf(_VK_CDA(cda)->manufacturing_data_buffer), manufacturing_data);
    return kTrue;
}

// Returns a block from VK_malloc that the caller owns. For OEM id 0 it is a decoded
// VK_CONTROLLER_MANUFACTURING_DATA with type and revision 0; otherwise it is the first
// kManufacturingDataSize raw reply bytes, with type set to the OEM id and revision to the block's
// first byte.
void* VK_GetControllerOEMManufacturingData(PCDA cda, VK_BYTE* data_type, VK_BYTE* revision) {
    if (cda == nullptr || data_type == nullptr || revision == nullptr) {
        return nullptr;
    }
    CDALock guard(cda);
    if (!VK_RequestManufacturingData(cda)) {
        return nullptr;
    }
    const ByteView reply = ViewOf(_VK_CDA(cda)->manufacturing_data_buffer);
    const VK_BYTE oem_id = _VK_GetControllerOEMID(cda);
    if (oem_id == 0) {
        auto* record = static_cast<VK_CONTROLLER_MANUFACTURING_DATA*>(
            VK_malloc(sizeof(VK_CONTROLLER_MANUFACTURING_DATA)));
        if (record == nullptr) {
            return nullptr;
        }
        DecodeManufacturingData(reply, record);
        *data_type = 0;
        *revision = 0;
        return record;
    }
    auto* block = static_cast<VK_BYTE*>(VK_malloc(kManufacturingDataSize));
    if (block == nullptr) {
        return nullptr;
    }
    reply.copy_to(0, block, kManufacturingDataSize);
    *data_type = oem_id;
    *revision = block[0];
    return block;
}

// ---- Temperature sensors -------------------------------------------------------------------------

VK_DWORD VK_GetControllerTemperatureSensorCount(PCDA cda) {
    // A NULL cda gives 0; otherwise a new reply is fetched just to be counted.
    if (cda == nullptr) {
        return 0;
    }
    const SensorReply reply(cda);
    return SensorCount(reply.view());
}

VK_DWORD VK_GetControllerTemperatureSensorLocation(PCDA cda, VK_DWORD sensor_index) {
    return FreshSensorField(cda, sensor_index, telmar::SensorField::kLocation);
}

VK_DWORD VK_GetControllerTemperatureSensorReading(PCDA cda, VK_DWORD sensor_index) {
    return FreshSensorField(cda, sensor_index, telmar::SensorField::kReading);
}

VK_DWORD VK_GetControllerTemperatureSensorMaxReading(PCDA cda, VK_DWORD sensor_index) {
    return FreshSensorField(cda, sensor_index, telmar::SensorField::kMaxReading);
}

// Dispatches on temp_info_type, and each branch fetches its own reply. An unknown type gives 0,
// which cannot be told from a value of 0.
VK_DWORD VK_GetControllerTemperatureSensorInfo(PCDA cda, VK_DWORD sensor_index, VK_BYTE temp_info_type) {
    if (cda == nullptr) {
        return 0;
    }
    switch (temp_info_type) {
        case kGetControllerTemperatureSensorLocation:
            return VK_GetControllerTemperatureSensorLocation(cda, sensor_index);
        case kGetControllerTemperatureSensorReading:
            return VK_GetControllerTemperatureSensorReading(cda, sensor_index);
        case kGetControllerTemperatureSensorMaxReading:
            return VK_GetControllerTemperatureSensorMaxReading(cda, sensor_index);
        default:
            return 0;
    }
}

// Two passes over the same reply: the first counts valid sensors to size the allocation, the
// second fills it. The caller frees the result with VK_DestroyControllerTemperatureSensorsInfo; on
// failure *number_of_sensors is left unchanged.
PCONTROLLER_TEMPERATURE_SENSOR_INFO VK_GetControllerTemperatureSensorsInfo(PCDA cda,
                                                                           VK_DWORD* number_of_sensors) {
    if (cda == nullptr || number_of_sensors == nullptr) {
        return nullptr;
    }
    const SensorReply reply(cda);
    if (reply.buffer == nullptr) {
        TELM_SOFT_ASSERT("sense_buffer != ((void *)0)", "Failed to get controller sensor info\n");
        return nullptr;
    }
    // Zero sensors is only asserted; the valid-count check below decides whether to go on.
    if (SensorCount(reply.view()) == 0) {
        TELM_SOFT_ASSERT("sense_buffer->number_of_sensors > 0", "No controller temp sensors found\n");
    }
    // Counting pass: with no destination nothing is written, only the number of valid sensors is
    // returned.
    const size_t valid = DecodeTemperatureSensors(reply.view(), nullptr, 0);
    if (valid == 0) {
        TELM_SOFT_ASSERT("valid_sensor_count > 0", "No valid controller temp sensors found\n");
        return nullptr;
    }
    auto* out = static_cast<PCONTROLLER_TEMPERATURE_SENSOR_INFO>(
        VK_malloc(valid * sizeof(CONTROLLER_TEMPERATURE_SENSOR_INFO)));
    if (out == nullptr) {
        TELM_SOFT_ASSERT("sensors_info != ((void *)0)", "Failed to allocate controller temp sensor info\n");
        return nullptr;
    }
    *number_of_sensors = static_cast<VK_DWORD>(DecodeTemperatureSensors(reply.view(), out, valid));
    return out;
}

// Frees an array from VK_GetControllerTemperatureSensorsInfo; NULL is ignored.
void VK_DestroyControllerTemperatureSensorsInfo(PCONTROLLER_TEMPERATURE_SENSOR_INFO sensors_info) {
    if (sensors_info != nullptr) {
        VK_free(sensors_info);
    }
}

// ---- Cache and backup power ----------------------------------------------------------------------

namespace {

// Loads the cache configuration status reply under the lock and hands decode a view of it;
// unavailable on a NULL cda or a failed load. The decode result is returned without a cast.
template <typename Result, typename Decode>
Result FromCacheStatus(PCDA cda, Result unavailable, Decode decode) {
    if (cda == nullptr) {
        return unavailable;
    }
    CDALock guard(cda);
    if (!VK_RequestSenseCacheConfigStatusBuffer(cda)) {
        return unavailable;
    }
    return decode(ViewOf(_VK_CDA(cda)->sense_cache_config_status_buffer));
}

} // namespace

VK_WORD VK_GetControllerTotalCacheSize(PCDA cda) {
    return FromCacheStatus<VK_WORD>(cda, 0, [](ByteView status) {
        // A 16-bit little-endian field; 0 when the reply is too short for it.
        return status.le16(offsetof(CACHE_CONFIG_STATUS, wTotalMemorySize)).value_or(0);
    });
}

VK_WORD VK_GetControllerBatteryBackedCacheSize(PCDA cda) {
    return FromCacheStatus<VK_WORD>(cda, 0, DecodeBatteryBackedCacheSize);
}

VK_BYTE VK_GetControllerBackupPowerSourceType(PCDA cda) {
    // kBackupPowerSourceTypeUnknown is returned when the reply is unavailable.
    return FromCacheStatus<VK_BYTE>(cda, kBackupPowerSourceTypeUnknown, DecodeBackupPowerSourceType);
}

VK_DWORD VK_GetControllerBackupPowerSourceCounts(PCDA cda) {
    return FromCacheStatus<VK_DWORD>(cda, 0, DecodeBackupPowerSourceCounts);
}

// ---- Device counts and enumeration ------------------------------------------------------------------

namespace {

// Device numbers the controller can have, with IDENTIFY CONTROLLER loaded. The caller holds the lock.
size_t DeviceNumberLimit(PCDA cda) {
    // The smaller of the controller's reported maximum and kMaxPhysicalDrivesSupported; the caller
    // must have loaded identify, because this reads the cached copy.
    return std::min<size_t>(_VK_CDA(cda)->identify_controller_buffer.wMaximumPhysicalDevicesSupported,
                            kMaxPhysicalDrivesSupported);
}

// The extended non-disk map of IDENTIFY, read through the bounded map reader; nothing when absent.
std::optional<pavlin::ByteView> NonDiskMap(PCDA cda) {
    const IDENTIFY_CONTROLLER& id = _VK_CDA(cda)->identify_controller_buffer;
    // The map starts at wOffsetToExtendedNonDiskMap inside the reply, its byte count derived from
    // the device maximum; MapAt gives no map when it yields none.
    return telmar::MapAt(pavlin::ByteView(&id, sizeof(id)), id.wOffsetToExtendedNonDiskMap,
                         telmar::MapByteCount(id.wMaximumPhysicalDevicesSupported));
}

bool InMap(const std::optional<pavlin::ByteView>& map, size_t n) {
    // False when there is no map; otherwise the map's bit for device n.
    return map && telmar::MapBit(map->data(), map->size(), n);
}

// Usage codes counted under each bit of the drive-type mask.
VK_BYTE TypeBitsOfUsage(VK_BYTE usage) {
    // Transient usages count with their settled kind; unknown usages map to 0, which matches no
    // type mask.
    switch (usage) {
        case kPhysicalDriveUsageUnassigned:
        case kPhysicalDriveUsageTransientUnassigned:
            return kPhysicalDriveTypeUnassigned;
        case kPhysicalDriveUsageData:
        case kPhysicalDriveUsageTransientData:
            return kPhysicalDriveTypeData;
        case kPhysicalDriveUsageLUCacheData:
            return kPhysicalDriveTypeCache;
        case kPhysicalDriveUsageAutoReplaceStandbySpare:
        case kPhysicalDriveUsageShareableStandbySpare:
        case kPhysicalDriveUsageShareableActiveSpare:
            return kPhysicalDriveTypeSpare;
        case kPhysicalDriveUsageHBA:
            return kPhysicalDriveTypeHBA;
        default:
            return 0;
    }
}

// Reads one array counter cached in the CDA by the array configuration request, chosen by a member
// pointer; 0 on a NULL cda or a failed request.
VK_WORD ArrayCounter(PCDA cda, VK_WORD _CDA::*counter) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    return VK_RequestArrayConfigurationInformation(cda) ? _VK_CDA(cda)->*counter : 0;
}

} // namespace

VK_WORD VK_GetControllerDataArrayCount(PCDA cda) {
    return ArrayCounter(cda, &_CDA::data_array_count);
}
VK_WORD VK_GetControllerCacheArrayCount(PCDA cda) {
    return ArrayCounter(cda, &_CDA::cache_array_count);
}
VK_WORD VK_GetControllerOfflineArrayCount(PCDA cda) {
    return ArrayCounter(cda, &_CDA::offline_array_count);
}
VK_WORD VK_GetControllerTotalArrayCount(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // Each counter call makes its own configuration request; the sum is narrowed to VK_WORD.
    return static_cast<VK_WORD>(VK_GetControllerDataArrayCount(cda) + VK_GetControllerCacheArrayCount(cda) +
                                VK_GetControllerOfflineArrayCount(cda));
}

VK_WORD VK_GetControllerArrayCount(PCDA cda, VK_BYTE array_type) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    VK_WORD count = 0;
    // array holds the walk's position and starts invalid, as FOREACH_ARRAY_OF_TYPE expects.
    VK_WORD array = kInvalidArrayNumber;
    FOREACH_ARRAY_OF_TYPE(cda, array_type, array) {
        ++count;
    }
    return count;
}

VK_DWORD VK_GetControllerLogicalDriveCounts(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (!VK_RequestArrayConfigurationInformation(cda)) {
        return 0;
    }
    const _CDA* c = _VK_CDA(cda);
    // The shift comes before the mask, then the two are combined: with a shift of 16, cache 2 and
    // data 5 give 0x00020005.
    return (VK_DWORD{c->cache_ld_count} << kCacheLogicalDriveCountBitShift & kCacheLogicalDriveCountMask) |
           (VK_DWORD{c->data_ld_count} & kDataLogicalDriveCountMask);
}

VK_WORD VK_GetControllerConfiguredLogicalDriveCount(PCDA cda) {
    return FromIdentify<VK_WORD>(cda, 0, [](ByteView id, const _CDA&) {
        // Taken from identify's extended logical unit count, not from the array model.
        return dec::Le16(id, dec::identify::kExtendedLogicalUnitCount);
    });
}

// drive_type is a bit mask: a drive counts when its usage's type bit is set in drive_type, so a
// combined mask counts the union of those kinds.
VK_WORD VK_GetControllerPhysicalDriveCount(PCDA cda, VK_BYTE drive_type) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // Every drive is counted by its presence; a drive's use comes from the array model.
    if (drive_type != kPhysicalDriveTypeAny && !VK_RequestArrayConfigurationInformation(cda)) {
        return 0;
    }
    VK_WORD count = 0;
    VK_WORD pd = kInvalidPDNumber;
    FOREACH_PHYSICAL_DRIVE(cda, pd) {
        if (drive_type == kPhysicalDriveTypeAny ||
            (drive_type &
             TypeBitsOfUsage(_VK_CDA(cda)->pd_record_list[pd].pd_config_information.config_usage_info))) {
            ++count;
        }
    }
    return count;
}

VK_WORD VK_GetControllerUnassignedPhysicalDriveCount(PCDA cda) {
    return VK_GetControllerPhysicalDriveCount(cda, kPhysicalDriveTypeUnassigned);
}
VK_WORD VK_GetControllerDataPhysicalDriveCount(PCDA cda) {
    return VK_GetControllerPhysicalDriveCount(cda, kPhysicalDriveTypeData);
}
VK_WORD VK_GetControllerCachePhysicalDriveCount(PCDA cda) {
    return VK_GetControllerPhysicalDriveCount(cda, kPhysicalDriveTypeCache);
}
VK_WORD VK_GetControllerSparePhysicalDriveCount(PCDA cda) {
    return VK_GetControllerPhysicalDriveCount(cda, kPhysicalDriveTypeSpare);
}
VK_WORD VK_GetControllerHBAPhysicalDriveCount(PCDA cda) {
    return VK_GetControllerPhysicalDriveCount(cda, kPhysicalDriveTypeHBA);
}
VK_WORD VK_GetControllerTotalPhysicalDriveCount(PCDA cda) {
    return VK_GetControllerPhysicalDriveCount(cda, kPhysicalDriveTypeAny);
}

// Returns the next device number after device_number set in the non-disk map, or
// kInvalidDeviceNumber. The cast wraps 0xFFFF + 1 to 0, so passing 0xFFFF starts the scan at
// device 0.
VK_WORD VK_EnumerateControllerPhysicalDevices(PCDA cda, VK_WORD device_number) {
    if (cda == nullptr) {
        return kInvalidDeviceNumber;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return kInvalidDeviceNumber;
    }
    const auto map = NonDiskMap(cda);
    const size_t limit = DeviceNumberLimit(cda);
    // Without a map the loop never runs and the result is invalid.
    for (size_t n = static_cast<VK_WORD>(device_number + 1); map && n < limit; ++n) {
        if (InMap(map, n)) {
            return static_cast<VK_WORD>(n);
        }
    }
    return kInvalidDeviceNumber;
}

// Presence is loaded with RequestDevicePresence, and a number also qualifies when its record is in
// use and flagged as a drive, so drives and non-disk devices are listed together.
VK_WORD VK_EnumerateControllerAllPhysicalDevices(PCDA cda, VK_WORD device_number) {
    if (cda == nullptr) {
        return kInvalidDeviceNumber;
    }
    CDALock guard(cda);
    if (!telmar::RequestDevicePresence(cda)) {
        return kInvalidDeviceNumber;
    }
    const auto map = NonDiskMap(cda);
    const size_t limit = DeviceNumberLimit(cda);
    for (size_t n = static_cast<VK_WORD>(device_number + 1); n < limit; ++n) {
        // n is checked against pd_records_in_use before pd_record_list is indexed; a missing map
        // makes InMap false, so only records are used.
        if ((n < _VK_CDA(cda)->pd_records_in_use &&
             (_VK_CDA(cda)->pd_record_list[n].flags & kPDRecordDrive)) ||
            InMap(map, n)) {
            return static_cast<VK_WORD>(n);
        }
    }
    return kInvalidDeviceNumber;
}

VK_WORD VK_GetControllerPhysicalDeviceCount(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    // Drives are counted by presence; each device from FOREACH_PHYSICAL_DEVICE is added on top.
    VK_WORD count = VK_GetControllerTotalPhysicalDriveCount(cda);
    VK_WORD device = kInvalidDeviceNumber;
    FOREACH_PHYSICAL_DEVICE(cda, device) {
        ++count;
    }
    return count;
}

VK_BYTE VK_PhysicalDeviceType(PCDA cda, VK_WORD device_number) {
    // device_number is bounded before pd_record_list is indexed.
    if (cda == nullptr || device_number >= kMaxPhysicalDrivesSupported) {
        return kPhysicalDeviceTypeUnknown;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyPhysicalDriveBuffer(cda, device_number)) {
        return kPhysicalDeviceTypeUnknown;
    }
    // Codes 1, 2 and 9 all mean a drive, and 0xFF a phy with nothing connected; any other code is
    // unknown.
    switch (_VK_CDA(cda)->pd_record_list[device_number].identify_physical_drive_buffer.bDeviceType) {
        case 1:
        case 2:
        case 9:
            return kPhysicalDeviceTypeDrive;
        case 5:
            return kPhysicalDeviceTypeExpander;
        case 6:
            return kPhysicalDeviceTypeSEP;
        case 7:
            return kPhysicalDeviceTypeController;
        case 8:
            return kPhysicalDeviceTypeSMP;
        case 0xFF:
            return kPhysicalDeviceTypePhyNotConnected;
        default:
            return kPhysicalDeviceTypeUnknown;
    }
}

VK_BOOL VK_IsControllerLUCacheEnabled(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    VK_WORD array = kInvalidArrayNumber;
    // Returns kTrue at the first array whose type is LU cache; otherwise every array is walked.
    FOREACH_ARRAY(cda, array) {
        if (VK_GetArrayType(cda, array) == kArrayTypeLUCache) {
            return kTrue;
        }
    }
    return kFalse;
}

VK_BOOL _VK_ControllerHasSelfEncryptingDrives(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    VK_WORD pd = kInvalidPDNumber;
    // Returns kTrue at the first physical drive whose encryption info has the SED bit.
    FOREACH_PHYSICAL_DRIVE(cda, pd) {
        if (VK_GetPhysicalDriveEncryptionInfo(cda, pd) & kPhysicalDriveEncryptionSEDDrive) {
            return kTrue;
        }
    }
    return kFalse;
}
