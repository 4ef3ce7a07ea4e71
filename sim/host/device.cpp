/*
 * Simulates device nodes for an interposed program. A process-wide table maps each driver kind and
 * request code to an Endpoint, and the Registry singleton holds the Devices, the descriptors bound
 * to them and a log of requests. Device::open and Device::ioctl first let matching injected faults
 * set an errno, then hand an accepted ioctl to its endpoint's serve. Device::execute runs one
 * command against the controller firmware, with fault overrides before and after it. Each open or
 * ioctl builds one RequestRecord, which Registry::record numbers and, when a log file is set,
 * writes as one JSON line. attach_devices fills the Registry from a Scenario.
 */
#include "qvsim/device.h"
#include "qvsim/frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

namespace qvsim {

namespace {

// Endpoints keyed by (driver kind, request code), so one request code can have a different
// endpoint for each driver kind. As a function-local static it is built on first use, whatever
// order the files' statics are initialised in.
std::map<std::pair<DriverKind, unsigned long>, Endpoint>& endpoints() {
    static std::map<std::pair<DriverKind, unsigned long>, Endpoint> table;
    return table;
}

// Guards every read and write of the endpoint table; register_endpoint and find_endpoint both take
// it.
std::mutex& endpoints_mutex() {
    static std::mutex mu;
    return mu;
}

} // namespace

// The request code goes out through hex_number; every other field is written as it stands.
nlohmann::json RequestRecord::to_json() const {
    return nlohmann::json{
        {"seq", seq},          {"node", node},       {"op", op},       {"request", hex_number(request)},
        {"name", name},        {"decoded", decoded}, {"reply", reply}, {"errno", err},
        {"injected", injected}};
}

bool register_endpoint(DriverKind kind, unsigned long request, Endpoint ep) {
    std::lock_guard<std::mutex> lock(endpoints_mutex());
    // Registering a key a second time replaces the earlier endpoint in the same map entry; the
    // function returns true in every case.
    endpoints()[{kind, request}] = std::move(ep);
    return true;
}

const Endpoint* find_endpoint(DriverKind kind, unsigned long request) {
    std::lock_guard<std::mutex> lock(endpoints_mutex());
    auto it = endpoints().find({kind, request});
    // Entries are never erased, so the pointer stays valid after the lock is dropped.
    return it == endpoints().end() ? nullptr : &it->second;
}

// firmware_ reads controller_ after the parameter has been moved into it, so controller_ must be
// declared before firmware_ and faults_, and the controller must not be null. Without controller
// firmware, each Device gets its own ScriptedFirmware. faults_ starts as a copy of the
// controller's list, so later add_fault or set_faults calls change this device only.
Device::Device(std::string node, DriverKind kind, char type, unsigned node_major, unsigned node_minor,
               std::shared_ptr<const Controller> controller)
    : node_(std::move(node)), kind_(kind), type_(type), major_(node_major), minor_(node_minor),
      controller_(std::move(controller)),
      firmware_(controller_->firmware ? controller_->firmware : std::make_shared<ScriptedFirmware>()),
      faults_(controller_->faults) {}

void Device::add_fault(Fault f) {
    std::lock_guard<std::mutex> lock(mu_);
    faults_.push_back(std::move(f));
}

// Returns a copy made under the lock, so the caller can walk it while other threads add or replace
// faults.
std::vector<Fault> Device::faults() {
    std::lock_guard<std::mutex> lock(mu_);
    return faults_;
}

void Device::set_faults(std::vector<Fault> faults) {
    std::lock_guard<std::mutex> lock(mu_);
    faults_ = std::move(faults);
}

// Returns 0, or the errno of the first on_open fault that fires. The decoded flags are built only
// when the log is kept; for example, O_RDWR|O_NONBLOCK gives access "rw" with nonblock true.
int Device::open(int flags) {
    const bool log = Registry::instance().keeps_log();
    RequestRecord rec;
    rec.node = node_;
    rec.op = "open";
    rec.name = "open";
    if (log) {
        rec.decoded = {{"flags", flags},
                       {"access", (flags & O_ACCMODE) == O_RDONLY   ? "r"
                                  : (flags & O_ACCMODE) == O_WRONLY ? "w"
                                                                    : "rw"},
                       {"nonblock", (flags & O_NONBLOCK) != 0}};
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& f : faults_) {
            // fires_now() is asked before rec.err is checked, so every armed on_open fault is
            // consulted even after an earlier one has set the error.
            if (f.on_open && f.err != 0 && f.fires_now() && rec.err == 0) {
                rec.err = f.err;
                rec.injected = true;
            }
        }
    }
    int err = rec.err;
    if (log)
        Registry::instance().record(std::move(rec));
    return err;
}

// The result is 0, a positive errno (ENOTTY for a request with no endpoint, EFAULT for a null
// argument the endpoint needs, or an injected one), or the negative value serve returned.
int Device::ioctl(unsigned long request, void* arg) {
    const bool log = Registry::instance().keeps_log();
    RequestRecord rec;
    rec.node = node_;
    rec.op = "ioctl";
    rec.request = request;
    const Endpoint* ep = find_endpoint(kind_, request);
    if (ep == nullptr) {
        rec.name = "unknown";
        rec.err = ENOTTY;
    } else {
        rec.name = ep->name;
        if (arg == nullptr && ep->takes_arg) {
            rec.err = EFAULT;
        } else if (log && arg != nullptr && ep->decode) {
            rec.decoded = ep->decode(arg);
        }
    }
    if (rec.err == 0) {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& f : faults_) {
            // Faults for opens, faults matched by command opcode or BMIC byte, and faults with no
            // errno are left to open or execute.
            if (f.on_open || f.opcode || f.bmic || f.err == 0)
                continue;
            // A fault with request 0 matches every request code.
            if (f.request != 0 && f.request != request)
                continue;
            if (f.fires_now() && rec.err == 0) {
                rec.err = f.err;
                rec.injected = true;
            }
        }
    }
    // An endpoint answers a request that returns a positive value with that value negated.
    int err = rec.err;
    if (rec.err == 0) {
        // ep is not null here: a missing endpoint already set ENOTTY. For example, serve returning
        // -5 gives reply.returned 5 and rec.err 0, and the caller gets -5.
        err = ep->serve(*this, arg, rec);
        rec.err = err > 0 ? err : 0;
        if (err < 0)
            rec.reply["returned"] = -err;
    }
    if (log)
        Registry::instance().record(std::move(rec));
    return err;
}

// Picks the faults this command meets, sleeps for the longest delay among them, and may answer
// without the firmware. Otherwise it runs the firmware and lays the fired faults' fields over its
// reply, in list order, so a later fault overrides an earlier one.
Reply Device::execute(const Command& cmd) {
    // Which faults this command meets is settled before the firmware runs: one the controller did not
    // take must leave the firmware's state as it was.
    std::vector<Fault> fired;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& f : faults_) {
            if (f.on_open)
                continue;
            // Faults without an opcode but with an errno belong to the ioctl level.
            if (!f.opcode && !f.bmic && f.err != 0)
                continue;
            // An opcode fault needs a non-empty CDB whose first byte equals its opcode.
            if (f.opcode && (cmd.cdb.empty() || cmd.cdb[0] != *f.opcode))
                continue;
            // A BMIC fault needs a CDB of at least 7 bytes, a first byte of 0x26 or 0x27, and byte
            // 6 equal to its value.
            if (f.bmic &&
                (cmd.cdb.size() < 7 || (cmd.cdb[0] != 0x26 && cmd.cdb[0] != 0x27) || cmd.cdb[6] != *f.bmic))
                continue;
            if (f.fires_now())
                fired.push_back(f);
        }
    }
    // Delays do not add up: faults with 10 and 50 ms give a single sleep of 50 ms.
    unsigned delay_ms = 0;
    for (const auto& f : fired)
        delay_ms = std::max(delay_ms, f.delay_ms);
    if (delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // The first errno fault in order stops this pass, so a connection-status or not-executed fault
    // listed after it never answers early.
    for (const auto& f : fired) {
        if (f.err != 0)
            break;
        if (f.frame_connection_status && is_csmi_carrier(cmd)) {
            const bool smp = csmi_control_code(cmd) == kCsmiSmpControlCode;
            const std::size_t at = smp ? smp_off::kConnectionStatus : ssp_off::kConnectionStatus;
            Reply r;
            // The connection status fault echoes the command's own outgoing frame with one byte
            // replaced, at the SMP or SSP offset chosen by the control code; the firmware is not
            // called.
            r.data_in = cmd.data_out;
            if (at < r.data_in.size())
                r.data_in[at] = *f.frame_connection_status;
            return r;
        }
        if (f.not_executed) {
            Reply r;
            r.scsi_status = *f.not_executed;
            if (f.command_status)
                r.command_status = *f.command_status;
            if (f.srb_status)
                r.srb_status = f.srb_status;
            return r;
        }
    }
    // The firmware runs only when no fault above has answered.
    Reply r = firmware_->execute(cmd);
    for (const auto& f : fired) {
        if (f.err != 0) {
            // The errno fault throws away the firmware's reply and every override laid on it so
            // far.
            r = Reply{};
            r.err = f.err;
            return r;
        }
        if (f.scsi_status)
            r.scsi_status = *f.scsi_status;
        if (f.command_status)
            r.command_status = *f.command_status;
        if (f.sense)
            r.sense = *f.sense;
        // resize pads with zeros or cuts the data: a length of 4 on 16 bytes of data keeps the
        // first 4.
        if (f.data_in_length)
            r.data_in.resize(*f.data_in_length, 0);
        if (f.reported_sense_length)
            r.reported_sense_length = f.reported_sense_length;
        if (f.reported_data_length)
            r.reported_data_length = f.reported_data_length;
        if (f.srb_status)
            r.srb_status = f.srb_status;
        if (f.nvme_status)
            r.nvme_status = f.nvme_status;
        // The return code is written little-endian, and only when the reply holds at least a full
        // CSMI header.
        if (f.frame_return_code && is_csmi_carrier(cmd) && r.data_in.size() >= kCsmiHeaderSize)
            put_le32(&r.data_in[csmi_off::kReturnCode], *f.frame_return_code);
        if (f.patch_offset) {
            // The patch is clipped at the end of the data: at offset 10, four bytes on a 12-byte
            // reply write bytes 10 and 11 only.
            for (std::size_t i = 0; i < f.patch_bytes.size() && *f.patch_offset + i < r.data_in.size(); ++i)
                r.data_in[*f.patch_offset + i] = f.patch_bytes[i];
        }
    }
    return r;
}

Registry& Registry::instance() {
    // Never destroyed: the interposer may run during static destruction.
    static Registry* r = new Registry;
    return *r;
}

void Registry::add(std::shared_ptr<Device> dev) {
    std::lock_guard<std::mutex> lock(mu_);
    devices_.push_back(std::move(dev));
}

// Drops the devices and the descriptor bindings; the request log and its sequence counter are
// kept.
void Registry::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    devices_.clear();
    files_.clear();
}

std::vector<std::shared_ptr<Device>> Registry::devices() const {
    std::lock_guard<std::mutex> lock(mu_);
    return devices_;
}

bool Registry::empty() const {
    std::lock_guard<std::mutex> lock(mu_);
    return devices_.empty();
}

std::shared_ptr<Device> Registry::find(char type, dev_t rdev) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& d : devices_) {
        // The first device in add order with this type and device number wins.
        if (d->type() == type && d->node_major() == major(rdev) && d->node_minor() == minor(rdev))
            return d;
    }
    return nullptr;
}

std::shared_ptr<Device> Registry::find(const std::string& node) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& d : devices_) {
        if (d->node() == node)
            return d;
    }
    return nullptr;
}

void Registry::bind_file(int fd, dev_t st_dev, ino_t st_ino, std::shared_ptr<Device> dev) {
    std::lock_guard<std::mutex> lock(mu_);
    // The file's device and inode numbers are kept, so that device_for_fd can later tell whether
    // the number still refers to the same file.
    files_[fd] = OpenFile{st_dev, st_ino, dev};
}

// Only the caller's own descriptor is looked at (another thread's may be closed and its number taken
// meanwhile); the binding is believed only for the file it was made for.
std::shared_ptr<Device> Registry::device_for_fd(int fd) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // When nothing is bound, this returns without calling fstat.
        if (files_.empty())
            return nullptr;
    }
    struct stat st {};
    // Only regular files are ever looked for in the bindings.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    const auto same_file = [&](const std::pair<const int, OpenFile>& e) {
        return e.second.st_dev == st.st_dev && e.second.st_ino == st.st_ino;
    };
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(fd);
    if (it != files_.end() && same_file(*it))
        return it->second.device.lock();
    if (it != files_.end())
        files_.erase(it); // its file was closed; the number holds another now
    // A duplicate: the file is bound under another number.
    auto original = std::find_if(files_.begin(), files_.end(), same_file);
    if (original == files_.end())
        return nullptr;
    OpenFile copy = original->second;
    // The duplicate gets its own entry, so its next lookup matches directly.
    files_[fd] = copy;
    return copy.device.lock();
}

void Registry::record(RequestRecord rec) {
    std::lock_guard<std::mutex> lock(mu_);
    // The sequence number is taken under the same lock that appends to the log, so seq order
    // matches log order.
    rec.seq = next_seq_++;
    if (log_fd_ >= 0) {
        std::string line = rec.to_json().dump() + "\n";
        const char* p = line.data();
        size_t left = line.size();
        // Partial writes are resumed and EINTR is retried. Any other failure stops writing this
        // line, but the record is still kept in memory.
        while (left > 0) {
            ssize_t n = ::write(log_fd_, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    log_.push_back(std::move(rec));
}

std::vector<RequestRecord> Registry::log() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

void Registry::clear_log() {
    std::lock_guard<std::mutex> lock(mu_);
    log_.clear();
}

bool Registry::set_log_file(const std::string& path) {
    // O_APPEND keeps each line at the end even when another writer shares the file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Above the standard descriptors: a program started with one of them closed finds it closed.
    if (fd >= 0 && fd <= 2) {
        // If the duplicate cannot be made, moved is -1: the first descriptor is already closed and
        // the call returns false.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    if (fd < 0)
        return false;
    std::lock_guard<std::mutex> lock(mu_);
    // A previous log file is closed only once the new one has opened; on failure the old one stays
    // in use.
    if (log_fd_ >= 0)
        ::close(log_fd_);
    log_fd_ = fd;
    return true;
}

// Each controller is copied into one shared Controller that all its devices point to. CISS and PQI
// controllers get one scsi-generic node per routed SCSI entry. A SIS controller gets one node, and
// only when the scenario gives a SIS major. Controllers with no protocol get none. Block devices
// and CSMI nodes are attached after them.
void attach_devices(const Scenario& s) {
    auto& reg = Registry::instance();
    for (std::size_t i = 0; i < s.controllers.size(); ++i) {
        auto c = std::make_shared<const Controller>(s.controllers[i]);
        switch (c->protocol) {
            case Protocol::kCiss:
            case Protocol::kPqi:
                for (const auto& sd : c->scsi) {
                    if (!sd.routed)
                        continue;
                    reg.add(std::make_shared<Device>("/dev/" + sd.sg, DriverKind::kCiss, 'c',
                                                     kScsiGenericMajor, sd.minor, c));
                }
                break;
            case Protocol::kSis:
                if (s.sis_major) {
                    reg.add(std::make_shared<Device>(s.sis_node(i), DriverKind::kSis, 'c', *s.sis_major,
                                                     s.sis_minor(i), c));
                }
                break;
            case Protocol::kNone:
                break;
        }
    }
    attach_block_devices(s);
    attach_csmi_nodes(s);
}

} // namespace qvsim
