#include "DB/core/wal_layout.h"

#include <algorithm>
#include <unordered_set>

namespace orvl::core {
namespace {

bool IsFreeImage(util::ByteView b) {
  return b.size() == page::kPageSize && std::all_of(b.begin() + 4, b.end(), [](std::uint8_t x) { return x == 0; });
}

// The area reused from its far end back, then the high-water mark.
ChainLayout OverTheArea(HeaderPage& header, const std::vector<page::PageId>& area, std::size_t pages) {
  ChainLayout out;
  out.area.assign(area.rbegin(), area.rend());
  while (out.area.size() < pages) out.area.push_back(header.next_free_page++);
  out.ids.assign(out.area.begin(), out.area.begin() + static_cast<std::ptrdiff_t>(pages));
  out.tail = pages < out.area.size() ? out.area[pages] : 0;
  return out;
}

// The take, when the free list can give the chain more than the area holds
// and every page it touches is proven on disk; nullopt otherwise, with
// nothing changed.
std::optional<ChainLayout> FromTheFreeList(File& file, HeaderPage& header, const std::vector<page::PageId>& area,
                                           WALWriter& w, std::size_t pages) {
  // The list in memory: on top, the pages this transaction released (their
  // free-page images are entries of the commit); below them, the list the
  // header on disk holds, less the pages table work took from its top.
  page::PageId above_bottom = 0;
  page::PageId junction = header.free_page_start;
  std::size_t above = 0;
  for (const util::Bytes* e; junction != 0 && (e = w.Find(junction)) != nullptr;) {
    if (!IsFreeImage(*e) || ++above > w.entries().size()) return std::nullopt;
    above_bottom = junction;
    junction = util::LoadU32BE(*e, 0);
  }
  if (junction == 0 || header.free_page_count <= above) return std::nullopt;
  const std::size_t avail = header.free_page_count - above;
  // Moving the area to the free list pays only when more comes back.
  if (avail <= area.size()) return std::nullopt;

  util::Result<HeaderPage> disk = file.ReadHeader();
  if (!disk.ok()) return std::nullopt;
  const bool names_area = area.empty() ? disk->first_wal_page == 0 && disk->last_wal_page == 0
                                       : disk->first_wal_page == area.front() && disk->last_wal_page == area.back();
  if (!names_area) return std::nullopt;

  // The run from the head on disk: table work's pages down to the
  // junction, then the chain's.
  const std::size_t take = std::min(pages, avail);
  std::vector<page::PageId> run;
  // The area's own pages cannot be on the list.
  std::unordered_set<page::PageId> seen(area.begin(), area.end());
  std::size_t table_work = run.max_size();  // pages above the junction
  page::PageBuf buf;
  page::PageId id = disk->free_page_start;
  while (table_work == run.max_size() || run.size() < table_work + take) {
    if (id == 0 || run.size() >= disk->free_page_count) return std::nullopt;
    if (!disk->IsAllocatable(id) || !seen.insert(id).second) return std::nullopt;
    if (!file.ReadPageDisk(id, buf).ok() || !IsFreeImage(buf)) return std::nullopt;
    if (id == junction) table_work = run.size();
    // A page below the junction that the commit also writes home would land
    // on the chain.
    if (table_work != run.max_size() && w.Find(id) != nullptr) return std::nullopt;
    run.push_back(id);
    id = util::LoadU32BE(buf, 0);
  }
  const page::PageId below = id;  // the head the take leaves
  if (disk->free_page_count - table_work != avail) return std::nullopt;
  if ((below == 0) != (run.size() == disk->free_page_count)) return std::nullopt;

  ChainLayout out;
  // Pages from the high-water mark lead the chain, outside the run, so that
  // its pages in the run follow the run's order.
  for (std::size_t i = take; i < pages; ++i) out.ids.push_back(header.next_free_page++);
  for (std::size_t i = run.size(); i-- > table_work;) out.ids.push_back(run[i]);
  out.tail = table_work > 0 ? run[table_work - 1] : 0;
  out.area = out.ids;

  out.released = area;
  out.released_below = below;
  const page::PageId head = area.empty() ? below : area.back();
  HeaderPage take_header = *disk;
  take_header.free_page_start = head;
  take_header.free_page_count = static_cast<std::uint32_t>(disk->free_page_count - run.size() + area.size());
  take_header.first_wal_page = run.back();
  take_header.last_wal_page = run.front();
  out.take_header = take_header;

  if (above_bottom == 0) {
    header.free_page_start = head;
  } else {
    util::Bytes& e = *w.Find(above_bottom);
    out.relinked = above_bottom;
    out.relinked_from = util::LoadU32BE(e, 0);
    util::StoreU32BE(e, 0, head);
  }
  header.free_page_count = static_cast<std::uint32_t>(header.free_page_count - take + area.size());
  return out;
}

}  // namespace

ChainLayout LayOutChain(File& file, HeaderPage& header, const std::vector<page::PageId>& area, WALWriter& w,
                        std::size_t pages) {
  if (area.size() < pages) {
    if (std::optional<ChainLayout> grown = FromTheFreeList(file, header, area, w, pages)) return std::move(*grown);
  }
  return OverTheArea(header, area, pages);
}

void UndoRelink(const ChainLayout& layout, WALWriter& w) {
  if (layout.relinked == 0) return;
  if (util::Bytes* e = w.Find(layout.relinked)) util::StoreU32BE(*e, 0, layout.relinked_from);
}

}  // namespace orvl::core
