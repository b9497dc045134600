/*
 * Runs the halcy-admin binary as a child process through the shell and checks its exit status,
 * standard output and standard error, plus the database state it leaves behind.
 */
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

struct AdminRun {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs halcy-admin with the arguments and DATABASE_URL.
AdminRun admin(const std::string& args, const std::string& url) {
  // The process ID keeps test processes running side by side from overwriting each other's output
  // files.
  std::string base = ::testing::TempDir() + "halcy-admin-" + std::to_string(::getpid());
  // The shell splits args into words, while url sits in single quotes and so must not contain one
  // itself.
  std::string command = "DATABASE_URL='" + url + "' '" HALCY_ADMIN "' " + args + " >" + base +
                        ".out 2>" + base + ".err";
  AdminRun r;
  int raw = std::system(command.c_str());
  // system() returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512. A
  // failed system() call gives -1 here.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(base + ".out");
  r.err = slurp(base + ".err");
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return r;
}

TEST(Admin, InitCreatesTheSchemaAndIsRepeatable) {
  halcy::testing::ScratchDatabase db;
  for (int i = 0; i < 2; ++i) {
    AdminRun r = admin("init", db.Conninfo());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Database Connected.\n");
    EXPECT_EQ(r.err, "");
  }
  // Counted after the second run, so seed rows inserted twice would show as 14 postfixes instead
  // of 7.
  EXPECT_EQ(db.Query("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "11");
  EXPECT_EQ(db.Query("SELECT count(*) FROM postfixes"), "7");
}

TEST(Admin, HelpAndUnknownCommands) {
  AdminRun help = admin("--help", "");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, ::testing::HasSubstr("init"));
  EXPECT_THAT(help.out, ::testing::HasSubstr("DATABASE_URL"));
  AdminRun unknown = admin("frobnicate", "");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.err, ::testing::HasSubstr("unknown command \"frobnicate\""));
}

TEST(Admin, BadConnectionStringEndsWithTheFatalLine) {
  // The word port lacks its "=", so the string fails to parse before any server is contacted.
  AdminRun r = admin("init", "host=/tmp port");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(LogTexts(r.err), ::testing::ElementsAre(
                                   "Can't connect to the database. missing \"=\" after \"port\" in connection info string"));
}

}  // namespace
}  // namespace halcy::postgres::test
