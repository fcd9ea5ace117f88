// Tells a database's pages apart as its file holds them after a commit:
// live (the catalogue's chain and every page the named tables own, reached
// through the open database) and free (the free list as the disk holds it,
// checked sound). For tests of crashes and of space.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "DB/core/db.h"
#include "DB/core/table_pages.h"
#include "testutil/free_list.h"
#include "testutil/page_io.h"

namespace orvl::core {

struct PageCensus {
  HeaderPage header;  // as the file holds it
  std::set<page::PageId> live;
  std::set<page::PageId> free;
  std::string free_list_error;  // empty when the free list is sound

  // Pages below the high-water mark that are neither live nor free.
  std::vector<page::PageId> Lost() const {
    std::vector<page::PageId> out;
    for (page::PageId id = 2; id < header.next_free_page; ++id) {
      if (!live.contains(id) && !free.contains(id)) out.push_back(id);
    }
    return out;
  }
  // Pages that are live and listed as free.
  std::vector<page::PageId> LiveAndFree() const {
    std::vector<page::PageId> out;
    for (page::PageId id : free) {
      if (live.contains(id)) out.push_back(id);
    }
    return out;
  }
};

// The census of the database at `path`, open as `db`, whose tables are
// `tables` (a name that is not found is skipped).
inline PageCensus TakeCensus(DB& db, const std::string& path, const std::vector<std::string>& tables) {
  PageCensus c;
  auto f = File::OpenFile(path);
  if (!f.ok()) {
    c.free_list_error = "cannot open " + path;
    return c;
  }
  util::Result<HeaderPage> h = (*f)->ReadHeader();
  if (!h.ok()) {
    c.free_list_error = "cannot read the header of " + path;
    return c;
  }
  c.header = *h;
  const testutil::FreeListCheck fl = testutil::CheckFreeList(**f, c.header);
  c.free_list_error = fl.error;
  c.free = fl.pages;
  page::PageBuf buf;
  for (page::PageId id = c.header.table_page; id != 0 && !c.live.contains(id);) {
    c.live.insert(id);
    if (!testutil::ReadWholePage(db.handle(), id, buf).ok()) break;
    id = page::PageHdr::Decode(buf).next_page;
  }
  for (const std::string& name : tables) {
    if (Table* t = db.FindTable(name)) {
      for (page::PageId id : CollectTablePages(db.handle(), *t)) c.live.insert(id);
    }
  }
  return c;
}

}  // namespace orvl::core
