// Page images for storage tests: a data page whose bytes up to its UseSize
// carry a pattern, and the page as the disk holds it.
#pragma once

#include "DB/core/file.h"
#include "DB/core/page/page_header.h"

namespace orvl::testutil {

// A page of kind 2 whose bytes from 20 up to `use` follow a pattern chosen
// by `seed` and are zero after it; `use` 0 fills the whole page (the log
// then stores it whole).
inline page::PageBuf TestPage(page::PageId id, std::uint32_t use, std::uint8_t seed) {
  page::PageBuf b{};
  const std::size_t end = use == 0 ? page::kPageSize : use;
  for (std::size_t i = page::PageHdr::kSize; i < end; ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i);
  page::PageHdr h;
  h.type = static_cast<std::uint8_t>(page::PageType::kData);
  h.page_id = id;
  h.use_size = use;
  h.Encode(b);
  return b;
}

// The page as the disk holds it; a page never written (past the end of the
// file, or in a hole) reads as zeros.
inline page::PageBuf PageOnDisk(core::File& f, page::PageId id) {
  page::PageBuf b{};
  if (!f.ReadPageDisk(id, b).ok()) b.fill(0);
  return b;
}

}  // namespace orvl::testutil
