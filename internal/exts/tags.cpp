#include "internal/exts/tags.hpp"

#include <span>

#include <fmt/format.h>

#include "internal/exts/arguments.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/exts/report.hpp"
#include "internal/postgres/database.hpp"
#include "support/console.hpp"

namespace halcy::exts {

using postgres::DB;

namespace {

constexpr std::string_view kExistingTag =
    "SELECT tags.id, tags.tag, tags.content from tags\n\t\tWHERE tags.guild_id = $1\n\t\tAND tags.tag = $2;";
constexpr std::string_view kInsertTag = "INSERT INTO tags (tag, content, creator, guild_id) VALUES ($1, $2, $3, $4);";
constexpr std::string_view kGuildTags = "SELECT tags.id, tags.tag, tags.content from tags\n\t\tWHERE tags.guild_id = $1;";

}  // namespace

void addTagCommand(tessara::Context context, std::vector<std::string> words) {
  if (words.empty()) {
    constexpr std::string_view kNothing = "You need to tell me what tag you want to add...";
    context.Send(std::string(kNothing));
    Report(context, kNothing, Error("nothing to do"));
    return;
  }
  auto guild = RequireGuild(context);
  if (!guild) return;
  const std::string guild_id = guild->ToString();

  const std::string& name = words.front();
  auto existing = DB->QueryRow(kExistingTag, guild_id, name);
  if (existing) {
    Report(context, "That tag already exists");
    return;
  }
  // A failed check counts as no tag; its outcome travels with the errors below.
  const Error check = existing.error();
  if (name.empty()) {
    Report(context, "That is not a valid tag name", check);
    return;
  }
  if (words.size() < 2) {
    Report(context, "I got a name but no value", check);
    return;
  }
  const std::string content = JoinWords(std::span(words).subspan(1));
  if (content.empty()) {
    Report(context, "You have to include a content for the tag", check);
    return;
  }
  if (auto inserted = DB->Exec(kInsertTag, name, content, context.User->ID.ToString(), guild_id); !inserted) {
    Report(context, "", inserted.error());
    return;
  }
  context.Send(fmt::format("Tag {} added successfully.", name));
}

void tagCommand(tessara::Context context, std::vector<std::string> words) {
  if (words.empty()) {
    constexpr std::string_view kNothing = "I need a tag to fetch...";
    context.Send(std::string(kNothing));
    Report(context, kNothing, Error("nothing to do"));
    return;
  }
  auto guild = RequireGuild(context);
  if (!guild) return;

  const std::string name = JoinWords(words);
  auto rows = DB->Query(kGuildTags, guild->ToString());
  if (!rows) {
    Report(context, "", rows.error());
    return;
  }
  for (postgres::Row row : *rows) {
    auto id = row.Int(0);
    if (!id || row.IsNull(1) || row.IsNull(2)) {
      Log(id ? std::string("tag row with a NULL name or content") : id.error().text());
      continue;
    }
    if (row.Text(1) == name) {
      context.Send(row.String(2));
      return;
    }
  }
  Report(context, fmt::format("Tag {} not found", name));
}

}  // namespace halcy::exts
