// Refusing one tracked allocation of the library, to reach the paths that run when memory cannot be
// had. The host tests link with the library's allocator wrapped (see CMakeLists.txt); every other
// allocation goes through unchanged.
#pragma once

#include <cstddef>
#include <string>

namespace telmar_host {

// While in scope, the `nth` allocation (from 1) of exactly `bytes` bytes asked for from a source file
// whose path ends in `file` gets NULL; the rest are served.
class AllocationRefusal {
public:
    AllocationRefusal(std::size_t bytes, std::string file, unsigned nth = 1);
    ~AllocationRefusal();
    AllocationRefusal(const AllocationRefusal&) = delete;
    AllocationRefusal& operator=(const AllocationRefusal&) = delete;
    // Whether the refusal has been given.
    bool refused() const;
};

} // namespace telmar_host
