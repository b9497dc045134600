#pragma once
// The SQLSTATEs this program acts on, in one place. An Error from the
// database (ErrorSource::Database) carries its SQLSTATE in code.
#include <string_view>

namespace halcy::postgres::sqlstate {

// Class 08, connection exception: the database could not be reached.
inline constexpr std::string_view kConnectionExceptionClass = "08";
// Given by the pool when no connection could be opened, and when the
// connection was lost during a statement.
inline constexpr std::string_view kUnableToConnect = "08001";
inline constexpr std::string_view kConnectionFailure = "08006";

// The server ended the session: administrator shutdown or termination,
// crash of another backend, server starting or stopping.
inline constexpr std::string_view kAdminShutdown = "57P01";
inline constexpr std::string_view kCrashShutdown = "57P02";
inline constexpr std::string_view kCannotConnectNow = "57P03";

// A row still referenced by another table's foreign key.
inline constexpr std::string_view kForeignKeyViolation = "23503";

}  // namespace halcy::postgres::sqlstate
