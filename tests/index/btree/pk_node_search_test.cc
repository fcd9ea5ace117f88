// The searches inside one primary node place their probes by the keys'
// spread; over ordered keys they must answer as a plain binary search does,
// however the keys are spread.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "DB/core/index/btree/pk_internal.h"
#include "testutil/mem_handle.h"
#include "testutil/page_io.h"

namespace orvl::btree {
namespace {

constexpr page::PageId kPid = 7;

// A primary node image holding `keys` in order, each naming page 1.
page::PageBuf NodeImage(const std::vector<std::uint64_t>& keys, bool leaf = true) {
  page::PageBuf img{};
  page::IndexHead h;
  h.hdr.type = static_cast<std::uint8_t>(page::PageType::kIndex);
  h.hdr.page_id = kPid;
  h.hdr.use_size = static_cast<std::uint32_t>(page::IndexHead::kSize + keys.size() * kPKEntryLen);
  h.index_type = static_cast<std::uint8_t>(page::IndexType::kPrimary);
  h.entry_len = kPKEntryLen;
  h.count = static_cast<std::uint32_t>(keys.size());
  h.is_leaf = leaf;
  h.Encode(img);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::size_t at = page::IndexHead::kSize + i * kPKEntryLen;
    util::StoreU64BE(img, at, keys[i]);
    util::StoreU32BE(img, at + kPKKeyLen, 1);
  }
  return img;
}

// Node kPid of `h`, holding `keys`.
BtNode LoadNode(testutil::MemHandle& h, const std::vector<std::uint64_t>& keys) {
  EXPECT_TRUE(testutil::StoreWholePage(&h, kPid, NodeImage(keys)).ok());
  std::optional<BtNode> n = BtNode::Load(&h, kPid, kPKEntryLen, kPKEntryLen);
  EXPECT_TRUE(n.has_value());
  return n ? std::move(*n) : BtNode();
}

struct Spread {
  const char* name;
  std::vector<std::uint64_t> keys;  // ascending
};

// A node filled to its last entry.
constexpr std::uint32_t kFull = static_cast<std::uint32_t>(page::IndexHead::kEntryRoom / kPKEntryLen);

std::vector<Spread> Spreads() {
  std::vector<Spread> out;
  auto add = [&](const char* name, auto key_of, std::uint32_t n = kFull) {
    Spread s{name, {}};
    for (std::uint32_t i = 0; i < n; ++i) s.keys.push_back(key_of(i));
    out.push_back(std::move(s));
  };
  add("one apart, as row ids arrive", [](std::uint32_t i) { return 1000 + std::uint64_t{i}; });
  add("a single entry", [](std::uint32_t) { return std::uint64_t{42}; }, 1);
  add("two entries", [](std::uint32_t i) { return std::uint64_t{10} * (i + 1); }, 2);
  add("runs of equal keys", [](std::uint32_t i) { return std::uint64_t{i / 7}; });
  add("growing gaps: the spread misleads every probe", [](std::uint32_t i) { return std::uint64_t{i} * i * i; });
  add("one huge gap at the end", [](std::uint32_t i) { return i + 1 < kFull ? i : UINT64_MAX; });
  add("keys near the top of the range", [](std::uint32_t i) { return UINT64_MAX - kFull + i; });
  std::mt19937_64 rng(5);
  Spread rows{"rows deleted at random", {}};
  for (std::uint64_t k = 1; rows.keys.size() < kFull; ++k) {
    if (rng() % 3 != 0) rows.keys.push_back(k);
  }
  out.push_back(std::move(rows));
  return out;
}

// Every key of the node, its neighbours and the ends of the range.
std::vector<std::uint64_t> Probes(const std::vector<std::uint64_t>& keys) {
  std::vector<std::uint64_t> p = {0, 1, UINT64_MAX, UINT64_MAX - 1};
  for (std::uint64_t k : keys) {
    p.push_back(k);
    p.push_back(k - 1);
    p.push_back(k + 1);
  }
  return p;
}

TEST(PKNodeSearch, AnswersAsABinarySearchHoweverTheKeysAreSpread) {
  for (const Spread& s : Spreads()) {
    SCOPED_TRACE(s.name);
    testutil::MemHandle h;
    const BtNode n = LoadNode(h, s.keys);
    ASSERT_TRUE(n.held());
    for (std::uint64_t want : Probes(s.keys)) {
      const util::Bytes key = util::U64ToBE(want);
      const auto first_not_less = std::lower_bound(s.keys.begin(), s.keys.end(), want) - s.keys.begin();
      ASSERT_EQ(btLeafPos(n, key), first_not_less) << "key " << want;
      // Routing never looks at entry 0: the last entry from 1 on whose key
      // is not above, else 0.
      const auto first_above = std::upper_bound(s.keys.begin() + std::min<std::size_t>(1, s.keys.size()),
                                                s.keys.end(), want) - s.keys.begin();
      ASSERT_EQ(btChildIdx(n, key), first_above == 0 ? 0 : first_above - 1) << "key " << want;
      const std::optional<std::uint32_t> found = btLeafFind(n, key);
      const bool there = std::binary_search(s.keys.begin(), s.keys.end(), want);
      ASSERT_EQ(found.has_value(), there) << "key " << want;
      if (there) {
        ASSERT_EQ(s.keys[*found], want);
      }
    }
  }
}

// Keys of another length than eight bytes are compared byte by byte: a
// shorter key that is a prefix sorts first.
TEST(PKNodeSearch, KeysOfOtherLengthsCompareAsBytes) {
  const std::vector<std::uint64_t> keys = {0x0100000000000000ull, 0x0200000000000000ull, 0x0201000000000000ull};
  testutil::MemHandle h;
  const BtNode n = LoadNode(h, keys);
  ASSERT_TRUE(n.held());
  const util::Bytes two = {0x02};
  EXPECT_EQ(btLeafPos(n, two), 1u) << "0x02 sorts before 0x02 00 ...";
  EXPECT_EQ(btChildIdx(n, two), 0u);
  const util::Bytes past = {0x02, 0x00, 0x01};
  EXPECT_EQ(btLeafPos(n, past), 2u);
  EXPECT_EQ(btChildIdx(n, past), 1u);
}

}  // namespace
}  // namespace orvl::btree
