// The plain records that the decoder builds from a database file and the
// web interface writes out as JSON. Every call builds them afresh; the
// caller owns them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analyzer/format.h"

namespace orvl::analyzer {

// The file header.
struct HdrInfo {
  std::string magic;  // bytes 0-3 as they stand
  std::uint32_t version = 0;
  std::uint32_t page_size = 0;
  std::uint32_t next_free = 0;
  std::uint32_t table_page = 0;
  std::uint32_t table_count = 0;
  std::string create_time;  // local "YYYY-MM-DD hh:mm:ss"
  std::string modify_time;
  std::uint32_t free_start = 0;
  std::uint32_t free_count = 0;
  std::uint64_t global_flags = 0;
  std::string comment;  // trailing zero bytes removed
};

// One column of a table's master field list.
struct MFInfo {
  std::string name;
  std::uint8_t type = 0;  // low 7 bits of the stored type byte
  std::string type_name;
  int sz = 0;
  bool dropped = false;
};

// One schema version: the master positions its rows hold, and their names.
struct VInfo {
  std::uint8_t ver = 0;
  std::vector<std::string> fields;
  std::vector<std::uint8_t> indices;
};

// One live index of a table.
struct IInfo {
  std::string name;
  std::uint8_t type = 0;
  std::string ts;
  PageId ep = 0;  // root or first page
  std::vector<int> flds;
};

// One live table of the catalogue.
struct TInfo {
  std::string name;
  std::uint64_t row_n = 0;
  std::uint16_t fsz = 0;
  PageId dp0 = 0;
  PageId ip0 = 0;
  PageId hp0 = 0;
  std::uint8_t active_ver = 0;
  std::vector<MFInfo> master_fields;
  std::vector<VInfo> versions;
  std::vector<IInfo> idxs;
};

// One live stored row of a data page.
struct DR {
  int i = 0;  // position among all rows of the page, deleted ones included
  std::uint64_t pkid = 0;
  std::uint8_t schema_v = 0;
  std::string hex;  // first 64 bytes of the stored row, "..." when longer
  std::string decoded;
};

// A data page.
struct DP {
  PageId id = 0;
  PageId nx = 0;
  PageId pv = 0;
  std::uint32_t cn = 0;  // stored RowCount, deleted rows included
  std::uint64_t mx = 0;
  std::uint64_t mn = 0;
  double us = 0;
  std::vector<DR> rs;
};

// One entry of an index page.
struct IE {
  std::string k;
  std::uint32_t p = 0;   // data page or child page
  std::uint64_t dp = 0;  // row id, 0 when the entry has none
};

// An index page: a tree node or a page of a chained index.
struct IP {
  PageId id = 0;
  PageId nx = 0;
  PageId pv = 0;
  bool lf = false;
  std::uint32_t cn = 0;
  double us = 0;
  std::vector<IE> ents;
  std::uint8_t idx_type = 0;  // the type the caller named
};

struct HeapPageInfo {
  PageId id = 0;
  PageId next = 0;
  PageId prev = 0;
  std::uint32_t use = 0;
  double us = 0;
};

struct HeapChain {
  std::vector<HeapPageInfo> pages;
  int total = 0;
};

struct FreePages {
  std::vector<PageId> pages;
  int total = 0;
};

// One page of the page map.
struct PageItem {
  PageId id = 0;
  int type = 0;  // 0 for a page on the free list, else its type byte
  std::string ts;
  double us = 0;  // capped at 100
};

// One piece of the page map: at most a reply's worth of pages from a first
// page on, their kinds counted; `next` is the page the following piece
// starts at, 0 when this piece reaches the end of the file.
struct PagesResult {
  std::vector<PageItem> pages;
  int total = 0;
  std::map<std::string, int> counts;  // every kind name, "hdr" always 0
  PageId next = 0;
};

}  // namespace orvl::analyzer
