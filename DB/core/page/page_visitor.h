// FnRef: a borrowed callable of one argument, for the walks that hand each
// page, node or row they reach to their caller. It refers to the caller's
// callable without copying it or allocating, so it is valid only during the
// call it is passed to.
#pragma once

#include <type_traits>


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

}  // namespace orvl::page
