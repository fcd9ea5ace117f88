#include "DB/core/wal_recovery.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "DB/core/catalogue_errors.h"
#include "DB/core/wal_page.h"
#include "DB/core/wal_writer.h"

namespace orvl::core {
namespace {

constexpr std::size_t kSector = 512;

util::Status Corrupt(const std::string& why) { return util::Status::Error(ErrPageCorrupt, "log area: " + why); }

// The first sector of a free-page image: its link, then zeros. A release
// torn after its first sector still reads so; the rest is rewritten anyway.
bool IsFreeSector(page::ConstPageView buf) {
  return std::all_of(buf.begin() + 4, buf.begin() + kSector, [](std::uint8_t b) { return b == 0; });
}

// The pages of the area in chain order, proven by walking back from the
// header's last log page to its first.
util::Result<std::vector<page::PageId>> ProveArea(File& file, const HeaderPage& header) {
  std::vector<page::PageId> back;
  std::unordered_set<page::PageId> seen;
  page::PageBuf buf;
  page::PageId id = header.last_wal_page;
  page::PageId came = 0;  // the page walked before, further along the area
  page::PageId onward = 0;  // where the page the walk began at links on to
  for (;;) {
    const std::string at = "page " + std::to_string(id);
    if (!header.IsAllocatable(id)) return Corrupt(at + " lies outside the file");
    if (seen.contains(id)) return Corrupt(at + " is reached twice");
    if (!file.ReadPageDisk(id, buf).ok()) return Corrupt(at + " cannot be read");
    const bool first = id == header.first_wal_page;
    page::PageId before;
    if (IsFreeSector(buf)) {
      before = util::LoadU32BE(buf, 0);
    } else {
      const page::PageHdr h = page::PageHdr::Decode(buf);
      if (h.type != LogPage::kType || h.page_id != id) return Corrupt(at + " is not a log page");
      const page::PageId next = util::LoadU32LE(buf, LogPage::NextLinkOffset(h.pre_page == 0));
      // Written by a chain that ran along the area (it links back to the
      // page before and on to the one walked from) or against it. A chain
      // that ran against it may have gone on past the area's first page; one
      // that ran along it may have begun above the high-water mark that this
      // header knows, and its last page, where the walk begins, may link on
      // to the page below the run it took from the free list.
      const bool from_above = h.pre_page == 0 || !header.IsAllocatable(h.pre_page);
      if (next == came && (!first || from_above)) {
        before = h.pre_page;
      } else if (h.pre_page == came) {
        before = first ? 0 : next;
      } else if (came == 0 && header.IsAllocatable(next)) {
        before = h.pre_page;
        onward = next;
      } else {
        return Corrupt(at + " does not link to page " + std::to_string(came));
      }
    }
    seen.insert(id);
    back.push_back(id);
    if (first) break;
    if (before == 0) return Corrupt(at + " ends the area before its first page");
    came = id;
    id = before;
  }
  if (seen.contains(onward)) return Corrupt("the last page links back into the area");
  std::reverse(back.begin(), back.end());
  return back;
}

// Reads the chain that the header's first log page starts: the entries of
// the last commit, when it is there whole.
class ChainReader {
 public:
  ChainReader(File& file, const HeaderPage& header, const std::unordered_set<page::PageId>& area)
      : file_(file), header_(header), area_(area) {}

  // Reads the chain while its pages are its own (each links back to the one
  // before, the first is the commit before the header's next transaction
  // id and carries the committed mark) and its entries are intact. False
  // when the first page is not that commit's: then nothing is to be
  // replayed. A chain cut short keeps the entries read before the cut:
  // only a later commit or the release overwrites a chain, once its pages
  // are home.
  bool Read() {
    page::PageId id = header_.first_wal_page;
    page::PageId prev = 0;
    bool first = true;
    page::PageBuf buf;
    while (id != 0 && area_.contains(id) && !seen_.contains(id)) {
      if (!file_.ReadPageDisk(id, buf).ok()) break;
      const page::PageHdr h = page::PageHdr::Decode(buf);
      if (h.type != LogPage::kType || h.page_id != id || h.pre_page != prev) break;
      if (first) {
        if (util::LoadU64LE(buf, LogPage::kTxnIdOffset) + 1 != header_.next_txn_id) return false;
        // Chains are written with their mark, before the header that names
        // them: the last commit's chain without it is damage, not a commit
        // that never was.
        if (buf[LogPage::kCommittedOffset] != 1) {
          unmarked_ = id;
          return false;
        }
        remaining_ = util::LoadU32LE(buf, LogPage::kEntryTotalOffset);
      }
      seen_.insert(id);
      if (!first && !pending_.empty() && util::LoadU16LE(buf, LogPage::kCountOffset) == 0) {
        TakeContinuation(buf);
      } else {
        ReadEntries(buf, first);
      }
      if (remaining_ == 0) break;
      prev = id;
      id = util::LoadU32LE(buf, LogPage::NextLinkOffset(first));
      first = false;
    }
    return !first;
  }

  std::vector<WalEntry> TakeEntries() { return std::move(entries_); }
  // The first page, when it is the last commit's but lacks the committed
  // mark; 0 otherwise.
  page::PageId unmarked() const { return unmarked_; }

 private:
  // An oversized image whose tail is expected on the continuation page that
  // ends its run.
  struct Pending {
    page::PageId id;
    std::uint32_t len, crc;
    util::Bytes data;
    std::size_t have;
  };

  void ReadEntries(page::ConstPageView buf, bool first) {
    const std::uint16_t count = util::LoadU16LE(buf, LogPage::CountOffset(first));
    std::size_t off = LogPage::EntryOffset(first);
    for (std::uint16_t k = 0; k < count && remaining_ > 0; ++k) {
      if (!util::Fits(page::kPageSize, off, LogPage::kEntryHeaderSize)) return Damaged();
      const page::PageId id = util::LoadU32LE(buf, off + LogPage::kEntryIdOffset);
      const std::uint32_t len = util::LoadU32LE(buf, off + LogPage::kEntryLenOffset);
      const std::uint32_t crc = util::LoadU32LE(buf, off + LogPage::kEntryCrcOffset);
      if (len > page::kPageSize || (id != 0 && !header_.IsAllocatable(id))) return Damaged();
      off += LogPage::kEntryHeaderSize;
      util::Bytes data(page::kPageSize, 0);
      const std::size_t here = std::min<std::size_t>(len, page::kPageSize - off);
      std::copy_n(buf.begin() + off, here, data.begin());
      if (here < len) {
        // Only the last entry of a page can run on to a continuation page.
        if (k + 1 != count) return Damaged();
        pending_.push_back(Pending{id, len, crc, std::move(data), here});
        return;
      }
      // Nothing but another oversized image comes between a run and its
      // continuation page.
      if (!pending_.empty()) return Damaged();
      Keep(id, len, crc, std::move(data));
      off += len;
    }
  }

  void TakeContinuation(page::ConstPageView buf) {
    std::vector<Pending> run = std::move(pending_);
    pending_.clear();
    std::size_t total = 0;
    for (const Pending& p : run) total += p.len - p.have;
    if (total > page::kPageSize - LogPage::kEntryOffset ||
        page::PageHdr::Decode(buf).use_size != LogPage::kEntryOffset + total) {
      return Damaged();
    }
    std::size_t off = LogPage::kEntryOffset;
    for (Pending& p : run) {
      const std::size_t rest = p.len - p.have;
      std::copy_n(buf.begin() + off, rest, p.data.begin() + p.have);
      off += rest;
      Keep(p.id, p.len, p.crc, std::move(p.data));
    }
  }

  void Keep(page::PageId id, std::uint32_t len, std::uint32_t crc, util::Bytes data) {
    if (remaining_ == 0) return;
    if (Crc32(util::ByteView(data.data(), len)) != crc) return Damaged();
    entries_.push_back(WalEntry{id, std::move(data)});
    --remaining_;
  }

  // Ends the reading of entries; those kept so far stay.
  void Damaged() {
    remaining_ = 0;
    pending_.clear();
  }

  File& file_;
  const HeaderPage& header_;
  const std::unordered_set<page::PageId>& area_;
  std::uint32_t remaining_ = 0;
  std::vector<Pending> pending_;
  std::vector<WalEntry> entries_;
  std::unordered_set<page::PageId> seen_;
  page::PageId unmarked_ = 0;
};

}  // namespace

util::Result<PendingLog> ReadPendingLog(File& file, const HeaderPage& header) {
  PendingLog log;
  if (header.first_wal_page == 0 && header.last_wal_page == 0) return log;
  if (header.first_wal_page == 0 || header.last_wal_page == 0) return Corrupt("the header names only one end");
  util::Result<std::vector<page::PageId>> pages = ProveArea(file, header);
  if (!pages.ok()) return pages.status();

  const std::unordered_set<page::PageId> area(pages->begin(), pages->end());
  ChainReader chain(file, header, area);
  const bool committed = chain.Read();
  if (chain.unmarked() != 0) {
    return Corrupt("log page " + std::to_string(chain.unmarked()) + " holds the last commit without its committed mark");
  }
  if (committed) {
    // The header image is not written back: the header on disk is the one
    // that committed this chain.
    for (WalEntry& e : chain.TakeEntries()) {
      if (e.page_id == 0 || area.contains(e.page_id)) continue;
      log.replay.push_back(std::move(e));
    }
  }
  log.area.pages = std::move(*pages);
  return log;
}

util::Status SettlePendingLog(File& file, HeaderPage& header, PendingLog log) {
  if (!log.replay.empty()) {
    for (const WalEntry& e : log.replay) {
      ORVL_RETURN_IF_ERROR(file.WritePageDisk(e.page_id, page::ConstPageView(e.data.data(), page::kPageSize)));
    }
    // The replayed pages must be on disk before the log that holds them is
    // gone.
    ORVL_RETURN_IF_ERROR(file.Sync());
  }
  return ReleaseLogArea(file, header, log.area);
}

util::Status RecoverWAL(File& file, HeaderPage& header) {
  util::Result<PendingLog> log = ReadPendingLog(file, header);
  if (!log.ok()) return log.status();
  return SettlePendingLog(file, header, std::move(*log));
}

}  // namespace orvl::core
