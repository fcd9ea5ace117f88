// Memory figures of the running process, as the console programs report
// them: heap in use, memory obtained from the operating system, bytes
// allocated since start, and the number of running threads.
//
// Linking this module counts every allocation of the program through
// operator new and delete (all of the library's memory is allocated that
// way), so the heap in use and the total allocated cover the whole run,
// whatever allocator lies below. The counters are atomic: any thread may
// allocate and read the figures at any time.
#pragma once

#include <cstdint>

namespace orvl::common {

struct MemStats {
  std::uint64_t heap_in_use = 0;  // bytes of live allocations made by operator new
  std::uint64_t sys = 0;          // resident memory of the process
  std::uint64_t total_alloc = 0;  // bytes allocated since the program started
  int threads = 1;                // running threads of the process
};

// The figures now.
MemStats ReadMemStats();

// Hands memory that no allocation uses back to the operating system.
void ReclaimMemory();

}  // namespace orvl::common
