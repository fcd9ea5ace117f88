// IndexMetaPage: one table's index registry, the chain of registry pages
// (page type 4) that holds an IndexMeta record per index, in creation order.
//
// Registry page: PageHdr (Type 4, NextPage = the next registry page,
// UseSize = 20 + 60 x its records), then 60-byte records from byte 20; a page
// holds at most 272 records.
//
// The registry keeps the live records in memory, each with the place of its
// record on disk, so that a record is always rewritten where it was written
// and never over another index's record. A new index's name must fit the
// record's 24 bytes and hold no zero byte; lookups compare the stored name
// with the first 24 bytes of the name given, as older files may hold names
// stored cut.
//
// Each key index (any kind but Time and Primary) belongs to a primary index
// (Time or Primary): the last one before it in registry order, or, when it
// comes before all of them, the first one after it.
//
// Threads: REQUIRES an operation of the table's database (op_gate.h). Reads
// run side by side, so what they build on first use (the directories, the
// link of key indexes to their primaries) is built under a mutex of the
// registry's own; everything else changes only in writes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DB/core/index/btree/pk_tree.h"
#include "DB/core/index/compose_directory.h"
#include "DB/core/index/time_directory.h"
#include "DB/core/index_meta.h"
#include "DB/core/page/handle_db.h"
#include "DB/core/schema.h"
#include "DB/core/util/result.h"

namespace orvl::core {

class IndexMetaPage {
 public:
  static constexpr std::size_t kHdrSize = page::PageHdr::kSize;
  static constexpr std::size_t kMetaSize = IndexMeta::kSize;

  explicit IndexMetaPage(page::HandleDb* handle) : handle_(handle) {}
  IndexMetaPage(const IndexMetaPage&) = delete;
  IndexMetaPage& operator=(const IndexMetaPage&) = delete;
  IndexMetaPage(IndexMetaPage&&) = default;
  IndexMetaPage& operator=(IndexMetaPage&&) = default;

  // Loads the registry whose first page is `first` (0: an empty registry
  // without pages). Records marked deleted are skipped. A page that cannot
  // be read, is not a registry page of its own id or has a UseSize that
  // does not end a record, a live record listing no columns or more than
  // 16, and a chain that returns to a page already seen, end the loading
  // with ErrPageCorrupt naming the page; the records read so far stay
  // loaded.
  util::Status Init(page::PageId first);

  // ErrPageCorrupt naming the record's page when a live record names a
  // column position that a table of `columns` master columns lacks.
  util::Status CheckColumns(std::size_t columns) const;

  // Saves a new, empty registry page `id` and makes it this registry's only
  // page: the registry of a new table.
  util::Status Create(page::PageId id);

  // Saves an empty registry page `id` (UseSize 20).
  util::Status InitHeader(page::PageId id);

  // Appends a record for a new index whose pages begin at `entry_page` (0:
  // empty). Fails with ErrIndexFieldCount unless 1 to 16 positions are
  // given, ErrIndexNameTooLong (over 24 bytes), ErrIndexNameZeroByte,
  // ErrIndexExists when a live index has the same stored name, or with the
  // error of reading the last page; nothing changes then. The caller has
  // checked that the positions are columns of the table.
  util::Result<IndexMeta> CreateIndex(std::string_view name, page::IndexType kind,
                                      std::span<const std::uint8_t> positions, page::PageId entry_page = 0);
  // The refusals of CreateIndex that need no page: the position count and
  // the name.
  util::Status CheckNewIndex(std::string_view name, std::span<const std::uint8_t> positions) const;

  // Builds the pages of a new, not yet registered index of `kind` over
  // `positions` holding every row the table stores (those of its first
  // Time or Primary index) and returns its entry page (0 for no rows, or a
  // kind without a handler). The first error of reading a row or of the
  // handler is returned; pages built so far stay allocated, unreferenced.
  util::Result<page::PageId> BuildIndex(page::IndexType kind, std::span<const std::uint8_t> positions,
                                        const Schema& schema);

  // Writes `meta` over the record of the live index of the same stored name,
  // on disk and in memory. Fails with ErrNotFound when there is none, or with
  // the page read's error, and then writes nothing.
  util::Status SaveMeta(const IndexMeta& meta);

  // The live index whose stored name is the stored form of `name`.
  const IndexMeta* FindIndex(std::string_view name) const;

  // The primary index that the named index belongs to, or nullptr.
  const IndexMeta* GetPrimaryFor(std::string_view name);

  const std::vector<IndexMeta>& metas() const { return metas_; }
  page::PageId first_page() const { return first_page_; }
  page::PageHdr hdr() const;

  // Row operations through the indexes (index_meta_rows.cc). Rows are
  // encoded rows (version byte first); stored rows are the row id, 8 bytes
  // big-endian, then the encoded row. Keys are the value of an index's first
  // column as rows store it. Every live index whose kind has a handler takes
  // part; indexes of other kinds are passed over.

  // Hands the row to every index for which it has a key. When an index
  // fails, the entries already made for the row are taken out again and the
  // index's error is returned.
  util::Status InsertRow(const Schema& schema, std::uint64_t row_id, util::ByteView row);

  // The stored row under `key` in the index `name`: found directly in a Time
  // or Primary index, or through the row id that a key index holds. None
  // for an unknown index, a kind without a handler or a key without a row;
  // the error of a data page the row id leads to that cannot be read.
  util::Result<std::optional<util::Bytes>> SearchByIndex(std::string_view name, util::ByteView key,
                                                         const Schema& schema);

  // The stored row `row_id` in the first live Time or Primary index; none
  // when it holds no such live row, the error of a page on the way that
  // cannot be read.
  util::Result<std::optional<util::Bytes>> ResolveByPK(std::uint64_t row_id, const Schema& schema);

  // Deletes the row under `key` in the index `name` from every index of the
  // table: it is marked deleted in the row-keeping indexes and its entries
  // leave the key indexes. page::ErrNotFound when the index or the row does
  // not exist; the row-keeping index's error when it cannot mark the row,
  // and nothing changes then.
  util::Status DeleteByKey(std::string_view name, util::ByteView key, const Schema& schema);

  // Replaces the stored row `old_stored_row` (row id `row_id`) by
  // `new_row` in every index: the row-keeping indexes rewrite or move it,
  // the key indexes move the row's entry when its key changed. The first
  // row-keeping index's error is returned at once.
  util::Status UpdateByKey(util::ByteView new_row, std::uint64_t row_id, util::ByteView old_stored_row,
                           const Schema& schema);

  // Hands every live stored row of the first live Time or Primary index to
  // `fn`, data page by data page, until it answers false. The first page
  // that cannot be read is returned as the error.
  util::Status ForEachStoredRow(const std::function<bool(util::ByteView stored)>& fn);

  // The highest row id that any row-keeping index has ever stored, deleted
  // rows included; 0 when none. A page that cannot be read is the error: an
  // id below a row it holds could be given out again.
  util::Result<std::uint64_t> MaxStoredRowId();

  // True when a live Time or Primary index with a handler exists: rows have
  // somewhere to go.
  bool HasRowIndex() const;
  // The first such index, which full scans read and row ids resolve in; or
  // nullptr.
  const IndexMeta* RowIndex() const {
    const int i = FirstRowIndex();
    return i < 0 ? nullptr : &metas_[static_cast<std::size_t>(i)];
  }

  // The key of `row` (an encoded row) in index `m`: the bytes of its first
  // column under the row's own version. None when the record lists no
  // column, the row is empty, its version is unknown or lacks the column,
  // or the row ends before the column does.
  static std::optional<util::Bytes> ExtractIndexKey(util::ByteView row, const IndexMeta& m, const Schema& schema);
  // The same key as a view into `row`.
  static std::optional<util::ByteView> IndexKeyOf(util::ByteView row, const IndexMeta& m, const Schema& schema);

  // The directory of the time index `m` (a record of this registry), one
  // that knows the rows, built from its pages on first use and kept in step
  // by the row operations above; none for another kind, an empty index, or
  // pages the directory cannot sum up. The error of a page the build cannot
  // read. The caller shares it: a write from the caller's callback may let
  // the registry's copy go, or change it, and what the caller holds stays
  // whole (though it may then miss that write's rows).
  util::Result<std::shared_ptr<const index::TimeDirectory>> TimeDirectoryOf(const IndexMeta& m);
  // The same for the compose index `m`.
  util::Result<std::shared_ptr<const index::ComposeDirectory>> ComposeDirectoryOf(const IndexMeta& m);

 private:
  // Where a record lies on disk.
  struct Slot {
    page::PageId page = 0;
    std::size_t offset = 0;
  };

  int FindSlot(std::string_view stored_name) const;
  // Position in metas_ of the first live Time or Primary index with a
  // handler, or -1.
  int FirstRowIndex() const;
  // Makes `entry` record `i`'s entry page when it differs, in memory even
  // when the record cannot be written (the error is returned), so that the
  // index stays reachable for as long as the database is open.
  util::Status StoreEntryPage(std::size_t i, page::PageId entry);
  // Moves index `i` from the row `old_row` to `new_row` (row `row_id`).
  util::Status UpdateIndex(std::size_t i, util::ByteView new_row, std::uint64_t row_id, util::ByteView old_row,
                           const Schema& schema);
  // Removes row `row_id` (whose key in index `i` is `key`) from index `i`.
  util::Status DeleteFromIndex(std::size_t i, util::ByteView key, std::uint64_t row_id);
  void BuildPrimaryLink();

  page::HandleDb* handle_;
  page::PageId first_page_ = 0;
  page::PageId last_page_id_ = 0;
  std::vector<IndexMeta> metas_;
  std::vector<Slot> slots_;  // parallel to metas_
  // Stored name of a key index -> stored name of its primary; none until
  // first needed, dropped whenever an index is created.
  std::optional<std::unordered_map<std::string, std::string>> primary_link_;
  // The time directory held for index i (time_dirs_[i]) when its entry page
  // is still the one it was built on; nullptr otherwise.
  index::TimeDirectory* HeldTimeDirectory(std::size_t i);
  // Index i's time directory is no longer in step with its pages.
  void DropTimeDirectory(std::size_t i);
  // The directory that row writes to the time index i go through: the one
  // held, else one built now from the chain pages alone; nullptr for an
  // empty index. The error of a chain page that cannot be read or is
  // damaged. REQUIRES: a write.
  util::Result<index::TimeDirectory*> TimeDirectoryForWrite(std::size_t i);
  index::ComposeDirectory* HeldComposeDirectory(std::size_t i);
  // The directory that row inserts into the compose index i go through: the
  // one held, else one built now; nullptr for an empty index or pages no
  // directory sums up (then walked). The error of a chain page the build
  // cannot read. REQUIRES: a write.
  util::Result<index::ComposeDirectory*> ComposeDirectoryForWrite(std::size_t i);
  // The directory of index i: `held`, else one built now by a `Handler`
  // and kept in `dirs`; nullptr when the index has no entries or its pages
  // cannot be summed up (those are walked as they are from then on).
  template <typename Handler, typename Dir>
  util::Result<Dir*> DirectoryFor(std::vector<std::shared_ptr<Dir>>& dirs, Dir* held, std::size_t i);
  void DropComposeDirectory(std::size_t i);
  // Index i (not Primary) takes the row or lets go of its key, through the
  // directory it holds, if any; a failure drops the directory.
  util::Result<page::PageId> InsertInto(std::size_t i, util::ByteView key, std::uint64_t row_id, util::ByteView row,
                                        page::PageId* entry);
  util::Status DeleteKeyFrom(std::size_t i, util::ByteView key, std::uint64_t row_id, page::PageId* entry);

  // Guards the building of what reads build on first use: the directories,
  // no_directory_ and primary_link_. Behind a pointer so that the registry
  // moves.
  std::unique_ptr<std::mutex> lazy_mu_ = std::make_unique<std::mutex>();
  // Time directories by position in metas_; any may be null. Shared with
  // the reads they were handed to, which may outlast the registry's hold.
  std::vector<std::shared_ptr<index::TimeDirectory>> time_dirs_;
  std::vector<std::shared_ptr<index::ComposeDirectory>> compose_dirs_;
  // Positions of indexes whose pages no directory sums up.
  std::unordered_set<std::size_t> no_directory_;
  // Where the last row insert went in the Primary index at position
  // append_hint_index_, for the next one (btree::PKAppendHint). Every change
  // of an index other than a row insert forgets it.
  btree::PKAppendHint append_hint_;
  std::size_t append_hint_index_ = 0;
};

}  // namespace orvl::core
