#pragma once
// The checks of the command framework: whether a member holds permission
// bits in a channel (run by the dispatcher before every command), and whether
// one member outranks another (for commands that act on a member).
#include "discord/model/channel.hpp"
#include "discord/model/permissions.hpp"
#include "support/error.hpp"
#include "tessara/command.hpp"

namespace halcy::discord {
class Session;
}

namespace tessara {

// Whether the member holds any of the bits in the channel, by the framework's
// own rules: member overwrites first, then each of the member's roles in the
// member's order (its overwrite, ADMINISTRATOR, its permission bits). In a
// thread the overwrites are its parent channel's. A member, a role or a
// thread's parent missing from the state cache grants nothing; its lookup
// error is printed.
bool CheckPermissions(const halcy::discord::Session& session, halcy::discord::Snowflake member_id,
                      const halcy::discord::Channel& channel, Permission bits);

// Whether one member of a guild outranks another: the guild owner and the
// highest role position decide, nothing else.
// True when the caller outranks the target. The error is "can't find caller
// member" or "can't find target member" when that member could not be
// fetched (the answer is then false). When the guild itself cannot be
// fetched the answer is false without an error, so that nothing that relies
// on the check goes ahead. A role missing from the state cache ranks below
// every cached role.
[[nodiscard]] halcy::Result<bool> HasHigherRole(halcy::discord::Session& session, halcy::discord::Snowflake guild_id,
                                                halcy::discord::Snowflake caller_id,
                                                halcy::discord::Snowflake target_id);

}  // namespace tessara
