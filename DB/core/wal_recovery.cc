#include "DB/core/wal_recovery.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "DB/core/wal_page.h"
#include "DB/core/wal_writer.h"

namespace orvl::core {
namespace {

bool IsFreePageImage(page::ConstPageView buf) {
  return std::all_of(buf.begin() + 4, buf.end(), [](std::uint8_t b) { return b == 0; });
}

// One walk over the chain: the entries it logs and the pages it occupies.
class ChainReader {
 public:
  ChainReader(File& file, const HeaderPage& header) : file_(file), header_(header) {}

  util::Status Run() {
    page::PageId id = header_.first_wal_page;
    page::PageId prev = 0;
    bool first = true;
    page::PageBuf buf;
    while (id != 0 && header_.IsAllocatable(id) && !seen_.contains(id)) {
      if (util::Status s = file_.ReadPageDisk(id, buf); !s.ok()) {
        // A first page past the end of the file: the header reached the disk
        // and the log did not, an unfinished commit with nothing to undo.
        if (first && !s.Is(util::ErrEOF)) return s;
        break;
      }
      if (!IsLogPageOfChain(buf, id, prev, first)) {
        TakeBackLoosePages(id, buf);
        break;
      }
      seen_.insert(id);
      pages_.push_back(id);
      if (first) {
        committed_ = buf[LogPage::kCommittedOffset] == 1;
        remaining_ = util::LoadU32LE(buf, LogPage::kEntryTotalOffset);
      }
      if (!first && !pending_.empty() && util::LoadU16LE(buf, LogPage::kCountOffset) == 0) {
        TakeContinuation(buf);
      } else {
        ReadEntries(buf, first);
      }
      prev = id;
      id = util::LoadU32LE(buf, LogPage::NextLinkOffset(first));
      first = false;
    }
    SweepFromLast();
    return util::Status();
  }

  bool committed() const { return committed_; }
  const std::vector<WalEntry>& entries() const { return entries_; }
  const std::vector<page::PageId>& pages() const { return pages_; }

 private:
  // An oversized image whose tail is expected on the continuation page that
  // ends its run.
  struct Pending {
    page::PageId id;
    std::uint32_t len, crc;
    util::Bytes data;
    std::size_t have;
  };

  bool IsLogPageOfChain(page::ConstPageView buf, page::PageId id, page::PageId prev, bool first) const {
    const page::PageHdr h = page::PageHdr::Decode(buf);
    if (h.type != LogPage::kType || h.page_id != id || h.pre_page != prev) return false;
    // A first page from another commit (a stale image in a reused page) is
    // not this chain: the header names the chain of the transaction before
    // its next id.
    return !first || util::LoadU64LE(buf, LogPage::kTxnIdOffset) + 1 == header_.next_txn_id;
  }

  // A commit releases its log pages first to last, each linking to the one
  // released before it, the first to the old free-list head. When that was
  // cut short, the forward walk meets the released first page and stops;
  // the header still names the last page, whose PrePage links lead back
  // through the pages not yet released to the newest released one, and its
  // free links lead back through the others to the first.
  void SweepFromLast() {
    page::PageId id = header_.last_wal_page;
    page::PageBuf buf;
    while (id != 0 && header_.IsAllocatable(id) && !seen_.contains(id)) {
      if (!file_.ReadPageDisk(id, buf).ok()) return;
      const page::PageHdr h = page::PageHdr::Decode(buf);
      if (h.type != LogPage::kType || h.page_id != id) {
        TakeBackLoosePages(id, buf);
        return;
      }
      pages_.push_back(id);
      seen_.insert(id);
      id = h.pre_page;
    }
  }

  // A walk reached `id` through a link of the chain (or as a page the
  // header names), so the page was allocated for this log, but it holds no
  // log page of it: never written, or already released (perhaps torn while
  // it was). Unwritten pages popped from the free list still link on to
  // each other, up to the header's free-list head; released ones link back
  // to the page released before them, down to the first, which links to
  // that head. So the run of free pages that `id` links to, up to the
  // header's free-list head or a page of the chain already taken, is the
  // rest of the chain; those pages are taken back too. Only such pages link
  // there, so a run that ends elsewhere is not provably ours and is left
  // alone.
  void TakeBackLoosePages(page::PageId id, page::PageBuf& buf) {
    pages_.push_back(id);
    seen_.insert(id);
    std::vector<page::PageId> run;
    std::unordered_set<page::PageId> in_run;
    for (bool loose = true;; loose = false) {
      // The loose page itself is ours whatever it holds; the run after it
      // must be whole free pages.
      if (!loose && !IsFreePageImage(buf)) return;
      const page::PageId next = util::LoadU32BE(buf, 0);
      if (next == header_.free_page_start || seen_.contains(next)) break;
      if (!header_.IsAllocatable(next) || seen_.contains(next) || in_run.contains(next)) return;
      if (!file_.ReadPageDisk(next, buf).ok()) return;
      run.push_back(next);
      in_run.insert(next);
    }
    for (page::PageId p : run) {
      pages_.push_back(p);
      seen_.insert(p);
    }
  }

  void ReadEntries(page::ConstPageView buf, bool first) {
    const std::uint16_t count = util::LoadU16LE(buf, LogPage::CountOffset(first));
    std::size_t off = LogPage::EntryOffset(first);
    for (std::uint16_t k = 0; k < count && remaining_ > 0; ++k) {
      if (!util::Fits(page::kPageSize, off, LogPage::kEntryHeaderSize)) return;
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
  bool committed_ = false;
  std::uint32_t remaining_ = 0;
  std::vector<Pending> pending_;
  std::vector<WalEntry> entries_;
  std::vector<page::PageId> pages_;
  std::unordered_set<page::PageId> seen_;
};

}  // namespace

util::Status RecoverWAL(File& file, HeaderPage& header) {
  if (header.first_wal_page == 0) return util::Status();
  ChainReader chain(file, header);
  ORVL_RETURN_IF_ERROR(chain.Run());

  if (chain.committed() && !chain.entries().empty()) {
    // The header image is not written back: the header on disk already
    // holds every change of the logged commit, and the one written below
    // supersedes it.
    for (const WalEntry& e : chain.entries()) {
      if (e.page_id == 0) continue;
      ORVL_RETURN_IF_ERROR(file.WritePageDisk(e.page_id, page::ConstPageView(e.data.data(), page::kPageSize)));
    }
    // The replayed pages must be on disk before the log that holds them is
    // gone.
    ORVL_RETURN_IF_ERROR(file.Sync());
  }

  const PageWriter write_direct = [&file](page::PageId id, page::ConstPageView buf) {
    return file.WritePageDirect(id, buf);
  };
  const std::vector<page::PageId>& pages = chain.pages();
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
    const page::PageId next = header.free_page_start;
    if (header.RecyclePage(*it, write_direct).ok()) file.SyncCache(*it, page::FreePageImage(next));
  }
  header.first_wal_page = 0;
  header.last_wal_page = 0;
  return file.WriteHeader(header);
}

}  // namespace orvl::core
