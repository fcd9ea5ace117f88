// IndexHandler: what every index kind does, behind one interface.
//
// A table's row operations and the query engine look the handler of an
// index's kind up in the registry (compose.h) and call it with the page
// handle and the index's entry page: the root of a tree or the first page of
// a chain, 0 for an empty index. Handlers keep no state that changes what
// they write; an index's whole state is its pages and its entry page id,
// which the caller keeps in the index's registry record and must store again
// whenever an operation changes it.
//
// Kinds 1 (Time) and 2 (Primary) keep rows: Search returns a stored row (row
// id as 8 bytes big-endian, then the encoded row) and RangeScan hands stored
// rows to its callback. Kinds 3, 4 and 5 keep keys and row ids: Search
// returns the row id as 8 bytes big-endian and RangeScan hands out row ids.
// Keys are the index's first column as the row stores it; `key_len` is the
// column's width.
//
// Handlers are shared by every open database and called from several
// threads at once: each call REQUIRES an operation of the database whose
// page handle it is given (op_gate.h), and reads of one database run side
// by side, so handlers keep nothing between calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "DB/core/page/handle_db.h"
#include "DB/core/util/bytes.h"
#include "DB/core/util/result.h"

namespace orvl::index {

// Receives one stored row or row id; the bytes are valid during the call
// only. Returns false to stop the scan.
using RowCallback = std::function<bool(util::ByteView)>;

// One side of a key range: absent leaves the side open; a present bound,
// even an empty one, takes part in every comparison.
using KeyBound = std::optional<util::ByteView>;

// The order of range scans: `key` against a bound, bytes compared unsigned;
// of two strings where one is a prefix of the other the shorter sorts first.
// Negative, zero or positive.
inline int CompareToBound(util::ByteView key, util::ByteView bound) {
  const std::size_t n = std::min(key.size(), bound.size());
  const int c = n == 0 ? 0 : std::memcmp(key.data(), bound.data(), n);
  if (c != 0) return c;
  return key.size() < bound.size() ? -1 : (key.size() > bound.size() ? 1 : 0);
}

class IndexHandler {
 public:
  virtual ~IndexHandler() = default;

  // Removes the row (kinds 1, 2) or the key entry (kinds 3, 4, 5) under
  // `key`. Key kinds remove the entry carrying `pk_id` when one is given,
  // so that with repeated keys no other row loses its entry; without it they
  // remove the first entry the search meets. Answers page::ErrNotFound when
  // nothing under the key was removed. `*entry_page` may change.
  virtual util::Status Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, int key_len,
                              std::optional<std::uint64_t> pk_id) = 0;

  // The data pages that hold the index's rows, each once, for a full scan;
  // empty for the key kinds. A page of the index that cannot be read or
  // followed is the error: no partial list is handed out.
  virtual util::Result<std::vector<page::PageId>> GetDataPageIDs(page::HandleDb* h, page::PageId entry_page) = 0;

  // Adds the row `pk_id` with the encoded row `row_data` under `index_key`.
  // Returns the entry page after the insert, which is also stored into
  // `*entry_page`; on an error `*entry_page` is unchanged.
  virtual util::Result<page::PageId> Insert(page::HandleDb* h, page::PageId* entry_page, util::ByteView index_key,
                                            std::uint64_t pk_id, util::ByteView row_data, int key_len) = 0;

  // Hands every stored row (or row id) whose key lies within the bounds to
  // `callback`, in ascending key order, descending with `reverse`. A page
  // the scan needs and cannot read or follow ends it with the error.
  virtual util::Status RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key, KeyBound end_key,
                                 bool start_inclusive, bool end_inclusive, bool reverse,
                                 const RowCallback& callback) = 0;

  // The live stored rows of data page `dp_id` in page order; empty for the
  // key kinds. A page that cannot be read (or is not a data page) is the
  // error.
  virtual util::Result<std::vector<util::Bytes>> ReadDataPageRows(page::HandleDb* h, page::PageId dp_id) = 0;

  // The stored row (kinds 1, 2) or the 8-byte row id (kinds 3, 4, 5) under
  // `index_key`; nullopt when there is none. A page of the index or the data
  // page it names that cannot be read is the error, where the kind can tell
  // it from an absent key.
  virtual util::Result<std::optional<util::Bytes>> Search(page::HandleDb* h, page::PageId entry_page,
                                                          util::ByteView index_key, int key_len) = 0;

  // Replaces the row `pk_id`. `old_key` is the row's key in this index before
  // the update and `new_key` its key in `row_data`. Key kinds leave the index
  // alone when the two are equal and otherwise move the entry of `pk_id` from
  // the old key to the new one. Primary ignores both keys (its key is the row
  // id). `*entry_page` may change.
  virtual util::Status Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView old_key,
                              util::ByteView new_key, util::ByteView row_data, std::uint64_t pk_id,
                              int key_len) = 0;
};

}  // namespace orvl::index
