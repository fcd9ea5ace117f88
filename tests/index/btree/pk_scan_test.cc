/*
 * Compares range scans of the primary tree with a plain filter over the row ids. The fixture fills
 * a table with consecutive ids; Scan runs the real scan and Want works out the expected ids from
 * the same bounds, so a case needs only its bounds and flags. Later tests stop a scan early,
 * remove a row, damage pages in memory and count page reads.
 */
#include <gtest/gtest.h>

#include "DB/core/index/btree/node.h"
#include "DB/core/index/btree/pk_tree.h"
#include "tests/index/btree/pk_fixture.h"
#include "testutil/must.h"

namespace orvl::btree {

using testutil::Must;

namespace {

using util::Bytes;
using util::U64ToBE;

// A bound in a case table: absent, an empty byte string, or a row id.
struct B {
  // kNone means no limit on that side. kEmpty is a limit of zero bytes, which sorts below every
  // key: as a start it excludes nothing, as an end it excludes everything.
  enum Kind { kNone, kEmpty, kKey } kind = kNone;
  std::uint64_t key = 0;
};
B None() { return {}; }
B Empty() { return {B::kEmpty}; }
B K(std::uint64_t k) { return {B::kKey, k}; }

class PKScan : public ::testing::Test {
 protected:
  // There must be enough rows for at least two leaves, because SetUp reads entry 1 of the root.
  static constexpr std::uint64_t kRows = 3000;
  void SetUp() override {
    for (std::uint64_t id = 1; id <= kRows; ++id) t_.Insert(id);
    ASSERT_EQ(t_.Check().error, "");
    // The first key of the second leaf: a leaf boundary.
    BtNode r;
    ASSERT_TRUE(btLoadInto(&t_.h, r, t_.root, 12, 12));
    // The separator equals the second leaf's first key only while the root's children are leaves.
    // Enough rows to add a third level would break that.
    boundary_ = util::LoadU64BE(r.btKey(1), 0);
  }

  std::vector<std::uint64_t> Scan(B start, B end, bool si, bool ei, bool rev, std::size_t stop_after = 0,
                                  util::Status* status = nullptr) {
    // The bounds passed to the scan are views into these two buffers, so both must live until it
    // returns. The lambda takes the bytes by reference for the same reason.
    Bytes sb = U64ToBE(start.key), eb = U64ToBE(end.key);
    auto bound = [](const B& b, const Bytes& bytes) -> Bound {
      if (b.kind == B::kNone) return std::nullopt;
      if (b.kind == B::kEmpty) return util::ByteView();
      return util::ByteView(bytes);
    };
    std::vector<std::uint64_t> got;
    util::Status s = BTreePKRangeScan(&t_.h, t_.root, bound(start, sb), bound(end, eb), si, ei, rev, [&](Bytes row) {
      EXPECT_EQ(row, testing::PKRow(util::LoadU64BE(row, 0)));
      got.push_back(util::LoadU64BE(row, 0));
      // Returning false ends the scan. With stop_after 3, the third row is still recorded and then
      // stops it; 0 means no limit.
      return stop_after == 0 || got.size() < stop_after;
    });
    // A caller that passes `status` judges the result itself, as the damage tests do. Otherwise
    // the scan has to succeed.
    if (status != nullptr) {
      *status = s;
    } else {
      EXPECT_TRUE(s.ok()) << s.message();
    }
    return got;
  }

  // The ids of 1..kRows within the bounds, in scan order.
  std::vector<std::uint64_t> Want(B start, B end, bool si, bool ei, bool rev, std::size_t stop_after = 0) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t id = 1; id <= kRows; ++id) {
      // An exclusive start of 10 drops 10 and keeps 11. An empty start matches no test here and so
      // drops nothing.
      if (start.kind == B::kKey && (id < start.key || (id == start.key && !si))) continue;
      if (end.kind == B::kEmpty) continue;  // every key is above an empty end
      if (end.kind == B::kKey && (id > end.key || (id == end.key && !ei))) continue;
      out.push_back(id);
    }
    // Reversing comes before cutting, because a reverse scan meets the largest ids first: 10 to 20
    // cut to three gives 20, 19, 18.
    if (rev) std::reverse(out.begin(), out.end());
    if (stop_after && out.size() > stop_after) out.resize(stop_after);
    return out;
  }

  testing::PKTable t_;
  std::uint64_t boundary_ = 0;
};

TEST_F(PKScan, CaseTable) {
  const std::uint64_t b = boundary_;
  struct Case {
    const char* why;
    B start, end;
    bool si, ei;
  } cases[] = {
      {"no bounds", None(), None(), true, true},
      {"start 10 exclusive, end 20 inclusive", K(10), K(20), false, true},
      {"both inclusive", K(10), K(20), true, true},
      {"both exclusive", K(10), K(20), false, false},
      {"start only", K(2990), None(), true, true},
      {"end only", None(), K(5), true, false},
      {"empty range between bounds", K(20), K(10), true, true},
      {"equal bounds exclusive", K(20), K(20), true, false},
      {"equal bounds inclusive", K(20), K(20), true, true},
      {"bounds beyond the keys", K(5000), K(6000), true, true},
      {"empty start bound is below every key", Empty(), K(3), true, true},
      {"empty end bound is below every key", None(), Empty(), true, true},
      {"start on a leaf boundary", K(b), K(b + 2), true, true},
      {"start exclusive on a leaf boundary", K(b), K(b + 2), false, true},
      {"end on a leaf boundary", K(b - 2), K(b), true, true},
      {"end exclusive on a leaf boundary", K(b - 2), K(b), true, false},
      {"across the boundary", K(b - 1), K(b), false, true},
  };
  for (const Case& c : cases) {
    // `start` stays the lower bound and `end` the upper one in both directions; only the order of
    // the rows changes.
    for (bool rev : {false, true}) {
      EXPECT_EQ(Scan(c.start, c.end, c.si, c.ei, rev), Want(c.start, c.end, c.si, c.ei, rev))
          << c.why << (rev ? " (reverse)" : " (forward)");
    }
  }
}

TEST_F(PKScan, CallbackStopsEarly) {
  EXPECT_EQ(Scan(K(10), K(20), false, true, false, 3), (std::vector<std::uint64_t>{11, 12, 13}));
  EXPECT_EQ(Scan(K(10), K(20), false, true, true, 3), (std::vector<std::uint64_t>{20, 19, 18}));
  // Starting one row before the boundary makes the two rows come from two leaves, so the stop
  // falls just after the scan has crossed over.
  EXPECT_EQ(Scan(K(boundary_ - 1), None(), true, true, false, 2),
            (std::vector<std::uint64_t>{boundary_ - 1, boundary_}));
}

TEST_F(PKScan, MissingRowsAreSkippedAndUnreadablePagesAreErrors) {
  // Delete row 12's row (its entry stays): passed over, no error.
  auto dp12 = BTreePKSearch(&t_.h, t_.root, U64ToBE(12));
  auto loaded = datapage::DataPage::Load(&t_.h, *dp12);
  ASSERT_TRUE(loaded->DeleteByPK(U64ToBE(12)));
  ASSERT_TRUE(loaded->Release().ok());
  auto got = Scan(None(), None(), true, true, false);
  EXPECT_EQ(std::count(got.begin(), got.end(), 12u), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), 11u), 1);
  EXPECT_EQ(got.size(), kRows - 1);

  // Damage the page of row 2990: the scan stops there with the error, in
  // either direction, rather than answer without its rows.
  auto dp2990 = BTreePKSearch(&t_.h, t_.root, U64ToBE(2990));
  ASSERT_NE(*dp2990, *dp12);
  // A used size of 0 is less than a page's own header needs, so the page can no longer be loaded.
  util::StoreU32LE(*t_.h.Page(*dp2990), page::PageHdr::kUseSizeOffset, 0);
  for (const bool rev : {false, true}) {
    util::Status s;
    got = Scan(None(), None(), true, true, rev, 0, &s);
    EXPECT_FALSE(s.ok()) << (rev ? "reverse" : "forward");
    EXPECT_EQ(std::count(got.begin(), got.end(), 2990u), 0);
  }
  // A range that does not reach the page is unaffected.
  EXPECT_EQ(Scan(K(1), K(5), true, true, false).size(), 5u);

  // A leaf that cannot be read is an error too.
  BtNode r;
  ASSERT_TRUE(btLoadInto(&t_.h, r, t_.root, 12, 12));
  // A count of 5000 is far more than the 1362 entries a leaf has room for. Row 2990's page is
  // still damaged, but a forward scan comes to this leaf first, so the error is the leaf's.
  util::StoreU32LE(*t_.h.Page(r.btPID(1)), page::IndexHead::kCountOffset, 5000);
  util::Status s;
  (void)Scan(K(1), None(), true, true, false, 0, &s);
  EXPECT_TRUE(s.Is(ErrLoadFailed));
}

TEST_F(PKScan, ReadsEachDataPageOncePerRun) {
  // Both counts are taken before the counters are cleared, since finding them reads pages too.
  const std::size_t data_pages = Must(GetDataPageIDs(&t_.h, t_.root)).size();
  const std::size_t leaves = t_.Check().leaves;
  t_.h.ResetCounters();
  EXPECT_EQ(Scan(None(), None(), true, true, false).size(), kRows);
  // Neighbouring entries name the same data page, which should be read once for the whole run. A
  // read for each row would come to 3000 or more; the 2 leaves room for reads such as the root's.
  EXPECT_LE(t_.h.reads, data_pages + leaves + 2);
}

}  // namespace
}  // namespace orvl::btree
