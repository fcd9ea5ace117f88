/*
 * Stores fixed-length entries, a key part followed by an 8-byte row id, and finds, removes and
 * scans them by key. Work on an existing chain either asks a directory which pages to load or
 * walks from the first page. On the directory path a page is stored before the directory is told
 * of the change. A deletion that empties a page goes on to unlink it, an update is a deletion
 * followed by an insert, and a range scan copies sorted runs out of the pages before merging them.
 */
#include "DB/core/index/compose_chain_handler.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <unordered_set>

#include "DB/core/index/composepage/compose_entry_page.h"

namespace orvl::index {

namespace cp = composepage;

namespace {

inline constexpr util::ErrorKind ErrBadComposeKey{"bad compose index key length"};

// A page that the directory named for an insert is not what it said.
util::Status OutOfStep(page::PageId id, const char* what) {
  return util::Status::Error(ErrBadChainPage, "compose chain page " + std::to_string(id) +
                                                  ", named by the directory for an insert, " + what);
}

// The entry length of a compose index on a `key_len`-byte column, or 0 when
// such entries cannot be stored.
std::uint16_t EntryLenFor(int key_len) {
  // A 20-byte key gives 28. The size is compared before the narrowing cast, so a key too long for
  // a page gives 0, not a shortened length.
  if (key_len <= 0) return 0;
  const std::size_t el = static_cast<std::size_t>(key_len) + cp::kRowIdSize;
  return el > page::IndexHead::kEntryRoom ? 0 : static_cast<std::uint16_t>(el);
}

util::Status CheckEntryLen(const ChainPage& p, std::uint16_t el) {
  if (p.EntryLen() == el) return util::Status();
  return util::Status::Error(ErrBadChainPage, "compose chain page " + std::to_string(p.Id()) + " has entries of " +
                                                  std::to_string(p.EntryLen()) + " bytes, not " +
                                                  std::to_string(el));
}

// The in-bound entries of one page, copied out of it.
struct Run {
  util::Bytes entries;
  std::uint16_t el = 0;
  std::size_t count = 0;
  // With el 28, entry 2 has its key part in bytes 56 to 75 and its row id in bytes 76 to 83.
  util::ByteView KeyPart(std::size_t i) const {
    return util::ByteView(entries).subspan(i * el, el - cp::kRowIdSize);
  }
  util::ByteView RowId(std::size_t i) const {
    return util::ByteView(entries).subspan(i * el + el - cp::kRowIdSize, cp::kRowIdSize);
  }
};

// Finds the in-bound entries as a half-open range from lo up to hi with two binary searches,
// relying on the page being sorted. REQUIRES: entries longer than a row id, or the key length k
// would wrap.
Run InBoundRun(const ChainPage& p, KeyBound start, KeyBound end, bool start_inc, bool end_inc) {
  const std::uint16_t el = p.EntryLen();
  const std::size_t n = p.Count();
  const std::size_t k = el - cp::kRowIdSize;
  util::ByteView all = p.Entries();
  auto key_at = [&](std::size_t i) { return all.subspan(i * el, k); };
  // First index for which `before` is false.
  auto partition = [&](auto before) {
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (before(key_at(mid))) lo = mid + 1; else hi = mid;
    }
    return lo;
  };
  std::size_t lo = 0, hi = n;
  if (start) {
    lo = partition([&](util::ByteView kp) {
      const int c = CompareToBound(kp, *start);
      // Keys 10, 20, 20, 30 with start 20 give lo 1 when the bound is inclusive and 3 when it is
      // not.
      return c < 0 || (c == 0 && !start_inc);
    });
  }
  if (end) {
    hi = partition([&](util::ByteView kp) {
      const int c = CompareToBound(kp, *end);
      return c < 0 || (c == 0 && end_inc);
    });
  }
  Run run;
  run.el = el;
  // Bounds that cross or match nothing leave lo >= hi and so an empty run, which RangeScan drops.
  if (lo < hi) {
    run.count = hi - lo;
    run.entries.assign(all.begin() + lo * el, all.begin() + hi * el);
  }
  return run;
}

}  // namespace

const IDateEntry& ComposeEntry::DataEntry() const {
  static const cp::ComposeEntryPage codec;
  return codec;
}

util::Result<std::unique_ptr<ComposeDirectory>> ComposeChainHandler::BuildDirectory(page::HandleDb* h,
                                                                                   page::PageId entry_page) {
  std::unique_ptr<ComposeDirectory> dir;
  // The callback can only say stop, which WalkChain reports as success, so the reason is kept here
  // and tested after the walk.
  util::Status err;
  util::Status walk = WalkChain(h, entry_page, [&](const ChainPage& p, std::size_t) {
    if (!dir) dir = std::make_unique<ComposeDirectory>(entry_page, p.EntryLen());
    const std::uint16_t el = dir->entry_len();
    if (el <= cp::kRowIdSize) err = ErrBadChainPage;
    if (err.ok()) err = CheckEntryLen(p, el);
    if (!err.ok()) return false;
    dir->PageLinked(p.Id(), p.HasRoom());
    for (std::uint32_t i = 0; i < p.Count(); ++i) dir->NoteBuiltEntry(p.Entry(i).first(el - cp::kRowIdSize), p.Id());
    return true;
  });
  if (!walk.ok()) return walk;
  if (!err.ok()) return err;
  // Reached only when entry_page is 0 and the walk visited no page.
  if (!dir) return ErrBadChainPage;
  dir->FinishBuild();
  return dir;
}

util::Result<page::PageId> ComposeChainHandler::Insert(page::HandleDb* h, page::PageId* entry_page,
                                                       util::ByteView index_key, std::uint64_t pk_id, int key_len,
                                                       ComposeDirectory* dir) {
  const std::uint16_t el = EntryLenFor(key_len);
  if (el == 0) return ErrBadComposeKey;
  util::Bytes entry = cp::KeyPart(index_key, el);
  // Opens space for the row id behind the key part: with key_len 20 the entry is 28 bytes, the id
  // big-endian in bytes 20 to 27.
  entry.resize(el);
  util::StoreU64BE(entry, el - cp::kRowIdSize, pk_id);

  const util::ByteView part = util::ByteView(entry).first(el - cp::kRowIdSize);
  if (*entry_page == 0) {
    util::Result<page::PageId> id = WriteToNewIndexPage(h, entry_page, entry, 0);
    if (!id.ok()) return id.status();
    if (dir) {
      dir->EntryPageMoved(*entry_page);
      ORVL_RETURN_IF_ERROR(NoteNewPage(h, *id, part, dir));
    }
    return *entry_page;
  }
  if (dir) return InsertThroughDirectory(h, entry_page, entry, dir);

  util::Status err;
  bool placed = false;
  page::PageId last = 0;
  util::Status walk = EditChain(h, *entry_page, [&](ChainPage& p, std::size_t) {
    // Set on each page, so after a walk that finds no room it names the chain's last page, where
    // the new one is linked.
    last = p.Id();
    if (err = CheckEntryLen(p, el); !err.ok()) return false;
    if (!p.HasRoom()) return true;
    p.InsertAt(cp::LowerBound(p.Entries(), el, part), entry);
    placed = true;
    return false;
  });
  // The walk's status comes first: storing the changed page can fail after placed was set.
  if (!walk.ok()) return walk;
  if (!err.ok()) return err;
  if (placed) return *entry_page;
  util::Result<page::PageId> id = WriteToNewIndexPage(h, entry_page, entry, last);
  // The chain had pages, so the entry page is unchanged; callers get it rather than the new page's
  // id.
  return id.ok() ? util::Result<page::PageId>(*entry_page) : id.status();
}

// The directory names the first page with room, or says every page is full
// and names the last; either page is read to see that it is what the
// directory says before anything is written, so a directory out of step
// with its chain gives an error, not an entry on a page the walk would not
// have chosen.
util::Result<page::PageId> ComposeChainHandler::InsertThroughDirectory(page::HandleDb* h, page::PageId* entry_page,
                                                                       util::ByteView entry, ComposeDirectory* dir) {
  const std::uint16_t el = static_cast<std::uint16_t>(entry.size());
  const util::ByteView part = entry.first(el - cp::kRowIdSize);
  if (const page::PageId roomy = dir->FirstWithRoom(); roomy != 0) {
    util::Result<ChainPage> p = ChainPage::Load(h, roomy);
    if (!p.ok()) return p.status();
    ORVL_RETURN_IF_ERROR(CheckEntryLen(*p, el));
    if (!p->HasRoom()) return OutOfStep(roomy, "has no room");
    p->InsertAt(cp::LowerBound(p->Entries(), el, part), entry);
    // Read before the release, after which the page must not be used. The directory hears of the
    // entry only once the store has succeeded.
    const bool room_left = p->HasRoom();
    ORVL_RETURN_IF_ERROR(p->Release());
    dir->Added(part, roomy);
    dir->RoomChanged(roomy, room_left);
    return *entry_page;
  }

  const page::PageId last = dir->LastPage();
  if (last == 0) {
    return util::Status::Error(ErrBadChainPage, "the compose directory names no page of the chain at page " +
                                                    std::to_string(*entry_page));
  }
  {
    // This pin ends with the block, before WriteToNewIndexPage loads the same page again.
    util::Result<ChainPage> p = ChainPage::Load(h, last);
    if (!p.ok()) return p.status();
    ORVL_RETURN_IF_ERROR(CheckEntryLen(*p, el));
    if (p->Next() != 0) return OutOfStep(last, "is not the chain's last");
    if (p->HasRoom()) return OutOfStep(last, "has room");
  }
  util::Result<page::PageId> id = WriteToNewIndexPage(h, entry_page, entry, last);
  if (!id.ok()) return id.status();
  ORVL_RETURN_IF_ERROR(NoteNewPage(h, *id, part, dir));
  return *entry_page;
}

util::Status ComposeChainHandler::NoteNewPage(page::HandleDb* h, page::PageId id, util::ByteView part,
                                              ComposeDirectory* dir) {
  // Loaded to learn whether a second entry fits, which needs 32 + 2 * EntryLen to be within the
  // page size; a long key can fill a page alone.
  util::Result<ChainPage> p = ChainPage::Load(h, id);
  if (!p.ok()) return p.status();
  dir->PageLinked(id, p->HasRoom());
  dir->Added(part, id);
  return util::Status();
}

util::Result<std::optional<util::Bytes>> ComposeChainHandler::Search(page::HandleDb* h, page::PageId entry_page,
                                                                     util::ByteView index_key, int key_len) {
  const std::uint16_t el = EntryLenFor(key_len);
  // A key length that cannot be stored counts as not found here, while Insert and Delete return an
  // error.
  if (el == 0) return std::optional<util::Bytes>();
  const util::Bytes part = cp::KeyPart(index_key, el);
  std::optional<util::Bytes> found;
  util::Status bad;
  const util::Status walk = WalkChain(h, entry_page, [&](const ChainPage& p, std::size_t) {
    if (p.EntryLen() != el) {
      bad = ErrBadChainPage;
      return false;
    }
    std::optional<std::uint32_t> pos = cp::FindEntry(p.Entries(), el, part, std::nullopt);
    if (!pos) return true;
    util::ByteView e = p.Entry(*pos);
    // The last 8 bytes of the entry, copied out while the page is still pinned.
    found.emplace(e.end() - cp::kRowIdSize, e.end());
    return false;
  });
  // A page that fails to load or has another entry length gives an error, distinct from the empty
  // result for a missing key.
  ORVL_RETURN_IF_ERROR(walk);
  ORVL_RETURN_IF_ERROR(bad);
  return found;
}

util::Result<std::optional<util::Bytes>> ComposeChainHandler::Search(page::HandleDb* h, util::ByteView index_key,
                                                                     int key_len, const ComposeDirectory& dir) {
  const std::uint16_t el = EntryLenFor(key_len);
  if (el == 0 || el != dir.entry_len()) return std::optional<util::Bytes>();
  const util::Bytes part = cp::KeyPart(index_key, el);
  // The key serves as both bounds, which narrows the range to itself. A named page in which the
  // key is not found is passed over.
  for (const ComposeDirectory::Spot& s : dir.PagesFor(util::ByteView(part), util::ByteView(part))) {
    util::Result<ChainPage> p = ChainPage::Load(h, s.page);
    if (!p.ok()) return p.status();
    ORVL_RETURN_IF_ERROR(CheckEntryLen(*p, el));
    if (std::optional<std::uint32_t> pos = cp::FindEntry(p->Entries(), el, part, std::nullopt)) {
      util::ByteView e = p->Entry(*pos);
      return std::optional<util::Bytes>(util::Bytes(e.end() - cp::kRowIdSize, e.end()));
    }
  }
  return std::optional<util::Bytes>();
}

util::Status ComposeChainHandler::Delete(page::HandleDb* h, page::PageId* entry_page, util::ByteView key,
                                         int key_len, std::optional<std::uint64_t> pk_id, ComposeDirectory* dir) {
  const std::uint16_t el = EntryLenFor(key_len);
  if (el == 0) return ErrBadComposeKey;
  const util::Bytes part = cp::KeyPart(key, el);
  bool emptied = false;
  page::PageId removed_from = 0;
  // A directory for another entry length is not consulted, and the chain is walked.
  if (dir && dir->entry_len() == el) {
    for (const ComposeDirectory::Spot& s : dir->PagesFor(util::ByteView(part), util::ByteView(part))) {
      util::Result<ChainPage> p = ChainPage::Load(h, s.page);
      if (!p.ok()) return p.status();
      ORVL_RETURN_IF_ERROR(CheckEntryLen(*p, el));
      std::optional<std::uint32_t> pos = cp::FindEntry(p->Entries(), el, part, pk_id);
      if (!pos) continue;
      p->RemoveAt(*pos);
      emptied = p->Count() == 0;
      const bool room = p->HasRoom();
      ORVL_RETURN_IF_ERROR(p->Release());
      dir->Removed(part, s.page);
      dir->RoomChanged(s.page, room);
      return emptied ? Unlink(h, entry_page, s.page, dir) : util::Status();
    }
    return page::ErrNotFound;
  }
  util::Status err;
  util::Status walk = EditChain(h, *entry_page, [&](ChainPage& p, std::size_t) {
    if (err = CheckEntryLen(p, el); !err.ok()) return false;
    std::optional<std::uint32_t> pos = cp::FindEntry(p.Entries(), el, part, pk_id);
    if (!pos) return true;
    p.RemoveAt(*pos);
    emptied = p.Count() == 0;
    removed_from = p.Id();
    return false;
  });
  if (!walk.ok()) return walk;
  if (!err.ok()) return err;
  if (removed_from == 0) return page::ErrNotFound;
  return emptied ? Unlink(h, entry_page, removed_from, dir) : util::Status();
}

util::Status ComposeChainHandler::Unlink(page::HandleDb* h, page::PageId* entry_page, page::PageId id,
                                         ComposeDirectory* dir) {
  // Without freeing, the empty page stays in the chain, where its room can take later inserts.
  if (!h->CanFreePage()) return util::Status();
  page::PageId prev = 0, next = 0;
  bool found = false;
  std::unordered_set<page::PageId> seen;
  // Links only lead forward, so the predecessor is found by walking. In chain 5, 8, 9, removing 8
  // gives prev 5 and next 9; removing 5 leaves prev 0 and makes 9 the entry page.
  for (page::PageId at = *entry_page; at != 0 && !found && seen.insert(at).second;) {
    page::PageId after = 0;
    {
      // Each pin ends with its block, so this walk holds no page when FreePage runs.
      util::Result<ChainPage> p = ChainPage::Load(h, at);
      if (!p.ok()) return p.status();
      after = p->Next();
    }
    if (at == id) {
      found = true;
      next = after;
    } else {
      prev = at;
      at = after;
    }
  }
  if (!found) return util::Status();
  if (prev == 0) {
    *entry_page = next;
  } else {
    util::Result<ChainPage> p = ChainPage::Load(h, prev);
    if (!p.ok()) return p.status();
    p->SetNext(next);
    ORVL_RETURN_IF_ERROR(p->Release());
  }
  // No link names the page any more.
  h->FreePage(id);
  if (dir) {
    dir->PageUnlinked(id);
    dir->EntryPageMoved(*entry_page);
  }
  return util::Status();
}

util::Status ComposeChainHandler::Update(page::HandleDb* h, page::PageId* entry_page, util::ByteView old_key,
                                         util::ByteView new_key, std::uint64_t pk_id, int key_len,
                                         ComposeDirectory* dir) {
  const std::uint16_t el = EntryLenFor(key_len);
  if (el == 0) return ErrBadComposeKey;
  // The stored forms are compared: with key_len 4, abcde and abcdf both become abcd, and nothing
  // is written.
  if (cp::KeyPart(old_key, el) == cp::KeyPart(new_key, el)) return util::Status();
  // Deleting first means a missing old entry ends the update before the new key is added.
  ORVL_RETURN_IF_ERROR(Delete(h, entry_page, old_key, key_len, pk_id, dir));
  // The deletion may have set *entry_page to 0; Insert then starts a new chain.
  util::Result<page::PageId> r = Insert(h, entry_page, new_key, pk_id, key_len, dir);
  return r.ok() ? util::Status() : r.status();
}

util::Status ComposeChainHandler::RangeScan(page::HandleDb* h, page::PageId entry_page, KeyBound start_key,
                                            KeyBound end_key, bool start_inclusive, bool end_inclusive,
                                            bool reverse, const RowCallback& callback,
                                            const ComposeDirectory* dir) {
  // Every run is collected before the first callback, so the scan pins no page while callbacks
  // run, and a page that fails to load ends it before any row id is handed out.
  std::vector<Run> runs;
  if (dir) {
    // Only the pages that can hold keys in the bounds, in chain order.
    for (const ComposeDirectory::Spot& s : dir->PagesFor(start_key, end_key)) {
      util::Result<ChainPage> p = ChainPage::Load(h, s.page);
      if (!p.ok()) return p.status();
      ORVL_RETURN_IF_ERROR(CheckEntryLen(*p, dir->entry_len()));
      Run r = InBoundRun(*p, start_key, end_key, start_inclusive, end_inclusive);
      if (r.count > 0) runs.push_back(std::move(r));
    }
  } else {
    util::Status bad;
    const util::Status walk = WalkChain(h, entry_page, [&](const ChainPage& p, std::size_t) {
      // InBoundRun needs a key part of at least one byte. Lengths are not compared between pages,
      // as each run carries its own.
      if (p.EntryLen() <= cp::kRowIdSize) {
        bad = ErrBadChainPage;
        return false;
      }
      Run r = InBoundRun(p, start_key, end_key, start_inclusive, end_inclusive);
      if (r.count > 0) runs.push_back(std::move(r));
      return true;
    });
    ORVL_RETURN_IF_ERROR(walk);
    ORVL_RETURN_IF_ERROR(bad);
  }

  // A cursor per run; the heap yields the entry that comes next in key order,
  // ties going to the earlier page and slot (the later ones in reverse).
  struct Cursor {
    std::size_t run;
    std::size_t pos;
  };
  // The heap's top is the entry that comes after no other, so true means a is handed out later
  // than b. For keys 10 and 20, 10 is on top going forward and 20 in reverse. A run has one cursor
  // at a time, so ties are settled by run alone.
  auto comes_after = [&](const Cursor& a, const Cursor& b) {
    const int c = CompareToBound(runs[a.run].KeyPart(a.pos), runs[b.run].KeyPart(b.pos));
    const bool a_first = c != 0 ? (c < 0) : (a.run < b.run);
    return reverse ? a_first : !a_first;
  };
  std::priority_queue<Cursor, std::vector<Cursor>, decltype(comes_after)> heap(comes_after);
  // Empty runs were never stored, so slot 0 exists and count - 1 cannot wrap.
  for (std::size_t r = 0; r < runs.size(); ++r) heap.push({r, reverse ? runs[r].count - 1 : 0});
  while (!heap.empty()) {
    Cursor c = heap.top();
    heap.pop();
    if (!callback(runs[c.run].RowId(c.pos))) return util::Status();
    // Only the run just read moves on: runs 10, 30 and 20, 40 give 10, 20, 30, 40.
    if (!reverse && c.pos + 1 < runs[c.run].count) heap.push({c.run, c.pos + 1});
    if (reverse && c.pos > 0) heap.push({c.run, c.pos - 1});
  }
  return util::Status();
}

// Chain pages hold keys and row ids, not rows, so there are no data pages to name.
util::Result<std::vector<page::PageId>> ComposeChainHandler::GetDataPageIDs(page::HandleDb*, page::PageId) {
  return std::vector<page::PageId>{};
}

util::Result<std::vector<util::Bytes>> ComposeChainHandler::ReadDataPageRows(page::HandleDb*, page::PageId) {
  return std::vector<util::Bytes>{};
}

}  // namespace orvl::index
