// PageVisitor: a borrowed callable that receives a page image to read in
// place. It refers to the caller's callable without copying it or
// allocating, so it is valid only during the call it is passed to.
#pragma once

#include <type_traits>

#include "DB/core/page/page_header.h"

namespace orvl::page {

class PageVisitor {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, PageVisitor>)
  PageVisitor(F&& f)  // NOLINT: made implicitly at each call
      : obj_(&f), call_([](void* o, ConstPageView p) { (*static_cast<std::remove_reference_t<F>*>(o))(p); }) {}

  void operator()(ConstPageView page) const { call_(obj_, page); }

 private:
  void* obj_;
  void (*call_)(void*, ConstPageView);
};

}  // namespace orvl::page
