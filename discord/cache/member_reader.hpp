#pragma once
// A member object read from a simdjson On-Demand document into a Member
// record, as ParseMember reads it from a tree: the same fields, the same
// record, the same refusals with the same texts. A repeated key counts as a
// tree counts it (the last one); a null field as absent; the first field in
// error, in the order ParseMember reads them, is the one reported.
//
// The document must be JSON already checked (CheckJson).
#include <simdjson.h>

#include "discord/model/member.hpp"
#include "support/error.hpp"

namespace halcy::discord {

[[nodiscard]] Result<Member> ReadMember(simdjson::ondemand::value& value);

}  // namespace halcy::discord
