#include "DB/core/query.h"

#include <algorithm>
#include <limits>

#include "DB/core/catalogue_errors.h"
#include "DB/core/index/btree/pk_tree.h"
#include "DB/core/index/btree/sbt_tree.h"
#include "DB/core/index/compose.h"
#include "DB/core/index/compose_chain_handler.h"
#include "DB/core/index/datapage/data_page.h"
#include "DB/core/index/time_index_handler.h"
#include "DB/core/page/read_ahead_scope.h"
#include "DB/core/row_codec.h"
#include "DB/core/row_filter.h"
#include "DB/core/row_id_resolver.h"

namespace orvl::core {

namespace {

// Stored rows and row ids begin with the row id's 8 bytes.
constexpr std::size_t kRowIdSize = 8;

// How many data pages from the start of the table a limited ordering reads
// for the first rows of a long run of equal keys, before it walks the run.
constexpr std::size_t kProbePages = 8;

index::KeyBound BoundOf(const std::optional<util::Bytes>& b) {
  if (!b) return std::nullopt;
  return util::ByteView(*b);
}

}  // namespace

Query& Query::Where(ConditionPtr cond) {
  where_ = std::move(cond);
  return *this;
}

Query& Query::OrderBy(std::string field, bool descending) {
  order_bys_.push_back({std::move(field), descending});
  return *this;
}

Query& Query::Limit(std::int64_t n) {
  limit_ = n;
  return *this;
}

Query& Query::Offset(std::int64_t n) {
  offset_ = n;
  return *this;
}

bool Query::NeedsSort(const std::optional<ScanPlan>& plan) const {
  if (order_bys_.empty()) return false;
  return !(plan && order_bys_.size() == 1 && order_bys_[0].field == plan->column && KeyOrderIsValueOrder(*plan));
}

bool Query::KeyOrderIsValueOrder(const ScanPlan& plan) const {
  // Index keys compare as unsigned bytes; the sort compares 16- and 32-bit
  // columns as signed numbers, so their negative values would come last.
  const std::optional<std::uint8_t> col = plan.meta->KeyField();
  const auto& fields = table_->schema().fields();
  if (!col || *col >= fields.size()) return false;
  const types::FieldType t = fields[*col].LiveType();
  return t != types::kInt16 && t != types::kInt32;
}

util::Status Query::ExecuteScan(const std::optional<ScanPlan>& plan, const RawSink& sink) const {
  if (plan) return IndexScan(*plan, sink);
  return FullTableScan(sink);
}

util::Status Query::IndexScan(const ScanPlan& plan, const RawSink& sink) const {
  const bool reverse = order_bys_.size() == 1 && order_bys_[0].field == plan.column && order_bys_[0].descending &&
                       KeyOrderIsValueOrder(plan);
  // Every row is tested against the whole condition, the part the range
  // stands for included: an index entry whose key was damaged, or no longer
  // fits its row, must not hand out a row that fails the query.
  const RowFilter whole(where_.get(), table_->schema());
  // A stored row: the row id, then the row the condition and the receiver see.
  const auto pass_stored = [&](util::ByteView stored) {
    if (stored.size() < kRowIdSize) return true;
    const util::ByteView row = stored.subspan(kRowIdSize);
    return !whole.Match(row) || sink(row);
  };

  page::HandleDb* h = table_->handle();
  const KeyRange& r = plan.range;
  if (plan.is_primary) {
    util::Result<std::shared_ptr<const index::TimeDirectory>> dir = table_->registry().TimeDirectoryOf(*plan.meta);
    if (!dir.ok()) return dir.status();
    if (*dir != nullptr) {
      return static_cast<index::TimeIndexHandler*>(plan.handler)
          ->RangeScan(h, plan.meta->entry_page, BoundOf(r.start), BoundOf(r.end), r.start_inclusive,
                      r.end_inclusive, reverse, pass_stored, dir->get());
    }
    return plan.handler->RangeScan(h, plan.meta->entry_page, BoundOf(r.start), BoundOf(r.end), r.start_inclusive,
                                   r.end_inclusive, reverse, pass_stored);
  }
  const IndexMeta* row_index = FirstRowIndex(*table_);
  // The directories are held for the whole scan: a write from its callback
  // may let the registry's copies go.
  using TimeDir = std::shared_ptr<const index::TimeDirectory>;
  util::Result<TimeDir> time_dir =
      row_index ? table_->registry().TimeDirectoryOf(*row_index) : util::Result<TimeDir>(nullptr);
  if (!time_dir.ok()) return time_dir.status();
  RowIdResolver resolver(h, table_->registry().metas(), row_index,
                         row_index ? index::Compose().GetHandler(row_index->index_type) : nullptr, *time_dir);
  util::Status unresolved;
  const auto pass_row_id = [&](util::ByteView row_id) {
    if (row_id.size() < kRowIdSize) return true;
    util::Result<std::optional<util::ByteView>> stored = resolver.ResolveView(util::LoadU64BE(row_id, 0));
    if (!stored.ok()) {
      unresolved = stored.status();
      return false;
    }
    // A row id whose row is gone names nothing.
    return !*stored || pass_stored(**stored);
  };
  util::Result<std::shared_ptr<const index::ComposeDirectory>> compose_dir =
      table_->registry().ComposeDirectoryOf(*plan.meta);
  if (!compose_dir.ok()) return compose_dir.status();
  const util::Status scan =
      *compose_dir != nullptr
          ? static_cast<index::ComposeChainHandler*>(plan.handler)
                ->RangeScan(h, plan.meta->entry_page, BoundOf(r.start), BoundOf(r.end), r.start_inclusive,
                            r.end_inclusive, reverse, pass_row_id, compose_dir->get())
          : plan.handler->RangeScan(h, plan.meta->entry_page, BoundOf(r.start), BoundOf(r.end), r.start_inclusive,
                                    r.end_inclusive, reverse, pass_row_id);
  return scan.ok() ? unresolved : scan;
}

util::Status Query::FullTableScan(const RawSink& sink) const {
  const IndexMeta* row_index = table_->registry().RowIndex();
  if (row_index == nullptr) return util::Status();
  index::IndexHandler* handler = index::Compose().GetHandler(row_index->index_type);
  page::HandleDb* h = table_->handle();
  util::Result<std::vector<page::PageId>> pages = handler->GetDataPageIDs(h, row_index->entry_page);
  if (!pages.ok()) return pages.status();
  // The kernel's copying of a long run of pages then overlaps the tests.
  const page::ReadAheadScope ahead(h, *pages);
  const RowFilter filter(where_.get(), table_->schema());
  // Each page is tested and its passing rows handed out where the page is
  // pinned. The pin keeps those bytes as they were read while the receiver
  // reads or writes other pages, or this one: a write goes into another
  // copy of the page.
  bool more = true;
  for (page::PageId dp : *pages) {
    const util::Result<datapage::DataPage> page = datapage::DataPage::Load(h, dp);
    if (!page.ok()) return page.status();
    page->ForEachRow([&](const datapage::DataPage::RowRef& r) {
      if (r.deleted || r.row.size() < kRowIdSize) return true;
      const util::ByteView row = r.row.subspan(kRowIdSize);
      if (!filter.Match(row)) return true;
      return more = sink(row);
    });
    if (!more) break;
  }
  return util::Status();
}

util::Status Query::StreamedRun(const std::optional<ScanPlan>& plan, const RawSink& out) const {
  std::int64_t seen = 0;
  std::int64_t handed = 0;
  return ExecuteScan(
      plan,
      [&](util::ByteView row) {
        if (seen++ < offset_) return true;
        ++handed;
        if (!out(row)) return false;
        return limit_ <= 0 || handed < limit_;
      });
}

util::Status Query::SortedRun(const std::optional<ScanPlan>& plan, const RawSink& out) const {
  // A row in the sort: its ordering columns decoded, its bytes held.
  struct Entry {
    Row key;
    util::Bytes row;
    std::size_t seq;  // scan order: ties keep it, as a stable sort would
  };
  const Schema& schema = table_->schema();
  const RowOrder order(schema, order_bys_);
  const auto before = [&](const Entry& a, const Entry& b) {
    const int c = order.Compare(a.key, b.key);
    return c != 0 ? c < 0 : a.seq < b.seq;
  };
  // The master columns the ordering reads: only those are decoded.
  std::vector<bool> sort_column(schema.fields().size(), false);
  for (const SortField& f : order_bys_) {
    for (std::size_t p = 0; p < schema.fields().size(); ++p) {
      if (schema.fields()[p].field_name == f.field) sort_column[p] = true;
    }
  }
  const auto wanted = [&](std::size_t p) { return sort_column[p]; };
  const std::uint64_t offset = offset_ > 0 ? static_cast<std::uint64_t>(offset_) : 0;
  // With a limit only the first offset + limit rows can be handed out, so
  // the rest need not be kept: a heap holds the best of them.
  std::uint64_t keep = std::numeric_limits<std::uint64_t>::max();
  if (limit_ > 0) keep = offset + std::min<std::uint64_t>(static_cast<std::uint64_t>(limit_), keep - offset);

  std::vector<Entry> rows;
  Entry next;  // the row met last, before it is known to be kept
  std::size_t seq = 0;
  util::Status s = ExecuteScan(
      plan,
      [&](util::ByteView raw) {
        DeserializeColumns(schema, raw, wanted, next.key);
        next.seq = seq++;
        if (rows.size() < keep) {
          next.row.assign(raw.begin(), raw.end());
          rows.push_back(std::move(next));
          next = Entry();
          if (rows.size() == keep) std::make_heap(rows.begin(), rows.end(), before);
        } else if (before(next, rows.front())) {
          std::pop_heap(rows.begin(), rows.end(), before);
          std::swap(rows.back().key, next.key);
          rows.back().row.assign(raw.begin(), raw.end());
          rows.back().seq = next.seq;
          std::push_heap(rows.begin(), rows.end(), before);
        }
        return true;
      });
  if (!s.ok()) return s;
  if (rows.size() <= offset) return util::Status();
  std::sort(rows.begin(), rows.end(), before);
  std::size_t end = rows.size();
  if (limit_ > 0) end = std::min<std::uint64_t>(end, offset + static_cast<std::uint64_t>(limit_));
  for (std::size_t i = offset; i < end; ++i) {
    if (!out(rows[i].row)) break;
  }
  return util::Status();
}

const IndexMeta* Query::OrderIndex(const std::optional<ScanPlan>& plan) const {
  if (where_ || plan || order_bys_.size() != 1 || limit_ <= 0) return nullptr;
  // Rows tie on the sort column in scan order. That is row id order only
  // when the rows live in a primary index and none was ever moved by an
  // update to a newer schema version; one version also means every row
  // holds the column.
  const IndexMeta* row_index = FirstRowIndex(*table_);
  if (row_index == nullptr || row_index->index_type != page::IndexType::kPrimary) return nullptr;
  const Schema& schema = table_->schema();
  if (schema.versions().size() != 1) return nullptr;
  const std::vector<types::FieldInfo>& fields = schema.fields();
  for (const IndexMeta& meta : table_->registry().metas()) {
    if (meta.IsDeleted()) continue;
    if (meta.index_type != page::IndexType::kBTree && meta.index_type != page::IndexType::kString) continue;
    const std::optional<std::uint8_t> key = meta.KeyField();
    if (!key || *key >= fields.size()) continue;
    const types::FieldInfo& column = fields[*key];
    if (column.IsDropped() || column.field_name != order_bys_[0].field) continue;
    // Keys compare as unsigned bytes; the sort compares 16- and 32-bit
    // integers signed, and a dynamic column's slot is no value at all.
    const types::FieldType t = column.field_type;
    if (t == types::kInt8 || t == types::kInt64 || (t >= types::kBytes16 && t <= types::kBytes256)) return &meta;
  }
  return nullptr;
}

namespace {

// The row ids that a sorted run hands out first, taken from a key index's
// leaves walked in the ordering's direction: runs of equal keys in walk
// order, each run's ids ascending, up to `keep` ids in all. A run lies in
// insertion order, not in row id order, so each run is read whole; of the
// run that reaches `keep`, only its smallest ids are held (a max-heap), so
// memory and sorting depend on `keep`, not on the run's length.
class FirstIdsByKey {
 public:
  explicit FirstIdsByKey(std::uint64_t keep) : keep_(keep) {}

  // Takes one leaf's entries, met in walk order; false once `keep` ids are
  // settled and no later entry can change them.
  bool TakeLeaf(util::ByteView entries, std::uint16_t entry_len, bool reverse) {
    const std::size_t n = entries.size() / entry_len;
    const std::size_t key_len = entry_len - kRowIdSize;
    const auto entry = [&](std::size_t i) { return entries.subspan(i * entry_len, entry_len); };
    // The leaf's runs of equal keys, by position (keys are sorted within a
    // leaf). Which ids a run holds does not depend on the order they are
    // met in, so each run is read in position order whatever the direction:
    // in insertion order its ids mostly ascend and are turned away at once.
    bounds_.clear();
    for (std::size_t i = 0; i < n;) {
      bounds_.push_back(i);
      // The end of the run that begins at i, found by halving.
      std::size_t lo = i + 1, hi = n;
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (SameKey(entry(mid), entry(i), key_len)) lo = mid + 1; else hi = mid;
      }
      i = lo;
    }
    bounds_.push_back(n);
    const std::size_t runs = bounds_.size() - 1;
    for (std::size_t r = 0; r < runs; ++r) {
      const std::size_t k = reverse ? runs - 1 - r : r;
      const std::size_t from = bounds_[k], to = bounds_[k + 1];
      if (!open_ || !SameKey(entry(from), run_key_, key_len)) {
        CloseRun();
        if (ids_.size() >= keep_) return false;
        run_key_.assign(entry(from).begin(), entry(from).begin() + static_cast<std::ptrdiff_t>(key_len));
        open_ = true;
      }
      for (std::size_t i = from; i < to; ++i) TakeId(entry(i));
    }
    return true;
  }

  // The ids, once the walk has ended.
  std::vector<std::uint64_t>& Finish() {
    CloseRun();
    return ids_;
  }

 private:
  static bool SameKey(util::ByteView a, util::ByteView b, std::size_t key_len) {
    return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(key_len), b.begin());
  }

  void TakeId(util::ByteView e) {
    const std::uint64_t id = util::LoadU64BE(e, e.size() - kRowIdSize);
    if (run_.size() < keep_ - ids_.size()) {
      run_.push_back(id);
      std::push_heap(run_.begin(), run_.end());
    } else if (!run_.empty() && id < run_.front()) {
      std::pop_heap(run_.begin(), run_.end());
      run_.back() = id;
      std::push_heap(run_.begin(), run_.end());
    }
  }

  void CloseRun() {
    std::sort_heap(run_.begin(), run_.end());
    ids_.insert(ids_.end(), run_.begin(), run_.end());
    run_.clear();
    open_ = false;
  }

  std::uint64_t keep_;
  std::vector<std::uint64_t> ids_;
  std::vector<std::uint64_t> run_;  // max-heap of the open run's smallest ids
  util::Bytes run_key_;
  bool open_ = false;
  std::vector<std::size_t> bounds_;  // where each of a leaf's runs begins, then its end
};

}  // namespace

std::optional<std::vector<util::Bytes>> Query::FirstRowsWithKey(const IndexMeta& index, util::ByteView key,
                                                                 std::uint64_t keep) const {
  const Schema& schema = table_->schema();
  const std::optional<std::uint8_t> pos = index.KeyField();
  // OrderIndex leaves one schema version and a live key column.
  const SchemaVersion& version = schema.versions().front();
  const std::optional<std::size_t> at = VersionedOffset(schema, version, *pos);
  if (!at || schema.GetFieldSize(*pos) != key.size()) return std::nullopt;
  page::HandleDb* h = table_->handle();
  const util::Result<std::vector<page::PageId>> pages =
      btree::GetDataPageIDs(h, table_->registry().RowIndex()->entry_page, kProbePages);
  if (!pages.ok()) return std::nullopt;
  std::vector<util::Bytes> rows;
  for (page::PageId dp : *pages) {
    const util::Result<datapage::DataPage> page = datapage::DataPage::Load(h, dp);
    // The walk of the index answers without these pages.
    if (!page.ok()) return std::nullopt;
    page->ForEachRow([&](const datapage::DataPage::RowRef& r) {
      if (r.deleted || r.row.size() < kRowIdSize) return true;
      const util::ByteView row = r.row.subspan(kRowIdSize);
      // Rows of another version have no entry in the index either.
      if (row.empty() || row[0] != version.version || !util::Fits(row.size(), *at, key.size())) return true;
      if (std::equal(key.begin(), key.end(), row.begin() + static_cast<std::ptrdiff_t>(*at))) {
        rows.emplace_back(row.begin(), row.end());
      }
      return rows.size() < keep;
    });
    if (rows.size() >= keep) return rows;
  }
  return std::nullopt;
}

util::Status Query::OrderIndexRun(const IndexMeta& index, const RawSink& out) const {
  const std::uint64_t offset = offset_ > 0 ? static_cast<std::uint64_t>(offset_) : 0;
  const std::uint64_t keep = offset + static_cast<std::uint64_t>(limit_);
  const bool reverse = order_bys_[0].descending;
  page::HandleDb* h = table_->handle();
  // A first leaf (in the walk's direction) of one key only begins a run at
  // least a leaf long, whose entries lie in insertion order. The sort hands
  // out that run's rows in scan order, so when the first pages of the table
  // hold `keep` of them, they are the answer, found without walking the run.
  std::optional<util::Bytes> long_key;
  ORVL_RETURN_IF_ERROR(btree::SBTWalkLeaves(h, index.entry_page, reverse, [&](util::ByteView entries, std::uint16_t el) {
    const std::size_t n = entries.size() / el;
    const std::size_t key_len = el - kRowIdSize;
    if (n == 0 || n < keep) return false;
    const util::ByteView first = entries.first(key_len);
    const util::ByteView last = entries.subspan((n - 1) * el, key_len);
    if (std::equal(first.begin(), first.end(), last.begin())) long_key.emplace(first.begin(), first.end());
    return false;
  }));
  if (long_key) {
    if (std::optional<std::vector<util::Bytes>> rows = FirstRowsWithKey(index, *long_key, keep)) {
      for (std::size_t i = offset; i < rows->size(); ++i) {
        if (!out((*rows)[i])) break;
      }
      return util::Status();
    }
  }
  FirstIdsByKey first(keep);
  ORVL_RETURN_IF_ERROR(btree::SBTWalkLeaves(h, index.entry_page, reverse,
                                            [&](util::ByteView entries, std::uint16_t entry_len) {
                                              return first.TakeLeaf(entries, entry_len, reverse);
                                            }));
  const std::vector<std::uint64_t>& ids = first.Finish();
  std::vector<util::Bytes> rows;  // stored rows, row id first
  const IndexMeta* row_index = FirstRowIndex(*table_);
  RowIdResolver resolver(table_->handle(), table_->registry().metas(), row_index,
                         index::Compose().GetHandler(row_index->index_type));
  for (std::size_t i = offset; i < ids.size(); ++i) {
    util::Result<std::optional<util::Bytes>> stored = resolver.Resolve(ids[i]);
    if (!stored.ok()) return stored.status();
    // An entry without its row: the index and the rows disagree, and only
    // the sort over the rows themselves answers as a scan would.
    if (!*stored || (*stored)->size() < kRowIdSize) return SortedRun(std::nullopt, out);
    rows.push_back(std::move(**stored));
  }
  for (const util::Bytes& row : rows) {
    if (!out(util::ByteView(row).subspan(kRowIdSize))) break;
  }
  return util::Status();
}

util::Status Query::Run(const RawSink& out) const {
  const OpGate::Op op = table_->Enter(Access::kRead);
  ORVL_RETURN_IF_ERROR(op.status());
  // A callback may drop this very table, and a commit it makes then gives
  // the table's pages to the free list: the run must not read on into them,
  // and the rows it handed out are not the table's any more. It ends after
  // that callback, as every later operation of the table does.
  bool dropped = false;
  const RawSink guarded = [&](util::ByteView row) {
    const bool more = out(row);
    if (!table_->dropped()) return more;
    dropped = true;
    return false;
  };
  const std::optional<ScanPlan> plan = BuildScanPlan(*table_, where_);
  util::Status s;
  if (const IndexMeta* index = OrderIndex(plan)) {
    s = OrderIndexRun(*index, guarded);
  } else if (NeedsSort(plan)) {
    s = SortedRun(plan, guarded);
  } else {
    s = StreamedRun(plan, guarded);
  }
  if (dropped) return ErrTableNotFound;
  return s;
}

util::Result<std::vector<Row>> Query::Find() const {
  std::vector<Row> rows;
  util::Status s = Run([&](util::ByteView row) {
    rows.push_back(core::DeserializeRow(table_->schema(), row));
    return true;
  });
  if (!s.ok()) return s;
  return rows;
}

util::Status Query::Scan(const std::function<bool(Row row)>& callback) const {
  return Run([&](util::ByteView row) { return callback(core::DeserializeRow(table_->schema(), row)); });
}

util::Status Query::ScanEncoded(const std::function<bool(util::ByteView row)>& callback) const { return Run(callback); }

QueryCount Query::Count() const {
  QueryCount result;
  const OpGate::Op op = table_->Enter(Access::kRead);
  if (!op.status().ok()) {
    result.status = op.status();
    return result;
  }
  if (!where_) {
    // Without a condition every stored row passes, and the table keeps their
    // number in step with its rows (a row operation and its count reach the
    // file in one commit), so no page needs reading. A table that keeps its
    // rows in no row index yields none.
    const std::int64_t rows =
        FirstRowIndex(*table_) == nullptr ? 0 : static_cast<std::int64_t>(table_->TotalRows());
    result.count = std::max<std::int64_t>(rows - std::max<std::int64_t>(offset_, 0), 0);
    if (limit_ > 0) result.count = std::min(result.count, limit_);
    return result;
  }
  const std::optional<ScanPlan> plan = BuildScanPlan(*table_, where_);
  const auto count = [&](util::ByteView) {
    ++result.count;
    return true;
  };
  if (!NeedsSort(plan)) {
    result.status = StreamedRun(plan, count);
    return result;
  }
  // Sorting moves rows but does not change how many pass: count them all,
  // then cut as a sorted run would. A sorted run hands out nothing when its
  // scan fails.
  result.status = ExecuteScan(plan, count);
  if (!result.status.ok()) {
    result.count = 0;
    return result;
  }
  const std::int64_t offset = std::max<std::int64_t>(offset_, 0);
  result.count = std::max<std::int64_t>(result.count - offset, 0);
  if (limit_ > 0) result.count = std::min(result.count, limit_);
  return result;
}

}  // namespace orvl::core
