#include "DB/core/op_gate.h"

#include <algorithm>
#include <vector>

namespace orvl::core {

namespace {

// The gates the calling thread is inside, innermost last: a thread inside an
// operation of one database may call into another from a callback.
struct Held {
  const OpGate* gate;
  bool writing;
  int reads = 0;  // read Ops open, the outermost one included
};
thread_local std::vector<Held> held_here;

Held* HeldEntry(const OpGate* gate) {
  for (Held& h : held_here) {
    if (h.gate == gate) return &h;
  }
  return nullptr;
}

void Forget(const OpGate* gate) {
  held_here.erase(std::find_if(held_here.begin(), held_here.end(), [&](const Held& h) { return h.gate == gate; }));
}

}  // namespace

OpGate::Op::Op(OpGate* gate, Access access) : gate_(gate) {
  const bool write = access == Access::kWrite;
  if (Held* h = HeldEntry(gate)) {
    if (write && !h->writing) {
      if (!gate->lock_.Upgrade()) {
        gate_ = nullptr;
        status_ = ErrWriteInRead;
        return;
      }
      h->writing = true;
      hold_ = Hold::kUpgraded;
      gate->SoleWriter(true);
    }
  } else {
    if (write) {
      gate->lock_.Lock();
      gate->SoleWriter(true);
    } else {
      gate->lock_.LockShared();
    }
    held_here.push_back({gate, write});
    hold_ = write ? Hold::kExclusive : Hold::kShared;
  }
  if (!write) {
    HeldEntry(gate)->reads++;
    reading_ = true;
  }
  if (gate->closed_) status_ = ErrDatabaseClosed;
}

OpGate::Op::~Op() {
  if (gate_ == nullptr) return;
  if (reading_) HeldEntry(gate_)->reads--;
  switch (hold_) {
    case Hold::kNothing:
      return;
    case Hold::kShared:
      Forget(gate_);
      gate_->lock_.UnlockShared();
      return;
    case Hold::kExclusive:
      gate_->EndWrite();
      gate_->SoleWriter(false);
      Forget(gate_);
      gate_->lock_.Unlock();
      return;
    case Hold::kUpgraded:
      gate_->EndWrite();
      gate_->SoleWriter(false);
      HeldEntry(gate_)->writing = false;
      gate_->lock_.Downgrade();
      return;
  }
}

bool OpGate::HeldByThisThread() const { return HeldEntry(this) != nullptr; }

bool OpGate::ReadInProgress() const {
  const Held* h = HeldEntry(this);
  return h != nullptr && h->reads > 0;
}

void OpGate::EndWrite() {
  if (!deferred_commit_ || closed_ || !commit_) return;
  deferred_commit_ = false;
  // Runs inside the write that is ending: the commit's own Op nests in it.
  commit_();
}

void OpGate::ThresholdReached() {
  // Nested in the write whose page save reached the threshold, as every
  // save is; the commit then follows when that write ends.
  const Op op(this, Access::kWrite);
  if (!op.status().ok() || muted_ || !commit_) return;
  deferred_commit_ = true;
}

}  // namespace orvl::core
