/*
 * Stores and recalls guild tags for two chat commands and builds the records that register them.
 * Both handlers refuse an empty word list, then get the guild from RequireGuild, and only after
 * that query stores.Tags. Adding runs in a fixed order: existence check, checks of the words,
 * optional registration of the author, insertion. Outcomes go back through the context, as a sent
 * message on success and through Report on failure.
 */
#include "internal/exts/tags.hpp"

#include <span>

#include <fmt/format.h>

#include "internal/exts/arguments.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/exts/registration.hpp"
#include "internal/exts/report.hpp"
#include "support/console.hpp"

namespace halcy::exts {
namespace {

// A tag names its guild and its creator, both of which must be registered:
// a refused reference says which is not. Any other failure shows the
// database's own text.
std::string insertFailure(const Stores& stores, discord::Snowflake guild_id, discord::Snowflake creator,
                          const Error& error) {
  if (!RefusedReference(error)) return {};
  // Only a no-rows answer marks the guild as the unregistered side; when the guild is found, the
  // creator is the reference left to blame.
  if (auto guild = stores.GuildSettings.FindGuild(guild_id); !guild && postgres::IsNoRows(guild.error())) {
    return ServerNotRegistered(guild_id);
  }
  return MemberNotRegistered(creator);
}

}  // namespace

void addTagCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  if (words.empty()) {
    constexpr std::string_view kNothing = "You need to tell me what tag you want to add...";
    static_cast<void>(context.Send(std::string(kNothing)));  // logged by the session
    Report(context, kNothing, Error("nothing to do"));
    return;
  }
  auto guild = RequireGuild(context);
  if (!guild) return;
  const discord::Snowflake guild_id = *guild;

  const std::string& name = words.front();
  auto existing = stores.Tags.Exists(guild_id, name);
  // Success alone means the tag exists. This test comes before the checks of the words, so an
  // existing name is reported as such even when no content was given.
  if (existing) {
    Report(context, "That tag already exists");
    return;
  }
  // A failed check counts as no tag; its outcome travels with the errors below.
  const Error check = existing.error();
  // The word list can be non-empty while its first word is an empty string.
  if (name.empty()) {
    Report(context, "That is not a valid tag name", check);
    return;
  }
  if (words.size() < 2) {
    Report(context, "I got a name but no value", check);
    return;
  }
  // The words after the first are joined again: "hi", "big", "world" stores "big world" under the
  // name "hi".
  const std::string content = JoinWords(std::span(words).subspan(1));
  // Two words do not guarantee content, since a single empty second word joins to an empty text.
  if (content.empty()) {
    Report(context, "You have to include a content for the tag", check);
    return;
  }
  const discord::Snowflake creator = context.User->ID;
  // This must come before the insertion, because the new row names the creator and the database
  // refuses a member it does not know.
  if (stores.Registrar) {
    // A failure shows again, in the channel, as the insertion's own.
    if (auto registered = stores.Registrar->InsertUser(creator); !registered) {
      Log(fmt::format("Couldn't register member {}: {}", creator, Escape(registered.error().text())));
    }
  }
  if (auto inserted = stores.Tags.Add(name, content, creator, guild_id); !inserted) {
    Report(context, insertFailure(stores, guild_id, creator, inserted.error()), inserted.error());
    return;
  }
  static_cast<void>(context.Send(fmt::format("Tag {} added successfully.", name)));  // logged by the session
}

void tagCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  if (words.empty()) {
    constexpr std::string_view kNothing = "I need a tag to fetch...";
    static_cast<void>(context.Send(std::string(kNothing)));  // logged by the session
    Report(context, kNothing, Error("nothing to do"));
    return;
  }
  auto guild = RequireGuild(context);
  if (!guild) return;

  // Every word belongs to the name here, so "big", "cat" looks up "big cat", whereas adding takes
  // the first word alone.
  const std::string name = JoinWords(words);
  auto content = stores.Tags.Content(*guild, name);
  // The answer has two layers: the outer one tells whether the query worked, the inner one whether
  // the tag was found.
  if (!content) {
    Report(context, "", content.error());
    return;
  }
  if (*content) {
    static_cast<void>(context.Send(**content));  // logged by the session
    return;
  }
  Report(context, fmt::format("Tag {} not found", name));
}

// The options stand in the order in which the handlers read their words, so for addtag the name
// must stay ahead of the content.
Family TagCommands(const Stores& stores, const Settings&) {
  return Family{
      .Title = "Tags",
      .File = FamilyFile(),
      .Commands =
          {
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
