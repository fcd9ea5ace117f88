// A primary tree over real data pages, filled the way the primary index
// fills it: each new row goes to the data page of the last entry of its
// leaf when it fits there, else to a new page.
#pragma once

#include <gtest/gtest.h>

#include "DB/core/index/btree/pk_tree.h"
#include "DB/core/index/datapage/data_page.h"
#include "tests/index/btree/tree_checker.h"

namespace orvl::btree::testing {

// Stored row of row id `id`: id (8 BE), version 1, first field = id (8 BE),
// then `pad` bytes.
inline util::Bytes PKRow(std::uint64_t id, std::size_t pad = 15) {
  util::Bytes r = util::U64ToBE(id);
  r.push_back(1);
  util::Bytes f = util::U64ToBE(id);
  r.insert(r.end(), f.begin(), f.end());
  r.insert(r.end(), pad, static_cast<std::uint8_t>(id));
  return r;
}

struct PKTable {
  testutil::MemHandle h;
  page::PageId root = 0;

  void Insert(std::uint64_t id, std::size_t pad = 15) {
    const util::Bytes row = PKRow(id, pad);
    const util::Bytes key = util::U64ToBE(id);
    std::optional<datapage::DataPage> dp;
    if (root != 0) {
      if (auto pid = FindLastLeafDP(&h, root, static_cast<std::uint32_t>(row.size() + 4), key)) {
        auto loaded = datapage::DataPage::Load(&h, *pid);
        if (loaded.ok()) dp.emplace(std::move(loaded).value());
      }
    }
    if (!dp) dp.emplace(datapage::DataPage::New(&h));
    ASSERT_TRUE(dp->AppendRow(row).ok());
    const page::PageId dp_id = dp->PageID();
    ASSERT_TRUE(dp->Release().ok());
    auto r = BTreePKInsert(&h, root, key, dp_id);
    ASSERT_TRUE(r.ok()) << r.status().message();
    ASSERT_FALSE(r->found);
    root = r->root;
  }

  CheckedTree Check() { return CheckTree(h, root, TreeShape{true}); }
};

}  // namespace orvl::btree::testing
