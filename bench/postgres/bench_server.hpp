#pragma once
// The database a PostgreSQL benchmark runs against: DATABASE_URL when it is
// set (point it at a throwaway database: the benchmarks write to it), else a
// private server started with scripts/pg-cluster, removed by StopServer.
#include <string>

namespace halcy::bench {

// The connection string of the database, created and empty on a private
// server. Ends the process with a logger line when the server cannot start.
std::string OpenDatabase();

// Stops and removes the private server, if one was started.
void StopServer();

// A logger line, the server stopped, and the end of the process.
[[noreturn]] void Fail(const std::string& text);

}  // namespace halcy::bench
