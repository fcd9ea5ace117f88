// The entries of one chain page of a compose index.
//
// A compose entry is the key part (the indexed column's K bytes) followed by
// the row id, 8 bytes big-endian, so EntryLen is K + 8. A page keeps its
// entries ascending by key part, bytes compared unsigned; among equal key
// parts a newer entry lies before the older ones. For key parts whose length
// is a multiple of 8 this is the order of whole 8-byte big-endian words.
// Keys given to these functions are cut or zero-padded to K bytes.
//
// Everything here is a pure function of its arguments and safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>

#include "DB/core/index/entry_codec.h"

namespace orvl::composepage {

inline constexpr util::ErrorKind ErrNoDataPages{"compose index does not create data pages"};
inline constexpr util::ErrorKind ErrNoUpdate{"compose index does not support update"};
inline constexpr util::ErrorKind ErrRowNotFound{"row not found"};

// Bytes of the row id at the end of every entry.
inline constexpr std::size_t kRowIdSize = 8;

// The key cut or zero-padded to the key part of `entry_len`-byte entries.
util::Bytes KeyPart(util::ByteView key, std::uint16_t entry_len);

// Compares the key part of `entry` with `key_part` (both K bytes):
// negative, zero or positive.
int CompareKeyPart(util::ByteView entry, util::ByteView key_part);

// The first of the entries whose key part is not less than `key_part`.
std::uint32_t LowerBound(util::ByteView entries, std::uint16_t entry_len, util::ByteView key_part);

// The first of the entries whose key part is greater than `key_part`.
std::uint32_t UpperBound(util::ByteView entries, std::uint16_t entry_len, util::ByteView key_part);

// The position of an entry with this key part, and this row id when one is
// given; nullopt when there is none.
std::optional<std::uint32_t> FindEntry(util::ByteView entries, std::uint16_t entry_len, util::ByteView key_part,
                                       std::optional<std::uint64_t> pk_id);

// The row id of entry `entry`.
inline std::uint64_t EntryRowId(util::ByteView entry) { return util::LoadU64BE(entry, entry.size() - kRowIdSize); }

// The page codec of the compose index (see IDateEntry). It holds no rows:
// CreateDataPage and Update always fail.
class ComposeEntryPage final : public index::IDateEntry {
 public:
  util::Result<page::PageId> CreateDataPage(page::HandleDb* h, util::ByteView key, std::uint64_t pk_id,
                                            util::ByteView row_data) const override;

  // Removes the entry found as FindEntry finds it from `entries` (Count
  // entries): later entries move down and the last slot is zeroed. The
  // caller lowers the page's Count. ErrRowNotFound when there is none.
  util::Status Delete(page::HandleDb* h, util::MutableByteView entries, std::uint16_t entry_len,
                      util::ByteView key, std::optional<std::uint64_t> pk_id) const override;

  // Writes the entry (key part, row id) before the entries with an equal or
  // greater key part. `entries` holds `count` entries and one free slot; the
  // caller raises Count and UseSize.
  util::Status Insert(page::HandleDb* h, util::MutableByteView entries, std::uint16_t entry_len,
                      std::uint32_t count, util::ByteView key, std::uint64_t pk_id,
                      util::ByteView row_data) const override;

  // The 8 row-id bytes of an entry with the key part, a copy.
  util::Result<std::optional<util::Bytes>> Search(page::HandleDb* h, util::ByteView entries,
                                                   std::uint16_t entry_len, util::ByteView key) const override;

  util::Status Update(page::HandleDb* h, util::ByteView entries, std::uint16_t entry_len, util::ByteView key,
                      std::uint64_t pk_id, util::ByteView row_data) const override;
};

}  // namespace orvl::composepage
