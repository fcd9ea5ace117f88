// ReadAheadScope: while it lives, the handle may read a long run of pages
// ahead (HandleDb::BeginReadAhead); it ends the run when it goes, on every
// path out of the scan. A short run is read as before: starting threads'
// work would cost more than it saves.
#pragma once

#include <span>

#include "DB/core/page/handle_db.h"

namespace orvl::page {

class ReadAheadScope {
 public:
  // Runs shorter than this are not read ahead.
  static constexpr std::size_t kMinPages = 64;

  // REQUIRES: `h` outlives the scope.
  ReadAheadScope(HandleDb* h, std::span<const PageId> ids)
      : h_(ids.size() >= kMinPages && h->BeginReadAhead(ids) ? h : nullptr) {}
  ReadAheadScope(const ReadAheadScope&) = delete;
  ReadAheadScope& operator=(const ReadAheadScope&) = delete;
  ~ReadAheadScope() {
    if (h_ != nullptr) h_->EndReadAhead();
  }

 private:
  HandleDb* h_;
};

}  // namespace orvl::page
