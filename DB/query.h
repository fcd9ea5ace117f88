// Query<T>: a query of a bound table under construction, generic over the
// record type: where clauses that a row must all satisfy, orderings,
// offset and limit, run by Find.
//
// A where clause names a column, an operator word and a value of any kind.
// The value is brought into the form of the column's type (see
// FindFieldType of TableOps); the words, matched exactly: "=", "==", "eq";
// "!=", "<>"; ">", "gt"; ">=", "gte", "ge"; "<", "lt"; "<=", "lte", "le";
// "like" (a case-sensitive pattern match when the value is a text, else
// equality); any other word is equality. Integer columns compare as
// unsigned numbers of the column's width, as the engine's conditions do.
//
// Builders change the query in place and return it, so calls chain. A
// Query shares its table's binding (it stays usable while the database is
// open) and may be run any number of times. Building one changes it: a
// Query is built on one thread; once built, it may run on several threads
// at once, each run one read of the database (db.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DB/binding.h"
#include "DB/core/query.h"

namespace orvl::DB {

// The part of a query that does not depend on the record type.
class QueryBase {
 public:
  struct WhereClause {
    std::string field;
    std::string op;
    AnyValue value;
  };
  struct OrderClause {
    std::string field;
    bool desc = false;
  };

  explicit QueryBase(TableOps table) : table_(std::move(table)) {}

  // The engine query of the clauses: the where clauses' conditions joined
  // by And (left-nested), the orderings in order, limit and offset when
  // above 0.
  core::Query BuildCoreQuery() const;
  // The engine condition of one clause.
  core::ConditionPtr BuildCondition(const WhereClause& w) const;

 protected:
  TableOps table_;
  std::vector<WhereClause> wheres_;
  std::vector<OrderClause> orders_;
  std::int64_t limit_ = 0;
  std::int64_t offset_ = 0;
};

template <Record T>
class Query : public QueryBase {
 public:
  explicit Query(TableOps table) : QueryBase(std::move(table)) {}

  // Adds a clause `field` `op` `value`; `value` may be any integer, float,
  // bool, text or byte string.
  template <typename V>
  Query& Where(std::string field, std::string op, const V& value) {
    wheres_.push_back({std::move(field), std::move(op), MakeAnyValue(value)});
    return *this;
  }
  // Adds an ordering by `field`, descending when `desc`.
  Query& OrderBy(std::string field, bool desc = false) {
    orders_.push_back({std::move(field), desc});
    return *this;
  }
  // At most `n` records; 0 or less: no limit.
  Query& Limit(std::int64_t n) {
    limit_ = n;
    return *this;
  }
  // Skips the first `n` records of the ordered result; 0 or less: none.
  Query& Offset(std::int64_t n) {
    offset_ = n;
    return *this;
  }

  // One new record per row, in the engine's order; the engine's error
  // unchanged and no records.
  util::Result<std::vector<T>> Find() const {
    // Each row becomes its record as it arrives, straight from its stored
    // bytes: no row is held or decoded besides the records.
    std::vector<T> out;
    const util::Status s = table_.ScanRecords(BuildCoreQuery(), [&](RecordReader& reader, util::ByteView row) {
      reader.Fill(row, &out.emplace_back());
      return true;
    });
    if (!s.ok()) return s;
    return out;
  }
};

}  // namespace orvl::DB
