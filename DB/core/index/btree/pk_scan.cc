// Range scans of the primary tree.
#include <algorithm>

#include "DB/core/index/btree/pk_internal.h"
#include "DB/core/index/datapage/data_page.h"

namespace orvl::btree {

namespace {

// The data page that the last entries named, held pinned, with its live
// rows indexed by first field so that each entry's row is found without
// walking the page again. Among rows with equal first fields the earliest in page
// order wins, as a walk from the first row would find.
class RowCache {
 public:
  explicit RowCache(page::HandleDb* handle) : handle_(handle) {}

  // The row for `key` on page `dp`, or nullopt when the page holds no live
  // row with that first field; the error when the page cannot be read.
  util::Result<std::optional<util::Bytes>> Find(page::PageId dp, util::ByteView key) {
    if (dp != id_ || !page_) ORVL_RETURN_IF_ERROR(Fill(dp));
    const std::uint64_t want = util::LoadU64BE(key, 0);
    auto it = std::lower_bound(rows_.begin(), rows_.end(), want,
                               [](const Row& r, std::uint64_t k) { return r.key < k; });
    if (it == rows_.end() || it->key != want) return std::optional<util::Bytes>();
    return std::optional<util::Bytes>(util::Bytes(it->row.begin(), it->row.end()));
  }

 private:
  struct Row {
    std::uint64_t key;
    util::ByteView row;
  };

  util::Status Fill(page::PageId dp) {
    id_ = dp;
    rows_.clear();
    auto loaded = datapage::DataPage::Load(handle_, dp);
    if (!loaded.ok()) {
      page_.reset();
      return loaded.status();
    }
    page_.emplace(std::move(loaded).value());
    page_->ForEachRow([&](const datapage::DataPage::RowRef& r) {
      if (!r.deleted && r.row.size() >= datapage::kFirstFieldOffset + kPKKeyLen) {
        rows_.push_back({util::LoadU64BE(r.row, datapage::kFirstFieldOffset), r.row});
      }
      return true;
    });
    if (!std::is_sorted(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.key < b.key; })) {
      std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    }
    return util::Status();
  }

  page::HandleDb* handle_;
  page::PageId id_ = 0;
  std::optional<datapage::DataPage> page_;
  std::vector<Row> rows_;
};

}  // namespace

util::Status BTreePKRangeScan(page::HandleDb* handle, page::PageId root, Bound start_key, Bound end_key,
                              bool start_inc, bool end_inc, bool reverse, const PKRowCallback& callback) {
  if (root == 0) return util::Status();
  BtNode leaf;
  if (reverse) {
    const page::PageId last = end_key ? 0 : BTreeFindRightmostLeaf(handle, root);
    if (end_key ? !pkDescend(handle, root, leaf, end_key) : !pkLoad(handle, leaf, last)) return ErrLoadFailed;
  } else if (!pkDescend(handle, root, leaf, start_key)) {
    return ErrLoadFailed;
  }
  // Entries past the bound on the side the scan moves towards end it; those
  // before the other bound are skipped.
  auto below_start = [&](util::ByteView k) {
    if (!start_key) return false;
    auto c = btCmp(k, *start_key);
    return c < 0 || (c == 0 && !start_inc);
  };
  auto above_end = [&](util::ByteView k) {
    if (!end_key) return false;
    auto c = btCmp(k, *end_key);
    return c > 0 || (c == 0 && !end_inc);
  };
  RowCache rows(handle);
  LeafChain chain(leaf.pageID());
  do {
    const std::uint32_t n = leaf.count();
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::uint32_t i = reverse ? n - 1 - j : j;
      const util::ByteView k = leaf.btKey(i);
      if (reverse ? below_start(k) : above_end(k)) return util::Status();
      if (reverse ? above_end(k) : below_start(k)) continue;
      util::Result<std::optional<util::Bytes>> row = rows.Find(leaf.btPID(i), k);
      if (!row.ok()) return row.status();
      if (*row && !callback(std::move(**row))) return util::Status();
    }
  } while (chain.Step(handle, leaf, reverse ? leaf.prePage() : leaf.nextPage()));
  return chain.broken() ? util::Status(ErrLoadFailed) : util::Status();
}

}  // namespace orvl::btree
