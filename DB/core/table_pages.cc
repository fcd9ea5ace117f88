#include "DB/core/table_pages.h"

#include <deque>
#include <memory>
#include <set>

#include "DB/core/index/btree/node.h"
#include "DB/core/index/chain_page.h"
#include "DB/core/index/compose.h"

namespace orvl::core {

namespace {

class PageSet {
 public:
  explicit PageSet(page::HandleDb* h) : h_(h) {}

  // Adds `id` when it reads as a page of `kind` carrying its own id; the
  // header of the page is left for the caller in `hdr`.
  bool Add(page::PageId id, page::PageType kind, page::PageHdr* hdr = nullptr) {
    if (id == 0 || ids_.count(id) != 0) return false;
    util::Result<page::PageRef> ref = h_->Pin(id);
    if (!ref.ok()) return false;
    const page::PageHdr ph = page::PageHdr::Decode(ref->bytes());
    if (ph.type != static_cast<std::uint8_t>(kind) || ph.page_id != id) return false;
    ids_.insert(id);
    if (hdr != nullptr) *hdr = ph;
    return true;
  }

  // Adds a chain of pages of `kind` linked through NextPage.
  void AddChain(page::PageId first, page::PageType kind) {
    page::PageHdr ph;
    for (page::PageId id = first; id != 0 && Add(id, kind, &ph);) id = ph.next_page;
  }

  // Adds the nodes of the B+ tree under `root`, internal and leaves.
  void AddTree(page::PageId root) {
    std::deque<page::PageId> todo{root};
    while (!todo.empty()) {
      const page::PageId id = todo.front();
      todo.pop_front();
      if (!Add(id, page::PageType::kIndex)) continue;
      std::optional<btree::BtNode> node = btree::btLoad(h_, id, 0, 5);
      if (!node || node->isLeaf()) continue;
      for (std::uint32_t i = 0; i < node->count(); ++i) todo.push_back(node->btPID(i));
    }
  }

  // Adds the pages of one index: its tree or chain, and its data pages.
  void AddIndex(const IndexMeta& m) {
    if (m.entry_page == 0) return;
    switch (m.index_type) {
      case page::IndexType::kPrimary:
      case page::IndexType::kString:
      case page::IndexType::kBTree:
        AddTree(m.entry_page);
        break;
      case page::IndexType::kTime:
      case page::IndexType::kCompose:
        (void)index::WalkChain(h_, m.entry_page, [this](const index::ChainPage& p, std::size_t) {
          ids_.insert(p.Id());  // WalkChain checked the page
          return true;
        });
        break;
      default:
        return;  // a kind this engine does not know: its pages stay
    }
    if (m.index_type == page::IndexType::kPrimary || m.index_type == page::IndexType::kTime) {
      if (index::IndexHandler* handler = index::Compose().GetHandler(m.index_type)) {
        // A damaged index keeps its data pages: they are never released.
        util::Result<std::vector<page::PageId>> dps = handler->GetDataPageIDs(h_, m.entry_page);
        if (dps.ok()) {
          for (page::PageId dp : *dps) Add(dp, page::PageType::kData);
        }
      }
    }
  }

  std::vector<page::PageId> Take() { return std::vector<page::PageId>(ids_.begin(), ids_.end()); }

 private:
  page::HandleDb* h_;
  std::set<page::PageId> ids_;
};

}  // namespace

std::vector<page::PageId> CollectTablePages(page::HandleDb* h, const Table& t) {
  PageSet pages(h);
  const TableInfo& info = t.info();
  pages.AddChain(info.first_index_id, page::PageType::kRegistry);
  for (page::PageId id : t.overflow_pages()) pages.Add(id, page::PageType::kSchema);
  pages.Add(info.first_data, page::PageType::kData);
  pages.Add(info.first_heap, page::PageType::kHeap);
  for (const IndexMeta& m : t.registry().metas()) pages.AddIndex(m);
  return pages.Take();
}

}  // namespace orvl::core
