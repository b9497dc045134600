/*
 * Runs a constant select through the pool and keeps only success or the error.
 */
#include "internal/postgres/health.hpp"

namespace halcy::postgres {

namespace {
constexpr std::string_view kPing = "SELECT 1";
}

Status Ping(Pool& pool) {
  auto rows = pool.Query(kPing);
  if (!rows) return std::unexpected(rows.error());
  return Ok();
}

}  // namespace halcy::postgres
