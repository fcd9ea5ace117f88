/*
 * Turns stored rows into records in two stages: Plan resolves column names to byte ranges for one
 * schema version, and PlanFor caches the result so that Fill compares no names on later rows of
 * that version.
 */
#include "DB/record_reader.h"

#include "DB/convert.h"

namespace orvl::DB {

std::vector<RecordReader::Take> RecordReader::Plan(std::uint8_t version) const {
  std::vector<Take> plan;
  const core::SchemaVersion* v = schema_->GetVersion(version);
  if (v == nullptr) return plan;
  plan.reserve(info_->AllFields.size());
  for (const FieldDef& d : info_->AllFields) {
    const std::size_t first = plan.size();
    // Byte 0 holds the version, so columns of 8 and 32 bytes start at offsets 1 and 9.
    std::size_t offset = 1;
    for (std::uint8_t p : v->field_indices) {
      const types::FieldInfo& f = schema_->fields()[p];
      const std::size_t size = schema_->GetFieldSize(p);
      if (!f.IsDropped() && f.field_name == d.ColName) {
        plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(first), Take{&d, offset, size, f.LiveType(), false});
      }
      // Dropped and unmatched columns still take up bytes in the row, so they advance the offset
      // too.
      offset += size;
    }
    if (plan.size() > first) plan[first].first = true;
  }
  return plan;
}

const std::vector<RecordReader::Take>& RecordReader::PlanFor(std::uint8_t version) {
  if (planned_ && version == first_version_) return first_plan_;
  if (!planned_) {
    first_plan_ = Plan(version);
    first_version_ = version;
    planned_ = true;
    return first_plan_;
  }
  if (other_plan_of_.empty()) other_plan_of_.assign(256, 0);
  std::uint16_t& slot = other_plan_of_[version];
  if (slot == 0) {
    other_plans_.push_back(Plan(version));
    slot = static_cast<std::uint16_t>(other_plans_.size());
  }
  // The reference holds only until another version is planned, as push_back may move the plans.
  return other_plans_[slot - 1u];
}

void RecordReader::Fill(util::ByteView row, void* rec) {
  if (row.empty()) return;
  bool taken = false;
  for (const Take& t : PlanFor(row[0])) {
    // Without this reset, one filled field would block every later one.
    if (t.first) taken = false;
    if (taken || !util::Fits(row.size(), t.offset, t.size)) continue;
    SetField(rec, *t.def, FromStoredField(t.type, row.subspan(t.offset, t.size), t.def->field->kind));
    taken = true;
  }
}

}  // namespace orvl::DB
