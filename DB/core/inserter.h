// Inserter: a builder of one row insert. Values are collected by column
// name with chained Set calls and inserted by Exec, as Table::InsertRow
// does with the same list.
//
// An Inserter borrows its table, which must outlive it; used by one thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "DB/core/types/field_value.h"
#include "DB/core/util/result.h"

namespace orvl::core {

class Table;

class Inserter {
 public:
  explicit Inserter(Table* table) : table_(table) {}

  // Appends the value of column `name`; returns this builder.
  Inserter& Set(std::string_view name, types::Value value);

  // Inserts the collected values; the new row's id, or InsertRow's error.
  util::Result<std::uint64_t> Exec();

  const std::vector<types::FieldValue>& fields() const { return fields_; }

 private:
  Table* table_;
  std::vector<types::FieldValue> fields_;
};

}  // namespace orvl::core
