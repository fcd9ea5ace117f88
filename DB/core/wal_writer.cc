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

std::vector<WALWriter::PlannedPage> WALWriter::PlanChain() const {
  // Oversized images go first so that their tails share continuation
  // pages; the header image stays last.
  std::vector<std::size_t> order;
  order.reserve(entries_.size());
  auto oversized = [this](std::size_t i) {
    return StoredLength(entries_[i].page_id, entries_[i].data) > LogPage::kFurtherRoom;
  };
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].page_id != 0 && oversized(i)) order.push_back(i);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].page_id != 0 && !oversized(i)) order.push_back(i);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].page_id == 0) order.push_back(i);
  }

  std::vector<PlannedPage> plan;
  plan.reserve(entries_.size() + 1);
  PlannedPage run;  // the continuation page being filled
  std::size_t run_bytes = 0;
  auto close_run = [&] {
    if (run.tails.empty()) return;
    plan.push_back(std::move(run));
    run = PlannedPage{};
    run_bytes = 0;
  };
  for (std::size_t i : order) {
    const std::size_t room = LogPage::Room(plan.empty());
    const std::size_t stored = StoredLength(entries_[i].page_id, entries_[i].data);
    const std::size_t tail = stored > room ? stored - room : 0;
    if (tail == 0 || run_bytes + tail > LogPage::kFurtherRoom) close_run();
    plan.push_back(PlannedPage{i, {}});
    if (tail > 0) {
      run.tails.push_back(i);
      run_bytes += tail;
    }
  }
  close_run();
  return plan;
}

util::Status WALWriter::WriteChain(const std::vector<PlannedPage>& plan, const std::vector<page::PageId>& ids,
                                   page::PageBuf& first_page) {
  const ChainInfo info{txn_id_, static_cast<std::uint32_t>(entries_.size())};
  auto stored_of = [this](std::size_t i) {
    const WalEntry& e = entries_[i];
    return util::ByteView(e.data.data(), StoredLength(e.page_id, e.data));
  };
  std::vector<std::size_t> room_of(entries_.size(), 0);  // where each entry's tail begins
  page::PageBuf buf;
  util::Bytes tails;
  for (std::size_t p = 0; p < plan.size(); ++p) {
    const LogLinks links{ids[p], p == 0 ? 0 : ids[p - 1], p + 1 < ids.size() ? ids[p + 1] : 0};
    if (plan[p].entry != PlannedPage::kContinuation) {
      const std::size_t i = plan[p].entry;
      LogEntryPage(buf, links, info, entries_[i].page_id, stored_of(i));
      room_of[i] = LogPage::Room(p == 0);
      if (p == 0) first_page = buf;
    } else {
      tails.clear();
      for (std::size_t i : plan[p].tails) {
        const util::ByteView tail = stored_of(i).subspan(room_of[i]);
        tails.insert(tails.end(), tail.begin(), tail.end());
      }
      LogContinuationPage(buf, links, tails);
    }
    ORVL_RETURN_IF_ERROR(file_->WritePageDisk(ids[p], buf));
  }
  return util::Status();
}

util::Status WALWriter::Commit() {
  if (entries_.empty()) return util::Status();

  // Every log page id is taken before anything is written, so each log page
  // is written once, with its links in place.
  const std::vector<PlannedPage> plan = PlanChain();
  const HeaderPage before = *header_;
  std::vector<page::PageId> ids(plan.size());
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
  ORVL_RETURN_IF_ERROR(WriteChain(plan, ids, first_page));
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

  // Released first page first, so the free list then leads from the last
  // log page back to the first, and the next commit's log reuses the pages
  // this one released last. If this is cut short there is nothing left to
  // replay (every page is home and synced); recovery takes back the
  // released pages and the rest of the chain from the header's last log
  // page.
  const PageWriter write_direct = [this](page::PageId id, page::ConstPageView buf) {
    return file_->WritePageDirect(id, buf);
  };
  for (page::PageId id : ids) {
    const page::PageId next = header_->free_page_start;
    if (header_->RecyclePage(id, write_direct).ok()) file_->SyncCache(id, page::FreePageImage(next));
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
