#pragma once
// PostgreSQL for tests: the run's private server, a fresh database per
// fixture, and servers of a test's own for tests that stop or restart one.
#include <string>

struct pg_conn;

namespace halcy::testing {

// Connection parameters of the test run's private server, without a database
// name ("host=/tmp/halcy-pg.XXXXXX user=postgres"). Under ctest the server is
// the one the run started; a test binary run by hand starts one of its own
// that lives until the binary ends.
const std::string& ServerConninfo();

// A new, empty database on the run's server, dropped when this ends.
class ScratchDatabase {
 public:
  ScratchDatabase();
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& Name() const { return name_; }
  // Connection string for this database.
  const std::string& Conninfo() const { return conninfo_; }
  // Runs one statement as the superuser; fails the test when it fails.
  void Exec(const std::string& sql) const;
  // The single value of a one-row, one-column query ("" for NULL).
  std::string Query(const std::string& sql) const;

 private:
  std::string name_;
  std::string conninfo_;
};

// A lock held on a table in a transaction of its own (ACCESS EXCLUSIVE:
// every statement on the table waits) until Release or the end of this.
class TableLock {
 public:
  TableLock(const std::string& conninfo, const std::string& table);
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  void Release();

 private:
  ::pg_conn* conn_ = nullptr;
};

// A server of the test's own, for tests that stop, restart or lose it.
class PrivateServer {
 public:
  PrivateServer();
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  std::string Conninfo(const std::string& dbname = "postgres") const;
  void Stop();   // stops the server, keeping its data
  void Start();  // starts it again

 private:
  std::string state_;
  std::string host_;
};

}  // namespace halcy::testing
