#include "DB/core/row_id_resolver.h"

#include <algorithm>
#include <array>

namespace orvl::core {

RowIdResolver::RowIdResolver(page::HandleDb* handle, const std::vector<IndexMeta>& metas,
                             const IndexMeta* row_index, index::IndexHandler* handler,
                             std::shared_ptr<const index::TimeDirectory> time_dir)
    : handle_(handle),
      metas_(&metas),
      row_pos_(row_index != nullptr ? static_cast<std::size_t>(row_index - metas.data()) : metas.size() + 1),
      handler_(handler),
      time_dir_(std::move(time_dir)) {}

using Found = std::optional<util::ByteView>;

namespace {

// The live stored row of row id `pk_id` in `page`, as FindRowByPK finds it.
Found RowIn(const datapage::DataPage& page, std::uint64_t pk_id) {
  std::array<std::uint8_t, 8> key;
  // The key is big-endian, so id 258 ends in the bytes 1, 2.
  util::StoreU64BE(key, 0, pk_id);
  const std::optional<datapage::DataPage::RowRef> r = page.FindLive(key, 0);
  return r ? Found(r->row) : Found();
}

}  // namespace

// Keeps held_ in order of use, the latest at the back: with 5, 7, 9 held, asking for 5 leaves 7,
// 9, 5, and a full list drops its front. The pointer is good only until the next call, which may
// move or drop the page.
util::Result<const datapage::DataPage*> RowIdResolver::Page(page::PageId id) {
  auto it = std::find_if(held_.begin(), held_.end(), [&](const datapage::DataPage& p) { return p.PageID() == id; });
  if (it != held_.end()) {
    std::rotate(it, it + 1, held_.end());
    return &held_.back();
  }
  util::Result<datapage::DataPage> loaded = datapage::DataPage::Load(handle_, id);
  ++pages_read_;
  if (!loaded.ok()) return loaded.status();
  if (held_.size() == kHeldPages) held_.erase(held_.begin());
  held_.push_back(std::move(*loaded));
  return static_cast<const datapage::DataPage*>(&held_.back());
}

// Copies the row out, so the result does not depend on which pages stay held.
util::Result<std::optional<util::Bytes>> RowIdResolver::Resolve(std::uint64_t pk_id) {
  util::Result<Found> row = ResolveView(pk_id);
  if (!row.ok()) return row.status();
  if (!*row) return std::optional<util::Bytes>();
  return std::optional<util::Bytes>(util::Bytes((*row)->begin(), (*row)->end()));
}

util::Result<Found> RowIdResolver::ResolveView(std::uint64_t pk_id) {
  const IndexMeta* row_index = RowIndex();
  if (row_index == nullptr || handler_ == nullptr || row_index->entry_page == 0) return Found();
  if (row_index->index_type == page::IndexType::kTime) return ResolveInTimeIndex(pk_id);
  std::array<std::uint8_t, 8> key;
  util::StoreU64BE(key, 0, pk_id);

  // The primary tree is keyed by row id and names the page that holds it.
  if (!pk_search_) pk_search_.emplace(handle_, row_index->entry_page);
  util::Result<std::optional<page::PageId>> dp = pk_search_->Search(key);
  if (!dp.ok()) return dp.status();
  if (!*dp) return Found();
  util::Result<const datapage::DataPage*> p = Page(**dp);
  if (!p.ok()) return p.status();
  return RowIn(**p, pk_id);
}

util::Result<Found> RowIdResolver::ResolveInTimeIndex(std::uint64_t pk_id) {
  if (time_dir_ != nullptr) {
    const std::optional<page::PageId> at = time_dir_->PageOfRow(pk_id);
    if (!at) return Found();
    util::Result<const datapage::DataPage*> p = Page(*at);
    if (!p.ok()) return p.status();
    return RowIn(**p, pk_id);
  }
  if (!time_pages_) {
    util::Result<std::vector<page::PageId>> ids = handler_->GetDataPageIDs(handle_, RowIndex()->entry_page);
    if (!ids.ok()) return ids.status();
    time_pages_.emplace();
    for (page::PageId id : *ids) {
      if (id != 0) time_pages_->push_back({id});
    }
  }
  for (TimePage& tp : *time_pages_) {
    if (tp.known && (tp.empty || pk_id < tp.min_pk || pk_id > tp.max_pk)) continue;
    util::Result<const datapage::DataPage*> loaded = Page(tp.id);
    if (!loaded.ok()) return loaded.status();
    const datapage::DataPage* p = *loaded;
    tp.known = true;
    tp.empty = p->Count() == 0;
    tp.min_pk = p->MinPK();
    tp.max_pk = p->MaxPK();
    if (tp.empty || pk_id < tp.min_pk || pk_id > tp.max_pk) continue;
    if (Found row = RowIn(*p, pk_id)) return row;
  }
  return Found();
}

}  // namespace orvl::core
