// Whole-page reads and stores through a page handle's pins, for tests that
// set up or inspect pages by their bytes: a page handle has no other way to
// reach a page.
#pragma once

#include <algorithm>

#include "DB/core/page/handle_db.h"

namespace orvl::testutil {

// Copies page `id`, as the handle `h` (a pointer of any kind) shows it,
// into `buf`; the pin's error when it cannot be pinned.
template <typename H>
util::Status ReadWholePage(const H& h, page::PageId id, page::PageView buf) {
  util::Result<page::PageRef> ref = h->Pin(id);
  if (!ref.ok()) return ref.status();
  const page::ConstPageView bytes = ref->bytes();
  std::copy(bytes.begin(), bytes.end(), buf.begin());
  return util::Status();
}

// Stores `buf` as page `id` whole, as the handle stores a changed page (it
// may run a commit before returning), and answers as the store does.
template <typename H>
util::Status StoreWholePage(const H& h, page::PageId id, page::ConstPageView buf) {
  page::PageRef ref = h->PinNew(id);
  const page::PageView bytes = ref.MarkDirty();
  std::copy(buf.begin(), buf.end(), bytes.begin());
  return ref.Release();
}

}  // namespace orvl::testutil
