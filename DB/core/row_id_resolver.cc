#include "DB/core/row_id_resolver.h"

#include <algorithm>

namespace orvl::core {

RowIdResolver::RowIdResolver(page::HandleDb* handle, const IndexMeta* row_index, index::IndexHandler* handler,
                             const index::TimeDirectory* time_dir)
    : handle_(handle), row_index_(row_index), handler_(handler), time_dir_(time_dir) {}

const datapage::DataPage* RowIdResolver::Page(page::PageId id) {
  auto it = std::find_if(held_.begin(), held_.end(), [&](const datapage::DataPage& p) { return p.PageID() == id; });
  if (it != held_.end()) {
    std::rotate(it, it + 1, held_.end());
    return &held_.back();
  }
  util::Result<datapage::DataPage> loaded = datapage::DataPage::Load(handle_, id);
  ++pages_read_;
  if (!loaded.ok()) return nullptr;
  if (held_.size() == kHeldPages) held_.erase(held_.begin());
  held_.push_back(std::move(*loaded));
  return &held_.back();
}

std::optional<util::Bytes> RowIdResolver::Resolve(std::uint64_t pk_id) {
  if (row_index_ == nullptr || handler_ == nullptr || row_index_->entry_page == 0) return std::nullopt;
  const util::Bytes key = util::U64ToBE(pk_id);
  if (row_index_->index_type == page::IndexType::kTime) return ResolveInTimeIndex(pk_id, key);

  // The primary tree is keyed by row id and names the page that holds it.
  if (!pk_search_) pk_search_.emplace(handle_, row_index_->entry_page);
  const std::optional<page::PageId> dp = pk_search_->Search(key);
  if (!dp) return std::nullopt;
  const datapage::DataPage* p = Page(*dp);
  if (p == nullptr) return std::nullopt;
  return p->FindRowByPK(key);
}

std::optional<util::Bytes> RowIdResolver::ResolveInTimeIndex(std::uint64_t pk_id, util::ByteView key) {
  if (time_dir_ != nullptr) {
    const std::optional<page::PageId> at = time_dir_->PageOfRow(pk_id);
    if (!at) return std::nullopt;
    const datapage::DataPage* p = Page(*at);
    return p == nullptr ? std::nullopt : p->FindRowByPK(key);
  }
  if (!time_pages_) {
    time_pages_.emplace();
    for (page::PageId id : handler_->GetDataPageIDs(handle_, row_index_->entry_page)) {
      if (id != 0) time_pages_->push_back({id});
    }
  }
  for (TimePage& tp : *time_pages_) {
    if (tp.known && (tp.empty || pk_id < tp.min_pk || pk_id > tp.max_pk)) continue;
    const datapage::DataPage* p = Page(tp.id);
    if (p == nullptr) continue;
    tp.known = true;
    tp.empty = p->Count() == 0;
    tp.min_pk = p->MinPK();
    tp.max_pk = p->MaxPK();
    if (tp.empty || pk_id < tp.min_pk || pk_id > tp.max_pk) continue;
    if (std::optional<util::Bytes> row = p->FindRowByPK(key)) return row;
  }
  return std::nullopt;
}

}  // namespace orvl::core
