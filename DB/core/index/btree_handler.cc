/*
 * Fits keys of varying length to the fixed-width entries of the secondary tree and passes the work
 * on to it. The caller's root id travels through `entry_page`: Insert and Delete update it, Update
 * runs both in turn on the same pointer, and the reading methods take it by value.
 */
#include "DB/core/index/btree_handler.h"

#include <algorithm>
#include <array>

#include "DB/core/index/btree/sbt_tree.h"

namespace orvl::index {

namespace {

inline constexpr util::ErrorKind ErrBadSecondaryKey{"bad secondary index key length"};

// The key at the column's width: cut, or padded with zero bytes.
util::Bytes FixedKey(util::ByteView key, int key_len) {
  // At width 4, "ab" becomes "ab" and two zero bytes, while "abcdef" becomes "abcd". Keys that
  // differ only past the width are therefore the same key to the index.
  util::Bytes k(static_cast<std::size_t>(key_len), 0);
  std::copy_n(key.begin(), std::min(key.size(), k.size()), k.begin());
  return k;
}

bool ValidKeyLen(int key_len) {
  // The sign is tested first because the cast would wrap: -1 plus 8 would come out as 7 and pass.
  // The upper limit also keeps the entry, key and 8-byte row id, inside Insert's buffer.
  return key_len > 0 && static_cast<std::size_t>(key_len) + 8 <= btree::kSbtMaxEntryLen;
}

}  // namespace

util::Result<page::PageId> BTreeHandler::Insert(page::HandleDb* h, page::PageId* entry_page,
                                                util::ByteView index_key, std::uint64_t pk_id, util::ByteView,
                                                int key_len) {
  if (!ValidKeyLen(key_len)) return ErrBadSecondaryKey;
  // Built where it stands: every row insert makes one per index.
  std::array<std::uint8_t, btree::kSbtMaxEntryLen> buf;
  const std::size_t len = static_cast<std::size_t>(key_len);
  const util::MutableByteView entry(buf.data(), len + 8);
  const std::size_t taken = std::min(index_key.size(), len);
  std::copy_n(index_key.begin(), taken, entry.begin());
  // The buffer starts uninitialised, so the gap after a short key must be zeroed here. The result
  // has to equal what FixedKey builds, or Search and Delete would miss the entry. At width 4, a
  // 2-byte key fills bytes 0-1, zeros 2-3 and the row id 4-11.
  std::fill(entry.begin() + static_cast<std::ptrdiff_t>(taken), entry.begin() + static_cast<std::ptrdiff_t>(len), 0);
  util::StoreU64BE(entry, len, pk_id);
  util::Result<page::PageId> root = btree::SBTInsert(h, *entry_page, entry);
  if (!root.ok()) return root.status();
  *entry_page = *root;
  return *root;
}

util::Result<std::optional<util::Bytes>> BTreeHandler::Search(page::HandleDb* h, page::PageId entry_page,
                                                              util::ByteView index_key, int key_len) {
  using Found = std::optional<util::Bytes>;
  // A width that Insert and Delete reject with an error counts here as no match.
  if (entry_page == 0 || !ValidKeyLen(key_len)) return Found();
  util::Result<std::optional<std::uint64_t>> pk = btree::SBTSearch(h, entry_page, FixedKey(index_key, key_len));
  if (!pk.ok()) return pk.status();
  if (!*pk) return Found();
  return Found(util::U64ToBE(**pk));
}

util::Status BTreeHandler::Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key, int key_len,
                                  std::optional<std::uint64_t> pk_id) {
  if (*entry_page == 0) return page::ErrNotFound;
  if (!ValidKeyLen(key_len)) return ErrBadSecondaryKey;
  const util::Bytes k = FixedKey(key, key_len);
  if (!pk_id) {
    util::Result<std::optional<std::uint64_t>> found = btree::SBTSearch(h, *entry_page, k);
    if (!found.ok()) return found.status();
    // With several rows under the key, this picks the first in key order; the others keep their
    // entries.
    pk_id = *found;
  }
  if (!pk_id) return page::ErrNotFound;
  return btree::SBTDeleteWithPKID(h, entry_page, k, *pk_id);
}

util::Status BTreeHandler::Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView old_key,
                                  util::ByteView new_key, util::ByteView row_data, std::uint64_t pk_id,
                                  int key_len) {
  if (!ValidKeyLen(key_len)) return ErrBadSecondaryKey;
  // Compared at the column's width: at width 3, changing "abcd" to "abcx" leaves the tree
  // untouched.
  if (FixedKey(old_key, key_len) == FixedKey(new_key, key_len)) return util::Status();
  // Runs before the insertion so that a missing old entry ends the update with no new one added.
  // It may also replace the root in `*entry_page`, from which Insert then starts.
  ORVL_RETURN_IF_ERROR(Delete(h, entry_page, old_key, key_len, pk_id));
  util::Result<page::PageId> r = Insert(h, entry_page, new_key, pk_id, row_data, key_len);
  return r.ok() ? util::Status() : r.status();
}

util::Status BTreeHandler::RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key,
                                     KeyBound end_key, bool start_inclusive, bool end_inclusive, bool reverse,
                                     const RowCallback& callback) {
  // Bounds go through unpadded, so a short one acts as a prefix: an inclusive end of "ab" still
  // admits "abz".
  return btree::SBTRangeScan(h, entry_page, start_key, end_key, start_inclusive, end_inclusive, reverse, callback);
}

util::Result<std::vector<page::PageId>> BTreeHandler::GetDataPageIDs(page::HandleDb*, page::PageId) {
  // The tree holds row ids rather than rows, so there are no data pages to list.
  return std::vector<page::PageId>{};
}

util::Result<std::vector<util::Bytes>> BTreeHandler::ReadDataPageRows(page::HandleDb*, page::PageId) {
  return std::vector<util::Bytes>{};
}

}  // namespace orvl::index
