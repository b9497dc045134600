#include "internal/exts/tags.hpp"

#include <span>

#include <fmt/format.h>

#include "internal/exts/arguments.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/exts/report.hpp"
#include "support/console.hpp"

namespace halcy::exts {

void addTagCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  if (words.empty()) {
    constexpr std::string_view kNothing = "You need to tell me what tag you want to add...";
    context.Send(std::string(kNothing));
    Report(context, kNothing, Error("nothing to do"));
    return;
  }
  auto guild = RequireGuild(context);
  if (!guild) return;
  const discord::Snowflake guild_id = *guild;

  const std::string& name = words.front();
  auto existing = stores.Tags.Exists(guild_id, name);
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
  if (auto inserted = stores.Tags.Add(name, content, context.User->ID, guild_id); !inserted) {
    Report(context, "", inserted.error());
    return;
  }
  context.Send(fmt::format("Tag {} added successfully.", name));
}

void tagCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  if (words.empty()) {
    constexpr std::string_view kNothing = "I need a tag to fetch...";
    context.Send(std::string(kNothing));
    Report(context, kNothing, Error("nothing to do"));
    return;
  }
  auto guild = RequireGuild(context);
  if (!guild) return;

  const std::string name = JoinWords(words);
  auto content = stores.Tags.Content(*guild, name);
  if (!content) {
    Report(context, "", content.error());
    return;
  }
  if (*content) {
    context.Send(**content);
    return;
  }
  Report(context, fmt::format("Tag {} not found", name));
}

Family TagCommands(const Stores& stores, const Settings&) {
  return Family{
      .Title = "Tags",
      .File = FamilyFile(),
      .Commands = {
          {.Name = "tag",
           .Description = "Get a tag",
           .Usage = "<name...>",
           .Invoke = WithStores(stores, tagCommand),
           .Options = {slash::Text("name", "The tag's name")},
           .GuildOnly = true,
           .Defers = true},
          {.Name = "addtag",
           .Description = "Add a tag",
           .Usage = "<name> <content...>",
           .SanitizeEveryone = true,
           .Invoke = WithStores(stores, addTagCommand),
           .Options = {slash::Word("name", "The tag's name (one word)"),
                       slash::Text("content", "What the tag says")},
           .GuildOnly = true,
           .Defers = true},
      },
  };
}

}  // namespace halcy::exts
