// The registry of index kinds: for each IndexType its handler and, for the
// chained kinds, its entry codec.
//
// `Compose()` is the process-wide registry. It is built, with every built-in
// kind, by the first call (thread-safe static initialisation), so it is full
// before any database can look a kind up and is only read afterwards; no
// static initialiser of another file can see it half filled. Kinds without a
// handler (0 and 6 to 255) answer nullptr, never a crash.
//
// A ComposeType of one's own (tests) may be filled with RegisterHandler and
// Register; REQUIRES: no lookups run on it while it is being filled.
#pragma once

#include <array>
#include <cstdint>

#include "DB/core/index/entry_codec.h"
#include "DB/core/index/index_handler.h"
#include "DB/core/page/page_header.h"

namespace orvl::index {

class ComposeType {
 public:
  ComposeType() = default;
  ComposeType(const ComposeType&) = delete;
  ComposeType& operator=(const ComposeType&) = delete;

  // Sets the kind's handler, replacing an earlier one. The handler must
  // outlive the registry.
  void RegisterHandler(std::uint8_t kind, IndexHandler* handler) { handlers_[kind] = handler; }
  // Sets the kind's entry codec.
  void Register(std::uint8_t kind, const IEntry* entry) { entries_[kind] = entry; }

  // The kind's handler, nullptr when it has none.
  IndexHandler* GetHandler(std::uint8_t kind) const { return handlers_[kind]; }
  IndexHandler* GetHandler(page::IndexType kind) const { return GetHandler(static_cast<std::uint8_t>(kind)); }
  // The kind's entry codec, nullptr when it has none.
  const IEntry* GetEntryHandler(std::uint8_t kind) const { return entries_[kind]; }
  const IEntry* GetEntryHandler(page::IndexType kind) const {
    return GetEntryHandler(static_cast<std::uint8_t>(kind));
  }

 private:
  std::array<IndexHandler*, 256> handlers_{};
  std::array<const IEntry*, 256> entries_{};
};

// The registry with the built-in kinds: 1 Time, 2 Primary, 3 String and
// 5 BTree (one secondary tree handler), 4 Compose; entry codecs for 1, 3
// and 4.
const ComposeType& Compose();

}  // namespace orvl::index
