#include "analyzer/chains.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "analyzer/db_file.h"

namespace orvl::analyzer {

namespace {

std::vector<PageId> WalkFreeList(const DbFile& file, PageId first) {
  std::vector<PageId> out;
  VisitedPages seen;
  Page page;
  for (PageId id = first; seen.Enter(id); id = Be32(page, 0)) {
    out.push_back(id);
    if (!file.ReadPage(id, page)) break;
  }
  return out;
}

}  // namespace

HeapChain ReadHeapChain(const std::string& path, PageId first) {
  HeapChain chain;
  DbFile file(path);
  VisitedPages seen;
  Page page;
  for (PageId id = first; seen.Enter(id); id = Le32(page, pagehdr::kNext)) {
    if (!file.ReadPage(id, page) || page[pagehdr::kType] != kTypeHeap) break;
    chain.pages.push_back({id, Le32(page, pagehdr::kNext), Le32(page, pagehdr::kPrev),
                           Le32(page, pagehdr::kUseSize), UsagePercent(page)});
  }
  chain.total = static_cast<int>(chain.pages.size());
  return chain;
}

FreePages ReadFreePages(const std::string& path, const HeaderImage& hdr) {
  FreePages out;
  DbFile file(path);
  if (!file.ok()) return out;
  out.pages = WalkFreeList(file, Le32(hdr, hdr::kFreeStart));
  out.total = static_cast<int>(out.pages.size());
  return out;
}

PagesResult ReadPages(const std::string& path, const HeaderImage& hdr) {
  PagesResult out;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size < kFileHeaderSize + kPageSize) return out;
  const std::uintmax_t n = (size - kFileHeaderSize) / kPageSize;
  DbFile file(path);
  if (!file.ok()) return out;
  for (std::string_view kind : {"hdr", "table", "data", "heap", "imeta", "idata", "free", "other"}) {
    out.counts[std::string(kind)] = 0;
  }
  const std::vector<PageId> free_list = WalkFreeList(file, Le32(hdr, hdr::kFreeStart));
  const std::unordered_set<PageId> free_set(free_list.begin(), free_list.end());
  // Page ids are 32-bit: a larger file lists the pages a page id can name.
  const std::uintmax_t last = std::min<std::uintmax_t>(n, 0xFFFFFFFFu);
  Page page;
  for (std::uintmax_t i = 1; i <= last; ++i) {
    const auto id = static_cast<PageId>(i);
    if (!file.ReadPage(id, page)) break;
    PageItem item;
    item.id = id;
    item.type = free_set.count(id) ? 0 : page[pagehdr::kType];
    item.ts = std::string(PageKindName(static_cast<std::uint8_t>(item.type)));
    item.us = std::min(UsagePercent(page), 100.0);
    ++out.counts[item.ts];
    out.pages.push_back(std::move(item));
  }
  out.total = static_cast<int>(out.pages.size());
  return out;
}

}  // namespace orvl::analyzer
