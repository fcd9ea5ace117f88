#include "demo/common/mem_stats.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

namespace orvl::common {
namespace {

std::atomic<std::uint64_t> total_allocated{0};
// Usable bytes of the blocks that are allocated now; counted from the
// allocator's own block sizes, so that a delete subtracts exactly what its
// new added.
std::atomic<std::uint64_t> live_bytes{0};

void* Counted(void* p, std::size_t n) {
  if (p != nullptr) {
    total_allocated.fetch_add(n, std::memory_order_relaxed);
    live_bytes.fetch_add(::malloc_usable_size(p), std::memory_order_relaxed);
  }
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  live_bytes.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

void* Allocate(std::size_t n) { return Counted(std::malloc(n == 0 ? 1 : n), n); }

void* AllocateAligned(std::size_t n, std::align_val_t align) {
  const std::size_t a = static_cast<std::size_t>(align);
  const std::size_t rounded = (n == 0 ? a : (n + a - 1) / a * a);
  return Counted(std::aligned_alloc(a, rounded), n);
}

// Resident memory of the process, from /proc; 0 when it cannot be read.
std::uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

int CountThreads() {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n > 0 ? n : 1;
}

}  // namespace

MemStats ReadMemStats() {
  MemStats m;
  m.heap_in_use = live_bytes.load(std::memory_order_relaxed);
  m.sys = ResidentBytes();
  m.total_alloc = total_allocated.load(std::memory_order_relaxed);
  m.threads = CountThreads();
  return m;
}

void ReclaimMemory() { ::malloc_trim(0); }

}  // namespace orvl::common

// Every allocation of the program goes through these, so that the bytes
// allocated since start and the bytes live now can be counted; they
// allocate with malloc, and the deletes free with free to match.
void* operator new(std::size_t n) {
  void* p = orvl::common::Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return orvl::common::Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return orvl::common::Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  void* p = orvl::common::AllocateAligned(n, a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return orvl::common::AllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return orvl::common::AllocateAligned(n, a);
}

void operator delete(void* p) noexcept { orvl::common::Release(p); }
void operator delete[](void* p) noexcept { orvl::common::Release(p); }
void operator delete(void* p, std::size_t) noexcept { orvl::common::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { orvl::common::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { orvl::common::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { orvl::common::Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { orvl::common::Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { orvl::common::Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { orvl::common::Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { orvl::common::Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { orvl::common::Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  orvl::common::Release(p);
}
