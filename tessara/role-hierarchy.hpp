#pragma once
// Whether one member of a guild outranks another: the guild owner and the
// highest role position decide, nothing else.
#include <string>

#include "support/error.hpp"

namespace halcy::discord {
class Session;
}

namespace tessara {

// True when the caller outranks the target. The error is "can't find caller
// member" or "can't find target member" when that member could not be
// fetched (the answer is then false). When the guild itself cannot be
// fetched the answer is false without an error, so that nothing that relies
// on the check goes ahead. A role missing from the state cache ranks below
// every cached role.
halcy::Result<bool> HasHigherRole(halcy::discord::Session& session, const std::string& guild_id,
                                  const std::string& caller_id, const std::string& target_id);

}  // namespace tessara
