// The table catalogue as the analyzer reads it: the live tables with their
// schemas (master field list and versions) and their index registries.
//
// Everything here is a pure function of the file's bytes; damaged records,
// counts and links shorten the lists and never lead a read outside a page.
#pragma once

#include <string>
#include <vector>

#include "analyzer/budget.h"
#include "analyzer/db_file.h"
#include "analyzer/records.h"

namespace orvl::analyzer {

// A table's parsed schema bytes.
struct SchemaFields {
  std::uint8_t active_ver = 0;
  std::vector<MFInfo> master_fields;
  std::vector<VInfo> versions;
};

// Parses schema bytes (active version, master fields, versions) that end at
// the end of `bytes`; whatever does not fit is left out. With a budget, the
// names it lists are taken from it and the parse ends where it runs out.
SchemaFields ParseSchemaFields(ByteSpan bytes, TextBudget* budget = nullptr);

// The schema bytes of the table whose record starts at `record` in the
// catalogue page `page`: its schema area and, through the continuation link
// in the area's last 6 bytes, its schema overflow pages. A schema area that
// does not fit in the page gives the rest of the page.
std::vector<std::uint8_t> ReadSchemaBytes(const DbFile& file, const Page& page, std::size_t record);

// The live tables of the catalogue that starts at `hdr`'s TablePage, in
// catalogue order; empty when the file cannot be opened. Their texts are
// taken from one budget for the file, and the list ends where it runs out.
std::vector<TInfo> ParseTables(const std::string& path, const HeaderImage& hdr);

// The live indexes of the registry that starts at `first`, in registry
// order. An index without a readable index page as its entry page is left
// out.
std::vector<IInfo> ReadIndexRegistry(const DbFile& file, PageId first);

}  // namespace orvl::analyzer
