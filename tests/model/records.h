// Record types shared by the model layer's tests.
#pragma once

#include <cstdint>
#include <string>

#include "DB/record_desc.h"

namespace orvl::DB::testrec {

// The employee of the feature walk: a base member, then four columns.
struct Employee {
  BaseModel base;
  std::string Name;
  std::int64_t Age = 0;
  std::int64_t Score = 0;
  std::string Dept;
  static auto OrvlModel() {
    return Fields<Employee>("Employee")
        .Embed(&Employee::base)
        .Field("Name", &Employee::Name, "32byte")
        .Field("Age", &Employee::Age, "8byte")
        .Field("Score", &Employee::Score, "8byte")
        .Field("Dept", &Employee::Dept, "16byte");
  }
};

// Three versions of one person record, the base inherited.
struct PersonV1 : BaseModel {
  std::string Name;
  long long Age = 0;
  static auto OrvlModel() {
    return Fields<PersonV1>("PersonV1").Embed<BaseModel>().Field("Name", &PersonV1::Name, "32byte").Field("Age", &PersonV1::Age);
  }
};

struct PersonV2 : BaseModel {
  std::string Name;
  long long Age = 0;
  std::string City;
  static auto OrvlModel() {
    return Fields<PersonV2>("PersonV2")
        .Embed<BaseModel>()
        .Field("Name", &PersonV2::Name, "32byte")
        .Field("Age", &PersonV2::Age)
        .Field("City", &PersonV2::City, "32byte");
  }
};

struct PersonV3 : BaseModel {
  std::string Name;
  std::string City;
  std::int32_t Score = 0;
  static auto OrvlModel() {
    return Fields<PersonV3>("PersonV3")
        .Embed<BaseModel>()
        .Field("Name", &PersonV3::Name, "32byte")
        .Field("City", &PersonV3::City, "32byte")
        .Field("Score", &PersonV3::Score);
  }
};

// A time series point.
struct Reading {
  TimeSeriesModel ts;
  std::int32_t Value = 0;
  static auto OrvlModel() {
    return Fields<Reading>("Reading").Embed(&Reading::ts).Field("Value", &Reading::Value);
  }
};

}  // namespace orvl::DB::testrec
