/*
 * Makes one allocation made through _VK_malloc fail on demand: the linker-wrapped entry asks
 * Refuse, which, once AllocationRefusal has armed the shared g_refusal under g_mutex, matches size
 * and file suffix and counts matches down before refusing exactly once. The atomic flag lets
 * unarmed allocations skip the lock.
 */
#include "alloc_fault.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

extern "C" void* __real__VK_malloc(std::size_t n, const char* file, unsigned int line);
extern "C" void* __wrap__VK_malloc(std::size_t n, const char* file, unsigned int line);

namespace {

struct Refusal {
    std::size_t bytes = 0;
    std::string file;
    unsigned remaining = 0; // allocations still to serve before the refused one
    bool refused = false;
};

std::mutex g_mutex;
std::atomic<bool> g_armed{false};
Refusal g_refusal;

bool EndsWith(const char* path, const std::string& tail) {
    const std::size_t n = path != nullptr ? std::strlen(path) : 0;
    // A null path has length 0, so it matches only an empty tail.
    return n >= tail.size() && std::memcmp(path + n - tail.size(), tail.data(), tail.size()) == 0;
}

// With nth 3, remaining starts at 2: two matching requests are served, the third gets NULL, and
// refused then lets every later one through.
bool Refuse(std::size_t n, const char* file) {
    if (!g_armed.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_refusal.refused || n != g_refusal.bytes || !EndsWith(file, g_refusal.file)) {
        return false;
    }
    if (g_refusal.remaining > 0) {
        --g_refusal.remaining;
        return false;
    }
    g_refusal.refused = true;
    return true;
}

} // namespace

extern "C" void* __wrap__VK_malloc(std::size_t n, const char* file, unsigned int line) {
    return Refuse(n, file) ? nullptr : __real__VK_malloc(n, file, line);
}

namespace telmar_host {

AllocationRefusal::AllocationRefusal(std::size_t bytes, std::string file, unsigned nth) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // nth 0 counts as 1.
    g_refusal = Refusal{bytes, std::move(file), nth > 0 ? nth - 1 : 0, false};
    g_armed.store(true, std::memory_order_release);
}

AllocationRefusal::~AllocationRefusal() {
    g_armed.store(false, std::memory_order_release);
}

bool AllocationRefusal::refused() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_refusal.refused;
}

} // namespace telmar_host
