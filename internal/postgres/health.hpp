#pragma once
// A round trip to the database that asks nothing of any table: whether the
// server answers at all.
#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

[[nodiscard]] Status Ping(Pool& pool);

}  // namespace halcy::postgres
