// Hints that spare a chained index from walking its whole chain on insert.
//
// A hint names one page of a chain and its position, together with the exact
// bytes that page had when this process last read or wrote it. An insert
// starts there only after reading the page back and finding it byte for byte
// as remembered; anything else (another database at the same handle address,
// a page rolled back by recovery, a change made elsewhere) makes the caller
// walk the chain from its entry page as if there were no hint. A hint only
// decides where a walk starts, never what is written, so a stale hint costs
// page reads and nothing else.
//
// Thread-safe: handlers are shared by every open database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "DB/core/index/chain_page.h"

namespace orvl::index {

struct ChainHint {
  std::size_t position = 0;  // of the page in its chain
  page::PageBuf image{};     // its bytes as last seen; the page id is in them
  page::PageId Page() const { return util::LoadU32LE(image, page::PageHdr::kPageIdOffset); }
  // True when `p` is this hint's page with the remembered bytes.
  bool Matches(const ChainPage& p) const;
};

class ChainHints {
 public:
  ChainHints() = default;
  ChainHints(const ChainHints&) = delete;
  ChainHints& operator=(const ChainHints&) = delete;

  std::shared_ptr<const ChainHint> Get(const page::HandleDb* h, page::PageId entry_page) const;
  // Remembers `p` at `position` as the hint of the chain.
  void Put(const page::HandleDb* h, page::PageId entry_page, const ChainPage& p, std::size_t position);
  void Forget(const page::HandleDb* h, page::PageId entry_page);

 private:
  // Hints are cheap to lose; past this many chains they are all dropped.
  static constexpr std::size_t kMaxChains = 1024;
  using Key = std::pair<const page::HandleDb*, page::PageId>;

  mutable std::mutex mu_;
  std::map<Key, std::shared_ptr<const ChainHint>> hints_;
};

}  // namespace orvl::index
