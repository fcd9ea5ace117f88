// Page accounting for tests of page structures over a MemHandle: given the
// pages a structure reaches, checks that every page the handle ever handed
// out is either reached (live) or on the free list, never both, and that
// the free list holds each page once.
#pragma once

#include <set>
#include <string>

#include "testutil/mem_handle.h"

namespace orvl::testutil {

// Empty when the accounting holds; otherwise the first page that breaks it.
// Pages below `first` were never the structure's to hand out.
inline std::string CheckMemPages(const MemHandle& h, const std::set<page::PageId>& live, page::PageId first = 2) {
  std::set<page::PageId> free;
  for (page::PageId id : h.Freed()) {
    if (!free.insert(id).second) return "page " + std::to_string(id) + " is on the free list twice";
  }
  for (page::PageId id : live) {
    if (free.contains(id)) return "live page " + std::to_string(id) + " is on the free list";
    if (id < first || id >= h.HighWater()) return "live page " + std::to_string(id) + " was never handed out";
  }
  for (page::PageId id = first; id < h.HighWater(); ++id) {
    if (!live.contains(id) && !free.contains(id)) return "page " + std::to_string(id) + " is neither live nor free";
  }
  return "";
}

}  // namespace orvl::testutil
