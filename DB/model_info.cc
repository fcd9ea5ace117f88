// Parsing record types and their annotations.
#include "DB/model_info.h"

#include <array>
#include <utility>

#include "DB/core/catalogue_errors.h"
#include "DB/core/schema.h"

namespace orvl::DB {

namespace {

// Turns a record description into the columns of its table. ParseModel walks the fields in
// declared order and descends into embedded records, while ParseField settles each ordinary
// column's name and type from its annotation words, falling back to the native kind. The key
// column bypasses ParseField and goes into AllFields alone. One counter numbers the ordinary
// columns across all nesting levels, and a shared path stack records how each is reached.
// Duplicate names are checked once every column is known, before the engine's field list is built.
constexpr std::array<std::pair<std::string_view, types::FieldType>, 10> kTagToFieldType{{
    {"1byte", types::kInt8},
    {"2byte", types::kInt16},
    {"4byte", types::kInt32},
    {"8byte", types::kInt64},
    {"16byte", types::kBytes16},
    {"32byte", types::kBytes32},
    {"64byte", types::kBytes64},
    {"128byte", types::kBytes128},
    {"256byte", types::kBytes256},
    {"dynamic", types::kDynamic},
}};

// U+FFFD takes three bytes in UTF-8, so each invalid input byte makes the word two bytes longer.
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it
// does not start with one (a stray continuation byte, a truncated or
// overlong sequence, a surrogate, or a code point above U+10FFFF).
std::size_t ValidUtf8Length(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and fail
  // the range tests.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Read without a length check, so `s` must not be empty; ParseTag's loop condition ensures that.
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // Bounds for the second byte alone, narrowed below for four lead bytes. E0 80 80 is overlong and
  // fails because 0x80 is under 0xA0; ED A0 80 is a surrogate and fails because 0xA0 is over 0x9F.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read, or a truncated sequence would be read past
  // its end.
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

bool IsSizeWord(std::string_view w) { return TagToFieldType(w).has_value(); }

// The name, type and kind follow from the kind of base alone; an annotation on the key field is
// not read. The embedded record needs at least one field, since its first one becomes the key's
// source.
FieldDef KeyColumn(const FieldDesc& embed, std::size_t place) {
  const bool ts = embed.embed == EmbedKind::kTimeSeriesModel;
  FieldDef d;
  d.Name = ts ? "TS" : "ID";
  d.ColName = ts ? "_ts" : "_id";
  d.FieldType = types::kInt64;
  d.NativeKind = NativeKind::kUint64;
  d.Index = static_cast<int>(place);
  d.path = {&embed};
  d.field = &embed.record->fields.front();
  return d;
}

// Adds the fields of the record embedded through `path` (its last entry),
// depth first; a base met here is an ordinary embedded record.
util::Status ParseEmbeddedFields(const RecordDesc& desc, std::vector<const FieldDesc*>& path, ModelInfo& info,
                                 int& counter) {
  for (const FieldDesc& f : desc.fields) {
    if (f.embed != EmbedKind::kNone) {
      path.push_back(&f);
      util::Status s = ParseEmbeddedFields(*f.record, path, info, counter);
      // Popped before the error check, so the caller's path is restored on failure too.
      path.pop_back();
      ORVL_RETURN_IF_ERROR(s);
      continue;
    }
    util::Result<FieldDef> d = ParseField(counter, f);
    if (!d.ok()) return d.status();
    // A copy, because the shared stack keeps changing as the walk goes on.
    d->path = path;
    // Copied here before the next line moves from it; the two lists hold separate definitions.
    info.Fields.push_back(*d);
    info.AllFields.push_back(std::move(*d));
    ++counter;
  }
  return util::Status();
}

// Where column `d` comes from: the embedded records passed through, then the
// field ("Home.City").
std::string FieldPath(const FieldDef& d) {
  std::string p;
  for (const FieldDesc* hop : d.path) p += hop->name + ".";
  return p + d.Name;
}

// Two fields of one column name would be one column in the table, read
// back into both and written from either.
util::Status CheckColumnsDistinct(const ModelInfo& info, const std::string& type_name) {
  const std::vector<FieldDef>& all = info.AllFields;
  // Compares each pair once. The key column takes part, so an ordinary column named "_id" clashes
  // with the key of a BaseModel record.
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      if (all[i].ColName != all[j].ColName) continue;
      const std::string a = FieldPath(all[i]), b = FieldPath(all[j]);
      return util::Status::Error(ErrDuplicateColumn,
                                 "record type " + type_name + " maps two fields to column " + all[i].ColName +
                                     ": " + (a == b ? a + ", from two embedded copies" : a + " and " + b));
    }
  }
  return util::Status();
}

}  // namespace

page::IndexType ModelInfo::GetIndexType() const {
  return IsTimeSeries ? page::IndexType::kTime : page::IndexType::kPrimary;
}

// For example, "a,,b" gives "a", "" and "b", while "a," gives just "a".
std::vector<std::string> ParseTag(std::string_view tag) {
  std::vector<std::string> words;
  std::string cur;
  while (!tag.empty()) {
    const std::size_t n = ValidUtf8Length(tag);
    if (n == 0) {
      cur += kReplacementChar;
      // Skips a single byte, so a valid character or comma right after a bad byte is still
      // recognised.
      tag.remove_prefix(1);
      continue;
    }
    if (tag[0] == ',') {
      words.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is cleared before the next word
      // starts.
      cur.clear();
    } else {
      cur.append(tag.substr(0, n));
    }
    tag.remove_prefix(n);
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

std::optional<types::FieldType> TagToFieldType(std::string_view word) {
  for (const auto& [w, t] : kTagToFieldType) {
    if (w == word) return t;
  }
  return std::nullopt;
}

std::optional<types::FieldType> NativeKindToFieldType(NativeKind kind) {
  switch (kind) {
    case NativeKind::kInt8:
    case NativeKind::kUint8:
    case NativeKind::kBool:
      return types::kInt8;
    case NativeKind::kInt16:
    case NativeKind::kUint16:
      return types::kInt16;
    case NativeKind::kInt32:
    case NativeKind::kUint32:
    // Only the width counts here: a float shares the column type of an integer of its size, and
    // FieldDef.NativeKind keeps the difference.
    case NativeKind::kFloat32:
      return types::kInt32;
    case NativeKind::kInt64:
    case NativeKind::kInt:
    case NativeKind::kUint64:
    case NativeKind::kFloat64:
      return types::kInt64;
    default:
      return std::nullopt;  // the unsigned platform-size integer among them
  }
}

util::Result<FieldDef> ParseField(int index, const FieldDesc& f) {
  FieldDef d;
  d.Name = f.name;
  d.NativeKind = f.kind;
  d.Index = index;
  d.field = &f;
  const std::vector<std::string> words = ParseTag(f.tag);
  // On a field Age, "age,4byte" names the column age, while "4byte" and ",4byte" both leave it as
  // Age.
  d.ColName = !words.empty() && !words[0].empty() && !IsSizeWord(words[0]) ? words[0] : f.name;

  std::optional<types::FieldType> type;
  for (const std::string& w : words) {
    // Stops at the first size word, so "n,2byte,8byte" gives kInt16. A word that is no size leaves
    // `type` empty.
    if ((type = TagToFieldType(w))) break;
  }
  // Defaults apply only without a size word. A kUint field therefore fails below when unannotated
  // but is accepted with "8byte".
  if (!type) type = NativeKindToFieldType(f.kind);
  if (!type && f.kind == NativeKind::kText) type = types::kBytes256;
  if (!type && f.kind == NativeKind::kBytes) type = types::kDynamic;
  if (!type) return util::Status::Error(ErrUnsupportedType, "unsupported type: " + f.type_name);
  d.FieldType = *type;
  // The engine reads a column name back up to its first zero byte and keeps
  // its length in one byte: anything else would come back as another name.
  if (d.ColName.find('\0') != std::string::npos) {
    return util::Status::Error(core::ErrFieldNameZeroByte, "column name holds a zero byte");
  }
  if (d.ColName.size() > core::kMaxFieldNameSize) {
    return util::Status::Error(core::ErrFieldNameTooLong,
                               "column name of " + std::to_string(d.ColName.size()) + " bytes, at most " +
                                   std::to_string(core::kMaxFieldNameSize) + " fit");
  }
  return d;
}

util::Result<ModelInfo> ParseModel(const RecordDesc& desc) {
  const std::string type_name = desc.type_name.empty() ? std::string("(unnamed)") : desc.type_name;
  // The empty test comes first so that fields[0] is not read from an empty list.
  if (desc.fields.empty() || (desc.fields[0].embed != EmbedKind::kBaseModel &&
                              desc.fields[0].embed != EmbedKind::kTimeSeriesModel)) {
    return util::Status::Error(ErrNoKeyBase, "record type " + type_name +
                                                 " must embed BaseModel or TimeSeriesModel as its first field");
  }

  ModelInfo info;
  info.StructType = &desc;
  int counter = 0;
  std::vector<const FieldDesc*> path;
  for (std::size_t i = 0; i < desc.fields.size(); ++i) {
    const FieldDesc& f = desc.fields[i];
    switch (f.embed) {
      case EmbedKind::kBaseModel:
      case EmbedKind::kTimeSeriesModel:
        // Catches a second base at the top level only; ParseEmbeddedFields treats one found deeper
        // as an ordinary embedded record.
        if (i != 0) {
          return util::Status::Error(ErrSecondKeyBase, "record type " + type_name + " embeds " + f.name +
                                                           " after its key base; a record has one key");
        }
        info.IsTimeSeries = f.embed == EmbedKind::kTimeSeriesModel;
        info.PKInStruct = true;
        // The key base is field 0, so AllFields is still empty and the key gets place 0.
        info.PKIndex = static_cast<int>(info.AllFields.size());
        info.AllFields.push_back(KeyColumn(f, info.AllFields.size()));
        info.PKField = info.AllFields.back().ColName;
        break;
      case EmbedKind::kRecord: {
        path.push_back(&f);
        util::Status s = ParseEmbeddedFields(*f.record, path, info, counter);
        path.pop_back();
        ORVL_RETURN_IF_ERROR(s);
        break;
      }
      case EmbedKind::kNone: {
        util::Result<FieldDef> d = ParseField(counter, f);
        if (!d.ok()) return d.status().Wrap("field " + f.name);
        info.Fields.push_back(*d);
        info.AllFields.push_back(std::move(*d));
        // The key does not advance the counter, so the first ordinary column has Index 0 but sits
        // at place 1 in AllFields.
        ++counter;
        break;
      }
    }
  }

  ORVL_RETURN_IF_ERROR(CheckColumnsDistinct(info, type_name));

  info.CoreFields.reserve(info.AllFields.size());
  // Same order as AllFields, which lets PKIndex serve as the engine's column position too.
  for (const FieldDef& d : info.AllFields) info.CoreFields.push_back({d.FieldType, d.ColName});
  info.CorePKField = static_cast<std::uint8_t>(info.PKIndex);
  return info;
}

}  // namespace orvl::DB
