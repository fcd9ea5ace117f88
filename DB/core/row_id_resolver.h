// RowIdResolver: turns the row ids that a key index hands out into the
// stored rows (row id, then the encoded row) that the table keeps in the
// data pages of its first live Time or Primary index.
//
// One resolver serves one query run. It holds the data pages it has read
// (a bounded number, most recently used first), so the row ids of one range
// scan that fall on a page already read cost no further page read. For a
// Primary index it keeps the tree nodes of its last lookup, so row ids near
// the last one cost no node read either. For a Time index with a directory
// (index/time_directory.h) the directory names the one page that holds a
// row id; without one the resolver keeps each page's row id bounds to pass
// over pages that cannot hold a row id. The pages and nodes are held pinned
// (page_ref.h) from their first read on, so each shows the page as it was
// then: REQUIRES the table not to change while the resolver is used. Not
// thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DB/core/index/btree/pk_searcher.h"
#include "DB/core/index/datapage/data_page.h"
#include "DB/core/index/index_handler.h"
#include "DB/core/index/time_directory.h"
#include "DB/core/index_meta.h"
#include "DB/core/page/handle_db.h"

namespace orvl::core {

class RowIdResolver {
 public:
  // Resolves through `row_index` (kind 1 or 2, its handler `handler`, and
  // for kind 1 its directory `time_dir` when there is one), an element of
  // the registry's `metas`; with a null index nothing resolves. The index
  // is found again by its place in `metas` at every lookup: a write from a
  // scan's callback may add indexes, which moves the elements.
  RowIdResolver(page::HandleDb* handle, const std::vector<IndexMeta>& metas, const IndexMeta* row_index,
                index::IndexHandler* handler, std::shared_ptr<const index::TimeDirectory> time_dir = nullptr);
  RowIdResolver(const RowIdResolver&) = delete;
  RowIdResolver& operator=(const RowIdResolver&) = delete;

  // The live stored row of row id `pk_id`; none when no such row is stored.
  // A page on the way that cannot be read is the error: a row id is never
  // passed over because its page is damaged.
  util::Result<std::optional<util::Bytes>> Resolve(std::uint64_t pk_id);
  // Resolve without the copy: a view into the page the resolver holds,
  // valid until the next call.
  util::Result<std::optional<util::ByteView>> ResolveView(std::uint64_t pk_id);

  // Pages read from the page handle so far (for tests and benchmarks).
  std::size_t pages_read() const { return pages_read_; }

 private:
  // How many data pages a resolver holds pinned.
  static constexpr std::size_t kHeldPages = 64;

  struct TimePage {
    page::PageId id = 0;
    bool known = false;  // bounds below have been read
    bool empty = false;
    std::uint64_t min_pk = 0, max_pk = 0;
  };

  // The data page `id`, from the held pages or read now, or the error of
  // reading it.
  util::Result<const datapage::DataPage*> Page(page::PageId id);
  util::Result<std::optional<util::ByteView>> ResolveInTimeIndex(std::uint64_t pk_id);

  // The row index as the registry holds it now, or null.
  const IndexMeta* RowIndex() const { return row_pos_ < metas_->size() ? &(*metas_)[row_pos_] : nullptr; }

  page::HandleDb* handle_;
  const std::vector<IndexMeta>* metas_;
  std::size_t row_pos_;  // of the row index in *metas_; past the end for none
  index::IndexHandler* handler_;
  // Held for as long as the resolver: a write between two lookups (from a
  // scan's callback) may let the registry's copy go.
  std::shared_ptr<const index::TimeDirectory> time_dir_;
  std::vector<datapage::DataPage> held_;  // most recently used last
  std::optional<std::vector<TimePage>> time_pages_;
  std::optional<btree::PKSearcher> pk_search_;  // made at the first primary lookup
  std::size_t pages_read_ = 0;
};

}  // namespace orvl::core
