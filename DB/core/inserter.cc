/*
 * Gathers column values in call order, duplicates included; Exec passes them to Table::InsertRow
 * without clearing the list.
 */
#include "DB/core/inserter.h"

#include "DB/core/table.h"

namespace orvl::core {

Inserter& Inserter::Set(std::string_view name, types::Value value) {
  fields_.push_back(types::FieldValue{std::string(name), std::move(value)});
  return *this;
}

util::Result<std::uint64_t> Inserter::Exec() { return table_->InsertRow(fields_); }

}  // namespace orvl::core
