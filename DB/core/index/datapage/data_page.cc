/*
 * Appends, finds, marks and overwrites row records inside one pinned page. New and Load set up
 * count_ and data_end_, which bound every walk; AddRecord advances both and writes them to the
 * header in the same call. Deletes and overwrites first find a live row by walking the page, then
 * change it through the offset in its RowRef. Mut is called only once a change is certain, so a
 * failed find or a refused row leaves the page as it was.
 */
#include "DB/core/index/datapage/data_page.h"

#include <algorithm>
#include <utility>

namespace orvl::datapage {

namespace {

constexpr std::uint32_t kKeySize = 8;

// The 8-byte big-endian key that `key` names, or nullopt for a key too short
// to name one: such a key matches no row.
std::optional<std::uint64_t> KeyValue(util::ByteView key) {
  if (key.size() < kKeySize) return std::nullopt;
  return util::LoadU64BE(key, 0);
}

// The stored end of rows of a page image, when it is data page `id` and
// can have it.
util::Result<std::uint32_t> CheckedDataEnd(page::ConstPageView page, page::PageId id) {
  // The id is compared as well as the type, so a data page stored under another id is refused too.
  const page::PageHdr h = page::PageHdr::Decode(page);
  if (h.type != static_cast<std::uint8_t>(page::PageType::kData) || h.page_id != id) {
    return util::Status::Error(ErrBadDataPage, "bad data page " + std::to_string(id) + ": page type " +
                                                   std::to_string(h.type) + ", page id " + std::to_string(h.page_id));
  }
  const std::uint32_t data_end = util::LoadU32LE(page, page::PageHdr::kUseSizeOffset);
  if (data_end < kRowsOffset || data_end > page::kPageSize) {
    return util::Status::Error(ErrBadDataPage, "bad data page " + std::to_string(id) + ": rows end at " +
                                                   std::to_string(data_end));
  }
  return data_end;
}

}  // namespace

DataPage DataPage::New(page::HandleDb* handle) {
  const page::PageId id = handle->NewPage();
  DataPage p(handle->PinNew(id));
  page::PageHdr hdr;
  hdr.type = static_cast<std::uint8_t>(page::PageType::kData);
  hdr.page_id = id;
  // This matches the member defaults, count_ 0 and data_end_ 40, so the object and its header
  // agree before the first append.
  hdr.use_size = kRowsOffset;
  hdr.Encode(p.Mut());
  return p;
}

util::Result<DataPage> DataPage::Load(page::HandleDb* handle, page::PageId id) {
  util::Result<page::PageRef> ref = handle->Pin(id);
  if (!ref.ok()) return ref.status();
  const util::Result<std::uint32_t> data_end = CheckedDataEnd(ref->bytes(), id);
  if (!data_end.ok()) return data_end.status();
  DataPage p(std::move(*ref));
  // The row count is taken as stored. A count that is too high does no harm to a walk, which also
  // stops where the next record would pass data_end_.
  p.count_ = util::LoadU32LE(p.Page(), kRowCountOffset);
  p.data_end_ = *data_end;
  return p;
}

util::Result<std::uint32_t> DataPage::AddRecord(std::size_t len) {
  // The sum is made in 64 bits and may equal the page size: an empty page takes a row of 16340
  // bytes, as 40 + 4 + 16340 = 16384. IsFull is stricter and already answers true for that row.
  const std::uint64_t end = std::uint64_t{data_end_} + kLengthWordSize + len;
  if (end > page::kPageSize) {
    return util::Status::Error(
        ErrRowDoesNotFit,
        "row of " + std::to_string(len) + " bytes does not fit in data page " + std::to_string(PageID()));
  }
  const page::PageView page = Mut();
  util::StoreU32LE(page, data_end_, static_cast<std::uint32_t>(len));
  // On an empty page a 100-byte row gets its length word at 40 and its bytes at 44, and data_end_
  // becomes 144. The caller must fill the bytes from the returned offset, since only the length
  // word is written here.
  const std::uint32_t at = data_end_ + kLengthWordSize;
  data_end_ = static_cast<std::uint32_t>(end);
  ++count_;
  // The header follows every record, so the page is whole whenever it is
  // stored.
  util::StoreU32LE(page, page::PageHdr::kUseSizeOffset, data_end_);
  util::StoreU32LE(page, kRowCountOffset, count_);
  return at;
}

util::Status DataPage::AppendRow(util::ByteView store_row) {
  util::Result<std::uint32_t> at = AddRecord(store_row.size());
  if (!at.ok()) return at.status();
  std::copy(store_row.begin(), store_row.end(), Mut().begin() + *at);
  // This has to follow AddRecord, because UpdateMinMax knows the first row by count_ being 1
  // already.
  UpdateMinMax(store_row);
  return util::Status();
}

util::Status DataPage::AppendStoredRow(std::uint64_t pk_id, util::ByteView row_data) {
  util::Result<std::uint32_t> at = AddRecord(kKeySize + row_data.size());
  if (!at.ok()) return at.status();
  const page::PageView page = Mut();
  util::StoreU64BE(page, *at, pk_id);
  std::copy(row_data.begin(), row_data.end(), page.begin() + *at + kKeySize);
  // Only the row id just written is passed, as UpdateMinMax reads no further than the first 8
  // bytes.
  UpdateMinMax(util::ByteView(page).subspan(*at, kKeySize));
  return util::Status();
}

void DataPage::UpdateMinMax(util::ByteView store_row) {
  if (store_row.size() < kKeySize) return;
  const std::uint64_t key = util::LoadU64BE(store_row, 0);
  // The first row sets both bounds whatever they held before. Deletes do not narrow them, so they
  // can span more than the live rows.
  if (count_ == 1 || key < MinPK()) util::StoreU64BE(Mut(), kMinKeyOffset, key);
  if (count_ == 1 || key > MaxPK()) util::StoreU64BE(Mut(), kMaxKeyOffset, key);
}

std::optional<DataPage::RowRef> DataPage::FindLive(util::ByteView key, std::uint32_t offset) const {
  const std::optional<std::uint64_t> want = KeyValue(key);
  if (!want) return std::nullopt;
  std::optional<RowRef> found;
  ForEachLiveRow([&](const RowRef& r) {
    // A row too short to hold 8 bytes at the offset is passed over, not treated as an error;
    // returning true carries the walk on.
    if (!util::Fits(r.row.size(), offset, kKeySize) || util::LoadU64BE(r.row, offset) != *want) return true;
    found = r;
    return false;
  });
  return found;
}

std::optional<util::Bytes> DataPage::FindRowByPK(util::ByteView pk_key_be) const {
  auto r = FindLive(pk_key_be, 0);
  if (!r) return std::nullopt;
  // The bytes are copied because the RowRef only views the page and would not outlast a change to
  // it.
  return util::Bytes(r->row.begin(), r->row.end());
}

std::optional<util::Bytes> DataPage::FindRowByIndexKey(util::ByteView index_key_be, std::uint32_t stored_offset) const {
  auto r = FindLive(index_key_be, stored_offset);
  if (!r) return std::nullopt;
  return util::Bytes(r->row.begin(), r->row.end());
}

void DataPage::MarkDeleted(const RowRef& row) {
  const std::uint32_t word = util::LoadU32LE(Page(), row.offset);
  // Only bit 31 changes, so a length word of 100 becomes 0x80000064. The length must survive, as
  // walks need it to step over the deleted row, and count_ still includes the record.
  util::StoreU32LE(Mut(), row.offset, word | kDeletedBit);
}

bool DataPage::MarkFound(std::optional<RowRef> target) {
  if (!target) return false;
  MarkDeleted(*target);
  return true;
}

DataPage::LiveFind DataPage::FindLiveAmong(util::ByteView key, std::uint32_t offset, std::uint32_t budget) const {
  LiveFind f;
  const std::optional<std::uint64_t> want = KeyValue(key);
  if (!want) return f;
  // With data_end_ at 1040 the back half starts at 40 + 500 = 540.
  const std::uint64_t back_half = kRowsOffset + (std::uint64_t{data_end_} - kRowsOffset) / 2;
  std::uint64_t others = 0;
  // Once the row is found the walk goes on only while it must: to the first
  // other live row, and for a row in the back half on to where the others
  // pass the budget.
  auto done = [&] {
    if (!f.row || !f.others) return false;
    // For a row at 800 with a budget of 200, other live rows of 100 bytes count 104 each, so the
    // walk stops once it has met the row and two others (208). For a row at 300, one other is
    // enough.
    return f.row->offset < back_half || others > budget;
  };
  bool cut = false;
  ForEachLiveRow([&](const RowRef& r) {
    // Only the first match becomes the row; a later live row with the same key counts among the
    // others, as do live rows met before the match.
    if (!f.row && util::Fits(r.row.size(), offset, kKeySize) && util::LoadU64BE(r.row, offset) == *want) {
      f.row = r;
    } else {
      f.others = true;
      others += kLengthWordSize + r.row.size();
    }
    cut = done();
    return !cut;
  });
  // The walk reached the end: what it counted is all there is.
  f.others_within = f.row && !cut && others <= budget;
  return f;
}

bool DataPage::DeleteByPK(util::ByteView pk_key_be) { return MarkFound(FindLive(pk_key_be, 0)); }

bool DataPage::DeleteByIndexKey(util::ByteView index_key_be, std::uint32_t stored_offset) {
  return MarkFound(FindLive(index_key_be, stored_offset));
}

util::Status DataPage::OverwriteRow(std::optional<RowRef> target, util::ByteView new_store_row) {
  if (!target) return page::ErrNotFound;
  // The limit is the length in the record's length word, which includes any zeroed tail an
  // earlier, shorter overwrite left.
  if (new_store_row.size() > target->row.size()) return ErrRowTooLarge;
  auto dst = Mut().begin() + target->offset + kLengthWordSize;
  std::copy(new_store_row.begin(), new_store_row.end(), dst);
  // The length word still says the old size, so stale bytes would be read as part of the new row:
  // 90 bytes over 100 leave 10 zeros, and finds return all 100.
  std::fill(dst + new_store_row.size(), dst + target->row.size(), 0);
  return util::Status();
}

util::Status DataPage::OverwriteByPK(util::ByteView pk_key_be, util::ByteView new_store_row) {
  return OverwriteRow(FindLive(pk_key_be, 0), new_store_row);
}

util::Status DataPage::FindAndUpdateByIndexKey(util::ByteView index_key_be, std::uint32_t stored_offset,
                                               util::ByteView new_store_row) {
  return OverwriteRow(FindLive(index_key_be, stored_offset), new_store_row);
}

bool DataPage::AllDeleted() const {
  bool all = true;
  ForEachRow([&](const RowRef& r) {
    // The walk ends at the first live row with all false; without any record the initial true
    // stands.
    all = r.deleted;
    return all;
  });
  return all;
}

std::vector<util::Bytes> DataPage::GetAllRows() const {
  std::vector<util::Bytes> rows;
  ForEachRow([&](const RowRef& r) {
    if (!r.deleted) rows.emplace_back(r.row.begin(), r.row.end());
    return true;
  });
  return rows;
}

}  // namespace orvl::datapage
