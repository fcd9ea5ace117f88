// The stored row that the row-keeping indexes put on data pages: the row id,
// 8 bytes big-endian, followed by the encoded row.
#pragma once

#include <algorithm>
#include <cstdint>

#include "DB/core/util/bytes.h"

namespace orvl::index {

inline util::Bytes MakeStoredRow(std::uint64_t pk_id, util::ByteView row_data) {
  util::Bytes row(8 + row_data.size());
  util::StoreU64BE(row, 0, pk_id);
  std::copy(row_data.begin(), row_data.end(), row.begin() + 8);
  return row;
}

}  // namespace orvl::index
