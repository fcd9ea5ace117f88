#include "demo/common/mem_stats.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

namespace orvl::common {
namespace {

std::atomic<std::uint64_t> total_allocated{0};

void* Allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr) total_allocated.fetch_add(n, std::memory_order_relaxed);
  return p;
}

void* AllocateAligned(std::size_t n, std::align_val_t align) {
  const std::size_t a = static_cast<std::size_t>(align);
  const std::size_t rounded = (n == 0 ? a : (n + a - 1) / a * a);
  void* p = std::aligned_alloc(a, rounded);
  if (p != nullptr) total_allocated.fetch_add(n, std::memory_order_relaxed);
  return p;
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
  const struct mallinfo2 mi = ::mallinfo2();
  MemStats m;
  m.heap_in_use = mi.uordblks + mi.hblkhd;
  m.sys = mi.arena + mi.hblkhd;
  m.total_alloc = total_allocated.load(std::memory_order_relaxed);
  m.threads = CountThreads();
  return m;
}

void ReclaimMemory() { ::malloc_trim(0); }

}  // namespace orvl::common

// Every allocation of the program goes through these, so that the total
// allocated since start can be counted; they allocate with malloc, and the
// deletes free with free to match.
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

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
