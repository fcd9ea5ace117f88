// libFuzzer's mutation hook for database files. Most of a small database
// file is zeros: the tails of its pages and the free pages behind the log.
// A mutation at a random place of the file mostly lands there and changes
// nothing the engine reads, and one that inserts or erases a byte moves
// every page behind it. So most mutations here keep the file's length and
// work in place on a part the engine reads: the header's fields, or the
// written part of one page (a few bytes past it included, so that counts
// and lengths may grow); or on the plan of what the target does to the
// file, which a mutation at a random place would hardly ever reach. Some copy one page over another (a page
// of the wrong kind where a link leads) or write a page id that lies in the file into a written part, in
// either byte order (headers are little-endian, tree entries and free-list links big-endian); one in eight is
// libFuzzer's own, over the whole file.
//
// Linked into the libFuzzer build alone; the regression run needs none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "DB/core/page/page_header.h"
#include "DB/core/util/bytes.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

using orvl::page::kFileHeaderSize;
using orvl::page::kPageSize;

// The header's fields end here; the rest of it is reserved, but for the
// target's plan in its last eight bytes (db_workout.h).
constexpr std::size_t kHeaderFields = 840;
constexpr std::size_t kPlanOffset = 4088;
constexpr std::size_t kPlanSize = 8;
// Bytes past a page's last nonzero byte that a mutation may reach.
constexpr std::size_t kSlack = 16;

struct Window {
  std::size_t offset;
  std::size_t size;
};

// The header's fields, the plan and the written part of every page that
// has one.
std::vector<Window> WrittenParts(const std::uint8_t* data, std::size_t size) {
  std::vector<Window> out = {{0, std::min(size, kHeaderFields)}};
  if (size >= kPlanOffset + kPlanSize) out.push_back({kPlanOffset, kPlanSize});
  for (std::size_t at = kFileHeaderSize; at < size; at += kPageSize) {
    const std::size_t end = std::min(size, at + kPageSize);
    std::size_t used = end;
    while (used > at && data[used - 1] == 0) --used;
    if (used > at) out.push_back({at, std::min(end, used + kSlack) - at});
  }
  return out;
}

std::size_t PageCount(std::size_t size) {
  return size > kFileHeaderSize ? (size - kFileHeaderSize) / kPageSize : 0;
}

void MutateInPlace(std::uint8_t* data, const Window& w) {
  std::vector<std::uint8_t> part(data + w.offset, data + w.offset + w.size);
  const std::size_t n = LLVMFuzzerMutate(part.data(), part.size(), part.size());
  std::memcpy(data + w.offset, part.data(), std::min(n, w.size));
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  std::minstd_rand rng(seed);
  const std::size_t pages = PageCount(size);
  if (pages == 0 || rng() % 8 == 0) return LLVMFuzzerMutate(data, size, max_size);
  const std::vector<Window> parts = WrittenParts(data, size);
  const Window& w = parts[rng() % parts.size()];
  switch (rng() % 8) {
    case 0: {  // one whole page over another
      const std::size_t from = kFileHeaderSize + (rng() % pages) * kPageSize;
      const std::size_t to = kFileHeaderSize + (rng() % pages) * kPageSize;
      if (from != to) std::memcpy(data + to, data + from, kPageSize);
      break;
    }
    case 1: {  // a page id of the file (or just past it), in either byte order
      if (w.size < 4) break;
      const std::size_t at = w.offset + rng() % (w.size - 3);
      const auto id = static_cast<std::uint32_t>(rng() % (pages + 3));
      const orvl::util::MutableByteView file(data, size);
      if (rng() % 2 == 0) {
        orvl::util::StoreU32LE(file, at, id);
      } else {
        orvl::util::StoreU32BE(file, at, id);
      }
      break;
    }
    default:
      MutateInPlace(data, w);
  }
  return size;
}
