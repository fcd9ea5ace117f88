#include "DB/core/wal_writer.h"

#include <algorithm>

#include "DB/core/wal_layout.h"
#include "DB/core/wal_page.h"

namespace orvl::core {

bool LogArea::Contains(page::PageId id) const { return std::find(pages.begin(), pages.end(), id) != pages.end(); }

WALWriter::WALWriter(std::uint64_t txn_id) : txn_id_(txn_id) { entries_.reserve(16); }

WALWriter WALWriter::BeginTxn(HeaderPage* header) { return WALWriter(header->next_txn_id++); }

void WALWriter::RecordPage(page::PageId id, util::Bytes data) {
  data.resize(page::kPageSize, 0);
  auto [it, inserted] = index_.try_emplace(id, entries_.size());
  if (inserted) {
    entries_.push_back(WalEntry{id, std::move(data)});
  } else {
    entries_[it->second].data = std::move(data);
  }
}

util::Bytes* WALWriter::Find(page::PageId id) {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &entries_[it->second].data;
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

util::Status WALWriter::WriteChain(File& file, const std::vector<PlannedPage>& plan,
                                   const std::vector<page::PageId>& ids, page::PageId tail) const {
  const ChainInfo info{txn_id_, static_cast<std::uint32_t>(entries_.size())};
  auto stored_of = [this](std::size_t i) {
    const WalEntry& e = entries_[i];
    return util::ByteView(e.data.data(), StoredLength(e.page_id, e.data));
  };
  std::vector<std::size_t> room_of(entries_.size(), 0);  // where each entry's tail begins
  page::PageBuf buf;
  util::Bytes tails;
  for (std::size_t p = 0; p < plan.size(); ++p) {
    const LogLinks links{ids[p], p == 0 ? 0 : ids[p - 1], p + 1 < ids.size() ? ids[p + 1] : tail};
    if (plan[p].entry != PlannedPage::kContinuation) {
      const std::size_t i = plan[p].entry;
      LogEntryPage(buf, links, info, entries_[i].page_id, stored_of(i));
      room_of[i] = LogPage::Room(p == 0);
      // The chain is written once, already marked: the header that names it
      // is what commits it.
      if (p == 0) buf[LogPage::kCommittedOffset] = 1;
    } else {
      tails.clear();
      for (std::size_t i : plan[p].tails) {
        const util::ByteView t = stored_of(i).subspan(room_of[i]);
        tails.insert(tails.end(), t.begin(), t.end());
      }
      LogContinuationPage(buf, links, tails);
    }
    ORVL_RETURN_IF_ERROR(file.WritePageDisk(ids[p], buf));
  }
  return util::Status();
}

namespace {

util::Status WriteHome(File& file, const std::vector<WalEntry>& entries) {
  for (const WalEntry& e : entries) {
    if (e.page_id == 0) continue;  // the header is never written home from the log
    ORVL_RETURN_IF_ERROR(file.WritePageDisk(e.page_id, page::ConstPageView(e.data.data(), page::kPageSize)));
  }
  return util::Status();
}

void RestoreEntries(File& file, std::vector<WalEntry>& entries) {
  std::vector<pool::DirtyPage> back;
  for (WalEntry& e : entries) {
    if (e.page_id != 0) back.push_back(pool::DirtyPage{e.page_id, std::move(e.data), page::kPageSize});
  }
  file.RestoreDirty(std::move(back));
}

bool Covers(File& file, page::PageId id) {
  util::Result<std::uint64_t> size = file.Size();
  return size.ok() && *size >= page::PageOffset(id) + page::kPageSize;
}

// The chain, then the forcing sync. A file that ends short of the
// high-water mark would look truncated once a header names it: the last
// allocated page, saved or not, is given its place in the file first.
util::Status WriteChainDurably(File& file, const WALWriter& w, const std::vector<WALWriter::PlannedPage>& plan,
                               const std::vector<page::PageId>& ids, page::PageId tail, page::PageId next_free_page) {
  ORVL_RETURN_IF_ERROR(w.WriteChain(file, plan, ids, tail));
  const page::PageId top = next_free_page - 1;
  if (top >= 2 && !Covers(file, top)) ORVL_RETURN_IF_ERROR(file.WritePageDisk(top, page::PageBuf{}));
  return file.Sync();
}

// The header that commits, forced, then the pages home, forced.
util::Status CommitPoint(File& file, const HeaderPage& header, const std::vector<WalEntry>& entries) {
  ORVL_RETURN_IF_ERROR(file.WriteHeader(header));
  ORVL_RETURN_IF_ERROR(file.Sync());
  ORVL_RETURN_IF_ERROR(WriteHome(file, entries));
  return file.Sync();
}

// Step 0 of a commit that grows into the free list (wal_layout.h).
util::Status WriteReleasedArea(File& file, const ChainLayout& layout) {
  if (layout.released.empty()) return util::Status();
  page::PageId below = layout.released_below;
  for (page::PageId id : layout.released) {
    ORVL_RETURN_IF_ERROR(file.WritePageDisk(id, page::FreePageImage(below)));
    below = id;
  }
  return file.Sync();
}

// Finishes a commit that failed once the header on disk may have changed,
// from the first step it had not made durable.
util::Status Settle(File& file, LogArea& area) {
  using From = LogArea::Unsettled::From;
  LogArea::Unsettled& u = *area.unsettled;
  if (u.from == From::kTakeHeader) {
    ORVL_RETURN_IF_ERROR(file.WriteHeader(u.take_header));
    ORVL_RETURN_IF_ERROR(file.Sync());
    u.from = From::kChain;
  }
  if (u.from == From::kChain) {
    ORVL_RETURN_IF_ERROR(WriteChainDurably(file, u.writer, u.plan, u.ids, u.tail, u.header.next_free_page));
    u.from = From::kHeader;
  }
  // The header may not be on disk: it goes first, so that no page goes
  // home before it is.
  ORVL_RETURN_IF_ERROR(CommitPoint(file, u.header, u.writer.entries()));
  area.unsettled.reset();
  return util::Status();
}

}  // namespace

util::Status CommitDirtyPages(File& file, HeaderPage& header, LogArea& area, std::vector<page::PageId>& release) {
  // After a failed sync the file may not hold what it reads back; no commit
  // may build on it (File::Sync).
  ORVL_RETURN_IF_ERROR(file.SyncFailure());
  if (area.unsettled) ORVL_RETURN_IF_ERROR(Settle(file, area));

  std::vector<pool::DirtyPage> dirty = file.CollectDirty();
  if (dirty.empty() && release.empty()) return util::Status();
  const HeaderPage before = header;

  // In page order, the home writes run forward through the file.
  std::sort(dirty.begin(), dirty.end(),
            [](const pool::DirtyPage& a, const pool::DirtyPage& b) { return a.page_id < b.page_id; });
  WALWriter w = WALWriter::BeginTxn(&header);
  for (pool::DirtyPage& d : dirty) w.RecordPage(d.page_id, std::move(d.data));
  for (page::PageId id : release) {
    if (!header.IsAllocatable(id) || area.Contains(id)) continue;
    const page::PageBuf image = page::FreePageImage(header.free_page_start);
    w.RecordPage(id, util::Bytes(image.begin(), image.end()));
    header.free_page_start = id;
    ++header.free_page_count;
  }
  // The header image, filled in again once the chain has its pages (its
  // stored length, set by TablePage, stays the same).
  const page::PageBuf draft = MarshalHeader(header);
  w.RecordPage(0, util::Bytes(draft.begin(), draft.end()));
  const std::vector<WALWriter::PlannedPage> plan = w.PlanChain();

  ChainLayout layout = LayOutChain(file, header, area.pages, w, plan.size());
  header.first_wal_page = layout.ids.front();
  header.last_wal_page = layout.area.back();
  const page::PageBuf header_image = MarshalHeader(header);
  w.entries().back().data.assign(header_image.begin(), header_image.end());

  auto give_back = [&](util::Status s) {
    // Nothing of this commit is named on disk: every page it took, and the
    // releases, are undone; it keeps only its transaction id.
    const std::uint64_t next_txn = header.next_txn_id;
    header = before;
    header.next_txn_id = next_txn;
    UndoRelink(layout, w);
    RestoreEntries(file, w.entries());
    return s;
  };
  auto unsettled = [&](util::Status s, LogArea::Unsettled::From from) {
    area.unsettled.emplace(LogArea::Unsettled{from, layout.take_header.value_or(HeaderPage{}), w, plan, layout.ids,
                                              layout.tail, header});
    area.pages = layout.area;
    header.first_wal_page = 0;
    header.last_wal_page = 0;
    release.clear();
    RestoreEntries(file, w.entries());
    return s;
  };

  if (layout.take_header) {
    // The old area's pages may go to the free list only once their images
    // are on disk; the taken pages may be overwritten only once the take
    // header is.
    util::Status s = WriteReleasedArea(file, layout);
    if (!s.ok()) return give_back(s);
    s = file.WriteHeader(*layout.take_header);
    if (s.ok()) s = file.Sync();
    if (!s.ok()) return unsettled(s, LogArea::Unsettled::From::kTakeHeader);
  }
  util::Status s = WriteChainDurably(file, w, plan, layout.ids, layout.tail, header.next_free_page);
  if (!s.ok()) return layout.take_header ? unsettled(s, LogArea::Unsettled::From::kChain) : give_back(s);
  release.clear();

  s = CommitPoint(file, header, w.entries());
  if (s.ok()) file.ClearCache();
  if (!s.ok()) return unsettled(s, LogArea::Unsettled::From::kHeader);

  area.pages = std::move(layout.area);
  header.first_wal_page = 0;
  header.last_wal_page = 0;
  return util::Status();
}

util::Status ReleaseLogArea(File& file, HeaderPage& header, LogArea& area) {
  ORVL_RETURN_IF_ERROR(file.SyncFailure());
  if (area.unsettled) ORVL_RETURN_IF_ERROR(Settle(file, area));
  if (area.pages.empty()) return util::Status();
  for (page::PageId id : area.pages) {
    const page::PageBuf image = page::FreePageImage(header.free_page_start);
    ORVL_RETURN_IF_ERROR(file.WritePageDisk(id, image));
    file.SyncCache(id, image);
    header.free_page_start = id;
    ++header.free_page_count;
  }
  // The images are on disk before the header lists them.
  ORVL_RETURN_IF_ERROR(file.Sync());
  header.first_wal_page = 0;
  header.last_wal_page = 0;
  ORVL_RETURN_IF_ERROR(file.WriteHeader(header));
  ORVL_RETURN_IF_ERROR(file.Sync());
  area.pages.clear();
  return util::Status();
}

}  // namespace orvl::core
