// What keeps a page from being shown: the texts the page routes answer with
// when the decoder cannot read a page whole or finds another kind of page
// than the one asked for, so that the viewer says what is wrong with it.
#pragma once

#include <cstdint>
#include <string>

#include "analyzer/db_file.h"

namespace orvl::analyzer {

// Why `file.ReadPage(id)` gives no page: the file is not open, page 0 names
// no page, the page lies past the end of the file, or it could not be read.
std::string UnreadablePage(const DbFile& file, PageId id);

// Why page `id`, whose type byte is `type`, is not of kind `want`: names
// both kinds ("page 9 is not an index page: its type byte 2 marks a data
// page").
std::string WrongKind(PageId id, std::uint8_t type, std::uint8_t want);

}  // namespace orvl::analyzer
