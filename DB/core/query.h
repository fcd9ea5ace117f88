// Query: a read of one table with an optional condition, an ordering by one
// or more columns, an offset and a limit.
//
// Each run plans afresh (query_plan.h): it reads a key range of the index
// the condition bounds, or every data page of the table's first Time or
// Primary index, tests each row against the whole condition, and
// sorts in memory unless the one ordering column is the planned index's
// column and its key order is the sort's (not for signed 16- and 32-bit
// columns, whose keys order negative values last), in which case rows come
// in index order (descending walks the range backward). A table without a
// live Time or Primary index has no rows.
//
// Rows handed out are lists of FieldValue owned by the receiver, one entry
// per live column of the row's schema version. A run reports every page it
// needs and cannot read (an index page, a data page, the page a row id
// leads to) as its error: an answer is never a silent part of the rows. A Query refers to its table, which must
// outlive it; it writes no page. A run is one read: it holds the database
// lock shared from start to end, callbacks included (db.h says what a
// callback may call), and fails with ErrDatabaseClosed or
// ErrTableNotFound once the database is closed or the table dropped; a
// callback that drops the table ends the run with ErrTableNotFound as soon
// as it returns, before another page is read. Running does not change the
// query, so it may run any number of times, on several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DB/core/condition.h"
#include "DB/core/query_plan.h"
#include "DB/core/row_order.h"
#include "DB/core/table.h"
#include "DB/core/util/result.h"

namespace orvl::core {

// The rows a Count run handed out, and the run's error; on an error the
// count is that of the rows handed out before it.
struct [[nodiscard]] QueryCount {
  std::int64_t count = 0;
  util::Status status;
};

class Query {
 public:
  // A query of every row of `table`, unordered, without offset or limit.
  explicit Query(Table& table) : table_(&table) {}

  // Sets the condition, replacing an earlier one; null means every row.
  Query& Where(ConditionPtr cond);
  // Appends an ordering column; earlier ones are more significant.
  Query& OrderBy(std::string field, bool descending = false);
  // At most `n` rows are handed out; 0 or less means no limit.
  Query& Limit(std::int64_t n);
  // The first `n` rows are dropped; 0 or less drops none.
  Query& Offset(std::int64_t n);

  // Every row of the run, in order; on an error no rows and the error.
  util::Result<std::vector<Row>> Find() const;

  // Hands each row to `callback` until it answers false; the run's error.
  util::Status Scan(const std::function<bool(Row row)>& callback) const;

  // Scan handing out each row as it is stored (the version byte, then the
  // fields of that version; no row id), a view valid during the call only:
  // nothing is decoded, and the caller reads what it needs under the
  // table's schema.
  util::Status ScanEncoded(const std::function<bool(util::ByteView row)>& callback) const;

  // The number of rows the run hands out, after offset and limit. Rows are
  // counted without being decoded (by a full scan where they lie in their
  // pages, none copied), and an ordering does not change the number.
  QueryCount Count() const;

  const ConditionPtr& where() const { return where_; }
  const std::vector<SortField>& order_bys() const { return order_bys_; }

 private:
  // Receives each row (encoded, without its row id); false stops.
  using RawSink = std::function<bool(util::ByteView row)>;
  // Whether the rows must be sorted in memory for `plan`: there is an
  // ordering, and it is not the one column of the plan's index in an order
  // its keys share.
  bool NeedsSort(const std::optional<ScanPlan>& plan) const;
  // Whether the plan's index hands rows out in the order the in-memory
  // sort would put its key column.
  bool KeyOrderIsValueOrder(const ScanPlan& plan) const;
  // Every row that passes the condition, from the plan's range or, without
  // a plan, from the whole table; no offset or limit.
  util::Status ExecuteScan(const std::optional<ScanPlan>& plan, const RawSink& sink) const;
  util::Status IndexScan(const ScanPlan& plan, const RawSink& sink) const;
  // Reads every data page of the row index in place and tests its rows
  // there; only passing rows reach the sink, straight from the pinned page.
  util::Status FullTableScan(const RawSink& sink) const;
  // A run in scan order, offset and limit applied as the rows pass.
  util::Status StreamedRun(const std::optional<ScanPlan>& plan, const RawSink& out) const;
  // A run in memory order: the rows that can be handed out are held with
  // their ordering columns decoded, and sorted (with a limit, only the
  // first offset + limit are kept).
  util::Status SortedRun(const std::optional<ScanPlan>& plan, const RawSink& out) const;
  // The key index whose walk meets rows in the order a sorted run hands
  // them out, for a limited run without condition ordered by its column;
  // nullptr when there is none (see query.cc for when the orders agree).
  const IndexMeta* OrderIndex(const std::optional<ScanPlan>& plan) const;
  // A sorted run that walks `index`'s leaves in the ordering's direction,
  // in place, up to the run of equal keys that reaches offset + limit
  // entries, keeps only the row ids it hands out, and reads only their rows;
  // a first run longer than a leaf is first looked for in the table's
  // first pages (FirstRowsWithKey).
  util::Status OrderIndexRun(const IndexMeta& index, const RawSink& out) const;
  // The first `keep` rows in scan order (encoded, without row id) whose key
  // column of `index` holds `key`, when the table's first few data pages
  // hold that many; none otherwise, and when a page cannot be read.
  std::optional<std::vector<util::Bytes>> FirstRowsWithKey(const IndexMeta& index, util::ByteView key,
                                                           std::uint64_t keep) const;
  // Every run: rows handed to `out` encoded, in the run's order.
  util::Status Run(const RawSink& out) const;

  Table* table_;
  ConditionPtr where_;
  std::vector<SortField> order_bys_;
  std::int64_t limit_ = 0;
  std::int64_t offset_ = 0;
};

}  // namespace orvl::core
