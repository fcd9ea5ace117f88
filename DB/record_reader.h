// RecordReader: the one way a stored row becomes a record. It reads rows as
// the engine stores them (version byte, then the fields of that version) and
// sets each field of the record type from the live column of its name,
// straight from the row's bytes: integers as the column's width gives them
// (type 1 unsigned, 2 and 3 signed, 4 its 64 bits), byte strings as stored,
// a text up to its first zero byte. A field whose column the row's version
// lacks, or holds dropped, or the row does not hold whole, keeps what it
// holds; columns the record type lacks are not read. Which column each
// field takes, and where it lies, is worked out once per schema version, at
// the first row of that version.
//
// A reader refers to the ModelInfo and the schema it was made with; both
// must outlive it and stay unchanged while it is used, so it lives inside
// one read operation of the table's database. Not for several threads at
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DB/core/schema.h"
#include "DB/core/util/bytes.h"
#include "DB/model_info.h"

namespace orvl::DB {

class RecordReader {
 public:
  RecordReader(const ModelInfo& info, const core::Schema& schema) : info_(&info), schema_(&schema) {}

  // Sets the fields of the record at `rec` from `row`, a row as stored
  // without its row id. An empty row or one of a version the schema lacks
  // sets nothing.
  void Fill(util::ByteView row, void* rec);

 private:
  // One column a field may take. A field's columns (only more than one
  // where a version names a column twice) follow each other, last in the
  // row first: the first that the row holds whole is taken.
  struct Take {
    const FieldDef* def;
    std::size_t offset;
    std::size_t size;
    types::FieldType type;
    bool first;  // the first of its field's columns
  };
  std::vector<Take> Plan(std::uint8_t version) const;
  const std::vector<Take>& PlanFor(std::uint8_t version);

  const ModelInfo* info_;
  const core::Schema* schema_;
  // The plan of the first version met, kept apart so that a reader of one
  // row, or of rows of one version, allocates no more than that plan.
  bool planned_ = false;
  std::uint8_t first_version_ = 0;
  std::vector<Take> first_plan_;
  // The plans of other versions, and by version 1 + the index of its plan
  // (0: none yet); empty until a second version is met.
  std::vector<std::vector<Take>> other_plans_;
  std::vector<std::uint16_t> other_plan_of_;
};

}  // namespace orvl::DB
