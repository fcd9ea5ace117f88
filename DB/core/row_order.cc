/*
 * Orders query result rows by looking each ordering column up by name in both rows and comparing
 * the two values by kind, then by value. The first column that differs decides.
 */
#include "DB/core/row_order.h"

namespace orvl::core {

namespace {

template <typename T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

const types::Value* FindFieldValue(const Row& row, std::string_view name) {
  for (const types::FieldValue& fv : row) {
    if (fv.field_name == name) return &fv.value;
  }
  return nullptr;
}

int CompareFieldValues(const types::Value& a, const types::Value& b) {
  // The kinds must match before the visit, since std::get throws when `b` holds another kind than
  // `a`.
  if (a.index() != b.index()) return Cmp(a.index(), b.index());
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // util::Bytes compares lexicographically by unsigned bytes.
        return Cmp(x, std::get<T>(b));
      },
      a);
}

RowOrder::RowOrder(const Schema& schema, const std::vector<SortField>& sort_fields) {
  for (const SortField& f : sort_fields) {
    if (schema.FindFieldIndex(f.field) >= 0) fields_.push_back(f);
  }
}

int RowOrder::Compare(const Row& a, const Row& b) const {
  for (const SortField& f : fields_) {
    const types::Value* va = FindFieldValue(a, f.field);
    const types::Value* vb = FindFieldValue(b, f.field);
    int c;
    if (va == nullptr || vb == nullptr) {
      c = Cmp(va != nullptr, vb != nullptr);  // a missing value is the smallest
    } else {
      c = CompareFieldValues(*va, *vb);
    }
    // Reversing also covers a missing value: under a descending column, rows that lack it come
    // last.
    if (c != 0) return f.descending ? -c : c;
  }
  return 0;
}

}  // namespace orvl::core
