// The entries of a time index and the rows on their data pages.
//
// A time entry is 12 bytes: the key (the index's 8-byte column as the row
// stores it, an unsigned big-endian time) and the id of the data page that
// received the first row of that key, 4 bytes big-endian. Entries are kept
// ascending by key, bytes compared unsigned; among equal keys a newer entry
// lies after the older ones, so the newest page of a key takes its next rows.
//
// A row of key K lies on the data page of an entry whose key is at most K:
// an insert goes to the page of the last such entry, and a row below every
// entry goes to the first entry's page, whose key is then lowered to it (the
// handler does that). Lookups therefore try the chosen entry's page first,
// then the pages of the entries before it, so a row that arrived in time
// order is found with one data page read and an out-of-order one is still
// found.
//
// The codec works on any sorted run of entries: one chain page's or a sorted
// copy of a whole chain's. It keeps no state and is safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "DB/core/index/entry_codec.h"

namespace orvl::datapage {
class DataPage;
}  // namespace orvl::datapage

namespace orvl::timeindex {

// Passed from the codec to the time handler only: the row went to a new data
// page, whose id follows the entries, and an entry must be made for it.
inline constexpr util::ErrorKind ErrNeedNewEntry{"need new index entry"};
inline constexpr util::ErrorKind ErrRowNotFound{"row not found"};
inline constexpr util::ErrorKind ErrBadTimeKey{"time index key must be 8 bytes"};

inline constexpr std::size_t kTimeKeyLen = 8;
inline constexpr std::uint16_t kTimeEntryLen = kTimeKeyLen + 4;

inline util::ByteView EntryKey(util::ByteView entry) { return entry.first(kTimeKeyLen); }
inline page::PageId EntryPage(util::ByteView entry) { return util::LoadU32BE(entry, entry.size() - 4); }

// The time key of a stored row (its first field), or an empty view when the
// row is too short to hold one.
util::ByteView RowKey(util::ByteView stored_row);

// The index of the last of the first `n` entries whose key is not greater
// than `key`; 0 when every key is greater. REQUIRES: n > 0.
std::uint32_t FindEntryByTime(util::ByteView entries, std::uint16_t entry_len, std::uint32_t n, util::ByteView key);

// The position after the last entry whose key is not greater than `key`.
std::uint32_t EntryUpperBound(util::ByteView entries, std::uint16_t entry_len, std::uint32_t n, util::ByteView key);

// Whether `dp` holds the live row `pk_id` with the time `key`.
bool HoldsLiveRow(const datapage::DataPage& dp, util::ByteView key, std::uint64_t pk_id);

// The id of a data page that holds the live row `pk_id` under `key`, among
// the pages a row of `key` can lie on; nullopt when none does. When none of
// those that could be read does, a page that could not is the error: the
// row may lie there.
util::Result<std::optional<page::PageId>> LocateRow(page::HandleDb* h, util::ByteView entries,
                                                    std::uint16_t entry_len, util::ByteView key,
                                                    std::uint64_t pk_id);

class TimeDataPage final : public index::IDateEntry {
 public:
  // A new data page holding the stored row (row id, then `row_data`), saved.
  util::Result<page::PageId> CreateDataPage(page::HandleDb* h, util::ByteView key, std::uint64_t pk_id,
                                            util::ByteView row_data) const override;

  // Marks deleted the first live row under `key`, the one of `pk_id` when
  // given, on the pages a row of `key` can lie on. The entries stay.
  util::Status Delete(page::HandleDb* h, util::MutableByteView entries, std::uint16_t entry_len,
                      util::ByteView key, std::optional<std::uint64_t> pk_id) const override;
  // Delete that also tells the page it marked, and whether that page now
  // holds no live row (`*emptied`).
  util::Status DeleteRow(page::HandleDb* h, util::ByteView entries, std::uint16_t entry_len, util::ByteView key,
                         std::optional<std::uint64_t> pk_id, page::PageId* marked, bool* emptied) const;

  // Appends the stored row to the data page of the entry FindEntryByTime
  // chooses, or to a new page when that one is full or cannot be read; then the new page's id
  // is written into the 4 bytes after the `count` entries (`entries` must
  // have them) and the result is ErrNeedNewEntry.
  util::Status Insert(page::HandleDb* h, util::MutableByteView entries, std::uint16_t entry_len,
                      std::uint32_t count, util::ByteView key, std::uint64_t pk_id,
                      util::ByteView row_data) const override;

  // A copy of the first live stored row under `key`.
  util::Result<std::optional<util::Bytes>> Search(page::HandleDb* h, util::ByteView entries,
                                                   std::uint16_t entry_len, util::ByteView key) const override;

  // Replaces the live row `pk_id` under `key` in place. ErrRowNotFound when
  // no such row is stored; datapage::ErrRowTooLarge, with nothing changed,
  // when the new row is longer than the stored one.
  util::Status Update(page::HandleDb* h, util::ByteView entries, std::uint16_t entry_len, util::ByteView key,
                      std::uint64_t pk_id, util::ByteView row_data) const override;
};

}  // namespace orvl::timeindex
