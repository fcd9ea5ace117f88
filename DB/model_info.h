// ModelInfo: a record type parsed into the columns of its table: every
// column in table order with its engine field type, the key column, and the
// field list a new table is created with.
//
// A column's name and width come from the field's `orvl` annotation: a
// comma-separated list of words whose first word, when it is not empty and
// not a size word, names the column, and whose first size word ("1byte",
// "2byte", "4byte", "8byte", "16byte", "32byte", "64byte", "128byte",
// "256byte", "dynamic") fixes its type. Without a size word the type follows
// from the field's native kind; text takes 256 bytes and a byte string the
// 12-byte dynamic slot.
//
// Every record type embeds exactly one key base, BaseModel or
// TimeSeriesModel, as its first field, so that its key column is the
// table's first column, the one the engine's primary and time indexes key
// on. Parsing keeps no state; the two lookup tables it reads are constant.
// A ModelInfo is immutable once made and may be shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DB/core/page/page_header.h"
#include "DB/core/types/field_type.h"
#include "DB/core/util/result.h"
#include "DB/native_value.h"
#include "DB/record_desc.h"

namespace orvl::DB {

// A record type without a key base first: its key would not be the table's
// first column, which the engine's key indexes compare lookup keys with.
inline constexpr util::ErrorKind ErrNoKeyBase{
    "record type must embed BaseModel or TimeSeriesModel as its first field"};
// A record type embedding a second key base (at its top level).
inline constexpr util::ErrorKind ErrSecondKeyBase{"record type embeds more than one key base"};
// A field with no column type: no size word and a kind without a default.
inline constexpr util::ErrorKind ErrUnsupportedType{"unsupported type"};
// Two fields of a record type map to one column name.
inline constexpr util::ErrorKind ErrDuplicateColumn{"two fields map to one column"};

// One mapped column.
struct FieldDef {
  std::string Name;       // the record field's name
  std::string ColName;    // the column's name in the engine table
  types::FieldType FieldType = 0;
  ::orvl::DB::NativeKind NativeKind = ::orvl::DB::NativeKind::kOther;
  // An ordinary column's place among the ordinary columns; a key column's
  // place in AllFields.
  int Index = 0;

  // Where the field lies: the embedded fields to pass through, outermost
  // first, then the field itself. Each column reads and sets exactly the
  // field it was parsed from.
  std::vector<const FieldDesc*> path;
  const FieldDesc* field = nullptr;
};

struct ModelInfo {
  std::vector<FieldDef> Fields;     // ordinary columns, in parse order
  std::vector<FieldDef> AllFields;  // every column, in table order
  std::string PKField = "_id";      // "_id" or "_ts"
  int PKIndex = 0;                  // the key column's place in AllFields
  bool IsTimeSeries = false;
  std::vector<types::FieldInfo> CoreFields;  // one per AllFields entry
  std::uint8_t CorePKField = 0;              // PKIndex, as a column position
  const RecordDesc* StructType = nullptr;
  bool PKInStruct = false;

  // The kind of the key index: Time for a time series, else Primary.
  page::IndexType GetIndexType() const;

  // The key column's definition.
  const FieldDef& PK() const { return AllFields[static_cast<std::size_t>(PKIndex)]; }
};

// Parses the record type described by `desc`. Fails with "field %s: %w"
// around an error of ParseField for a top-level field, that error bare for a
// field of an embedded record, ErrNoKeyBase, ErrSecondKeyBase, or
// ErrDuplicateColumn ("record type %s maps two fields to column %s: %s and
// %s"); no partial ModelInfo is returned. `desc` must outlive the result.
util::Result<ModelInfo> ParseModel(const RecordDesc& desc);

template <Record T>
util::Result<ModelInfo> ParseModel() {
  return ParseModel(DescriptionOf<T>());
}

// Splits an annotation into its words: every comma ends a word (empty ones
// included), the text after the last comma counts only when not empty, and
// nothing is trimmed. Bytes that are not valid UTF-8 become U+FFFD.
std::vector<std::string> ParseTag(std::string_view tag);

// The field type of size word `word`, matched exactly.
std::optional<types::FieldType> TagToFieldType(std::string_view word);

// The default field type of a native kind (integers, floats, booleans).
std::optional<types::FieldType> NativeKindToFieldType(NativeKind kind);

// One column from field `f` at ordinary place `index`. Fails with
// "unsupported type: %s", or a column name the engine cannot store:
// core::ErrFieldNameZeroByte, core::ErrFieldNameTooLong (over 255 bytes).
util::Result<FieldDef> ParseField(int index, const FieldDesc& f);

}  // namespace orvl::DB
