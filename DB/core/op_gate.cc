#include "DB/core/op_gate.h"

namespace orvl::core {

OpGate::Op::Op(OpGate* gate) : gate_(gate) {
  gate_->mu_.lock();
  if (gate_->depth_++ == 0) gate_->op_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (gate_->closed_) status_ = ErrDatabaseClosed;
}

OpGate::Op::~Op() {
  if (gate_ == nullptr) return;
  if (--gate_->depth_ == 0 && gate_->deferred_commit_ && !gate_->closed_ && gate_->commit_) {
    gate_->deferred_commit_ = false;
    // Counted as an operation of its own: a threshold reached by the
    // commit's own page work does not defer it again.
    ++gate_->depth_;
    gate_->commit_();
    --gate_->depth_;
  }
  if (gate_->depth_ == 0) gate_->op_thread_.store(std::thread::id(), std::memory_order_relaxed);
  gate_->mu_.unlock();
}

void OpGate::SetCommit(std::function<void()> commit) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  commit_ = std::move(commit);
}

void OpGate::ThresholdReached() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (closed_ || muted_ || !commit_) return;
  if (depth_ > 0) {
    deferred_commit_ = true;
    return;
  }
  commit_();
}

}  // namespace orvl::core
