// Walks over the whole file or along page links: heap page chains, the
// free-page list and the map of every page's kind.
//
// Each walk lists a page at most once and ends at a link of 0, at a link to
// a page it has already listed, and at a page it cannot read whole.
#pragma once

#include <string>

#include "analyzer/records.h"

namespace orvl::analyzer {

// The heap pages linked by NextPage from `first` (empty for 0); the chain
// ends before a page that is not a heap page.
HeapChain ReadHeapChain(const std::string& path, PageId first);

// The free list from `hdr`'s FreePageStart, in list order. A page that cannot
// be read is still listed and ends the list.
FreePages ReadFreePages(const std::string& path, const HeaderImage& hdr);

// The most pages one page-map reply lists, so that a reply stays a few
// megabytes whatever the file's size.
inline constexpr std::uint32_t kPagesPerReply = 65536;

// The whole pages of the file from page `from` on (1 for 0), at most
// `limit` of them, in page order with their kind: pages on the free list are
// kind 0, the others the kind their type byte gives. A file without one whole
// page gives no pages and no counts.
PagesResult ReadPages(const std::string& path, const HeaderImage& hdr, PageId from = 1,
                      std::uint32_t limit = kPagesPerReply);

}  // namespace orvl::analyzer
