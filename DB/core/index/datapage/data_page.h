// A data page holds the stored rows of one table for the index kinds that
// keep rows themselves (primary and time). Rows are appended in arrival
// order, found by walking the page from its first row, deleted by a mark in
// front of the row and updated in place when the new row is not longer.
//
// Page layout (page type 2), header words little-endian:
//   PageHdr (20) | RowCount (4) | MinKey (8, BE) | MaxKey (8, BE) | row records from 40
// Row record: length word (4, LE; bits 0-30 length, bit 31 = deleted), then
// the stored row: row id (8, BE) | schema version (1) | fields.
//
// A DataPage holds its page pinned (page_ref.h) and reads it where the page
// handle keeps it; the first change marks the page dirty and changes it
// there, with the header's row count and end of rows kept true at every
// change, and the page is stored when the DataPage lets go of it (Release,
// or the end of its life). A DataPage that changes nothing stores nothing.
// Every walk is bounded by the page as well as by the stored end of the
// rows, so a damaged page can hide rows but never cause a read or write
// outside its buffer. Not thread-safe; a DataPage belongs to the thread that
// loaded it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DB/core/page/handle_db.h"
#include "DB/core/page/page_ref.h"
#include "DB/core/util/bytes.h"
#include "DB/core/util/result.h"

namespace orvl::datapage {

// An update whose new stored row is longer than the row it replaces.
inline constexpr util::ErrorKind ErrRowTooLarge{"row too large, need heap overflow"};
// AppendRow was given a row that does not fit in the rest of the page.
inline constexpr util::ErrorKind ErrRowDoesNotFit{"row does not fit in data page"};
// Load found a page whose row area cannot be a data page's.
inline constexpr util::ErrorKind ErrBadDataPage{"bad data page"};

// Layout constants of the data page.
inline constexpr std::size_t kRowCountOffset = 20;
inline constexpr std::size_t kMinKeyOffset = 24;
inline constexpr std::size_t kMaxKeyOffset = 32;
inline constexpr std::uint32_t kRowsOffset = 40;
inline constexpr std::uint32_t kLengthWordSize = 4;
inline constexpr std::uint32_t kDeletedBit = 0x80000000u;
// Offset in a stored row of its first field (after row id and version byte).
inline constexpr std::uint32_t kFirstFieldOffset = 9;
// The longest stored row that an empty page can take.
inline constexpr std::uint32_t kMaxStoredRow =
    static_cast<std::uint32_t>(page::kPageSize) - kRowsOffset - kLengthWordSize;

class DataPage {
 public:
  // A row record as the walk meets it: the stored row's bytes (a view into
  // this page, valid until the page changes) and its place.
  struct RowRef {
    std::uint32_t offset = 0;  // of the length word
    bool deleted = false;
    util::ByteView row;
  };

  // Takes a page id from `handle` and pins it as an empty data page,
  // stored when it is released.
  static DataPage New(page::HandleDb* handle);

  // Pins page `id`. A read error is returned unchanged; a page that is not
  // a data page carrying its own id fails with ErrBadDataPage, and so does
  // one whose stored end of rows lies outside [40, 16384], since appending
  // to it would overwrite its header or run past the page.
  static util::Result<DataPage> Load(page::HandleDb* handle, page::PageId id);

  DataPage(DataPage&&) = default;
  DataPage& operator=(DataPage&&) = default;
  DataPage(const DataPage&) = delete;
  DataPage& operator=(const DataPage&) = delete;

  // Lets go of the page now; a changed page is stored as a whole page (the dirty-page threshold included)
  // (it may run a commit before returning), and the answer is the store's.
  // The DataPage must not be used afterwards.
  util::Status Release() { return ref_.Release(); }
  // Whether the page was changed since it was pinned (a new page is).
  bool Changed() const { return ref_.dirty(); }

  // Appends one row record and widens MinKey/MaxKey. A row
  // that would end past the page fails with ErrRowDoesNotFit and leaves the
  // page unchanged.
  util::Status AppendRow(util::ByteView store_row);
  // AppendRow of the stored row (`pk_id` big-endian, then `row_data`),
  // written into the page without being built first.
  util::Status AppendStoredRow(std::uint64_t pk_id, util::ByteView row_data);

  // The live row whose row id equals `pk_key_be` (8 bytes). The whole page
  // is walked: rows of a time index page, and rows that an update moved,
  // need not ascend by id.
  std::optional<util::Bytes> FindRowByPK(util::ByteView pk_key_be) const;

  // The first live row whose 8 bytes at `stored_offset` equal `index_key_be`.
  std::optional<util::Bytes> FindRowByIndexKey(util::ByteView index_key_be, std::uint32_t stored_offset) const;

  // Mark the first live row matching as the finds do; true when a row was
  // marked.
  bool DeleteByPK(util::ByteView pk_key_be);
  bool DeleteByIndexKey(util::ByteView index_key_be, std::uint32_t stored_offset);

  // The first live row whose 8 bytes at `stored_offset` equal `key_be`
  // (offset 0: the row id), as the finds and deletes match it.
  std::optional<RowRef> FindLive(util::ByteView key_be, std::uint32_t stored_offset) const;
  // FindLive, and in the same walk what the other live rows take, for a
  // delete that must know whether it leaves the page empty or sparse.
  struct LiveFind {
    std::optional<RowRef> row;   // as FindLive finds it
    bool others = false;         // a live row besides it is left
    bool others_within = false;  // and their records take at most the budget
  };
  // The walk goes past the row found only as far as it must: to the first
  // other live row, and, for a row in the back half of the page (at or past
  // half the end of rows), on until the other live rows' records (length
  // words included) pass `budget` bytes. For a row in the front half,
  // others_within is told only when the walk reached the end anyway: the
  // rest of the page would cost as much again as the find, and a page that
  // keeps taking deletes soon meets one in its back half.
  LiveFind FindLiveAmong(util::ByteView key_be, std::uint32_t stored_offset, std::uint32_t budget) const;
  // Marks `row`, a record this page's walk handed out, deleted.
  void MarkDeleted(const RowRef& row);

  // Overwrite the first live matching row in place. A longer new row fails
  // with ErrRowTooLarge, no live match with page::ErrNotFound; in both cases
  // nothing changes. A shorter row keeps the old length word, and its tail
  // is zeroed.
  util::Status OverwriteByPK(util::ByteView pk_key_be, util::ByteView new_store_row);
  util::Status FindAndUpdateByIndexKey(util::ByteView index_key_be, std::uint32_t stored_offset,
                                       util::ByteView new_store_row);

  // True when the page holds no live row (also when it holds no row at all).
  bool AllDeleted() const;

  // Copies of every live stored row, in page order.
  std::vector<util::Bytes> GetAllRows() const;

  // Calls `fn` for every row record the walk reaches, deleted ones included,
  // in page order, until `fn` returns false: every record that the row
  // count, the stored end of rows and the length words allow. The views are
  // valid until the page changes. This is the walk every other operation
  // uses.
  template <typename Fn>
  void ForEachRow(Fn&& fn) const {
    ForEachRowFrom(kRowsOffset, 0, std::forward<Fn>(fn));
  }

  // Row records in the page, live and deleted.
  std::uint32_t Count() const { return count_; }
  std::uint64_t MinPK() const { return util::LoadU64BE(Page(), kMinKeyOffset); }
  std::uint64_t MaxPK() const { return util::LoadU64BE(Page(), kMaxKeyOffset); }
  // True when a stored row of `n` bytes with its length word would end at or
  // beyond the end of the page.
  bool IsFull(std::uint64_t n) const { return data_end_ + n + kLengthWordSize >= page::kPageSize; }
  page::PageId PageID() const { return ref_.id(); }
  // End of the row records (UseSize).
  std::uint32_t DataEnd() const { return data_end_; }

 private:
  explicit DataPage(page::PageRef ref) : ref_(std::move(ref)) {}
  // Makes room for a row record of a `len`-byte stored row and writes its
  // length word; the offset of the stored row, or ErrRowDoesNotFit.
  util::Result<std::uint32_t> AddRecord(std::size_t len);

  // The walk of ForEachRow from the record at `offset`, the `index`-th:
  // where a walk from the first record would reach it.
  template <typename Fn>
  void ForEachRowFrom(std::uint64_t offset, std::uint32_t index, Fn&& fn) const {
    // data_end_ never exceeds the page (Load checks it, AppendRow keeps it),
    // so bounding by it bounds by the page too.
    const util::ByteView page(Page());
    for (std::uint32_t i = index; i < count_; ++i) {
      if (data_end_ < offset + kLengthWordSize) return;
      const std::uint32_t word = util::LoadU32LE(page, offset);
      const std::uint64_t length = word & ~kDeletedBit;
      if (data_end_ < offset + kLengthWordSize + length) return;
      const RowRef ref{static_cast<std::uint32_t>(offset), (word & kDeletedBit) != 0,
                       page.subspan(offset + kLengthWordSize, length)};
      if (!fn(ref)) return;
      offset += kLengthWordSize + length;
    }
  }

  // Calls `fn` for every live record that ForEachRow reaches, in the same
  // order, until `fn` returns false. The rows of one table mostly share one
  // length: while the records do, the next one lies a known stride on, so
  // the walk checks each length word instead of waiting for it before it
  // reads on, and from the first record of another length it walks as
  // ForEachRow does. It meets the records ForEachRow meets, so a find over
  // it finds the same row whatever order the keys are in.
  template <typename Fn>
  void ForEachLiveRow(Fn&& fn) const {
    const util::ByteView page(Page());
    std::uint64_t at = kRowsOffset;
    std::uint32_t i = 0;
    if (count_ > 0 && data_end_ >= at + kLengthWordSize) {
      const std::uint32_t len = util::LoadU32LE(page, at) & ~kDeletedBit;
      const std::uint64_t stride = std::uint64_t{kLengthWordSize} + len;
      // Records of this length that end within the rows.
      const std::uint64_t whole = std::min<std::uint64_t>(count_, (data_end_ - kRowsOffset) / stride);
      for (; i < whole; ++i, at += stride) {
        const std::uint32_t word = util::LoadU32LE(page, at);
        if ((word & ~kDeletedBit) != len) break;
        if ((word & kDeletedBit) != 0) continue;
        if (!fn(RowRef{static_cast<std::uint32_t>(at), false, page.subspan(at + kLengthWordSize, len)})) return;
      }
    }
    ForEachRowFrom(at, i, [&](const RowRef& r) { return r.deleted || fn(r); });
  }

  // The page to read, and the page to change: marked dirty on first use,
  // so only what changes the page calls it.
  page::ConstPageView Page() const { return ref_.bytes(); }
  page::PageView Mut() { return ref_.MarkDirty(); }

  // Overwrites `target` in place.
  util::Status OverwriteRow(std::optional<RowRef> target, util::ByteView new_store_row);
  bool MarkFound(std::optional<RowRef> target);
  void UpdateMinMax(util::ByteView store_row);

  page::PageRef ref_;
  std::uint32_t count_ = 0;
  std::uint32_t data_end_ = kRowsOffset;
};

}  // namespace orvl::datapage
