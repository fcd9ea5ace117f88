// Helpers shared by the primary tree's operations: key comparison, routing
// and leaf searches over 12-byte entries. Internal to the btree module.
#pragma once

#include <algorithm>
#include <compare>
#include <optional>

#include "DB/core/index/btree/node.h"
#include "DB/core/index/btree/pk_tree.h"

namespace orvl::btree {

// Unsigned byte order, a shorter string that is a prefix of a longer one
// sorting first.
inline std::strong_ordering btCmp(util::ByteView a, util::ByteView b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// Whether `key` and the keys of `n` are all eight bytes, as a primary
// tree's are: such keys are compared as big-endian integers, which orders
// them as their bytes are ordered, in one comparison instead of a byte walk.
inline bool btEightByteKeys(const BtNode& n, util::ByteView key) {
  return key.size() == kPKKeyLen && n.entryLen() == kPKKeyLen + 4u;
}
// The key of entry i as a big-endian integer. REQUIRES: btEightByteKeys.
inline std::uint64_t btKeyU64(const BtNode& n, std::uint32_t i) { return util::LoadU64BE(n.btEntry(i), 0); }

// Probes placed by the keys' spread before a search falls back to halving.
inline constexpr int kSpreadProbes = 3;

// The first entry from `from` on whose key is at least `want`, else
// count(); REQUIRES: btEightByteKeys. A binary search whose first probes
// go where `want` would lie if the keys between the bounds known so far
// were evenly spread: a primary tree's keys are row ids, mostly one apart,
// so a node read from memory is touched in three or four places instead of
// a dozen. Every probe falls inside the open range, which is all a binary
// search needs to give its answer over ordered keys.
inline std::uint32_t btFirstKeyAtLeast(const BtNode& n, std::uint32_t from, std::uint64_t want) {
  std::uint32_t lo = from, hi = n.count();
  if (lo >= hi) return lo;
  std::uint64_t below = btKeyU64(n, lo);
  if (below >= want) return lo;
  // Where the key lies if the keys are one apart, fetched while the last
  // key, which the first probe needs, is read: both are rarely in cache.
  if (want - below < hi - lo) __builtin_prefetch(n.btEntry(lo + static_cast<std::uint32_t>(want - below)).data());
  std::uint64_t above = btKeyU64(n, hi - 1);
  if (above < want) return hi;
  // key(lo - 1) = below < want <= above = key(hi): the answer is in
  // [lo, hi], and hi is one.
  ++lo;
  --hi;
  for (int probe = 0; lo < hi; ++probe) {
    std::uint32_t mid = lo + (hi - lo) / 2;
    if (probe < kSpreadProbes) {
      const auto gaps = static_cast<unsigned __int128>(hi - lo + 1);
      const auto step = static_cast<std::uint64_t>(gaps * (want - below) / (above - below));
      mid = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(lo - 1 + step, lo, hi - 1));
    }
    const std::uint64_t k = btKeyU64(n, mid);
    if (k < want) {
      lo = mid + 1;
      below = k;
    } else {
      hi = mid;
      above = k;
    }
  }
  return lo;
}

// Index of the last entry from 1 on whose key is not greater than `key`, or
// 0. Entry 0's key is never consulted: keys that arrived below it after it
// was made were routed to child 0 and may have been promoted past it.
inline std::uint32_t btChildIdx(const BtNode& n, util::ByteView key) {
  std::uint32_t lo = 1, hi = n.count();  // answer is the last i in [lo, hi) with key(i) <= key
  if (btEightByteKeys(n, key)) {
    // The last key not above `want` is the one before the first above it.
    const std::uint64_t want = util::LoadU64BE(key, 0);
    if (want == UINT64_MAX) return hi > lo ? hi - 1 : lo - 1;
    return btFirstKeyAtLeast(n, lo, want + 1) - 1;
  }
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (btCmp(n.btKey(mid), key) <= 0) lo = mid + 1; else hi = mid;
  }
  return lo - 1;
}

inline page::PageId btRoute(const BtNode& n, util::ByteView key) { return n.btPID(btChildIdx(n, key)); }

// First entry whose key is not less than `key`, else count().
inline std::uint32_t btLeafPos(const BtNode& n, util::ByteView key) {
  std::uint32_t lo = 0, hi = n.count();
  if (btEightByteKeys(n, key)) return btFirstKeyAtLeast(n, lo, util::LoadU64BE(key, 0));
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (btCmp(n.btKey(mid), key) < 0) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// The entry whose key equals `key`, if any.
inline std::optional<std::uint32_t> btLeafFind(const BtNode& n, util::ByteView key) {
  const std::uint32_t pos = btLeafPos(n, key);
  if (pos < n.count() && btCmp(n.btKey(pos), key) == 0) return pos;
  return std::nullopt;
}

inline bool pkLoad(page::HandleDb* handle, BtNode& node, page::PageId pid) {
  return btLoadInto(handle, node, pid, kPKEntryLen, kPKEntryLen);
}

// Descends by `key` (absent: along first entries) to a leaf.
inline bool pkDescend(page::HandleDb* handle, page::PageId root, BtNode& node, Bound key,
                      std::vector<BtPathEntry>* path = nullptr) {
  return btDescend(handle, root, kPKEntryLen, kPKEntryLen, node,
                   [&](const BtNode& n) { return key ? btChildIdx(n, *key) : 0u; }, path);
}

// A copy of the first key of the leftmost leaf under `pid`; nullopt when a
// node cannot be read or that leaf is empty.
std::optional<util::Bytes> btLeftmostKey(page::HandleDb* handle, page::PageId pid);

}  // namespace orvl::btree
