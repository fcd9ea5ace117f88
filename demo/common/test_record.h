// Record: the record type of the scale and memory tests, bound to table
// "test": a key, a 32-byte name, two 8-byte integers and a 16-byte
// department.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "DB/record_desc.h"

namespace orvl::common {

struct Record {
  ::orvl::DB::BaseModel base;
  std::string Name;
  std::int64_t Age = 0;
  std::int64_t Score = 0;
  std::string Dept;

  static ::orvl::DB::Fields<Record> OrvlModel() {
    return std::move(::orvl::DB::Fields<Record>("Record")
                         .Embed(&Record::base)
                         .Field("Name", &Record::Name, "32byte")
                         .Field("Age", &Record::Age, "8byte")
                         .Field("Score", &Record::Score, "8byte")
                         .Field("Dept", &Record::Dept, "16byte"));
  }
};

}  // namespace orvl::common
