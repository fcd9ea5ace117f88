// Row operations of the index registry: which indexes a row operation
// reaches, with which key, and how a row id from a key index becomes a row.
#include <algorithm>
#include <memory>
#include <unordered_set>

#include "DB/core/index/compose.h"
#include "DB/core/index/datapage/data_page.h"
#include "DB/core/index/compose_chain_handler.h"
#include "DB/core/index/primary_handler.h"
#include "DB/core/index/time_index_handler.h"
#include "DB/core/index_meta_page.h"
#include "DB/core/row_codec.h"
#include "DB/core/row_id_resolver.h"

namespace orvl::core {

namespace {

// These two kinds hold whole rows on data pages. A lookup in an index of another kind yields an
// 8-byte row id, which SearchByIndex resolves to a row in a second step.
bool KeepsRows(page::IndexType t) { return t == page::IndexType::kTime || t == page::IndexType::kPrimary; }

// Null when the kind has no handler. The row operations test for that before they use the result,
// mostly by skipping the index.
index::IndexHandler* HandlerOf(const IndexMeta& m) { return index::Compose().GetHandler(m.index_type); }

// Fixed-width, high byte first: row id 258 becomes 00 00 00 00 00 00 01 02. LoadU64BE reads the
// same form back.
util::Bytes RowIdKey(std::uint64_t row_id) { return util::U64ToBE(row_id); }

// The directory in slot i of `dirs` while it still sums up index i of
// `metas` (the entry page it was built on); a stale or unusable one is let go.
template <typename Dir>
Dir* HeldDirectory(std::vector<std::shared_ptr<Dir>>& dirs, const std::vector<IndexMeta>& metas, std::size_t i) {
  if (i >= dirs.size() || i >= metas.size() || !dirs[i]) return nullptr;
  // An index whose every page was released has nothing to sum up.
  if (dirs[i]->entry_page() != metas[i].entry_page || metas[i].entry_page == 0 || !dirs[i]->usable()) {
    dirs[i].reset();
    return nullptr;
  }
  return dirs[i].get();
}

template <typename Dir>
void DropDirectory(std::vector<std::shared_ptr<Dir>>& dirs, std::size_t i) {
  if (i < dirs.size()) dirs[i].reset();
}

}  // namespace

// Finds the key column's bytes inside `row`. The view borrows from the row and must not outlive
// it. It is empty-handed when the index has no key field, the schema or the row lacks that column,
// or the row is too short: an 8-byte column at offset 12 needs 20 bytes.
std::optional<util::ByteView> IndexMetaPage::IndexKeyOf(util::ByteView row, const IndexMeta& m,
                                                        const Schema& schema) {
  const std::optional<std::uint8_t> col = m.KeyField();
  if (!col || *col >= schema.fields().size()) return std::nullopt;
  const std::optional<std::size_t> off = GetVersionedOffset(schema, row, *col);
  if (!off) return std::nullopt;
  const std::size_t len = schema.GetFieldSize(*col);
  if (!util::Fits(row.size(), *off, len)) return std::nullopt;
  return row.subspan(*off, len);
}

// An owned copy of IndexKeyOf's view, for callers that keep the key while pages change beneath the
// row.
std::optional<util::Bytes> IndexMetaPage::ExtractIndexKey(util::ByteView row, const IndexMeta& m,
                                                          const Schema& schema) {
  const std::optional<util::ByteView> key = IndexKeyOf(row, m, schema);
  if (!key) return std::nullopt;
  return util::Bytes(key->begin(), key->end());
}

// The first match in the order of metas_ is the index whose outcome decides updates and, for a key
// index, deletes. Gives -1 when no row-keeping index has a handler.
int IndexMetaPage::FirstRowIndex() const {
  for (std::size_t i = 0; i < metas_.size(); ++i) {
    if (KeepsRows(metas_[i].index_type) && HandlerOf(metas_[i]) != nullptr) return static_cast<int>(i);
  }
  return -1;
}

bool IndexMetaPage::HasRowIndex() const { return FirstRowIndex() >= 0; }

// Records where index i now starts. SaveMeta gets a changed copy, but the entry in memory moves
// even when the save fails: InsertRow's undo then reads metas_[i].entry_page and must find the
// pages that took the row.
util::Status IndexMetaPage::StoreEntryPage(std::size_t i, page::PageId entry) {
  if (metas_[i].entry_page == entry) return util::Status();
  IndexMeta m = metas_[i];
  m.entry_page = entry;
  const util::Status s = SaveMeta(m);
  metas_[i].entry_page = entry;
  return s;
}

index::TimeDirectory* IndexMetaPage::HeldTimeDirectory(std::size_t i) {
  return HeldDirectory(time_dirs_, metas_, i);
}

void IndexMetaPage::DropTimeDirectory(std::size_t i) { DropDirectory(time_dirs_, i); }

index::ComposeDirectory* IndexMetaPage::HeldComposeDirectory(std::size_t i) {
  return HeldDirectory(compose_dirs_, metas_, i);
}

void IndexMetaPage::DropComposeDirectory(std::size_t i) { DropDirectory(compose_dirs_, i); }

template <typename Handler, typename Dir>
util::Result<Dir*> IndexMetaPage::DirectoryFor(std::vector<std::shared_ptr<Dir>>& dirs, Dir* held, std::size_t i) {
  if (held != nullptr) return held;
  const IndexMeta& m = metas_[i];
  if (m.entry_page == 0 || no_directory_.count(i) != 0) return static_cast<Dir*>(nullptr);
  auto* handler = dynamic_cast<Handler*>(HandlerOf(m));
  if (handler == nullptr) return static_cast<Dir*>(nullptr);
  util::Result<std::unique_ptr<Dir>> built = handler->BuildDirectory(handle_, m.entry_page);
  if (!built.ok()) {
    if (!built.status().Is(index::ErrBadChainPage)) return built.status();
    // Pages that no directory sums up (too many entries, or damage that the
    // walk reports itself) are walked as they are from now on.
    no_directory_.insert(i);
    return static_cast<Dir*>(nullptr);
  }
  if (dirs.size() < metas_.size()) dirs.resize(metas_.size());
  dirs[i] = std::move(*built);
  return dirs[i].get();
}

util::Result<std::shared_ptr<const index::ComposeDirectory>> IndexMetaPage::ComposeDirectoryOf(const IndexMeta& m) {
  using Shared = std::shared_ptr<const index::ComposeDirectory>;
  const std::size_t i = static_cast<std::size_t>(&m - metas_.data());
  if (i >= metas_.size() || m.index_type != page::IndexType::kCompose) return Shared();
  const std::lock_guard<std::mutex> built_once(*lazy_mu_);
  util::Result<index::ComposeDirectory*> dir =
      DirectoryFor<index::ComposeChainHandler>(compose_dirs_, HeldComposeDirectory(i), i);
  if (!dir.ok()) return dir.status();
  return *dir == nullptr ? Shared() : Shared(compose_dirs_[i]);
}

util::Result<page::PageId> IndexMetaPage::InsertInto(std::size_t i, util::ByteView key, std::uint64_t row_id,
                                                     util::ByteView row, page::PageId* entry) {
  index::IndexHandler* handler = HandlerOf(metas_[i]);
  const int len = static_cast<int>(key.size());
  if (metas_[i].index_type == page::IndexType::kPrimary) {
    if (auto* primary = dynamic_cast<index::PrimaryHandler*>(handler)) {
      if (append_hint_index_ != i) {
        append_hint_.Forget();
        append_hint_index_ = i;
      }
      return primary->InsertWithHint(handle_, entry, row_id, row, &append_hint_);
    }
  }
  if (metas_[i].index_type == page::IndexType::kTime) {
    util::Result<index::TimeDirectory*> dir = TimeDirectoryForWrite(i);
    if (!dir.ok()) return dir.status();
    if (*dir != nullptr) {
      util::Result<page::PageId> r =
          static_cast<index::TimeIndexHandler*>(handler)->Insert(handle_, entry, key, row_id, row, len, *dir);
      if (!r.ok()) DropTimeDirectory(i);
      return r;
    }
  }
  util::Result<index::ComposeDirectory*> compose_dir = ComposeDirectoryForWrite(i);
  if (!compose_dir.ok()) return compose_dir.status();
  if (index::ComposeDirectory* dir = *compose_dir) {
    util::Result<page::PageId> r =
        static_cast<index::ComposeChainHandler*>(handler)->Insert(handle_, entry, key, row_id, len, dir);
    if (!r.ok()) DropComposeDirectory(i);
    return r;
  }
  return handler->Insert(handle_, entry, key, row_id, row, len);
}

util::Status IndexMetaPage::DeleteKeyFrom(std::size_t i, util::ByteView key, std::uint64_t row_id,
                                          page::PageId* entry) {
  append_hint_.Forget();
  index::IndexHandler* handler = HandlerOf(metas_[i]);
  const int len = static_cast<int>(key.size());
  if (index::ComposeDirectory* dir = HeldComposeDirectory(i)) {
    util::Status s = static_cast<index::ComposeChainHandler*>(handler)->Delete(handle_, entry, key, len, row_id, dir);
    if (!s.ok() && !s.Is(page::ErrNotFound)) DropComposeDirectory(i);
    return s;
  }
  // Marking a row deleted changes nothing a time directory holds, but the
  // release of the page it leaves without live rows does.
  if (index::TimeDirectory* dir = HeldTimeDirectory(i)) {
    util::Status s = static_cast<index::TimeIndexHandler*>(handler)->Delete(handle_, entry, key, len, row_id, dir);
    if (!s.ok() && !s.Is(page::ErrNotFound)) DropTimeDirectory(i);
    return s;
  }
  return handler->Delete(handle_, entry, key, len, row_id);
}

util::Result<std::shared_ptr<const index::TimeDirectory>> IndexMetaPage::TimeDirectoryOf(const IndexMeta& m) {
  using Shared = std::shared_ptr<const index::TimeDirectory>;
  const std::size_t i = static_cast<std::size_t>(&m - metas_.data());
  if (i >= metas_.size() || m.index_type != page::IndexType::kTime) return Shared();
  const std::lock_guard<std::mutex> built_once(*lazy_mu_);
  index::TimeDirectory* held = HeldTimeDirectory(i);
  if (held != nullptr && !held->rows_known()) {
    // Inserts built it from the chain alone; reads need the rows. No reader
    // holds it (none is given one that lacks them), and a failed build
    // leaves it to the inserts.
    if (no_directory_.count(i) != 0) return Shared();
    held = nullptr;
  }
  util::Result<index::TimeDirectory*> dir = DirectoryFor<index::TimeIndexHandler>(time_dirs_, held, i);
  if (!dir.ok()) return dir.status();
  return *dir == nullptr ? Shared() : Shared(time_dirs_[i]);
}

util::Result<index::ComposeDirectory*> IndexMetaPage::ComposeDirectoryForWrite(std::size_t i) {
  if (metas_[i].index_type != page::IndexType::kCompose) return static_cast<index::ComposeDirectory*>(nullptr);
  return DirectoryFor<index::ComposeChainHandler>(compose_dirs_, HeldComposeDirectory(i), i);
}

util::Result<index::TimeDirectory*> IndexMetaPage::TimeDirectoryForWrite(std::size_t i) {
  if (index::TimeDirectory* held = HeldTimeDirectory(i)) return held;
  const IndexMeta& m = metas_[i];
  auto* handler = dynamic_cast<index::TimeIndexHandler*>(HandlerOf(m));
  if (m.entry_page == 0 || handler == nullptr) return static_cast<index::TimeDirectory*>(nullptr);
  // The chain pages alone: reading every data page is left to the first
  // read that needs the rows.
  util::Result<std::unique_ptr<index::TimeDirectory>> built = handler->BuildDirectory(handle_, m.entry_page, false);
  if (!built.ok()) return built.status();
  if (time_dirs_.size() < metas_.size()) time_dirs_.resize(metas_.size());
  time_dirs_[i] = std::move(*built);
  return time_dirs_[i].get();
}

// Offers the row to every index in order and stops at the first failure, then undoes the earlier
// inserts in reverse. An index with no handler, or whose key column the row lacks, is passed over
// without error.
util::Status IndexMetaPage::InsertRow(const Schema& schema, std::uint64_t row_id, util::ByteView row) {
  // The indexes before `took` took the row (those with a handler and a key).
  std::size_t took = 0;
  util::Status failed;
  for (std::size_t i = 0; i < metas_.size() && failed.ok(); ++i) {
    if (HandlerOf(metas_[i]) == nullptr) continue;
    const std::optional<util::ByteView> key = IndexKeyOf(row, metas_[i], schema);
    if (!key) continue;
    page::PageId entry = metas_[i].entry_page;
    util::Result<page::PageId> r = InsertInto(i, *key, row_id, row, &entry);
    if (!r.ok()) {
      failed = r.status();
      break;
    }
    // Set before the entry page is stored, so a failed store is undone too. If the insert into
    // index 2 fails, `took` is at most 2 and the undo starts at 1; if storing the entry page of 2
    // fails, it is 3 and the undo starts at 2.
    took = i + 1;
    failed = StoreEntryPage(i, entry);
  }
  if (failed.ok()) return failed;
  // Take the row out of the indexes that took it, so that no index names a
  // row the insert reported as failed.
  for (std::size_t i = took; i-- > 0;) {
    if (HandlerOf(metas_[i]) == nullptr) continue;
    if (const std::optional<util::ByteView> key = IndexKeyOf(row, metas_[i], schema)) {
      (void)DeleteFromIndex(i, *key, row_id);
    }
  }
  // The caller gets the error that stopped the insert; results of the undo are dropped so they
  // cannot hide it.
  return failed;
}

// Deletes from one index and records its entry page. A primary is addressed by `row_id` alone and
// ignores `key`; other kinds need both.
util::Status IndexMetaPage::DeleteFromIndex(std::size_t i, util::ByteView key, std::uint64_t row_id) {
  append_hint_.Forget();
  index::IndexHandler* handler = HandlerOf(metas_[i]);
  if (handler == nullptr) return page::ErrNotFound;
  page::PageId entry = metas_[i].entry_page;
  util::Status s;
  if (auto* primary = dynamic_cast<index::PrimaryHandler*>(handler)) {
    s = primary->DeleteByPK(handle_, &entry, row_id);
  } else {
    s = DeleteKeyFrom(i, key, row_id, &entry);
  }
  // Stored even after a failed delete, since the handler may have moved the entry page by then.
  // The delete's own error takes precedence.
  const util::Status stored = StoreEntryPage(i, entry);
  return s.ok() ? stored : s;
}

util::Result<std::optional<util::Bytes>> IndexMetaPage::SearchByIndex(std::string_view name, util::ByteView key,
                                                                      const Schema& schema) {
  using Found = std::optional<util::Bytes>;
  const IndexMeta* m = FindIndex(name);
  if (m == nullptr) return Found();
  index::IndexHandler* handler = HandlerOf(*m);
  if (handler == nullptr) return Found();
  util::Result<std::shared_ptr<const index::TimeDirectory>> time_dir = TimeDirectoryOf(*m);
  if (!time_dir.ok()) return time_dir.status();
  util::Result<std::shared_ptr<const index::ComposeDirectory>> compose_dir = ComposeDirectoryOf(*m);
  if (!compose_dir.ok()) return compose_dir.status();
  const int len = static_cast<int>(key.size());
  util::Result<Found> searched =
      *time_dir != nullptr      ? static_cast<index::TimeIndexHandler*>(handler)->Search(handle_, key, len, **time_dir)
      : *compose_dir != nullptr ? static_cast<index::ComposeChainHandler*>(handler)->Search(handle_, key, len,
                                                                                            **compose_dir)
                                : handler->Search(handle_, m->entry_page, key, len);
  if (!searched.ok()) return searched.status();
  Found& found = *searched;
  if (!found) return found;
  if (!KeepsRows(m->index_type)) {
    if (found->size() != 8) return Found();
    util::Result<Found> resolved = ResolveByPK(util::LoadU64BE(*found, 0), schema);
    if (!resolved.ok()) return resolved.status();
    found = std::move(*resolved);
  }
  // An entry whose key was damaged, or no longer fits its row, names a row
  // of another key: that row is not under this key. Compared over the
  // common length, as the trees compare keys.
  if (!found || found->size() < 8) return Found();
  // A Primary tree is keyed by the row id, whatever its column holds.
  const std::optional<util::ByteView> row_key = m->index_type == page::IndexType::kPrimary
                                                    ? std::optional<util::ByteView>(util::ByteView(*found).first(8))
                                                    : IndexKeyOf(util::ByteView(*found).subspan(8), *m, schema);
  const std::size_t n = row_key ? std::min(row_key->size(), key.size()) : 0;
  if (!row_key || !std::equal(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(n), row_key->begin())) {
    return Found();
  }
  return found;
}

util::Result<std::optional<util::Bytes>> IndexMetaPage::ResolveByPK(std::uint64_t row_id, const Schema&) {
  const IndexMeta* m = RowIndex();
  util::Result<std::shared_ptr<const index::TimeDirectory>> dir =
      m != nullptr ? TimeDirectoryOf(*m) : util::Result<std::shared_ptr<const index::TimeDirectory>>(nullptr);
  if (!dir.ok()) return dir.status();
  RowIdResolver resolver(handle_, metas_, m, m != nullptr ? HandlerOf(*m) : nullptr, *dir);
  return resolver.Resolve(row_id);
}

// Finds the row through the named index, then removes it everywhere. The row must be read first,
// because the other indexes' keys are cut from its columns.
util::Status IndexMetaPage::DeleteByKey(std::string_view name, util::ByteView key, const Schema& schema) {
  const IndexMeta* named = FindIndex(name);
  if (named == nullptr || HandlerOf(*named) == nullptr) return page::ErrNotFound;
  util::Result<std::optional<util::Bytes>> found = SearchByIndex(name, key, schema);
  if (!found.ok()) return found.status();
  const std::optional<util::Bytes>& stored = *found;
  // A stored row begins with its 8-byte row id, so a 20-byte result holds the id in bytes 0 to 7
  // and 12 bytes of columns.
  if (!stored || stored->size() < 8) return page::ErrNotFound;
  const std::uint64_t row_id = util::LoadU64BE(*stored, 0);
  const util::ByteView row = util::ByteView(*stored).subspan(8);

  // The index that yielded the row decides: when it cannot mark the row,
  // nothing has changed.
  const std::size_t named_i = static_cast<std::size_t>(named - metas_.data());
  const std::size_t decider = KeepsRows(named->index_type) ? named_i : static_cast<std::size_t>(FirstRowIndex());
  const std::optional<util::Bytes> decider_key = ExtractIndexKey(row, metas_[decider], schema);
  ORVL_RETURN_IF_ERROR(DeleteFromIndex(decider, decider_key ? *decider_key : RowIdKey(row_id), row_id));

  // Every other index lets go of the row too, so that no entry is left
  // naming a row that is gone. An index created after the row has none.
  for (std::size_t i = 0; i < metas_.size(); ++i) {
    if (i == decider || HandlerOf(metas_[i]) == nullptr) continue;
    const std::optional<util::Bytes> k = ExtractIndexKey(row, metas_[i], schema);
    if (k) (void)DeleteFromIndex(i, *k, row_id);
  }
  return util::Status();
}

// Moves index i from the old row version to the new one. When both versions have the key it is an
// update, with only the new key an insert, with only the old key a delete, and with neither a key
// index is left alone.
util::Status IndexMetaPage::UpdateIndex(std::size_t i, util::ByteView new_row, std::uint64_t row_id,
                                        util::ByteView old_row, const Schema& schema) {
  append_hint_.Forget();
  index::IndexHandler* handler = HandlerOf(metas_[i]);
  if (handler == nullptr) return util::Status();
  const bool keeps_rows = KeepsRows(metas_[i].index_type);
  const std::optional<util::Bytes> old_key = ExtractIndexKey(old_row, metas_[i], schema);
  const std::optional<util::Bytes> new_key = ExtractIndexKey(new_row, metas_[i], schema);
  page::PageId entry = metas_[i].entry_page;
  util::Status s;
  // Tested first because the primary goes by row id and must be updated whether or not a key
  // column could be read.
  if (metas_[i].index_type == page::IndexType::kPrimary) {
    const util::Bytes id = RowIdKey(row_id);  // the primary's key is the row id
    s = handler->Update(handle_, &entry, id, id, new_row, row_id, 8);
  } else if (index::TimeDirectory* dir = old_key && new_key ? HeldTimeDirectory(i) : nullptr) {
    s = static_cast<index::TimeIndexHandler*>(handler)->Update(handle_, &entry, *old_key, *new_key, new_row, row_id,
                                                                static_cast<int>(new_key->size()), dir);
    if (!s.ok()) DropTimeDirectory(i);
  } else if (index::ComposeDirectory* dir = old_key && new_key ? HeldComposeDirectory(i) : nullptr) {
    s = static_cast<index::ComposeChainHandler*>(handler)->Update(handle_, &entry, *old_key, *new_key, row_id,
                                                                   static_cast<int>(new_key->size()), dir);
    if (!s.ok()) DropComposeDirectory(i);
  } else if (old_key && new_key) {
    s = handler->Update(handle_, &entry, *old_key, *new_key, new_row, row_id, static_cast<int>(new_key->size()));
  } else if (keeps_rows) {
    s = page::ErrNotFound;  // a time index cannot hold a row without its key
  } else if (new_key) {
    // The row's old version had no such column: the row enters the index.
    s = InsertInto(i, *new_key, row_id, new_row, &entry).status();
  } else if (old_key) {
    // The new version lacks the column, so the entry under the old key has to go.
    s = DeleteKeyFrom(i, *old_key, row_id, &entry);
  }
  const util::Status stored = StoreEntryPage(i, entry);
  return s.ok() ? stored : s;
}

// `old_stored_row` carries the 8-byte row id prefix while `new_row` does not. The returned status
// is that of the first row-keeping index; results from the others are not reported.
util::Status IndexMetaPage::UpdateByKey(util::ByteView new_row, std::uint64_t row_id, util::ByteView old_stored_row,
                                        const Schema& schema) {
  const int first = FirstRowIndex();
  if (first < 0 || old_stored_row.size() < 8) return page::ErrNotFound;
  const util::ByteView old_row = old_stored_row.subspan(8);
  // The row-keeping index that holds the row goes first; when it fails no
  // other index is touched.
  ORVL_RETURN_IF_ERROR(UpdateIndex(static_cast<std::size_t>(first), new_row, row_id, old_row, schema));
  for (std::size_t i = 0; i < metas_.size(); ++i) {
    if (static_cast<int>(i) != first) (void)UpdateIndex(i, new_row, row_id, old_row, schema);
  }
  return util::Status();
}

// Passes each live row, row id prefix included, to `fn` until it returns false. The view points
// into the page and is good only during the call. Without a row-keeping index nothing is visited
// and the status is ok.
util::Status IndexMetaPage::ForEachStoredRow(const std::function<bool(util::ByteView)>& fn) {
  const int first = FirstRowIndex();
  if (first < 0) return util::Status();
  const IndexMeta& m = metas_[first];
  index::IndexHandler* handler = HandlerOf(m);
  util::Result<std::vector<page::PageId>> pages = handler->GetDataPageIDs(handle_, m.entry_page);
  if (!pages.ok()) return pages.status();
  for (page::PageId dp : *pages) {
    // Both row-keeping kinds keep their rows on data pages: they are read
    // where they lie in the page, none copied.
    util::Result<datapage::DataPage> page = datapage::DataPage::Load(handle_, dp);
    if (!page.ok()) return page.status();
    // ForEachRow stops only within its own page, so this flag carries the stop out to the loop
    // over pages.
    bool more = true;
    page->ForEachRow([&](const datapage::DataPage::RowRef& r) {
      if (r.deleted || r.row.size() < 8) return true;
      more = fn(r.row);
      return more;
    });
    if (!more) break;
  }
  return util::Status();
}

util::Result<page::PageId> IndexMetaPage::BuildIndex(page::IndexType kind, std::span<const std::uint8_t> positions,
                                                     const Schema& schema) {
  append_hint_.Forget();
  IndexMeta m;
  m.index_type = kind;
  m.field_cnt = static_cast<std::uint8_t>(std::min(positions.size(), IndexMeta::kMaxFields));
  std::copy_n(positions.begin(), m.field_cnt, m.field_ids.begin());
  index::IndexHandler* handler = HandlerOf(m);
  if (handler == nullptr) return page::PageId{0};
  page::PageId entry = 0;
  util::Status failed;
  // A time index takes the rows, in whatever order their keys come, through
  // a directory of its chain from its first row on; a compose index, so
  // that each row goes straight to the first page with room.
  auto* time = dynamic_cast<index::TimeIndexHandler*>(handler);
  auto* compose = dynamic_cast<index::ComposeChainHandler*>(handler);
  std::unique_ptr<index::TimeDirectory> dir;
  std::unique_ptr<index::ComposeDirectory> compose_dir;
  ORVL_RETURN_IF_ERROR(ForEachStoredRow([&](util::ByteView stored) {
    const util::ByteView row = stored.subspan(8);
    const std::optional<util::Bytes> key = ExtractIndexKey(row, m, schema);
    if (!key) return true;
    const std::uint64_t id = util::LoadU64BE(stored, 0);
    const int len = static_cast<int>(key->size());
    if (compose != nullptr) {
      if (compose_dir == nullptr && entry != 0) {
        util::Result<std::unique_ptr<index::ComposeDirectory>> built = compose->BuildDirectory(handle_, entry);
        if (!built.ok()) {
          failed = built.status();
          return false;
        }
        compose_dir = std::move(*built);
      }
      failed = compose->Insert(handle_, &entry, *key, id, len, compose_dir.get()).status();
      return failed.ok();
    }
    if (time == nullptr) {
      failed = handler->Insert(handle_, &entry, *key, id, row, len).status();
      return failed.ok();
    }
    if (dir == nullptr && entry != 0) {
      util::Result<std::unique_ptr<index::TimeDirectory>> built = time->BuildDirectory(handle_, entry, false);
      if (!built.ok()) {
        failed = built.status();
        return false;
      }
      dir = std::move(*built);
    }
    failed = time->Insert(handle_, &entry, *key, id, row, len, dir.get()).status();
    return failed.ok();
  }));
  ORVL_RETURN_IF_ERROR(failed);
  return entry;
}

util::Result<std::uint64_t> IndexMetaPage::MaxStoredRowId() {
  std::uint64_t max = 0;
  std::unordered_set<page::PageId> seen;
  for (const IndexMeta& m : metas_) {
    index::IndexHandler* handler = HandlerOf(m);
    if (handler == nullptr || !KeepsRows(m.index_type)) continue;
    util::Result<std::vector<page::PageId>> pages = handler->GetDataPageIDs(handle_, m.entry_page);
    if (!pages.ok()) return pages.status();
    for (page::PageId id : *pages) {
      if (!seen.insert(id).second) continue;
      const util::Result<datapage::DataPage> dp = datapage::DataPage::Load(handle_, id);
      if (!dp.ok()) return dp.status();
      if (dp->Count() > 0) max = std::max(max, dp->MaxPK());
    }
  }
  return max;
}

}  // namespace orvl::core
