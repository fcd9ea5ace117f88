// A strict walk of every page a database reaches, for tests of space and
// crash safety: the catalogue chain, and for each live table its registry
// chain, schema overflow pages, its own data and heap page, and every
// index's tree nodes or chain pages with the data pages their entries name.
// Each page reached must read as the kind that names it, carry its own id,
// and belong to one owner only (a data page may be named by many entries of
// its own index); anything else is reported. A freed page that something
// still names shows up here, since a free page has no page header.
//
// CheckFilePages opens a closed database file the way FileStore does
// (recovering a pending log), walks it, and accounts for every page below
// the high-water mark: each is reached, on the free list (checked on disk,
// each once) or in the pending log, and never two of these.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>

#include "DB/core/index/btree/node.h"
#include "DB/core/index/chain_page.h"
#include "DB/core/index/timedatapage/time_data_page.h"
#include "DB/core/table.h"
#include "DB/core/table_page.h"
#include "DB/core/wal_page.h"
#include "testutil/file_store.h"
#include "testutil/free_list.h"
#include "testutil/page_io.h"

namespace orvl::testutil {

class PageWalk {
 public:
  // With `keeps_empty_chain_pages`, a chain page without entries passes, as
  // files written before emptied chain pages were released hold them.
  explicit PageWalk(page::HandleDb* h, bool keeps_empty_chain_pages = false)
      : h_(h), keeps_empty_chain_pages_(keeps_empty_chain_pages) {}

  // The first rule broken, empty while none is.
  const std::string& error() const { return error_; }
  // Every page reached, with its owner.
  const std::map<page::PageId, std::string>& owners() const { return owners_; }
  std::set<page::PageId> Live() const {
    std::set<page::PageId> ids;
    for (const auto& [id, owner] : owners_) ids.insert(id);
    return ids;
  }

  void Catalogue(page::PageId first) { Chain(first, page::PageType::kCatalogue, "catalogue"); }

  void TableOf(const core::Table& t) {
    const std::string name = "table " + t.Name();
    const core::TableInfo& info = t.info();
    Chain(info.first_index_id, page::PageType::kRegistry, name + " registry");
    for (page::PageId id : t.overflow_pages()) Reach(id, page::PageType::kSchema, name + " schema");
    if (info.first_data != 0) Reach(info.first_data, page::PageType::kData, name + " data page");
    if (info.first_heap != 0) Reach(info.first_heap, page::PageType::kHeap, name + " heap page");
    for (const core::IndexMeta& m : t.registry().metas()) Index(m, name + " index " + m.Name());
  }

 private:
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    return false;
  }

  // Reads `id` and checks its kind and id; records `owner` for it. A page
  // met again under the same owner passes when `shared` (data pages).
  bool Reach(page::PageId id, page::PageType kind, const std::string& owner, bool shared = false) {
    if (id < 2) return Fail(owner + " names page " + std::to_string(id));
    auto [it, fresh] = owners_.emplace(id, owner);
    if (!fresh) {
      if (shared && it->second == owner) return false;  // already walked
      return Fail("page " + std::to_string(id) + " belongs to " + it->second + " and to " + owner);
    }
    if (!testutil::ReadWholePage(h_, id, buf_).ok()) return Fail(owner + ": page " + std::to_string(id) + " cannot be read");
    const page::PageHdr hdr = page::PageHdr::Decode(buf_);
    if (hdr.type != static_cast<std::uint8_t>(kind) || hdr.page_id != id) {
      return Fail(owner + ": page " + std::to_string(id) + " has type " + std::to_string(hdr.type) + " and id " +
                  std::to_string(hdr.page_id));
    }
    return true;
  }

  void Chain(page::PageId first, page::PageType kind, const std::string& owner) {
    for (page::PageId id = first; id != 0 && Reach(id, kind, owner);) id = page::PageHdr::Decode(buf_).next_page;
  }

  void Index(const core::IndexMeta& m, const std::string& owner) {
    if (m.entry_page == 0) return;
    switch (m.index_type) {
      case page::IndexType::kPrimary:
      case page::IndexType::kString:
      case page::IndexType::kBTree:
        Tree(m.entry_page, m.index_type == page::IndexType::kPrimary, owner);
        return;
      case page::IndexType::kTime:
      case page::IndexType::kCompose:
        ChainPages(m.entry_page, m.index_type == page::IndexType::kTime, owner);
        return;
      default:
        return;
    }
  }

  void Tree(page::PageId root, bool primary, const std::string& owner) {
    std::deque<page::PageId> todo{root};
    while (!todo.empty()) {
      const page::PageId id = todo.front();
      todo.pop_front();
      if (!Reach(id, page::PageType::kIndex, owner)) return;
      btree::BtNode n;
      if (!btLoadInto(h_, n, id, 0, 8)) {
        Fail(owner + ": node " + std::to_string(id) + " does not read as a node");
        return;
      }
      if (!n.isLeaf() && n.count() == 0) {
        Fail(owner + ": internal node " + std::to_string(id) + " has no entries");
        return;
      }
      for (std::uint32_t i = 0; i < n.count(); ++i) {
        if (!n.isLeaf()) {
          todo.push_back(n.btPID(i));
        } else if (primary) {
          Reach(n.btPID(i), page::PageType::kData, owner + " data", /*shared=*/true);
        }
      }
    }
  }

  void ChainPages(page::PageId first, bool time, const std::string& owner) {
    std::vector<page::PageId> data;
    for (page::PageId id = first; id != 0;) {
      if (!Reach(id, page::PageType::kIndex, owner)) return;
      const util::Result<index::ChainPage> p = index::ChainPage::Load(h_, id);
      if (!p.ok()) {
        Fail(owner + ": chain page " + std::to_string(id) + ": " + std::string(p.status().message()));
        return;
      }
      if (p->Count() == 0 && !keeps_empty_chain_pages_)
        Fail(owner + ": chain page " + std::to_string(id) + " has no entries");
      for (std::uint32_t i = 0; time && i < p->Count(); ++i)
        data.push_back(timeindex::EntryPage(p->Entry(i)));
      id = p->Next();
    }
    for (page::PageId dp : data) Reach(dp, page::PageType::kData, owner + " data", /*shared=*/true);
  }

  page::HandleDb* h_;
  bool keeps_empty_chain_pages_;
  page::PageBuf buf_{};
  std::map<page::PageId, std::string> owners_;
  std::string error_;
};

// Walks every live table of the catalogue that begins at `first`.
inline PageWalk WalkDatabase(page::HandleDb* h, page::PageId first, bool keeps_empty_chain_pages = false) {
  PageWalk walk(h, keeps_empty_chain_pages);
  walk.Catalogue(first);
  core::TablePage cat(h);
  const util::Status s = cat.Init(first);
  if (!s.ok()) return walk;
  for (const std::shared_ptr<core::Table>& t : cat.tables()) walk.TableOf(*t);
  return walk;
}

struct FilePages {
  std::string error;  // empty when every page is accounted for once
  std::size_t live = 0, free = 0, log = 0;
  page::PageId high_water = 0;
};

// See the top of this file. The file must not be open elsewhere.
inline FilePages CheckFilePages(const std::string& path) {
  FilePages out;
  std::unique_ptr<FileStore> store = FileStore::OpenOrFail(path);
  if (store == nullptr) return {"cannot open " + path};
  const core::HeaderPage& h = store->header;
  out.high_water = h.next_free_page;
  const PageWalk walk = WalkDatabase(store->handle.get(), h.table_page);
  if (!walk.error().empty()) return {walk.error()};
  const FreeListCheck fl = CheckFreeList(*store->file, h);
  if (!fl.error.empty()) return {fl.error};
  std::set<page::PageId> log;
  page::PageBuf buf{};
  for (page::PageId id = h.first_wal_page; id != 0 && log.insert(id).second;) {
    if (!store->file->ReadPageDisk(id, buf).ok()) return {"log page " + std::to_string(id) + " unreadable"};
    const bool first = id == h.first_wal_page;
    id = util::LoadU32LE(buf, core::LogPage::NextLinkOffset(first));
  }
  const std::set<page::PageId> live = walk.Live();
  for (page::PageId id = 2; id < h.next_free_page; ++id) {
    const int seen = live.contains(id) + fl.pages.contains(id) + log.contains(id);
    if (seen == 1) continue;
    return {"page " + std::to_string(id) + (seen == 0 ? " is neither live, free nor in the log"
                                                      : " is counted twice among live, free and log")};
  }
  for (page::PageId id : live) {
    if (!h.IsAllocatable(id)) return {"live page " + std::to_string(id) + " lies past the high-water mark"};
  }
  out.live = live.size();
  out.free = fl.pages.size();
  out.log = log.size();
  return out;
}

}  // namespace orvl::testutil
