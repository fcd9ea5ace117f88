// Walks a file's free list straight from disk and checks it: every listed
// page lies inside the file's allocated range, holds a free-page image whose
// link is the next entry, appears once, and the length matches the header's
// count. For crash and recovery tests.
#pragma once

#include <algorithm>
#include <set>
#include <string>

#include "DB/core/file.h"
#include "DB/core/header_page.h"

namespace orvl::testutil {

struct FreeListCheck {
  std::string error;  // empty when the list is sound
  std::set<page::PageId> pages;
};

inline FreeListCheck CheckFreeList(core::File& file, const core::HeaderPage& h) {
  FreeListCheck out;
  page::PageBuf buf;
  for (page::PageId id = h.free_page_start; id != 0;) {
    if (!h.IsAllocatable(id)) return {"free page " + std::to_string(id) + " out of range", out.pages};
    if (!out.pages.insert(id).second) return {"free page " + std::to_string(id) + " listed twice", out.pages};
    if (!file.ReadPageDisk(id, buf).ok()) return {"free page " + std::to_string(id) + " unreadable", out.pages};
    if (!std::all_of(buf.begin() + 4, buf.end(), [](std::uint8_t b) { return b == 0; })) {
      return {"free page " + std::to_string(id) + " is not a free-page image", out.pages};
    }
    id = util::LoadU32BE(buf, 0);
  }
  if (out.pages.size() != h.free_page_count) {
    out.error = "free list holds " + std::to_string(out.pages.size()) + " pages, header counts " +
                std::to_string(h.free_page_count);
  }
  return out;
}

}  // namespace orvl::testutil
