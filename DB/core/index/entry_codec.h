// Entry codecs of the chained index kinds (Time and Compose).
//
// A chained index keeps fixed-length entries in chain pages (chain_page.h).
// IDateEntry is the codec of the entries of one chain page: it places,
// finds and removes entries, and for the Time kind the rows their data pages
// hold. IEntry is what the registry keeps per chained kind; it yields the
// page codec. Codecs keep no state, so one instance serves every thread.
#pragma once

#include <cstdint>
#include <optional>

#include "DB/core/page/handle_db.h"
#include "DB/core/util/bytes.h"
#include "DB/core/util/result.h"

namespace orvl::index {

// The codec of the entries inside a chain page. `entries` is a view of
// sorted entries of `entry_len` bytes each: a chain page's entry area from
// byte 32, or a sorted copy gathered from the pages of a chain.
class IDateEntry {
 public:
  virtual ~IDateEntry() = default;

  // Starts a data page holding the one row; returns its id.
  virtual util::Result<page::PageId> CreateDataPage(page::HandleDb* h, util::ByteView key, std::uint64_t pk_id,
                                                    util::ByteView row_data) const = 0;

  // Removes one entry (or row) under `key`: the one of `pk_id` when given.
  virtual util::Status Delete(page::HandleDb* h, util::MutableByteView entries, std::uint16_t entry_len,
                              util::ByteView key, std::optional<std::uint64_t> pk_id) const = 0;

  // Places the row under `key`; `entries` holds `count` entries and room
  // after them as each codec documents.
  virtual util::Status Insert(page::HandleDb* h, util::MutableByteView entries, std::uint16_t entry_len,
                              std::uint32_t count, util::ByteView key, std::uint64_t pk_id,
                              util::ByteView row_data) const = 0;

  // The stored row or row id under `key`, a copy; nullopt when none; the
  // error of a page it may lie on that cannot be read.
  virtual util::Result<std::optional<util::Bytes>> Search(page::HandleDb* h, util::ByteView entries,
                                                           std::uint16_t entry_len, util::ByteView key) const = 0;

  // Replaces the row `pk_id` under `key` with `row_data`.
  virtual util::Status Update(page::HandleDb* h, util::ByteView entries, std::uint16_t entry_len,
                              util::ByteView key, std::uint64_t pk_id, util::ByteView row_data) const = 0;
};

// The registry's description of a chained kind.
class IEntry {
 public:
  virtual ~IEntry() = default;
  // The codec of this kind's chain page entries.
  virtual const IDateEntry& DataEntry() const = 0;
};

}  // namespace orvl::index
