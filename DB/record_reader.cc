#include "DB/record_reader.h"

#include "DB/convert.h"

namespace orvl::DB {

std::vector<RecordReader::Take> RecordReader::Plan(std::uint8_t version) const {
  std::vector<Take> plan;
  const core::SchemaVersion* v = schema_->GetVersion(version);
  if (v == nullptr) return plan;
  for (const FieldDef& d : info_->AllFields) {
    const std::size_t first = plan.size();
    std::size_t offset = 1;
    for (std::uint8_t p : v->field_indices) {
      const types::FieldInfo& f = schema_->fields()[p];
      const std::size_t size = schema_->GetFieldSize(p);
      if (!f.IsDropped() && f.field_name == d.ColName) {
        plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(first), Take{&d, offset, size, f.LiveType(), false});
      }
      offset += size;
    }
    if (plan.size() > first) plan[first].first = true;
  }
  return plan;
}

const std::vector<RecordReader::Take>& RecordReader::PlanFor(std::uint8_t version) {
  std::uint16_t& slot = plan_of_[version];
  if (slot == 0) {
    plans_.push_back(Plan(version));
    slot = static_cast<std::uint16_t>(plans_.size());
  }
  return plans_[slot - 1u];
}

void RecordReader::Fill(util::ByteView row, void* rec) {
  if (row.empty()) return;
  bool taken = false;
  for (const Take& t : PlanFor(row[0])) {
    if (t.first) taken = false;
    if (taken || !util::Fits(row.size(), t.offset, t.size)) continue;
    SetField(rec, *t.def, FromStoredField(t.type, row.subspan(t.offset, t.size), t.def->field->kind));
    taken = true;
  }
}

}  // namespace orvl::DB
