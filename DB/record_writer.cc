/*
 * Fills a row's bytes from a cached list of field moves. Write has Plan rebuild puts_ when the
 * row's schema stamp differs from the stored one, then converts and stores each listed field. Only
 * the stamp triggers this, so a writer needs the same model and `kept` on every call, and the
 * model must outlive it because puts_ points into AllFields.
 */
#include "DB/record_writer.h"

#include <array>

#include "DB/convert.h"
#include "DB/core/row_codec.h"

namespace orvl::DB {

namespace {

bool IsInteger(types::FieldType t) { return t >= types::kInt8 && t <= types::kInt64; }

}  // namespace

void RecordWriter::Plan(const ModelInfo& model, const std::vector<bool>& kept, const core::Schema& schema) {
  puts_.clear();
  const core::SchemaVersion* v = schema.GetVersion(schema.active_version());
  // Without an active version the list stays empty, and Write stores nothing under this stamp.
  if (v == nullptr) return;
  // Each column takes the first kept field that names it.
  constexpr int kNone = -1;
  std::array<int, core::kMaxMasterFields + 1> field_of;
  field_of.fill(kNone);
  for (std::size_t i = 0; i < model.AllFields.size(); ++i) {
    if (i >= kept.size() || !kept[i]) continue;
    const int pos = schema.FindFieldIndex(model.AllFields[i].ColName);
    if (pos >= 0 && field_of[static_cast<std::size_t>(pos)] == kNone) field_of[static_cast<std::size_t>(pos)] = static_cast<int>(i);
  }
  // Byte 0 is the version, so columns of 8 and 4 bytes start at 1 and 9. A column without a field
  // still advances the offset, which keeps later columns in place.
  std::size_t offset = 1;
  for (std::uint8_t p : v->field_indices) {
    const std::size_t size = schema.GetFieldSize(p);
    if (field_of[p] != kNone) {
      puts_.push_back({&model.AllFields[static_cast<std::size_t>(field_of[p])], offset, size,
                       schema.fields()[p].LiveType()});
    }
    offset += size;
  }
}

void RecordWriter::Write(const void* rec, const ModelInfo& model, const std::vector<bool>& kept,
                         const core::Table::NewRow& row) {
  if (planned_for_ != row.schema_stamp) {
    Plan(model, kept, row.schema);
    planned_for_ = row.schema_stamp;
  }
  for (const Put& put : puts_) {
    if (!util::Fits(row.bytes.size(), put.offset, put.size)) continue;
    const util::MutableByteView field = row.bytes.subspan(put.offset, put.size);
    const NativeValue value = ReadField(rec, *put.def);
    const types::FieldType model_type = put.def->FieldType;
    // An integer on either side, or a dynamic model type, needs the value normalized first.
    if (!IsInteger(model_type) && model_type != types::kDynamic && !IsInteger(put.type)) {
      // A fixed-width byte string goes in without a copy on the heap.
      WriteFixedBytes(value, types::GetSize(model_type), field);
    } else {
      types::WriteFieldValue(put.type, NormalizeValue(value, model_type), field);
    }
  }
}

}  // namespace orvl::DB
