#include "DB/core/schema.h"

#include <algorithm>
#include <unordered_set>

#include "DB/core/catalogue_errors.h"

namespace orvl::core {

namespace {

util::Status CheckColumn(const types::FieldInfo& f) {
  if (types::LookupType(f.field_type) == nullptr) return ErrFieldTypeInvalid;
  if (f.field_name.size() > kMaxFieldNameSize) return ErrFieldNameTooLong;
  // Names are read back up to their first zero byte: one holding a zero
  // byte would come back as another name.
  if (f.field_name.find('\0') != std::string::npos) return ErrFieldNameZeroByte;
  return util::Status();
}

// Measures the active version alone, so a change must make its new version active before it calls
// this.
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
    if (!names.insert(f.field_name).second) return ErrFieldExists;
  }
  Schema s;
  SchemaVersion v{.version = 1, .field_indices = {}, .offsets = {}};
  // At most 254 columns pass the check above, so the highest position, 253, fits a byte.
  for (std::size_t i = 0; i < fields.size(); ++i) v.field_indices.push_back(static_cast<std::uint8_t>(i));
  // The fields move in first because PlaceColumns reads their sizes from fields_.
  s.fields_ = std::move(fields);
  s.PlaceColumns(v);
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
    // A code no type answers to would give the column no bytes: every read
    // of it would answer with nothing instead of an error.
    if (types::LookupType(static_cast<types::FieldType>(code & ~types::kDroppedBit)) == nullptr) {
      return ErrSchemaCorrupt;
    }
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
    s.PlaceColumns(v);
    s.versions_.push_back(std::move(v));
  }
  return s;
}

std::size_t Schema::SerializedSize() const {
  // The three fixed bytes are the active version, the field count and the version count. One
  // column named "id" in one version takes 3 + (2 + 2) + (2 + 1) = 10 bytes.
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
  // Two separate limits: a number above 255 would wrap to 0, and the list's length is stored in
  // one byte. A single stored version numbered 255 already leaves no room.
  if (HighestVersion() == 0xFF || versions_.size() >= kMaxVersions) return ErrTooManyVersions;
  return util::Status();
}

// REQUIRES a successful CheckRoomForVersion, or the new number wraps. When the active version is
// not in the list, the new one holds just `added`.
template <typename Keep>
void Schema::PushVersion(Keep keep, std::span<const std::uint8_t> added) {
  // Above the highest, not the active one: the active version may be an
  // older one made active again, and a repeated number would be found as
  // that older version.
  SchemaVersion next{.version = static_cast<std::uint8_t>(HighestVersion() + 1), .field_indices = {}, .offsets = {}};
  if (const SchemaVersion* cur = GetVersion(active_version_)) {
    // `cur` points into versions_, so its positions are copied out before the push_back below can
    // move the list.
    for (std::uint8_t p : cur->field_indices) {
      if (keep(p)) next.field_indices.push_back(p);
    }
  }
  next.field_indices.insert(next.field_indices.end(), added.begin(), added.end());
  active_version_ = next.version;
  PlaceColumns(next);
  versions_.push_back(std::move(next));
}

void Schema::PlaceColumns(SchemaVersion& v) const {
  std::size_t span = 0;
  // The offsets reach only to the highest position listed, so a position past their end is not in
  // this version either.
  for (std::uint8_t p : v.field_indices) span = std::max<std::size_t>(span, p + 1u);
  v.offsets.assign(span, 0);
  // Byte 0 of a row is its version, which leaves offset 0 free to mean absent. Positions {2, 0}
  // with sizes 4 and 8 give offsets {5, 0, 1}.
  std::uint32_t offset = 1;
  for (std::uint8_t p : v.field_indices) {
    // A column listed twice (a damaged file) is found where it first is.
    if (p < v.offsets.size() && v.offsets[p] == 0) v.offsets[p] = offset;
    // Advances for a repeated column too, in step with RowDataSize, which also counts it each time
    // it is listed.
    offset += GetFieldSize(p);
  }
}

int Schema::FindByName(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const std::string_view stored = fields_[i].field_name;
    // A stored name may hold a zero byte although new ones may not: stored "ab", zero, "x" matches
    // "ab". Without a zero byte, find gives npos and the minimum keeps the whole name.
    if (stored.substr(0, std::min(stored.find('\0'), stored.size())) == name) return static_cast<int>(i);
  }
  return -1;
}

util::Result<Schema> Schema::WithField(const types::FieldInfo& f) const {
  ORVL_RETURN_IF_ERROR(CheckColumn(f));
  const int found = FindByName(f.field_name);
  if (found >= 0 && !fields_[found].IsDropped()) return ErrFieldExists;
  ORVL_RETURN_IF_ERROR(CheckRoomForVersion());

  Schema next = *this;
  std::uint8_t pos;
  if (found >= 0) {
    types::FieldInfo& old = next.fields_[found];
    // Rows of older versions still hold this column at its old width, and their offsets were
    // worked out from it. A dropped 4-byte column can return as another 4-byte type, but not as an
    // 8-byte one.
    if (types::GetSize(old.LiveType()) != types::GetSize(f.field_type)) return ErrFieldTypeMismatch;
    old.field_type = f.field_type;  // clears the dropped mark
    pos = static_cast<std::uint8_t>(found);
  } else {
    if (fields_.size() >= kMaxMasterFields) return ErrInvalidFieldCount;
    next.fields_.push_back(f);
    pos = static_cast<std::uint8_t>(next.fields_.size() - 1);
  }
  // A revived column keeps its master position but goes last in row order: with position 1 dropped
  // and {0, 2} active, reviving it gives {0, 2, 1}.
  next.PushVersion([](std::uint8_t) { return true; }, std::span<const std::uint8_t>(&pos, 1));
  ORVL_RETURN_IF_ERROR(CheckRowFits(next));
  return next;
}

util::Result<Schema> Schema::WithoutField(std::string_view name) const {
  int found = -1;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // Goes on past dropped fields of the same name, where FindByName would stop at the first
    // match.
    if (!fields_[i].IsDropped() && fields_[i].field_name == name) {
      found = static_cast<int>(i);
      break;
    }
  }
  if (found < 0) return ErrFieldNotFound;
  ORVL_RETURN_IF_ERROR(CheckRoomForVersion());
  Schema next = *this;
  // Only the mark is set; the type code under it still gives the size that older rows need.
  next.fields_[found].field_type |= types::kDroppedBit;
  next.PushVersion([found](std::uint8_t p) { return p != found; }, {});
  return next;
}

util::Result<Schema> Schema::WithLiveColumns(std::span<const types::FieldInfo> cols) const {
  Schema next = *this;
  // Runs parallel to next.fields_: it grows with each appended field, so one position indexes
  // both.
  std::vector<bool> wanted(fields_.size(), false);
  std::unordered_set<std::string_view> names;
  bool adds_fields = false;
  for (const types::FieldInfo& c : cols) {
    ORVL_RETURN_IF_ERROR(CheckColumn(c));
    if (!names.insert(c.field_name).second) return ErrFieldExists;
    const int found = FindByName(c.field_name);
    if (found < 0) {
      if (next.fields_.size() >= kMaxMasterFields) return ErrInvalidFieldCount;
      next.fields_.push_back(c);
      wanted.push_back(true);
      adds_fields = true;
      continue;
    }
    const types::FieldInfo& held = fields_[found];
    // A dropped column may come back as any type of its old size, while a live one has to keep its
    // exact type.
    const bool type_ok = held.IsDropped() ? types::GetSize(held.LiveType()) == types::GetSize(c.field_type)
                                          : held.field_type == c.field_type;
    if (!type_ok) return ErrFieldTypeMismatch;
    next.fields_[found].field_type = c.field_type;
    wanted[found] = true;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!wanted[i]) next.fields_[i].field_type |= types::kDroppedBit;
  }

  // Compares sets of positions and ignores row order: for wanted positions 0 and 2, a version
  // listing {2, 0} matches.
  const auto holds_wanted = [&](const SchemaVersion& v) {
    std::vector<bool> seen(wanted.size(), false);
    for (std::uint8_t p : v.field_indices) seen[p] = true;
    return seen == wanted;
  };
  const SchemaVersion* active = GetVersion(active_version_);
  if (!adds_fields && active != nullptr && holds_wanted(*active)) return *this;
  // No stored version can list a field appended just now, so the search is left out when there is
  // one.
  if (!adds_fields) {
    // The latest stored version with exactly these columns serves again.
    for (auto v = versions_.rbegin(); v != versions_.rend(); ++v) {
      if (!holds_wanted(*v)) continue;
      // The dropped marks in next.fields_ were brought up to date above, so switching the number
      // completes the change.
      next.active_version_ = v->version;
      ORVL_RETURN_IF_ERROR(CheckRowFits(next));
      return next;
    }
  }

  // Checked only here because reusing a stored version needs no new number, and so still works
  // when the version list is full.
  ORVL_RETURN_IF_ERROR(CheckRoomForVersion());
  std::vector<bool> kept(wanted.size(), false);
  if (active != nullptr) {
    for (std::uint8_t p : active->field_indices) kept[p] = wanted[p];
  }
  // With {0, 1, 2} active and columns 2, 0 and a new one at 3 requested, 0 and 2 are kept in their
  // old order and 3 is added, giving {0, 2, 3}.
  std::vector<std::uint8_t> added;
  for (const types::FieldInfo& c : cols) {
    // Looked up in `next`, since this schema's own list lacks the fields just appended.
    const auto pos = static_cast<std::uint8_t>(next.FindByName(c.field_name));
    if (!kept[pos]) added.push_back(pos);
  }
  next.PushVersion([&](std::uint8_t p) { return kept[p]; }, added);
  ORVL_RETURN_IF_ERROR(CheckRowFits(next));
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

// The pointer goes into versions_ and is good only until that list changes.
const SchemaVersion* Schema::GetVersion(std::uint8_t version) const {
  for (const SchemaVersion& v : versions_) {
    if (v.version == version) return &v;
  }
  return nullptr;
}

std::uint8_t Schema::HighestVersion() const {
  std::uint8_t n = 0;
  for (const SchemaVersion& v : versions_) n = std::max(n, v.version);
  return n;
}


std::size_t Schema::RowDataSize(std::uint8_t version) const {
  const SchemaVersion* v = GetVersion(version);
  // Starts at 1 for the version byte: columns of 8 and 4 bytes make a row of 13.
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
