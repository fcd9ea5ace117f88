// An in-memory page handle for tests of page structures: no file, no pool,
// just a map of page images, with counters that tests use to check how many
// page reads and saves an operation costs.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "DB/core/page/handle_db.h"

namespace orvl::testutil {

class MemHandle : public page::HandleDb {
 public:
  explicit MemHandle(page::PageId first_page = 2, bool can_free = true)
      : next_(first_page), can_free_(can_free) {}

  page::PageId NewPage() override {
    ++news;
    if (!free_.empty()) {
      page::PageId id = free_.back();
      free_.pop_back();
      return id;
    }
    return next_++;
  }

  bool CanFreePage() const override { return can_free_; }
  void SetCanFree(bool can_free) { can_free_ = can_free; }

  void FreePage(page::PageId id) override {
    ++frees;
    free_.push_back(id);
    pages_[id] = std::make_unique<page::PageBuf>(page::FreePageImage(0));
  }

  util::Status SavePage(page::PageId id, page::ConstPageView buf) override {
    ++saves;
    auto& slot = pages_[id];
    if (!slot) slot = std::make_unique<page::PageBuf>();
    std::copy(buf.begin(), buf.end(), slot->begin());
    return util::Status();
  }

  util::Status ReadPage(page::PageId id, page::PageView buf) override {
    ++reads;
    auto it = pages_.find(id);
    if (it == pages_.end()) return util::ErrEOF;
    std::copy(it->second->begin(), it->second->end(), buf.begin());
    return util::Status();
  }

  // Direct access for tests that inspect or damage a page.
  page::PageBuf* Page(page::PageId id) {
    auto it = pages_.find(id);
    return it == pages_.end() ? nullptr : it->second.get();
  }
  std::size_t PageCount() const { return pages_.size(); }
  // The lowest page id never handed out.
  page::PageId HighWater() const { return next_; }
  const std::vector<page::PageId>& Freed() const { return free_; }
  void ResetCounters() { news = frees = saves = reads = 0; }

  std::size_t news = 0, frees = 0, saves = 0, reads = 0;

 private:
  std::map<page::PageId, std::unique_ptr<page::PageBuf>> pages_;
  std::vector<page::PageId> free_;
  page::PageId next_;
  bool can_free_;
};

}  // namespace orvl::testutil
