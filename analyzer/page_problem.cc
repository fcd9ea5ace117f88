/*
 * Turns a failed page read or a mismatched type byte into one English sentence, KindName supplying
 * the wording for both the wanted kind and the one found.
 */
#include "analyzer/page_problem.h"

namespace orvl::analyzer {

namespace {

// The kind a page type byte marks, with its article.
std::string KindName(std::uint8_t type) {
  switch (type) {
    case 0:
      return "no page in use (a free or never-written page)";
    case kTypeCatalogue:
      return "a table catalogue page";
    case kTypeData:
      return "a data page";
    case kTypeHeap:
      return "a heap page";
    case kTypeRegistry:
      return "an index registry page";
    case kTypeIndex:
      return "an index page";
    case kTypeSchemaOverflow:
      return "a schema overflow page";
    case 7:
      return "a log page";
    default:
      return "no kind of page";
  }
}

}  // namespace

std::string UnreadablePage(const DbFile& file, PageId id) {
  const std::string page = "page " + std::to_string(id);
  // The checks go from the file to the page, so the last text is left for an id from 1 to
  // page_count() of an open file: with 10 pages, 11 is past the end and 10 is not.
  if (!file.ok()) return "the database file cannot be opened";
  if (id == 0) return "page 0 names no page";
  if (id > file.page_count()) {
    return page + " lies past the end of the file, which holds " + std::to_string(file.page_count()) + " pages";
  }
  return page + " could not be read whole";
}

std::string WrongKind(PageId id, std::uint8_t type, std::uint8_t want) {
  return "page " + std::to_string(id) + " is not " + KindName(want) + ": its type byte " + std::to_string(type) +
         " marks " + KindName(type);
}

}  // namespace orvl::analyzer
