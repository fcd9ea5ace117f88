// RawFile: a database file image put together byte by byte, for the files
// that the engine never writes: damaged pages, looping chains, hostile
// counts. Page ids start at 1, as in the file.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "analyzer/format.h"

namespace orvl::analyzer::testing {

inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}
inline void PutBe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
}

struct RawFile {
  HeaderImage hdr{};
  std::vector<Page> pages;  // pages[0] is page 1

  RawFile() {
    hdr[0] = 'O', hdr[1] = 'R', hdr[2] = 'V', hdr[3] = 'L';
    PutLe32(&hdr[4], 1);
    PutLe32(&hdr[8], kPageSize);
  }

  // Page `id`, the file growing to hold it.
  Page& At(PageId id) {
    if (pages.size() < id) pages.resize(id, Page{});
    return pages[id - 1];
  }

  // Gives page `id` a page header.
  Page& Typed(PageId id, std::uint8_t type, PageId prev, PageId next, std::uint32_t use) {
    Page& p = At(id);
    p[0] = type;
    PutLe32(&p[4], id);
    PutLe32(&p[8], prev);
    PutLe32(&p[12], next);
    PutLe32(&p[16], use);
    return p;
  }

  // An index page header with `count` entries of `entry_len` bytes.
  Page& Index(PageId id, std::uint8_t index_type, std::uint16_t entry_len, std::uint32_t count, bool leaf,
              PageId prev = 0, PageId next = 0) {
    Page& p = Typed(id, kTypeIndex, prev, next, static_cast<std::uint32_t>(32 + count * entry_len));
    p[20] = index_type;
    PutLe16(&p[22], entry_len);
    PutLe32(&p[24], count);
    p[28] = leaf ? 1 : 0;
    return p;
  }

  void SetTablePage(PageId id) { PutLe32(&hdr[16], id); }
  void SetFreeStart(PageId id) { PutLe32(&hdr[40], id); }

  // The file's bytes, cut to `size` when it is given.
  std::string Bytes(std::size_t size = SIZE_MAX) const {
    std::string out(reinterpret_cast<const char*>(hdr.data()), hdr.size());
    for (const Page& p : pages) out.append(reinterpret_cast<const char*>(p.data()), p.size());
    if (size < out.size()) out.resize(size);
    return out;
  }

  void Write(const std::string& path, std::size_t size = SIZE_MAX) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const std::string b = Bytes(size);
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
  }
};

}  // namespace orvl::analyzer::testing
