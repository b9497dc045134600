/*
 * Checks that two scratch databases alive at once have different names and that a table created in
 * one stays out of the other.
 */
#include "tests/support/test_database.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TestDatabase, EachFixtureGetsAnEmptyDatabaseOfItsOwn) {
  halcy::testing::ScratchDatabase a, b;
  EXPECT_NE(a.Name(), b.Name());
  a.Exec("CREATE TABLE t(x int)");
  EXPECT_EQ(a.Query("SELECT count(*) FROM pg_tables WHERE tablename = 't'"), "1");
  EXPECT_EQ(b.Query("SELECT count(*) FROM pg_tables WHERE tablename = 't'"), "0");
}

}  // namespace
