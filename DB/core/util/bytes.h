// Byte helpers used wherever Orvel reads or writes its file format.
//
// Every on-disk integer is read and written field by field through these
// functions, never by casting a struct over a buffer. A field that does not
// lie wholly inside the buffer reads as 0 and is not written, so a bad offset
// can never touch memory outside the buffer; code that follows lengths and
// counts read from a file still checks them first and reports a damaged page.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace orvl::util {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

// True when `size` bytes starting at `offset` lie inside a buffer of `len`
// bytes, without overflow in the sum.
constexpr bool Fits(std::size_t len, std::size_t offset, std::size_t size) {
  return offset <= len && size <= len - offset;
}

namespace bytes_detail {
template <typename T>
inline T ByteSwap(T v) {
  if constexpr (sizeof(T) == 1) return v;
  else if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
  else if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
  else return __builtin_bswap64(v);
}

// The bytes copied out whole and put in order: one load, not one per byte,
// since scans read fields of every row.
template <typename T, bool kBigEndian>
inline T Load(ByteView b, std::size_t offset) {
  if (!Fits(b.size(), offset, sizeof(T))) return 0;
  T v;
  std::memcpy(&v, b.data() + offset, sizeof(T));
  if constexpr (kBigEndian == (std::endian::native == std::endian::little)) v = ByteSwap(v);
  return v;
}

template <typename T, bool kBigEndian>
inline void Store(MutableByteView b, std::size_t offset, T v) {
  if (!Fits(b.size(), offset, sizeof(T))) return;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t shift = kBigEndian ? (sizeof(T) - 1 - i) * 8 : i * 8;
    b[offset + i] = static_cast<std::uint8_t>(v >> shift);
  }
}
}  // namespace bytes_detail

inline std::uint16_t LoadU16LE(ByteView b, std::size_t off) { return bytes_detail::Load<std::uint16_t, false>(b, off); }
inline std::uint32_t LoadU32LE(ByteView b, std::size_t off) { return bytes_detail::Load<std::uint32_t, false>(b, off); }
inline std::uint64_t LoadU64LE(ByteView b, std::size_t off) { return bytes_detail::Load<std::uint64_t, false>(b, off); }
inline std::uint16_t LoadU16BE(ByteView b, std::size_t off) { return bytes_detail::Load<std::uint16_t, true>(b, off); }
inline std::uint32_t LoadU32BE(ByteView b, std::size_t off) { return bytes_detail::Load<std::uint32_t, true>(b, off); }
inline std::uint64_t LoadU64BE(ByteView b, std::size_t off) { return bytes_detail::Load<std::uint64_t, true>(b, off); }

inline void StoreU16LE(MutableByteView b, std::size_t off, std::uint16_t v) { bytes_detail::Store<std::uint16_t, false>(b, off, v); }
inline void StoreU32LE(MutableByteView b, std::size_t off, std::uint32_t v) { bytes_detail::Store<std::uint32_t, false>(b, off, v); }
inline void StoreU64LE(MutableByteView b, std::size_t off, std::uint64_t v) { bytes_detail::Store<std::uint64_t, false>(b, off, v); }
inline void StoreU16BE(MutableByteView b, std::size_t off, std::uint16_t v) { bytes_detail::Store<std::uint16_t, true>(b, off, v); }
inline void StoreU32BE(MutableByteView b, std::size_t off, std::uint32_t v) { bytes_detail::Store<std::uint32_t, true>(b, off, v); }
inline void StoreU64BE(MutableByteView b, std::size_t off, std::uint64_t v) { bytes_detail::Store<std::uint64_t, true>(b, off, v); }

// The 8-byte big-endian form of `v`, as used for row ids and keys.
inline Bytes U64ToBE(std::uint64_t v) {
  Bytes out(8);
  StoreU64BE(out, 0, v);
  return out;
}

// The text of a fixed byte array up to its first zero byte (all of it when
// no byte is zero).
inline std::string BytesToString(ByteView b) {
  std::size_t n = 0;
  while (n < b.size() && b[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b.data()), n);
}

// Bit 7 of a flag byte: "dropped" for columns and tables, "deleted" for
// index records.
constexpr bool IsHighBitSet(std::uint8_t flag) { return (flag & 0x80) != 0; }

// The bytes of a string, for APIs that take byte strings.
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace orvl::util
