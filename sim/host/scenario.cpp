/*
 * Converts simulator scenarios between JSON and the in-memory Scenario, Controller, Fault and
 * related structures, and derives generated views such as the /proc/devices text and SIS device
 * names. Scenario::from_json walks the top-level object, builds each controller with its SCSI
 * devices, SIS settings, faults and optional firmware state, then reads nodes, mounts, open swaps,
 * block devices and CSMI nodes. Unknown keys are rejected through check_keys, and every error
 * carries a dotted path such as "controllers[0].faults[1].nth". Scenario::to_json mirrors the
 * reader, writing optional fields only when they are set. The add_* builders give tests the same
 * controllers in code, and sis_major picks up a default whenever an SIS controller appears.
 */
#include "qvsim/scenario.h"

#include "default_scenario.h"

#include "common/json_fields.h"
#include "qvsim/fw_state.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace qvsim {

namespace {

using nlohmann::json;

using json_fields::check_keys;
using json_fields::fail;

// Wraps at() plus get<T>() so that a missing key and a type mismatch are both reported through
// fail with the path "where.key". No value follows the catch, so this relies on fail not
// returning.
template <typename T> T get(const json& j, const char* key, const std::string& where) {
    try {
        return j.at(key).get<T>();
    } catch (const json::exception& e) {
        fail(where + "." + key, e.what());
    }
}

// An absent key leaves *out untouched, so the default from the struct initializer stands. A
// present key must parse, or get reports it.
template <typename T> void get_if(const json& j, const char* key, T* out, const std::string& where) {
    if (j.contains(key))
        *out = get<T>(j, key, where);
}

// Handles three states. An absent key keeps the current value, an explicit null clears the
// optional, and any other value is parsed. Because of this, a later key can undo a default set
// earlier, as with sis_major in Scenario::from_json.
template <typename T>
void get_opt(const json& j, const char* key, std::optional<T>* out, const std::string& where) {
    if (!j.contains(key))
        return;
    if (j.at(key).is_null()) {
        out->reset();
    } else {
        *out = get<T>(j, key, where);
    }
}

// Accepts an unsigned JSON number or a string. Errors from parse_number are swallowed so that
// every rejection, including negative or fractional numbers, ends in the same message.
unsigned long parse_request(const json& v, const std::string& where) {
    if (v.is_number_unsigned() || v.is_string()) {
        try {
            return json_fields::parse_number(v, where);
        } catch (const std::runtime_error&) {
        }
    }
    fail(where, "request must be a number or a number in text");
}

// Matches the exact lowercase names that protocol_name produces, so a written scenario reads back
// to the same enum value.
Protocol parse_protocol(const std::string& s, const std::string& where) {
    if (s == "ciss")
        return Protocol::kCiss;
    if (s == "pqi")
        return Protocol::kPqi;
    if (s == "sis")
        return Protocol::kSis;
    if (s == "none")
        return Protocol::kNone;
    fail(where, "unknown protocol \"" + s + "\"");
}

// check_keys runs before any field is read, so a misspelled key is rejected instead of being
// silently ignored. Fields that are left out keep Fault's defaults.
Fault fault_from_json(const json& j, const std::string& where) {
    check_keys(j,
               {"request",
                "on_open",
                "opcode",
                "nth",
                "count",
                "errno",
                "scsi_status",
                "command_status",
                "sense",
                "data_in_length",
                "reported_sense_length",
                "reported_data_length",
                "patch_offset",
                "patch_bytes",
                "not_executed",
                "srb_status",
                "frame_return_code",
                "frame_connection_status",
                "nvme_status",
                "bmic",
                "delay_ms"},
               where);
    Fault f;
    if (j.contains("request"))
        f.request = parse_request(j.at("request"), where + ".request");
    get_if(j, "on_open", &f.on_open, where);
    get_opt(j, "opcode", &f.opcode, where);
    get_if(j, "nth", &f.nth, where);
    get_if(j, "count", &f.count, where);
    get_if(j, "errno", &f.err, where);
    get_opt(j, "scsi_status", &f.scsi_status, where);
    get_opt(j, "command_status", &f.command_status, where);
    get_opt(j, "sense", &f.sense, where);
    get_opt(j, "data_in_length", &f.data_in_length, where);
    get_opt(j, "reported_sense_length", &f.reported_sense_length, where);
    get_opt(j, "reported_data_length", &f.reported_data_length, where);
    get_opt(j, "patch_offset", &f.patch_offset, where);
    get_if(j, "patch_bytes", &f.patch_bytes, where);
    get_opt(j, "not_executed", &f.not_executed, where);
    get_opt(j, "srb_status", &f.srb_status, where);
    get_opt(j, "frame_return_code", &f.frame_return_code, where);
    get_opt(j, "frame_connection_status", &f.frame_connection_status, where);
    get_opt(j, "nvme_status", &f.nvme_status, where);
    get_opt(j, "bmic", &f.bmic, where);
    get_if(j, "delay_ms", &f.delay_ms, where);
    // Checked after parsing because nth counts matches from 1. For example, {"nth": 0} fails with
    // the path "where.nth".
    if (f.nth == 0)
        fail(where + ".nth", "counts from 1");
    return f;
}

// Always writes the five plain fields. Optional fields appear only when engaged, so reading the
// output back through fault_from_json leaves them absent rather than null.
json fault_to_json(const Fault& f) {
    json j{
        {"request", f.request}, {"on_open", f.on_open}, {"nth", f.nth}, {"count", f.count}, {"errno", f.err}};
    if (f.opcode)
        j["opcode"] = *f.opcode;
    if (f.bmic)
        j["bmic"] = *f.bmic;
    // delay_ms is a plain value here, so a zero delay is omitted.
    if (f.delay_ms)
        j["delay_ms"] = f.delay_ms;
    if (f.scsi_status)
        j["scsi_status"] = *f.scsi_status;
    if (f.command_status)
        j["command_status"] = *f.command_status;
    if (f.sense)
        j["sense"] = *f.sense;
    if (f.data_in_length)
        j["data_in_length"] = *f.data_in_length;
    if (f.reported_sense_length)
        j["reported_sense_length"] = *f.reported_sense_length;
    if (f.reported_data_length)
        j["reported_data_length"] = *f.reported_data_length;
    // patch_bytes is written only together with patch_offset. Bytes set without an offset do not
    // appear in the output.
    if (f.patch_offset) {
        j["patch_offset"] = *f.patch_offset;
        j["patch_bytes"] = f.patch_bytes;
    }
    if (f.not_executed)
        j["not_executed"] = *f.not_executed;
    if (f.srb_status)
        j["srb_status"] = *f.srb_status;
    if (f.frame_return_code)
        j["frame_return_code"] = *f.frame_return_code;
    if (f.frame_connection_status)
        j["frame_connection_status"] = *f.frame_connection_status;
    if (f.nvme_status)
        j["nvme_status"] = *f.nvme_status;
    return j;
}

// driver is the one required key. It must be non-empty and contain no '/', so "a/b" is rejected.
Controller controller_from_json(const json& j, const std::string& where) {
    check_keys(j,
               {"driver", "protocol", "pci_address", "pci_parent", "class", "bound", "hosts", "proc_name",
                "scsi", "board_id", "sis", "faults", "extra", "fw"},
               where);
    Controller c;
    c.driver = get<std::string>(j, "driver", where);
    if (c.driver.empty() || c.driver.find('/') != std::string::npos)
        fail(where, "bad driver name");
    // An absent protocol keeps Controller's default.
    if (j.contains("protocol")) {
        c.protocol = parse_protocol(get<std::string>(j, "protocol", where), where + ".protocol");
    }
    get_if(j, "pci_address", &c.pci_address, where);
    get_if(j, "pci_parent", &c.pci_parent, where);
    get_opt(j, "class", &c.class_file, where);
    get_if(j, "bound", &c.bound, where);
    get_if(j, "hosts", &c.hosts, where);
    get_opt(j, "proc_name", &c.proc_name, where);
    get_if(j, "board_id", &c.board_id, where);
    if (j.contains("scsi")) {
        const json& list = j.at("scsi");
        if (!list.is_array())
            fail(where + ".scsi", "expected an array");
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string w = where + ".scsi[" + std::to_string(i) + "]";
            const json& s = list[i];
            check_keys(s, {"sg", "minor", "type", "host_index", "channel", "target", "lun", "routed"}, w);
            ScsiDevice d;
            // minor is read first so that the default sg name can be derived from it; minor 3
            // gives "sg3". Reading "sg" afterwards lets an explicit name override that default.
            get_if(s, "minor", &d.minor, w);
            d.sg = "sg" + std::to_string(d.minor);
            get_if(s, "sg", &d.sg, w);
            get_if(s, "type", &d.type, w);
            get_if(s, "host_index", &d.host_index, w);
            get_if(s, "channel", &d.channel, w);
            get_if(s, "target", &d.target, w);
            get_if(s, "lun", &d.lun, w);
            get_if(s, "routed", &d.routed, w);
            c.scsi.push_back(d);
        }
    }
    // SIS keys merge onto the existing c.sis. Its minor and node stay optional, so sis_minor and
    // sis_node can derive them later.
    if (j.contains("sis")) {
        std::string w = where + ".sis";
        const json& s = j.at("sis");
        check_keys(s,
                   {"supported_options", "virtual_bus", "virtual_target", "virtual_lun", "adapter_type_text",
                    "serial_number", "minor", "node"},
                   w);
        get_if(s, "supported_options", &c.sis.supported_options, w);
        get_if(s, "virtual_bus", &c.sis.virtual_bus, w);
        get_if(s, "virtual_target", &c.sis.virtual_target, w);
        get_if(s, "virtual_lun", &c.sis.virtual_lun, w);
        get_if(s, "adapter_type_text", &c.sis.adapter_type_text, w);
        get_if(s, "serial_number", &c.sis.serial_number, w);
        get_opt(s, "minor", &c.sis.minor, w);
        get_opt(s, "node", &c.sis.node, w);
    }
    if (j.contains("faults")) {
        const json& list = j.at("faults");
        if (!list.is_array())
            fail(where + ".faults", "expected an array");
        for (std::size_t i = 0; i < list.size(); ++i) {
            c.faults.push_back(fault_from_json(list[i], where + ".faults[" + std::to_string(i) + "]"));
        }
    }
    // extra is copied as is, with no key check.
    if (j.contains("extra"))
        c.extra = j.at("extra");
    // Firmware state: the controller answers BMIC reads and REPORT LUNS from it (fw_state.h).
    if (j.contains("fw"))
        c.firmware = std::make_shared<FwController>(FirmwareState::from_json(j.at("fw"), where + ".fw"));
    return c;
}

// Always writes the scsi, sis and faults arrays, even when they are empty. class is written as
// null when unset, which get_opt reads back as unset.
json controller_to_json(const Controller& c) {
    json j{{"driver", c.driver},
           {"protocol", protocol_name(c.protocol)},
           {"pci_address", c.pci_address},
           {"pci_parent", c.pci_parent},
           {"class", c.class_file ? json(*c.class_file) : json(nullptr)},
           {"bound", c.bound},
           {"hosts", c.hosts},
           {"board_id", c.board_id},
           {"extra", c.extra}};
    if (c.proc_name)
        j["proc_name"] = *c.proc_name;
    // fw is emitted only when firmware is an FwController. A null pointer or another firmware type
    // writes no "fw" key.
    if (auto* fw = dynamic_cast<const FwController*>(c.firmware.get()))
        j["fw"] = fw->fw_state().to_json();
    json scsi = json::array();
    for (const auto& d : c.scsi) {
        scsi.push_back({{"sg", d.sg},
                        {"minor", d.minor},
                        {"type", d.type},
                        {"host_index", d.host_index},
                        {"channel", d.channel},
                        {"target", d.target},
                        {"lun", d.lun},
                        {"routed", d.routed}});
    }
    j["scsi"] = scsi;
    json sis{{"supported_options", c.sis.supported_options}, {"virtual_bus", c.sis.virtual_bus},
             {"virtual_target", c.sis.virtual_target},       {"virtual_lun", c.sis.virtual_lun},
             {"adapter_type_text", c.sis.adapter_type_text}, {"serial_number", c.sis.serial_number}};
    // minor and node are omitted when unset, so after a reload sis_minor and sis_node still derive
    // them from controller order.
    if (c.sis.minor)
        sis["minor"] = *c.sis.minor;
    if (c.sis.node)
        sis["node"] = *c.sis.node;
    j["sis"] = sis;
    json faults = json::array();
    for (const auto& f : c.faults)
        faults.push_back(fault_to_json(f));
    j["faults"] = faults;
    return j;
}

constexpr const char* kDefaultScenario = kQvsimDefaultScenario;

} // namespace

// Public entry points around the file-local fault converters, so callers outside this file use the
// same parsing rules.
Fault scenario_fault_from_json(const json& j, const std::string& where) {
    return fault_from_json(j, where);
}

json scenario_fault_to_json(const Fault& f) {
    return fault_to_json(f);
}

const char* protocol_name(Protocol p) {
    switch (p) {
        case Protocol::kCiss:
            return "ciss";
        case Protocol::kPqi:
            return "pqi";
        case Protocol::kSis:
            return "sis";
        case Protocol::kNone:
            break;
    }
    return "none";
}

// Returns *this so that calls can be chained, as add_ciss does after host().
Controller& Controller::scsi_generic(unsigned minor, std::string type) {
    ScsiDevice d;
    d.sg = "sg" + std::to_string(minor);
    d.minor = minor;
    d.type = std::move(type);
    scsi.push_back(d);
    return *this;
}

// Joins the two fields with no checks. For example, parent "pci0000:00" and address "0000:00:1f.0"
// give "/sys/devices/pci0000:00/0000:00:1f.0".
std::string Controller::sysfs_path() const {
    return "/sys/devices/" + pci_parent + "/" + pci_address;
}

// Returns the stored element, not the moved-from argument, so callers can keep configuring the
// controller that is in the scenario.
Controller& Scenario::add(Controller c) {
    controllers.push_back(std::move(c));
    return controllers.back();
}

Controller& Scenario::add_ciss(std::string driver, std::string pci, unsigned host, unsigned sg_minor) {
    Controller c;
    c.driver = std::move(driver);
    c.protocol = Protocol::kCiss;
    c.pci_address = std::move(pci);
    c.host(host).scsi_generic(sg_minor);
    return add(std::move(c));
}

// Reuses add_ciss for the host and sg device, then overrides only the protocol.
Controller& Scenario::add_pqi(std::string driver, std::string pci, unsigned host, unsigned sg_minor) {
    Controller& c = add_ciss(std::move(driver), std::move(pci), host, sg_minor);
    c.protocol = Protocol::kPqi;
    return c;
}

// No sg device is added. sis_major gets the default only if it is still unset, so a major chosen
// earlier is kept.
Controller& Scenario::add_sis(std::string driver, std::string pci, unsigned host) {
    Controller c;
    c.driver = std::move(driver);
    c.protocol = Protocol::kSis;
    c.pci_address = std::move(pci);
    c.host(host);
    if (!sis_major)
        sis_major = kDefaultSisMajor;
    return add(std::move(c));
}

// An explicit proc_devices text is returned verbatim. Otherwise the fixed character list is
// printed, with "xovraid" added at sis_major when that is set.
std::string Scenario::proc_devices_text() const {
    if (proc_devices)
        return *proc_devices;
    std::vector<std::pair<unsigned, std::string>> chars = {
        {1, "mem"},       {4, "/dev/vc/0"}, {4, "tty"}, {4, "ttyS"},  {5, "/dev/tty"}, {5, "/dev/console"},
        {5, "/dev/ptmx"}, {10, "misc"},     {21, "sg"}, {128, "ptm"}, {136, "pts"}};
    if (sis_major)
        chars.emplace_back(*sis_major, "xovraid");
    // stable_sort orders by major while keeping entries with equal majors, such as the four
    // major-4 names, in listed order. The SIS entry lands wherever its number falls.
    std::stable_sort(chars.begin(), chars.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "Character devices:\n";
    char line[64];
    for (const auto& [major, name] : chars) {
        // "%3u" right-aligns majors to three columns, so 21 prints as " 21 sg". snprintf cuts any
        // line longer than 63 characters.
        std::snprintf(line, sizeof line, "%3u %s\n", major, name.c_str());
        out += line;
    }
    // The block device section is fixed text and does not depend on the scenario.
    out += "\nBlock devices:\n  7 loop\n  8 sd\n 11 sr\n 65 sd\n253 device-mapper\n259 blkext\n";
    return out;
}

// An explicit minor wins. Otherwise the result is the count of SIS controllers before index,
// whether or not those have explicit minors. For example, with [SIS, CISS, SIS], index 2 gets 1.
// at() throws for a bad index, so the loop can use [].
unsigned Scenario::sis_minor(std::size_t index) const {
    const Controller& c = controllers.at(index);
    if (c.sis.minor)
        return *c.sis.minor;
    unsigned n = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (controllers[i].protocol == Protocol::kSis)
            ++n;
    }
    return n;
}

// Falls back to "/dev/xov" plus the derived minor. In the example above, index 2 gives
// "/dev/xov1".
std::string Scenario::sis_node(std::size_t index) const {
    const Controller& c = controllers.at(index);
    if (c.sis.node)
        return *c.sis.node;
    return "/dev/xov" + std::to_string(sis_minor(index));
}

// Controllers are parsed first so that any SIS controller can set the default major. The
// "sis_major" key is read afterwards, so a number there overrides the default and null clears it.
Scenario Scenario::from_json(const json& j) {
    check_keys(j,
               {"controllers", "sis_major", "proc_devices", "fstab", "nodes", "empty_drivers", "mounts",
                "extra", "block_devices", "csmi_nodes", "open_swaps", "log_file_opens"},
               "top level");
    Scenario s;
    if (j.contains("controllers")) {
        const json& list = j.at("controllers");
        if (!list.is_array())
            fail("controllers", "expected an array");
        for (std::size_t i = 0; i < list.size(); ++i) {
            s.add(controller_from_json(list[i], "controllers[" + std::to_string(i) + "]"));
        }
    }
    bool any_sis = std::any_of(s.controllers.begin(), s.controllers.end(),
                               [](const Controller& c) { return c.protocol == Protocol::kSis; });
    if (any_sis)
        s.sis_major = kDefaultSisMajor;
    get_opt(j, "sis_major", &s.sis_major, "top level");
    get_opt(j, "proc_devices", &s.proc_devices, "top level");
    get_if(j, "fstab", &s.fstab, "top level");
    get_if(j, "empty_drivers", &s.empty_drivers, "top level");
    if (j.contains("nodes")) {
        const json& list = j.at("nodes");
        if (!list.is_array())
            fail("nodes", "expected an array");
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string w = "nodes[" + std::to_string(i) + "]";
            check_keys(list[i], {"path", "type", "major", "minor", "mode"}, w);
            DevNode n;
            n.path = get<std::string>(list[i], "path", w);
            // type defaults to "c", and only its first character is stored.
            std::string type = "c";
            get_if(list[i], "type", &type, w);
            if (type != "c" && type != "b")
                fail(w + ".type", "must be \"c\" or \"b\"");
            n.type = type[0];
            get_if(list[i], "major", &n.major, w);
            get_if(list[i], "minor", &n.minor, w);
            get_if(list[i], "mode", &n.mode, w);
            s.nodes.push_back(n);
        }
    }
    if (j.contains("mounts")) {
        const json& list = j.at("mounts");
        if (!list.is_array())
            fail("mounts", "expected an array");
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string w = "mounts[" + std::to_string(i) + "]";
            check_keys(list[i], {"source", "name"}, w);
            s.mounts.push_back(
                {get<std::string>(list[i], "source", w), get<std::string>(list[i], "name", w)});
        }
    }
    if (j.contains("extra"))
        s.extra = j.at("extra");
    if (j.contains("open_swaps")) {
        const json& list = j.at("open_swaps");
        if (!list.is_array())
            fail("open_swaps", "expected an array");
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string w = "open_swaps[" + std::to_string(i) + "]";
            check_keys(list[i], {"path", "to", "target", "append", "after_stat"}, w);
            // The braced values give an empty target and append text and an after_stat of 1 unless
            // the keys below override them.
            OpenSwap swap{get<std::string>(list[i], "path", w), get<std::string>(list[i], "to", w), "", "",
                          1};
            get_if(list[i], "target", &swap.target, w);
            get_if(list[i], "append", &swap.append, w);
            get_if(list[i], "after_stat", &swap.after_stat, w);
            // These checks run after all keys are read, so each rule sees the final values. A
            // "grows" entry, for example, needs non-empty append text and an after_stat of at
            // least 1.
            if (swap.to != "symlink" && swap.to != "fifo" && swap.to != "directory" && swap.to != "grows")
                fail(w + ".to", "must be \"symlink\", \"fifo\", \"directory\" or \"grows\"");
            if (swap.path.empty() || (swap.to == "symlink" && swap.target.empty()))
                fail(w, "needs a path, and a target for a symlink");
            if (swap.to == "grows" && (swap.append.empty() || swap.after_stat == 0))
                fail(w, "a file that grows needs a text to append and an after_stat of 1 or more");
            s.open_swaps.push_back(swap);
        }
    }
    get_if(j, "log_file_opens", &s.log_file_opens, "top level");
    // Both keys share one loop, and the first letter tells them apart, so "block_devices" goes to
    // block_device_from_json and "csmi_nodes" to csmi_node_from_json.
    for (const char* key : {"block_devices", "csmi_nodes"}) {
        if (!j.contains(key))
            continue;
        const json& list = j.at(key);
        if (!list.is_array())
            fail(key, "expected an array");
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string w = std::string(key) + "[" + std::to_string(i) + "]";
            if (key[0] == 'b')
                s.block_devices.push_back(block_device_from_json(list[i], w));
            else
                s.csmi_nodes.push_back(csmi_node_from_json(list[i], w));
        }
    }
    return s;
}

// A file that cannot be opened, and a JSON syntax error, become runtime_error messages that name
// the path. Errors from from_json's own checks pass through unchanged.
Scenario Scenario::load(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("scenario: cannot open " + path);
    json j;
    try {
        j = json::parse(in);
    } catch (const json::exception& e) {
        throw std::runtime_error("scenario: " + path + ": " + e.what());
    }
    return from_json(j);
}

const char* Scenario::builtin_default_json() {
    return kDefaultScenario;
}

// Parses the embedded text on each call, so every caller gets a fresh Scenario.
Scenario Scenario::builtin_default() {
    return from_json(json::parse(kDefaultScenario));
}

// sis_major is written as null when unset. open_swaps and log_file_opens appear only when
// non-empty or true, while the other lists are always written, even when empty.
json Scenario::to_json() const {
    json j;
    json list = json::array();
    for (const auto& c : controllers)
        list.push_back(controller_to_json(c));
    j["controllers"] = list;
    j["sis_major"] = sis_major ? json(*sis_major) : json(nullptr);
    if (proc_devices)
        j["proc_devices"] = *proc_devices;
    j["fstab"] = fstab;
    if (!open_swaps.empty()) {
        json swaps = json::array();
        for (const auto& w : open_swaps)
            swaps.push_back({{"path", w.path},
                             {"to", w.to},
                             {"target", w.target},
                             {"append", w.append},
                             {"after_stat", w.after_stat}});
        j["open_swaps"] = swaps;
    }
    if (log_file_opens)
        j["log_file_opens"] = true;
    json nodes_json = json::array();
    for (const auto& n : nodes) {
        nodes_json.push_back({{"path", n.path},
                              {"type", std::string(1, n.type)},
                              {"major", n.major},
                              {"minor", n.minor},
                              {"mode", n.mode}});
    }
    j["nodes"] = nodes_json;
    j["empty_drivers"] = empty_drivers;
    json mounts_json = json::array();
    for (const auto& m : mounts)
        mounts_json.push_back({{"source", m.source}, {"name", m.name}});
    j["mounts"] = mounts_json;
    j["extra"] = extra;
    json blocks = json::array();
    for (const auto& b : block_devices)
        blocks.push_back(block_device_to_json(b));
    j["block_devices"] = blocks;
    json csmi = json::array();
    for (const auto& n : csmi_nodes)
        csmi.push_back(csmi_node_to_json(n));
    j["csmi_nodes"] = csmi;
    return j;
}

} // namespace qvsim
