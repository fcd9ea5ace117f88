// Schema: a table's master field list and its schema versions, and the
// schema bytes they are stored as.
//
// The master list holds every column ever added, in order of addition; a
// dropped column keeps its place with bit 7 of its code set. Each version
// names the master positions that rows of that version hold, in row order.
// Versions only accumulate (version 1 at creation; a new one, numbered above
// the highest, per column added or dropped or per change of the whole column
// set), so every stored row stays readable by the version byte it carries.
// The active version is any stored one: a change back to the columns of an
// older version makes that version active again instead of adding one. The
// live columns are always exactly the active version's.
//
// A Schema is a plain value. Changes are made on a copy (WithField,
// WithoutField) that the table adopts only once it is on disk. Every Schema
// keeps the invariant that each version's positions name master fields, so
// the row codec can follow them without further checks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DB/core/page/page_header.h"
#include "DB/core/types/field_type.h"
#include "DB/core/util/bytes.h"
#include "DB/core/util/result.h"

namespace orvl::core {

struct SchemaVersion {
  std::uint8_t version = 0;
  std::vector<std::uint8_t> field_indices;  // master positions, in row order
  // Where each master column begins in rows of this version (0: not in
  // them), by master position up to the highest in field_indices: worked
  // out once when the version is made, since every insert and key lookup
  // asks. Column sizes never change under a version (a revived column
  // keeps its size).
  std::vector<std::uint32_t> offsets;

  friend bool operator==(const SchemaVersion&, const SchemaVersion&) = default;
};

// Format limits: counts and lengths in the schema bytes are single bytes.
inline constexpr std::size_t kMaxFieldsAtCreation = 254;
inline constexpr std::size_t kMaxMasterFields = 255;
inline constexpr std::size_t kMaxFieldNameSize = 255;
inline constexpr std::size_t kMaxVersions = 255;
// No valid schema is longer: full master list and version list.
inline constexpr std::size_t kMaxSchemaBytes =
    3 + kMaxMasterFields * (2 + kMaxFieldNameSize) + kMaxVersions * (2 + kMaxMasterFields);

// The longest encoded row (version byte included) that an empty data page
// can take: the page's 40-byte header, the row record's 4-byte length word
// and the 8-byte row id come first, and a row must end before the page does.
inline constexpr std::size_t kMaxRowDataSize = page::kPageSize - 40 - 4 - 8 - 1;

class Schema {
 public:
  // An empty schema: no fields, no versions, active version 0.
  Schema() = default;

  // The schema of a new table: the columns as master fields 0 to n-1 and
  // version 1 listing them all. Fails with ErrInvalidFieldCount (not 1 to
  // 254 columns), ErrFieldTypeInvalid, ErrFieldNameTooLong,
  // ErrFieldNameZeroByte, ErrFieldExists (two columns of one name) or
  // ErrRowTooLarge.
  static util::Result<Schema> ForNewTable(std::vector<types::FieldInfo> fields);

  // Parses schema bytes by their counts; bytes behind the last version (the
  // zero padding of a segment) are ignored. Truncated bytes, a column type
  // code no type answers to, or a version that names a position beyond the
  // master list, give ErrSchemaCorrupt.
  static util::Result<Schema> Parse(util::ByteView bytes);

  // The schema bytes: active version, master count, per field code, name
  // length and name, version count, per version number, count, positions.
  util::Bytes Serialize() const;
  std::size_t SerializedSize() const;

  // This schema with column `f` added under a new active version. The name
  // of a dropped column revives that column at its place with the given
  // type, which must have the size it had; a new name is appended to the
  // master list. Fails with ErrFieldExists, ErrFieldTypeInvalid,
  // ErrFieldNameTooLong, ErrFieldNameZeroByte, ErrInvalidFieldCount (a 256th
  // master field), ErrFieldTypeMismatch, ErrTooManyVersions or
  // ErrRowTooLarge; this schema is never changed.
  util::Result<Schema> WithField(const types::FieldInfo& f) const;

  // This schema with the live column `name` (byte for byte) dropped under a
  // new active version. Fails with ErrFieldNotFound or ErrTooManyVersions.
  util::Result<Schema> WithoutField(std::string_view name) const;

  // This schema with exactly the live columns `cols`: live columns not among
  // them are dropped, the others added (a dropped one revived at its place,
  // with a type of the size it had). When the active version already holds
  // exactly these columns nothing changes; when another stored version does,
  // it becomes active again; otherwise one new version lists the active
  // version's kept columns in their order, then the rest in the order given.
  // A live column must be given with its own type. Fails with the errors of
  // WithField (ErrFieldExists for a name given twice); this schema is never
  // changed.
  util::Result<Schema> WithLiveColumns(std::span<const types::FieldInfo> cols) const;

  const std::vector<types::FieldInfo>& fields() const { return fields_; }
  const std::vector<SchemaVersion>& versions() const { return versions_; }
  std::uint8_t active_version() const { return active_version_; }
  std::size_t LiveFieldCount() const;

  // Position of the first master field named `name` byte for byte, dropped
  // ones included; -1 when there is none.
  int FindFieldIndex(std::string_view name) const;

  // The first version numbered `version`, or nullptr.
  const SchemaVersion* GetVersion(std::uint8_t version) const;
  // The highest version number stored; 0 when there is none.
  std::uint8_t HighestVersion() const;

  // Registry size of master field `pos`, dropped or not.
  // REQUIRES: pos < fields().size().
  std::uint16_t GetFieldSize(std::size_t pos) const { return types::GetSize(fields_[pos].LiveType()); }

  // Length of a row of `version` (1 plus its fields' sizes); 1 when the
  // version is unknown.
  std::size_t RowDataSize(std::uint8_t version) const;
  // Length of a row under the active version.
  std::size_t CalcRowDataSize() const { return RowDataSize(active_version_); }

  // The code of the first live master field named `name` byte for byte.
  std::optional<types::FieldType> GetActiveFieldType(std::string_view name) const;

  // Names of the active version's live columns, in row order; empty when
  // the active version is not in the list.
  std::vector<std::string> GetActiveFieldNames() const;

 private:
  // Fails with ErrTooManyVersions when no further version can be numbered.
  util::Status CheckRoomForVersion() const;
  // Appends a version, numbered above the highest, listing the active
  // version's positions filtered by `keep` and followed by `added`, and
  // makes it active.
  template <typename Keep>
  void PushVersion(Keep keep, std::span<const std::uint8_t> added);
  // The first master field whose name, up to its first zero byte, is
  // `name`, dropped ones included; -1 when there is none.
  int FindByName(std::string_view name) const;

  std::vector<types::FieldInfo> fields_;
  // Fills in `v.offsets` from its columns' sizes in fields_.
  void PlaceColumns(SchemaVersion& v) const;

  std::vector<SchemaVersion> versions_;
  std::uint8_t active_version_ = 0;
};

}  // namespace orvl::core
