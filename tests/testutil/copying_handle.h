// A MemHandle that gives every pin a copy of its own and stores a changed
// copy whole when its pin is let go of, as a page handle without a shared
// pool would. Structures must store the same pages over it as over a handle
// that lends one image to every pin: one that kept two pins of a page and
// changed both, or read a page through one pin after changing it through
// another before letting go, would store other bytes here.
#pragma once

#include <functional>
#include <memory>

#include "testutil/mem_handle.h"

namespace orvl::testutil {

class CopyingHandle : public MemHandle {
 public:
  using MemHandle::MemHandle;

  util::Result<page::PageRef> Pin(page::PageId id) override {
    ++reads;
    const page::PageBuf* p = Page(id);
    if (p == nullptr) return util::ErrEOF;
    auto copy = std::make_shared<page::PageBuf>(*p);
    const std::uint8_t* data = copy->data();
    return MakeRef(id, data, std::move(copy));
  }
  page::PageRef PinNew(page::PageId id) override {
    auto copy = std::make_shared<page::PageBuf>();
    std::uint8_t* data = copy->data();
    return MakeDirtyRef(id, data, std::move(copy));
  }

  // Called with every page stored, before it is stored.
  std::function<void(page::PageId, page::ConstPageView)> on_store;

 protected:
  Writable MarkRefDirty(page::PageId, page::ConstPageView current, const std::shared_ptr<const void>& keep,
                        bool, page::LoanCount*) override {
    // The copy is the pin's own.
    return Writable{const_cast<std::uint8_t*>(current.data()), keep};
  }
  util::Status ReleaseDirty(page::PageId id, page::ConstPageView bytes) override {
    if (on_store) on_store(id, bytes);
    Put(id, bytes);
    return util::Status();
  }
};

}  // namespace orvl::testutil
