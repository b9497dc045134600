#include "discord/model/audit_log.hpp"

#include "discord/model/json_read.hpp"

namespace halcy::discord {

[[nodiscard]] Result<AuditLogEntry> ParseAuditLogEntry(const boost::json::value& value) {
  AuditLogEntry entry;
  FieldReader r(value, "audit log entry");
  r.Required("id", entry.ID);
  if (r.Ok() && !r.Find("action_type")) r.FieldError("action_type", "missing");
  r.Optional("action_type", entry.ActionType);
  if (const auto* target = r.Find("target_id")) {
    if (auto id = Snowflake::FromJson(*target)) entry.TargetID = *id;
  }
  r.Optional("user_id", entry.UserID);
  r.Optional("reason", entry.Reason);
  if (const auto* options = r.Find("options")) {
    FieldReader o(*options, "audit log options");
    o.Optional("channel_id", entry.OptionsChannelID);
    o.Optional("count", entry.OptionsCount);
    if (auto status = o.Finish(); !status) r.FieldError("options", status.error().text());
  }
  return r.Finish(std::move(entry));
}

[[nodiscard]] Result<AuditLog> ParseAuditLog(const boost::json::value& value) {
  AuditLog log;
  FieldReader r(value, "audit log");
  r.List("audit_log_entries", log.Entries, ParseAuditLogEntry);
  r.List("users", log.Users, ParseUser);
  return r.Finish(std::move(log));
}

boost::json::value ToJson(const AuditLogEntry& entry) {
  boost::json::object out;
  out["id"] = entry.ID.ToString();
  if (entry.TargetID)
    out["target_id"] = entry.TargetID.ToString();
  else
    out["target_id"] = nullptr;
  if (entry.UserID)
    out["user_id"] = entry.UserID.ToString();
  else
    out["user_id"] = nullptr;
  out["action_type"] = entry.ActionType;
  if (!entry.Reason.empty()) out["reason"] = entry.Reason;
  if (entry.OptionsChannelID || !entry.OptionsCount.empty()) {
    boost::json::object options;
    if (entry.OptionsChannelID) options["channel_id"] = entry.OptionsChannelID.ToString();
    if (!entry.OptionsCount.empty()) options["count"] = entry.OptionsCount;
    out["options"] = std::move(options);
  }
  return out;
}

boost::json::value ToJson(const AuditLog& log) {
  boost::json::object out;
  boost::json::array entries;
  for (const auto& entry : log.Entries) entries.push_back(ToJson(entry));
  out["audit_log_entries"] = std::move(entries);
  boost::json::array users;
  for (const auto& user : log.Users) users.push_back(ToJson(user));
  out["users"] = std::move(users);
  return out;
}

}  // namespace halcy::discord
