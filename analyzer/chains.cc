#include "analyzer/chains.h"

#include <algorithm>
#include <array>
#include <vector>

#include "analyzer/db_file.h"

namespace orvl::analyzer {

namespace {

// A free page's only content is its link, so only that is read; a page that
// the file does not hold whole still ends the list.
std::vector<PageId> WalkFreeList(const DbFile& file, PageId first) {
  std::vector<PageId> out;
  VisitedPages seen;
  std::array<std::uint8_t, 4> link{};
  for (PageId id = first; seen.Enter(id); id = Be32(link, 0)) {
    out.push_back(id);
    if (!file.ReadPageStart(id, link.data(), link.size())) break;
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

PagesResult ReadPages(const std::string& path, const HeaderImage& hdr, PageId from, std::uint32_t limit) {
  PagesResult out;
  DbFile file(path);
  const std::uint64_t n = file.page_count();
  if (!file.ok() || n == 0) return out;
  for (std::string_view kind : {"hdr", "table", "data", "heap", "imeta", "idata", "free", "other"}) {
    out.counts[std::string(kind)] = 0;
  }
  // Page ids are 32-bit: a larger file lists the pages a page id can name.
  const std::uint64_t last = std::min<std::uint64_t>(n, 0xFFFFFFFFu);
  const std::uint64_t first = std::max<PageId>(from, 1);
  const std::uint64_t end = std::min<std::uint64_t>(last + 1, first + limit);
  // The pages of this piece that the free list holds, a bit each.
  std::vector<bool> on_free_list(first < end ? end - first : 0);
  for (PageId id : WalkFreeList(file, Le32(hdr, hdr::kFreeStart))) {
    if (id >= first && id < end) on_free_list[id - first] = true;
  }
  // The kind and the usage lie in the page header; the rest is not read.
  std::array<std::uint8_t, pagehdr::kSize> head{};
  std::uint64_t i = first;
  for (; i < end; ++i) {
    const auto id = static_cast<PageId>(i);
    if (!file.ReadPageStart(id, head.data(), head.size())) break;
    PageItem item;
    item.id = id;
    item.type = on_free_list[i - first] ? 0 : head[pagehdr::kType];
    item.ts = std::string(PageKindName(static_cast<std::uint8_t>(item.type)));
    item.us = std::min(UsagePercent(head), 100.0);
    ++out.counts[item.ts];
    out.pages.push_back(std::move(item));
  }
  out.total = static_cast<int>(out.pages.size());
  if (i == end && end <= last) out.next = static_cast<PageId>(end);
  return out;
}

}  // namespace orvl::analyzer
