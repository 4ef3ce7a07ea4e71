// LD_PRELOAD start-up: the launcher has mounted the host; register its devices in this process.
#include <dlfcn.h>
#include <mntent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "qvsim/device.h"
#include "qvsim/scenario.h"

namespace {

[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "qvsim preload: %s\n", why.c_str());
    std::_Exit(125);
}

__attribute__((constructor)) void qvsim_preload_start() {
    const char* scenario = std::getenv("QVSIM_SCENARIO");
    if (scenario == nullptr)
        return; // loaded outside the launcher: route nothing
    const char* token = std::getenv("QVSIM_TOKEN");
    std::string marker;
    std::ifstream in("/sys/.qvsim-sandbox");
    // Without our /sys and /dev, a product mknod or unlink would reach the real host.
    if (token == nullptr || !in || !std::getline(in, marker) || marker != token) {
        refuse("the simulated host is not mounted here");
    }
    try {
        // "@FILE": a scenario too large for one environment string (128 KiB) comes from a file.
        nlohmann::json text;
        if (scenario[0] == '@') {
            std::ifstream file(scenario + 1);
            if (!file) {
                refuse(std::string("cannot read scenario file ") + (scenario + 1));
            }
            text = nlohmann::json::parse(file);
        } else {
            text = nlohmann::json::parse(scenario);
        }
        auto s = qvsim::Scenario::from_json(text);
        const char* log = std::getenv("QVSIM_LOG");
        if (log != nullptr && !qvsim::Registry::instance().set_log_file(log)) {
            refuse(std::string("cannot open request log ") + log);
        }
        qvsim::attach_devices(s);
        qvsim::set_open_swaps(s.open_swaps);
        qvsim::set_file_open_log(s.log_file_opens);
    } catch (const std::exception& e) {
        refuse(e.what());
    }
}

} // namespace

// Streams the program opens by name, for the request log's "file" entries (`log_file_opens`): the
// library's own opens inside them are not interposed, so close-on-exec is read from the mode's "e".
namespace {

template <typename F> F next_stream_opener(const char* name) {
    void* p = ::dlsym(RTLD_NEXT, name);
    if (p == nullptr) {
        refuse(std::string("no libc symbol ") + name);
    }
    return reinterpret_cast<F>(p);
}

template <typename Result> Result noted(const char* path, const char* mode, Result result) {
    const bool cloexec = mode != nullptr && std::strchr(mode, 'e') != nullptr;
    if (result != nullptr) {
        qvsim::note_host_file_open(path, 0, cloexec, 0);
    }
    return result;
}

} // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) {
    using fn = FILE* (*)(const char*, const char*);
    static fn real = next_stream_opener<fn>("fopen");
    return noted(path, mode, real(path, mode));
}

FILE* fopen64(const char* path, const char* mode) {
    using fn = FILE* (*)(const char*, const char*);
    static fn real = next_stream_opener<fn>("fopen64");
    return noted(path, mode, real(path, mode));
}

FILE* setmntent(const char* path, const char* mode) noexcept {
    using fn = FILE* (*)(const char*, const char*);
    static fn real = next_stream_opener<fn>("setmntent");
    return noted(path, mode, real(path, mode));
}

} // extern "C"
