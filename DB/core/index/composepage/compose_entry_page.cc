/*
 * Searches and edits the packed, fixed-size entries of a page in place, by bisection over their
 * key parts. Delete, Insert and Search first bring the caller's key to the stored width with
 * KeyPart; FindEntry then locates the entry for Delete and Search, while Insert takes its place
 * from LowerBound. Delete derives the entry count from the size of the view, whereas Insert is
 * told it, because its view also covers a free slot.
 */
#include "DB/core/index/composepage/compose_entry_page.h"

#include <algorithm>
#include <cstring>

namespace orvl::composepage {

namespace {

// A 12-byte entry has a 4-byte key part. Lengths of 8 or less give 0, since the unsigned
// subtraction would wrap.
std::size_t KeyLen(std::uint16_t entry_len) { return entry_len > kRowIdSize ? entry_len - kRowIdSize : 0; }

util::ByteView EntryAt(util::ByteView entries, std::uint16_t entry_len, std::uint32_t i) {
  return entries.subspan(std::size_t{i} * entry_len, entry_len);
}

std::uint32_t EntryCount(util::ByteView entries, std::uint16_t entry_len) {
  return entry_len == 0 ? 0 : static_cast<std::uint32_t>(entries.size() / entry_len);
}

// The first entry for which `before(entry)` is false; entries for which it
// is true all come first.
template <typename Pred>
std::uint32_t Partition(util::ByteView entries, std::uint16_t entry_len, Pred before) {
  // Entries before lo satisfy the predicate and those from hi on do not, so lo == hi ends the loop
  // at the boundary. The result is the entry count when every entry satisfies it.
  std::uint32_t lo = 0, hi = EntryCount(entries, entry_len);
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (before(EntryAt(entries, entry_len, mid))) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

util::Bytes KeyPart(util::ByteView key, std::uint16_t entry_len) {
  util::Bytes part(KeyLen(entry_len), 0);
  std::copy_n(key.begin(), std::min(key.size(), part.size()), part.begin());
  return part;
}

int CompareKeyPart(util::ByteView entry, util::ByteView key_part) {
  // The entry may be passed whole: the length of key_part ends the comparison before the row id.
  const std::size_t n = std::min(key_part.size(), entry.size());
  return n == 0 ? 0 : std::memcmp(entry.data(), key_part.data(), n);
}

std::uint32_t LowerBound(util::ByteView entries, std::uint16_t entry_len, util::ByteView key_part) {
  return Partition(entries, entry_len, [&](util::ByteView e) { return CompareKeyPart(e, key_part) < 0; });
}

std::uint32_t UpperBound(util::ByteView entries, std::uint16_t entry_len, util::ByteView key_part) {
  return Partition(entries, entry_len, [&](util::ByteView e) { return CompareKeyPart(e, key_part) <= 0; });
}

std::optional<std::uint32_t> FindEntry(util::ByteView entries, std::uint16_t entry_len, util::ByteView key_part,
                                       std::optional<std::uint64_t> pk_id) {
  const std::uint32_t n = EntryCount(entries, entry_len);
  // Equal key parts lie together, so the scan can stop at the first different one. With parts A,
  // B, B, C, a search for B tries positions 1 and 2 and stops at 3.
  for (std::uint32_t i = LowerBound(entries, entry_len, key_part); i < n; ++i) {
    util::ByteView e = EntryAt(entries, entry_len, i);
    if (CompareKeyPart(e, key_part) != 0) break;
    if (!pk_id || EntryRowId(e) == *pk_id) return i;
  }
  return std::nullopt;
}

util::Result<page::PageId> ComposeEntryPage::CreateDataPage(page::HandleDb*, util::ByteView, std::uint64_t,
                                                            util::ByteView) const {
  return ErrNoDataPages;
}

util::Status ComposeEntryPage::Delete(page::HandleDb*, util::MutableByteView entries, std::uint16_t entry_len,
                                      util::ByteView key, std::optional<std::uint64_t> pk_id) const {
  const util::Bytes part = KeyPart(key, entry_len);
  std::optional<std::uint32_t> pos = FindEntry(entries, entry_len, part, pk_id);
  if (!pos) return ErrRowNotFound;
  const std::size_t el = entry_len;
  // An entry length of 0 cannot reach this division, as FindEntry then finds nothing.
  const std::size_t n = entries.size() / el;
  // With n = 5 and *pos = 1, three entries move down one slot and slot 4 is then zeroed.
  std::memmove(entries.data() + *pos * el, entries.data() + (*pos + 1) * el, (n - *pos - 1) * el);
  std::memset(entries.data() + (n - 1) * el, 0, el);
  return util::Status();
}

util::Status ComposeEntryPage::Insert(page::HandleDb*, util::MutableByteView entries, std::uint16_t entry_len,
                                      std::uint32_t count, util::ByteView key, std::uint64_t pk_id,
                                      util::ByteView) const {
  const std::size_t el = entry_len;
  if (el <= kRowIdSize || entries.size() < (std::size_t{count} + 1) * el) {
    return util::Status::Error("compose entry insert: no free slot");
  }
  const util::Bytes part = KeyPart(key, entry_len);
  // The free slot is left out of the search because it is not part of the sorted run and could
  // mislead the bisection.
  const std::uint32_t pos = LowerBound(entries.first(std::size_t{count} * el), entry_len, part);
  // The ranges overlap, hence memmove. With count = 3 and pos = 1, entries 1 and 2 move to slots 2
  // and 3.
  std::memmove(entries.data() + (pos + 1) * el, entries.data() + pos * el, (count - pos) * el);
  std::memcpy(entries.data() + pos * el, part.data(), part.size());
  util::StoreU64BE(entries, pos * el + part.size(), pk_id);
  return util::Status();
}

util::Result<std::optional<util::Bytes>> ComposeEntryPage::Search(page::HandleDb*, util::ByteView entries,
                                                                  std::uint16_t entry_len, util::ByteView key) const {
  std::optional<std::uint32_t> pos = FindEntry(entries, entry_len, KeyPart(key, entry_len), std::nullopt);
  // A missing key is a successful result holding nullopt, unlike in Delete, where it is an error.
  if (!pos) return std::optional<util::Bytes>();
  util::ByteView e = EntryAt(entries, entry_len, *pos);
  return std::optional<util::Bytes>(util::Bytes(e.end() - kRowIdSize, e.end()));
}

util::Status ComposeEntryPage::Update(page::HandleDb*, util::ByteView, std::uint16_t, util::ByteView, std::uint64_t,
                                      util::ByteView) const {
  return ErrNoUpdate;
}

}  // namespace orvl::composepage
