#pragma once
// The two GUILD_CREATE readers side by side: the same text applied as a
// parsed tree (StateCache::Apply) and as text (StateCache::ApplyGuildCreate),
// each to a cache that already holds one guild sharing users with it. Both
// refuse it, with the same error when the text is JSON, or both take it and
// the caches hold the same: the guild record, its roles, every channel and
// thread it names, every member and user, the counts, and whether members
// are to be asked for. Shared by the cache tests and the fuzz target.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json.hpp>

#include "discord/cache/state_cache.hpp"
#include "discord/model/padded_text.hpp"

namespace halcy::discord::testing {

// The guild both caches hold before the text: ID 1, users 10 and 11.
inline constexpr std::string_view kHeldGuild =
    R"({"id":"1","name":"held","member_count":2,"roles":[{"id":"1","name":"@everyone","position":0}],)"
    R"("channels":[{"id":"5","type":0,"name":"general","position":0}],)"
    R"("members":[{"user":{"id":"10","username":"ten"},"roles":["1"],"nick":"x"},)"
    R"({"user":{"id":"11","username":"eleven","avatar":"0123456789abcdef0123456789abcdef"},"roles":[]}]})";

// The snowflakes named in the value's "id" fields, at any depth, and in
// string arrays (role lists): what a lookup may be asked for.
inline void CollectIds(const boost::json::value& value, std::vector<Snowflake>& out, int depth = 0) {
  if (depth > 40) return;
  if (const auto* object = value.if_object()) {
    for (const auto& [key, field] : *object) {
      if (key.ends_with("id")) {
        if (auto id = Snowflake::FromJson(field)) out.push_back(*id);
      }
      CollectIds(field, out, depth + 1);
    }
  } else if (const auto* array = value.if_array()) {
    for (const auto& element : *array) {
      if (element.is_string()) {
        if (auto id = Snowflake::FromJson(element)) out.push_back(*id);
      }
      CollectIds(element, out, depth + 1);
    }
  }
}

template <class T>
std::string Differs(const char* what, const Result<T>& tree, const Result<T>& text) {
  if (tree.has_value() != text.has_value()) return std::string(what) + ": found by one reader only";
  if (tree && !(*tree == *text)) return std::string(what) + ": different records";
  return {};
}

// Empty when both readers agree on `text`; otherwise what differs.
inline std::string CompareGuildCreate(std::string_view text) {
  StateCache tree_cache, text_cache;
  {
    const boost::json::value held = boost::json::parse(kHeldGuild);
    if (!tree_cache.Apply("GUILD_CREATE", held) || !text_cache.Apply("GUILD_CREATE", held)) return "held guild refused";
  }
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(text, ec);
  std::optional<Result<CacheEvent>> tree;
  if (!ec) tree = tree_cache.Apply("GUILD_CREATE", parsed);
  const PaddedText padded(text);
  const Result<GuildCreated> streamed = text_cache.ApplyGuildCreate(padded.Padded());

  const bool tree_took = tree && tree->has_value();
  if (tree_took != streamed.has_value()) {
    return std::string(tree_took ? "only the tree reader took it: " : "only the text reader took it: ") +
           (tree_took ? streamed.error().text() : (tree ? tree->error().text() : ec.message()));
  }
  if (!tree_took) {
    if (tree && tree->error().text() != streamed.error().text()) {
      return "different refusals: \"" + tree->error().text() + "\" and \"" + streamed.error().text() + "\"";
    }
    return {};
  }
  const auto* guild = std::get_if<Guild>(&**tree);
  if (!guild || !(*guild == streamed->Guild)) return "different guild records";
  // The session asks for the members a guild did not list.
  const auto& object = parsed.as_object();
  const auto* members = object.if_contains("members");
  const auto* count = object.if_contains("member_count");
  const bool missing = members && members->is_array() && count && count->is_int64() &&
                       static_cast<std::int64_t>(members->get_array().size()) < count->get_int64();
  if (missing != streamed->MembersMissing) return "different member requests";

  const auto a = tree_cache.Stats(), b = text_cache.Stats();
  if (a.Guilds != b.Guilds || a.Channels != b.Channels || a.Members != b.Members || a.Users != b.Users)
    return "different counts";
  std::vector<Snowflake> ids{Snowflake(1), Snowflake(5), Snowflake(10), Snowflake(11)};
  CollectIds(parsed, ids);
  for (const Snowflake guild_id : {Snowflake(1), guild->ID}) {
    if (auto d = Differs("roles", tree_cache.GetRoles(guild_id), text_cache.GetRoles(guild_id)); !d.empty()) return d;
    if (auto d = Differs("guild", tree_cache.GetGuild(guild_id), text_cache.GetGuild(guild_id)); !d.empty()) return d;
    for (const Snowflake id : ids) {
      if (auto d = Differs("member", tree_cache.GetMember(guild_id, id), text_cache.GetMember(guild_id, id));
          !d.empty())
        return d;
    }
  }
  for (const Snowflake id : ids) {
    if (auto d = Differs("user", tree_cache.GetUser(id), text_cache.GetUser(id)); !d.empty()) return d;
    if (auto d = Differs("channel", tree_cache.GetChannel(id), text_cache.GetChannel(id)); !d.empty()) return d;
  }
  return {};
}

}  // namespace halcy::discord::testing
