#include "DB/core/query_plan.h"

#include <algorithm>

#include "DB/core/index/compose.h"

namespace orvl::core {

namespace {

bool IsRowIndex(page::IndexType kind) { return kind == page::IndexType::kTime || kind == page::IndexType::kPrimary; }

// True when the key of `c`'s value selects exactly the rows that `c`
// selects on a column of type `type`.
bool KeyIsExact(const CompareCondition& c, types::FieldType type) {
  if (c.type() != type || !ValueFitsType(c.value(), type)) return false;
  const std::size_t width = types::GetSize(type);
  if (width == 0) return false;
  if (const auto* b = std::get_if<util::Bytes>(&c.value())) {
    // Trailing zeros are not compared; any other byte past the column is.
    auto last = std::find_if(b->rbegin(), b->rend(), [](std::uint8_t x) { return x != 0; });
    return static_cast<std::size_t>(b->rend() - last) <= width;
  }
  if (const auto* s = std::get_if<std::string>(&c.value())) {
    // A text is compared whole, and a column never ends in a zero byte once
    // its padding is taken off.
    return s->size() <= width && (s->empty() || s->back() != '\0');
  }
  return true;
}

// Merge a member's bound into the running range: the larger start and the
// smaller end win, and at equal keys the exclusive bound, whichever came
// first. A losing bound is dropped: the winner implies it.
void MergeStart(KeyRange& acc, const util::Bytes& b, bool inclusive) {
  if (!acc.start) {
    acc.start = b, acc.start_inclusive = inclusive;
    return;
  }
  const int c = index::CompareToBound(b, *acc.start);
  if (inclusive ? c > 0 : c >= 0) acc.start = b, acc.start_inclusive = inclusive;
}

void MergeEnd(KeyRange& acc, const util::Bytes& b, bool inclusive) {
  if (!acc.end) {
    acc.end = b, acc.end_inclusive = inclusive;
    return;
  }
  const int c = index::CompareToBound(b, *acc.end);
  if (inclusive ? c < 0 : c <= 0) acc.end = b, acc.end_inclusive = inclusive;
}

KeyRange CompareToRange(const CompareCondition& c, const std::string& column,
                        types::FieldType type) {
  KeyRange r;
  if (c.field() != column || !KeyIsExact(c, type)) return r;
  // Conditions order only 2-, 4- and 8-byte integers, and in the key's byte
  // order. On any other column Ge and Le mean equality and Gt and Lt pass
  // nothing, so a key range there would hand out rows the filter rejects.
  ConditionKind kind = c.kind();
  const bool ordered = type == types::kInt16 || type == types::kInt32 || type == types::kInt64;
  if (!ordered && (kind == ConditionKind::kGt || kind == ConditionKind::kLt)) return r;
  if (!ordered && (kind == ConditionKind::kGe || kind == ConditionKind::kLe)) kind = ConditionKind::kEq;
  util::Bytes key = EncodeIndexKey(type, c.value());
  switch (kind) {
    case ConditionKind::kEq: r.start = key, r.end = std::move(key); break;
    case ConditionKind::kGt: r.start = std::move(key), r.start_inclusive = false; break;
    case ConditionKind::kGe: r.start = std::move(key); break;
    case ConditionKind::kLt: r.end = std::move(key), r.end_inclusive = false; break;
    case ConditionKind::kLe: r.end = std::move(key); break;
    default: break;
  }
  return r;
}

KeyRange AndToRange(const AndCondition& a, const std::string& column,
                    types::FieldType type) {
  KeyRange acc;
  for (const ConditionPtr& member : a.conditions()) {
    const KeyRange m = CondToRange(member, column, type);
    if (m.start) MergeStart(acc, *m.start, m.start_inclusive);
    if (m.end) MergeEnd(acc, *m.end, m.end_inclusive);
  }
  return acc;
}

}  // namespace

util::Bytes EncodeIndexKey(types::FieldType type, const ConditionValue& value) {
  util::Bytes key(types::GetSize(type), 0);
  if (!ValueFitsType(value, type)) return key;
  switch (type) {
    case types::kInt8: key[0] = std::get<std::uint8_t>(value); break;
    case types::kInt16: util::StoreU16BE(key, 0, static_cast<std::uint16_t>(std::get<std::int16_t>(value))); break;
    case types::kInt32: util::StoreU32BE(key, 0, static_cast<std::uint32_t>(std::get<std::int32_t>(value))); break;
    case types::kInt64: util::StoreU64BE(key, 0, std::get<std::uint64_t>(value)); break;
    default: {
      util::ByteView src;
      if (const auto* b = std::get_if<util::Bytes>(&value)) {
        src = *b;
      } else {
        const std::string& s = std::get<std::string>(value);
        src = util::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
      }
      std::copy_n(src.begin(), std::min(src.size(), key.size()), key.begin());
    }
  }
  return key;
}

KeyRange CondToRange(const ConditionPtr& cond, const std::string& column, types::FieldType type) {
  if (!cond) return {};
  switch (cond->kind()) {
    case ConditionKind::kEq:
    case ConditionKind::kGt:
    case ConditionKind::kGe:
    case ConditionKind::kLt:
    case ConditionKind::kLe:
      return CompareToRange(static_cast<const CompareCondition&>(*cond), column, type);
    case ConditionKind::kAnd:
      return AndToRange(static_cast<const AndCondition&>(*cond), column, type);
    default:
      return {};
  }
}

std::optional<ScanPlan> BuildScanPlan(const Table& table, const ConditionPtr& cond) {
  if (!cond) return std::nullopt;
  const std::vector<types::FieldInfo>& fields = table.schema().fields();
  std::optional<ScanPlan> candidate;
  for (const IndexMeta& meta : table.registry().metas()) {
    if (meta.IsDeleted()) continue;
    const std::optional<std::uint8_t> key_field = meta.KeyField();
    if (!key_field || *key_field >= fields.size()) continue;
    const types::FieldInfo& column = fields[*key_field];
    if (column.IsDropped() || column.field_name.empty()) continue;
    index::IndexHandler* handler = index::Compose().GetHandler(meta.index_type);
    if (handler == nullptr) continue;
    const bool is_primary = IsRowIndex(meta.index_type);
    if (!is_primary && candidate) continue;

    KeyRange range = CondToRange(cond, column.field_name, column.field_type);
    if (!range.HasBound()) continue;
    ScanPlan plan{&meta, handler, column.field_name, is_primary, std::move(range)};
    if (is_primary) return plan;
    candidate = std::move(plan);
  }
  return candidate;
}

const IndexMeta* FirstRowIndex(const Table& table) {
  for (const IndexMeta& meta : table.registry().metas()) {
    if (!meta.IsDeleted() && IsRowIndex(meta.index_type)) return &meta;
  }
  return nullptr;
}

}  // namespace orvl::core
