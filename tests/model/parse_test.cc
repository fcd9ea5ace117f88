#include <gtest/gtest.h>
#include "DB/table.h"
#include "model/records.h"
TEST(Parse, Smoke) {
  auto m = orvl::DB::ParseModel<orvl::DB::testrec::Employee>();
  ASSERT_TRUE(m.ok()) << m.status().message();
  EXPECT_EQ(m->AllFields.size(), 5u);
}
