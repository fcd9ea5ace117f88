/*
 * Loads the chain of registry pages into two parallel vectors, the live records and the page and
 * offset each was read from, and answers lookups from memory by stored name. Init or Create sets
 * the chain up and clears all state derived from an earlier one. New records go to the page
 * remembered as the chain's last, while rewrites go to the remembered offset. Both write paths
 * touch the page before the vectors, so a failed write leaves the records in memory as they were.
 * The link from key indexes to primaries is derived from record order on first use and dropped
 * when an index is added.
 */
#include "DB/core/index_meta_page.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>

#include "DB/core/catalogue_errors.h"
#include "DB/core/empty_page.h"
#include "DB/core/record_chain.h"

namespace orvl::core {

namespace {
bool IsPrimaryKind(page::IndexType t) { return t == page::IndexType::kTime || t == page::IndexType::kPrimary; }
}  // namespace

// Built from memory without reading the page: only the type and page id are filled in, so the
// other fields hold their defaults and not what is on disk.
page::PageHdr IndexMetaPage::hdr() const {
  page::PageHdr h;
  h.type = static_cast<std::uint8_t>(page::PageType::kRegistry);
  h.page_id = first_page_;
  return h;
}

util::Status IndexMetaPage::Init(page::PageId first) {
  first_page_ = first;
  last_page_id_ = first;
  // The directories and the append hint refer to indexes by position in metas_, so they must go
  // together with it; kept, they would be applied to whichever index takes that position next.
  metas_.clear();
  slots_.clear();
  primary_link_.reset();
  time_dirs_.clear();
  no_directory_.clear();
  compose_dirs_.clear();
  append_hint_.Forget();
  if (first == 0) return util::Status();

  std::unordered_set<page::PageId> seen;
  for (page::PageId id = first; id != 0;) {
    const std::string at = "index registry page " + std::to_string(id);
    // Checked before the page is read: a chain 5 -> 7 -> 5 stops at the second 5, before its
    // records could be loaded twice.
    if (!seen.insert(id).second) return util::Status::Error(ErrPageCorrupt, "the registry's chain returns to " + at);
    last_page_id_ = id;
    util::Result<RecordPage> p = ReadChainPage(handle_, id, page::PageType::kRegistry, "index registry page");
    if (!p.ok()) return p.status();
    const page::PageHdr* h = &p->hdr;
    const page::ConstPageView buf = p->ref.bytes();
    // UseSize 140 leaves 120 bytes after the 20-byte header, two whole records; 150 leaves 130, a
    // remainder of 10, and is refused.
    if ((h->use_size - kHdrSize) % kMetaSize != 0) {
      return util::Status::Error(ErrPageCorrupt, at + ": UseSize " + std::to_string(h->use_size) +
                                                     " does not end a record");
    }
    for (std::size_t off = kHdrSize; off + kMetaSize <= h->use_size; off += kMetaSize) {
      IndexMeta m = IndexMeta::Decode(util::ByteView(buf).subspan(off, kMetaSize));
      // Skipped records still take up their 60 bytes, so a position in metas_ does not give a disk
      // offset; slots_ keeps it instead. Coming before the count check, this also lets a deleted
      // record with a bad count pass.
      if (m.IsDeleted()) continue;
      // An index is made over 1 to 16 columns: another count is no record.
      if (m.field_cnt == 0 || m.field_cnt > IndexMeta::kMaxFields) {
        return util::Status::Error(ErrPageCorrupt, at + ": the record at " + std::to_string(off) + " lists " +
                                                       std::to_string(m.field_cnt) + " columns");
      }
      metas_.push_back(m);
      slots_.push_back({id, off});
    }
    id = h->next_page;
  }
  return util::Status();
}

util::Status IndexMetaPage::CheckColumns(std::size_t columns) const {
  for (std::size_t i = 0; i < metas_.size(); ++i) {
    for (std::uint8_t pos : metas_[i].FieldIds()) {
      // Positions count from zero: a table of 3 columns accepts 0 to 2.
      if (pos < columns) continue;
      return util::Status::Error(ErrPageCorrupt, "index registry page " + std::to_string(slots_[i].page) +
                                                     ": the record at " + std::to_string(slots_[i].offset) +
                                                     " names column " + std::to_string(pos) + " of " +
                                                     std::to_string(columns));
    }
  }
  return util::Status();
}

util::Status IndexMetaPage::InitHeader(page::PageId id) {
  return SaveEmptyPage(handle_, id, page::PageType::kRegistry);
}

util::Status IndexMetaPage::Create(page::PageId id) {
  // The page is saved first, so a failure here leaves the registry already in memory untouched.
  ORVL_RETURN_IF_ERROR(InitHeader(id));
  first_page_ = last_page_id_ = id;
  metas_.clear();
  slots_.clear();
  primary_link_.reset();
  time_dirs_.clear();
  no_directory_.clear();
  compose_dirs_.clear();
  append_hint_.Forget();
  return util::Status();
}

int IndexMetaPage::FindSlot(std::string_view stored_name) const {
  for (std::size_t i = 0; i < metas_.size(); ++i) {
    if (metas_[i].Name() == stored_name) return static_cast<int>(i);
  }
  return -1;
}

// The result points into metas_, so it must not be kept across CreateIndex, whose push_back may
// move the records.
const IndexMeta* IndexMetaPage::FindIndex(std::string_view name) const {
  int i = FindSlot(StoredIndexName(name));
  return i < 0 ? nullptr : &metas_[i];
}

util::Status IndexMetaPage::CheckNewIndex(std::string_view name, std::span<const std::uint8_t> positions) const {
  if (positions.empty() || positions.size() > IndexMeta::kMaxFields) return ErrIndexFieldCount;
  // A record keeps 24 bytes of the name and is read up to its first zero
  // byte: either would store the index under a name it was not given.
  if (name.size() > IndexMeta::kNameSize) return ErrIndexNameTooLong;
  if (name.find('\0') != std::string_view::npos) return ErrIndexNameZeroByte;
  // Past the two checks above, the name equals its stored form, so this compares whole names.
  if (FindIndex(name) != nullptr) return ErrIndexExists;
  return util::Status();
}

util::Result<IndexMeta> IndexMetaPage::CreateIndex(std::string_view name, page::IndexType kind,
                                                   std::span<const std::uint8_t> positions,
                                                   page::PageId entry_page) {
  ORVL_RETURN_IF_ERROR(CheckNewIndex(name, positions));

  IndexMeta m;
  // A 24-byte name fills the field with no zero after it; a shorter one is ended by the array's
  // zero initialisation.
  std::copy_n(name.begin(), std::min(name.size(), IndexMeta::kNameSize), m.index_name.begin());
  m.index_type = kind;
  m.field_cnt = static_cast<std::uint8_t>(positions.size());
  std::copy(positions.begin(), positions.end(), m.field_ids.begin());
  m.entry_page = entry_page;

  util::Result<AppendSpot> spot = PrepareAppend(handle_, last_page_id_, page::PageType::kRegistry, kMetaSize);
  if (!spot.ok()) return spot.status();
  const Slot slot{spot->page.id(), spot->offset};
  // The spot may lie on another page than the one passed in, so the next append has to start from
  // there.
  last_page_id_ = slot.page;
  m.Encode(util::MutableByteView(spot->page.MarkDirty()).subspan(slot.offset, kMetaSize));
  ORVL_RETURN_IF_ERROR(FinishAppend(*spot, kMetaSize));

  metas_.push_back(m);
  slots_.push_back(slot);
  // A new primary can change the answer for existing key indexes: one that had no primary so far
  // now belongs to it.
  primary_link_.reset();
  return m;
}

util::Status IndexMetaPage::SaveMeta(const IndexMeta& meta) {
  // The record is found by the name inside `meta`, so an index cannot be renamed through this
  // call.
  const int i = FindSlot(meta.Name());
  if (i < 0) return page::ErrNotFound;
  util::Result<page::PageRef> reg = handle_->Pin(slots_[i].page);
  if (!reg.ok()) return reg.status();
  meta.Encode(util::MutableByteView(reg->MarkDirty()).subspan(slots_[i].offset, kMetaSize));
  ORVL_RETURN_IF_ERROR(reg->Release());
  metas_[i] = meta;
  return util::Status();
}

// For the order K1, Time, K2, Primary, K3, the links are K1 to Time, K2 to Time and K3 to Primary.
// Primaries get no entry themselves, and without any primary the waiting names are dropped, so
// lookups of either kind yield nullptr.
void IndexMetaPage::BuildPrimaryLink() {
  primary_link_.emplace();
  std::vector<std::string> waiting;  // key indexes seen before any primary
  const std::string* primary = nullptr;
  std::vector<std::string> names;
  names.reserve(metas_.size());
  // Filled completely before the loop below takes pointers into it, as later growth could leave
  // `primary` dangling.
  for (const IndexMeta& m : metas_) names.push_back(m.Name());
  for (std::size_t i = 0; i < metas_.size(); ++i) {
    if (IsPrimaryKind(metas_[i].index_type)) {
      primary = &names[i];
      for (std::string& w : waiting) primary_link_->emplace(std::move(w), *primary);
      waiting.clear();
    } else if (primary != nullptr) {
      primary_link_->emplace(names[i], *primary);
    } else {
      waiting.push_back(names[i]);
    }
  }
}

const IndexMeta* IndexMetaPage::GetPrimaryFor(std::string_view name) {
  // Lookups may run side by side, and the first one fills the map; the lock keeps a second from
  // reading it half built.
  const std::lock_guard<std::mutex> built_once(*lazy_mu_);
  if (!primary_link_) BuildPrimaryLink();
  auto it = primary_link_->find(StoredIndexName(name));
  if (it == primary_link_->end()) return nullptr;
  int i = FindSlot(it->second);
  return i < 0 ? nullptr : &metas_[i];
}

}  // namespace orvl::core
