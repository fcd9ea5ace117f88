#include "DB/core/schema.h"

#include <unordered_set>

#include "DB/core/catalogue_errors.h"

namespace orvl::core {

namespace {

// A name up to its first zero byte: the form in which column names are
// compared when columns are added.
std::string_view CutAtZero(std::string_view name) { return name.substr(0, std::min(name.find('\0'), name.size())); }

util::Status CheckColumn(const types::FieldInfo& f) {
  if (types::LookupType(f.field_type) == nullptr) return ErrFieldTypeInvalid;
  if (f.field_name.size() > kMaxFieldNameSize) return ErrFieldNameTooLong;
  return util::Status();
}

util::Status CheckRowFits(const Schema& s) {
  if (s.CalcRowDataSize() > kMaxRowDataSize) return ErrRowTooLarge;
  return util::Status();
}

}  // namespace

util::Result<Schema> Schema::ForNewTable(std::vector<types::FieldInfo> fields) {
  if (fields.empty() || fields.size() > kMaxFieldsAtCreation) return ErrInvalidFieldCount;
  std::unordered_set<std::string_view> names;
  for (const types::FieldInfo& f : fields) {
    ORVL_RETURN_IF_ERROR(CheckColumn(f));
    if (!names.insert(CutAtZero(f.field_name)).second) return ErrFieldExists;
  }
  Schema s;
  SchemaVersion v{.version = 1, .field_indices = {}};
  for (std::size_t i = 0; i < fields.size(); ++i) v.field_indices.push_back(static_cast<std::uint8_t>(i));
  s.fields_ = std::move(fields);
  s.versions_.push_back(std::move(v));
  s.active_version_ = 1;
  ORVL_RETURN_IF_ERROR(CheckRowFits(s));
  return s;
}

util::Result<Schema> Schema::Parse(util::ByteView b) {
  std::size_t pos = 0;
  auto have = [&](std::size_t n) { return util::Fits(b.size(), pos, n); };
  if (!have(2)) return ErrSchemaCorrupt;
  Schema s;
  s.active_version_ = b[0];
  const std::size_t master_count = b[1];
  pos = 2;
  s.fields_.reserve(master_count);
  for (std::size_t i = 0; i < master_count; ++i) {
    if (!have(2)) return ErrSchemaCorrupt;
    const types::FieldType code = b[pos];
    const std::size_t len = b[pos + 1];
    pos += 2;
    if (!have(len)) return ErrSchemaCorrupt;
    s.fields_.push_back({code, std::string(reinterpret_cast<const char*>(b.data() + pos), len)});
    pos += len;
  }
  if (!have(1)) return ErrSchemaCorrupt;
  const std::size_t version_count = b[pos++];
  s.versions_.reserve(version_count);
  for (std::size_t i = 0; i < version_count; ++i) {
    if (!have(2)) return ErrSchemaCorrupt;
    SchemaVersion v;
    v.version = b[pos];
    const std::size_t n = b[pos + 1];
    pos += 2;
    if (!have(n)) return ErrSchemaCorrupt;
    v.field_indices.assign(b.begin() + pos, b.begin() + pos + n);
    pos += n;
    for (std::uint8_t p : v.field_indices) {
      if (p >= master_count) return ErrSchemaCorrupt;
    }
    s.versions_.push_back(std::move(v));
  }
  return s;
}

std::size_t Schema::SerializedSize() const {
  std::size_t n = 3;
  for (const types::FieldInfo& f : fields_) n += 2 + f.field_name.size();
  for (const SchemaVersion& v : versions_) n += 2 + v.field_indices.size();
  return n;
}

util::Bytes Schema::Serialize() const {
  util::Bytes out;
  out.reserve(SerializedSize());
  out.push_back(active_version_);
  out.push_back(static_cast<std::uint8_t>(fields_.size()));
  for (const types::FieldInfo& f : fields_) {
    out.push_back(f.field_type);
    out.push_back(static_cast<std::uint8_t>(f.field_name.size()));
    out.insert(out.end(), f.field_name.begin(), f.field_name.end());
  }
  out.push_back(static_cast<std::uint8_t>(versions_.size()));
  for (const SchemaVersion& v : versions_) {
    out.push_back(v.version);
    out.push_back(static_cast<std::uint8_t>(v.field_indices.size()));
    out.insert(out.end(), v.field_indices.begin(), v.field_indices.end());
  }
  return out;
}

util::Status Schema::CheckRoomForVersion() const {
  if (active_version_ == 0xFF || versions_.size() >= kMaxVersions) return ErrTooManyVersions;
  return util::Status();
}

template <typename Keep>
void Schema::PushVersion(Keep keep, std::optional<std::uint8_t> added) {
  SchemaVersion next{.version = static_cast<std::uint8_t>(active_version_ + 1), .field_indices = {}};
  if (const SchemaVersion* cur = GetVersion(active_version_)) {
    for (std::uint8_t p : cur->field_indices) {
      if (keep(p)) next.field_indices.push_back(p);
    }
  }
  if (added) next.field_indices.push_back(*added);
  active_version_ = next.version;
  versions_.push_back(std::move(next));
}

util::Result<Schema> Schema::WithField(const types::FieldInfo& f) const {
  const std::string_view want = CutAtZero(f.field_name);
  int found = -1;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (CutAtZero(fields_[i].field_name) == want) {
      found = static_cast<int>(i);
      break;
    }
  }
  if (found >= 0 && !fields_[found].IsDropped()) return ErrFieldExists;
  ORVL_RETURN_IF_ERROR(CheckColumn(f));
  ORVL_RETURN_IF_ERROR(CheckRoomForVersion());

  Schema next = *this;
  std::uint8_t pos;
  if (found >= 0) {
    types::FieldInfo& old = next.fields_[found];
    if (types::GetSize(old.LiveType()) != types::GetSize(f.field_type)) return ErrFieldTypeMismatch;
    old.field_type = f.field_type;  // clears the dropped mark
    pos = static_cast<std::uint8_t>(found);
  } else {
    if (fields_.size() >= kMaxMasterFields) return ErrInvalidFieldCount;
    next.fields_.push_back(f);
    pos = static_cast<std::uint8_t>(next.fields_.size() - 1);
  }
  next.PushVersion([](std::uint8_t) { return true; }, pos);
  ORVL_RETURN_IF_ERROR(CheckRowFits(next));
  return next;
}

util::Result<Schema> Schema::WithoutField(std::string_view name) const {
  int found = -1;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!fields_[i].IsDropped() && fields_[i].field_name == name) {
      found = static_cast<int>(i);
      break;
    }
  }
  if (found < 0) return ErrFieldNotFound;
  ORVL_RETURN_IF_ERROR(CheckRoomForVersion());
  Schema next = *this;
  next.fields_[found].field_type |= types::kDroppedBit;
  next.PushVersion([found](std::uint8_t p) { return p != found; }, std::nullopt);
  return next;
}

std::size_t Schema::LiveFieldCount() const {
  std::size_t n = 0;
  for (const types::FieldInfo& f : fields_) n += f.IsDropped() ? 0 : 1;
  return n;
}

int Schema::FindFieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].field_name == name) return static_cast<int>(i);
  }
  return -1;
}

const SchemaVersion* Schema::GetVersion(std::uint8_t version) const {
  for (const SchemaVersion& v : versions_) {
    if (v.version == version) return &v;
  }
  return nullptr;
}

std::uint16_t Schema::GetFieldSize(std::size_t pos) const { return types::GetSize(fields_[pos].LiveType()); }

std::size_t Schema::RowDataSize(std::uint8_t version) const {
  const SchemaVersion* v = GetVersion(version);
  std::size_t n = 1;
  if (v == nullptr) return n;
  for (std::uint8_t p : v->field_indices) n += GetFieldSize(p);
  return n;
}

std::optional<types::FieldType> Schema::GetActiveFieldType(std::string_view name) const {
  for (const types::FieldInfo& f : fields_) {
    if (!f.IsDropped() && f.field_name == name) return f.field_type;
  }
  return std::nullopt;
}

std::vector<std::string> Schema::GetActiveFieldNames() const {
  std::vector<std::string> names;
  const SchemaVersion* v = GetVersion(active_version_);
  if (v == nullptr) return names;
  for (std::uint8_t p : v->field_indices) {
    if (!fields_[p].IsDropped()) names.push_back(fields_[p].field_name);
  }
  return names;
}

}  // namespace orvl::core
