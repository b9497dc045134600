#pragma once
// Entries of a guild's audit log (Get Guild Audit Log).
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "discord/model/snowflake.hpp"
#include "discord/model/user.hpp"
#include "support/error.hpp"

namespace halcy::discord {

// Discord's audit log event numbers that the bot asks for.
namespace audit_action {
inline constexpr int MemberKick = 20;
inline constexpr int MemberBanAdd = 22;
inline constexpr int MemberBanRemove = 23;
inline constexpr int MessageDelete = 72;
}  // namespace audit_action

struct AuditLogEntry {
  Snowflake ID = {};
  Snowflake TargetID = {};  // empty when the entry has no target
  Snowflake UserID = {};    // who acted; empty when unknown
  int ActionType = 0;
  std::string Reason = {};  // empty when none was given
  // options.channel_id (MESSAGE_DELETE and a few others); empty otherwise.
  Snowflake OptionsChannelID = {};
  // options.count as Discord gives it (a string of digits); empty otherwise.
  std::string OptionsCount = {};

  friend bool operator==(const AuditLogEntry&, const AuditLogEntry&) = default;
};

struct AuditLog {
  std::vector<AuditLogEntry> Entries;  // newest first, as Discord answers
  std::vector<User> Users;             // the users the entries name

  friend bool operator==(const AuditLog&, const AuditLog&) = default;
};

// Needs "id" and "action_type". A target_id that is not a snowflake (some
// action types name other things) is left empty rather than refused.
[[nodiscard]] Result<AuditLogEntry> ParseAuditLogEntry(const boost::json::value& value);
// The whole answer: "audit_log_entries" and "users"; other lists are ignored.
[[nodiscard]] Result<AuditLog> ParseAuditLog(const boost::json::value& value);

boost::json::value ToJson(const AuditLogEntry& entry);
boost::json::value ToJson(const AuditLog& log);

}  // namespace halcy::discord
