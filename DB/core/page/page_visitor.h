// PageVisitor and PageEditor: borrowed callables that receive a page image
// to read, or to change, in place. They refer to the caller's callable
// without copying it or allocating, so they are valid only during the call
// they are passed to.
#pragma once

#include <type_traits>

#include "DB/core/page/page_header.h"

namespace orvl::page {

template <typename Sig>
class FnRef;

template <typename R, typename Arg>
class FnRef<R(Arg)> {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef>)
  FnRef(F&& f)  // NOLINT: made implicitly at each call
      : obj_(&f), call_([](void* o, Arg a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(a); }) {}

  R operator()(Arg a) const { return call_(obj_, a); }

 private:
  void* obj_;
  R (*call_)(void*, Arg);
};

// Reads a page.
using PageVisitor = FnRef<void(ConstPageView)>;
// Changes a page; answers whether it changed anything.
using PageEditor = FnRef<bool(PageView)>;

}  // namespace orvl::page
