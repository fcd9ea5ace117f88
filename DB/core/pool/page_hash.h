// The home place of a page id in an open-addressed table of the pool's,
// whose size is a power of two: Fibonacci hashing, so that neighbouring
// ids (the common case) and ids a stride apart (one shard's) land apart.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "DB/core/page/page_header.h"

namespace orvl::pool {

// REQUIRES: `table_size` is a power of two, at least 2.
inline std::size_t PageHome(page::PageId id, std::size_t table_size) {
  const int bits = std::countr_zero(table_size);
  return static_cast<std::size_t>((std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace orvl::pool
