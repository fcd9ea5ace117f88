#include "DB/core/wal_writer.h"

#include <algorithm>

#include "DB/core/wal_page.h"
#include "DB/core/wal_recovery.h"

namespace orvl::core {

WALWriter::WALWriter(File* file, HeaderPage* header, std::uint64_t txn_id)
    : file_(file), header_(header), txn_id_(txn_id) {
  entries_.reserve(16);
}

WALWriter WALWriter::BeginTxn(File* file, HeaderPage* header) { return WALWriter(file, header, header->next_txn_id++); }

void WALWriter::RecordPage(page::PageId id, util::Bytes data) {
  data.resize(page::kPageSize, 0);
  auto [it, inserted] = index_.try_emplace(id, entries_.size());
  if (inserted) {
    entries_.push_back(WalEntry{id, std::move(data)});
  } else {
    entries_[it->second].data = std::move(data);
  }
}

std::vector<WalEntry> WALWriter::TakeEntries() {
  index_.clear();
  return std::move(entries_);
}

namespace {
// Whether the entry at chain position `first` needs a continuation page.
bool Oversized(std::size_t stored, bool chain_first) { return stored > LogPage::Room(chain_first); }
}  // namespace

util::Status WALWriter::WriteChain(const std::vector<page::PageId>& ids, page::PageBuf& first_page) {
  const ChainInfo info{txn_id_, static_cast<std::uint32_t>(entries_.size())};
  auto links = [&ids](std::size_t p) {
    return LogLinks{ids[p], p == 0 ? 0 : ids[p - 1], p + 1 < ids.size() ? ids[p + 1] : 0};
  };
  page::PageBuf buf;
  std::size_t p = 0;
  for (const WalEntry& e : entries_) {
    const util::ByteView stored(e.data.data(), StoredLength(e.page_id, e.data));
    const bool chain_first = p == 0;
    LogEntryPage(buf, links(p), info, e.page_id, stored);
    if (chain_first) first_page = buf;
    ORVL_RETURN_IF_ERROR(file_->WritePageDisk(ids[p], buf));
    ++p;
    if (Oversized(stored.size(), chain_first)) {
      LogContinuationPage(buf, links(p), stored.subspan(LogPage::Room(chain_first)));
      ORVL_RETURN_IF_ERROR(file_->WritePageDisk(ids[p], buf));
      ++p;
    }
  }
  return util::Status();
}

util::Status WALWriter::Commit() {
  if (entries_.empty()) return util::Status();

  // Every log page id is taken before anything is written, so each log page
  // is written once, with its links in place.
  std::size_t pages = 0;
  for (const WalEntry& e : entries_) {
    pages += Oversized(StoredLength(e.page_id, e.data), pages == 0) ? 2 : 1;
  }
  const HeaderPage before = *header_;
  std::vector<page::PageId> ids(pages);
  const PageReader read_disk = [this](page::PageId id, page::PageView buf) { return file_->ReadPageDisk(id, buf); };
  for (page::PageId& id : ids) id = header_->NewPageWithReader(read_disk);
  header_->first_wal_page = ids.front();
  header_->last_wal_page = ids.back();

  // The header goes first: log pages may reuse free pages, and the header
  // that named them as free must be gone before they are overwritten. If it
  // cannot be written nothing has changed on disk, so neither does memory.
  if (util::Status s = file_->WriteHeader(*header_); !s.ok()) {
    *header_ = before;
    return s;
  }

  page::PageBuf first_page;
  ORVL_RETURN_IF_ERROR(WriteChain(ids, first_page));
  ORVL_RETURN_IF_ERROR(file_->Sync());

  first_page[LogPage::kCommittedOffset] = 1;
  ORVL_RETURN_IF_ERROR(file_->WritePageDisk(ids.front(), first_page));
  ORVL_RETURN_IF_ERROR(file_->Sync());

  for (const WalEntry& e : entries_) {
    if (e.page_id == 0) continue;  // the header is never written home from the log
    ORVL_RETURN_IF_ERROR(file_->WritePageDisk(e.page_id, page::ConstPageView(e.data.data(), page::kPageSize)));
  }
  file_->ClearCache();
  ORVL_RETURN_IF_ERROR(file_->Sync());

  // Released last page first: if this is cut short, the chain's first page
  // is still a marked log page, and the released tail is a run of free pages
  // that ends at the header's free-list head, which recovery takes back.
  const PageWriter write_direct = [this](page::PageId id, page::ConstPageView buf) {
    return file_->WritePageDirect(id, buf);
  };
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    const page::PageId next = header_->free_page_start;
    if (header_->RecyclePage(*it, write_direct).ok()) file_->SyncCache(*it, page::FreePageImage(next));
  }
  header_->first_wal_page = 0;
  header_->last_wal_page = 0;
  ORVL_RETURN_IF_ERROR(file_->WriteHeader(*header_));
  entries_.clear();
  index_.clear();
  return util::Status();
}

util::Status CommitDirtyPages(File& file, HeaderPage& header) {
  if (header.first_wal_page != 0) ORVL_RETURN_IF_ERROR(RecoverWAL(file, header));

  std::vector<pool::DirtyPage> dirty = file.CollectDirty();
  if (dirty.empty()) return util::Status();

  // In page order, the home writes run forward through the file.
  std::sort(dirty.begin(), dirty.end(),
            [](const pool::DirtyPage& a, const pool::DirtyPage& b) { return a.page_id < b.page_id; });
  WALWriter w = WALWriter::BeginTxn(&file, &header);
  for (pool::DirtyPage& d : dirty) w.RecordPage(d.page_id, std::move(d.data));
  const page::PageBuf header_image = MarshalHeader(header);
  w.RecordPage(0, util::Bytes(header_image.begin(), header_image.end()));

  util::Status s = w.Commit();
  if (!s.ok()) {
    std::vector<pool::DirtyPage> back;
    for (WalEntry& e : w.TakeEntries()) {
      if (e.page_id != 0) back.push_back(pool::DirtyPage{e.page_id, std::move(e.data), page::kPageSize});
    }
    file.RestoreDirty(std::move(back));
  }
  return s;
}

}  // namespace orvl::core
