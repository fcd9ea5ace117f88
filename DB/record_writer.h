// RecordWriter: the one way a record becomes a row. It writes a record's
// fields straight into a new row of its table, as the engine's insert and
// update hand it out (the active version byte, then zeros): each column of
// the active version takes the first field the binding keeps whose column
// name is that column's, its value brought to the column's type
// (NormalizeValue, convert.h); columns without such a field stay zero.
// Where each field goes is worked out once per schema and kept until the
// table's schema changes.
//
// No locks of its own: used inside the table's insert or update, which
// hold the database's lock alone.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "DB/core/table.h"
#include "DB/model_info.h"

namespace orvl::DB {

class RecordWriter {
 public:
  // Writes the fields of the record at `rec` that `kept` names (per
  // model.AllFields entry) into `row`.
  void Write(const void* rec, const ModelInfo& model, const std::vector<bool>& kept,
             const core::Table::NewRow& row);

 private:
  struct Put {
    const FieldDef* def;
    std::size_t offset;
    std::size_t size;
    types::FieldType type;  // the column's type in the table
  };
  void Plan(const ModelInfo& model, const std::vector<bool>& kept, const core::Schema& schema);

  std::optional<std::uint64_t> planned_for_;  // the schema stamp of `puts_`
  std::vector<Put> puts_;
};

}  // namespace orvl::DB
