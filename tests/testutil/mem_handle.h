// An in-memory page handle for tests of page structures: no file, no pool,
// just a map of page images, with counters that tests use to check how many
// page reads and saves an operation costs.
//
// Pin lends the map's own image (a read), MarkDirty on a ref changes it
// where it lies (a save); an image that another ref still holds is copied
// first, so that ref keeps what it pinned, as the database's pool does.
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
    pages_[id] = std::make_shared<page::PageBuf>(page::FreePageImage(0));
  }

  util::Result<page::PageRef> Pin(page::PageId id) override {
    ++reads;
    auto it = pages_.find(id);
    if (it == pages_.end()) return util::ErrEOF;
    const std::uint8_t* data = it->second->data();
    return MakeRef(id, data, it->second);
  }

  page::PageRef PinNew(page::PageId id) override {
    ++saves;
    auto& slot = pages_[id];
    slot = std::make_shared<page::PageBuf>();
    std::uint8_t* data = slot->data();
    return MakeDirtyRef(id, data, slot);
  }

  // Stores a copy of `buf` as page `id`, as a whole-page write would; a ref
  // that holds the former image keeps it.
  void Put(page::PageId id, page::ConstPageView buf) {
    ++saves;
    auto& slot = pages_[id];
    if (!slot || slot.use_count() > 1) slot = std::make_shared<page::PageBuf>();
    std::copy(buf.begin(), buf.end(), slot->begin());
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

 protected:
  Writable MarkRefDirty(page::PageId id, page::ConstPageView current, const std::shared_ptr<const void>& keep,
                        bool, page::LoanCount*) override {
    (void)keep;
    ++saves;
    auto& slot = pages_[id];
    if (!slot) {
      slot = std::make_shared<page::PageBuf>();
      std::copy(current.begin(), current.end(), slot->begin());
    } else if (slot.use_count() > (slot->data() == current.data() ? 2 : 1)) {
      // Held by another ref besides this one: that one keeps its bytes.
      slot = std::make_shared<page::PageBuf>(*slot);
    }
    return Writable{slot->data(), slot};
  }
  util::Status ReleaseDirty(page::PageId, page::ConstPageView) override { return util::Status(); }

 private:
  std::map<page::PageId, std::shared_ptr<page::PageBuf>> pages_;
  std::vector<page::PageId> free_;
  page::PageId next_;
  bool can_free_;
};

}  // namespace orvl::testutil
