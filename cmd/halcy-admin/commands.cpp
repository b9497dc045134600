#include "cmd/halcy-admin/commands.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/admin/admin.hpp"
#include "discord/model/snowflake.hpp"
#include "internal/postgres/database.hpp"

namespace halcy::admin {
namespace {

using Args = std::span<const std::string>;
using postgres::Pool;

// What a subcommand prints: its result on standard output, and a note for
// the operator on standard error (an empty listing, a listing cut short), so
// that the output stays one ID a line for a script to read.
struct Printed {
  Printed(std::string text = {}, std::string note = {}) : text(std::move(text)), note(std::move(note)) {}
  std::string text;
  std::string note;
};

struct Subcommand {
  std::string_view name;
  std::string_view arguments;
  std::string_view summary;
  std::size_t arity;
  // What the first argument is the ID of ("guild", "user"); empty when the
  // subcommand takes no ID.
  std::string_view id_of;
  // What to print on success, or the error. id is the first argument,
  // parsed (the empty ID when id_of is empty); a holds the arguments as typed.
  std::function<Result<Printed>(Pool&, discord::Snowflake id, Args a)> run;
};

[[nodiscard]] Result<std::string> done(const Status& status, std::string text) {
  if (!status) return std::unexpected(status.error());
  return text;
}

// The most IDs a listing prints.
constexpr std::int64_t kListedAtMost = 100000;

// One ID a line; what (plural: "guilds", "users") names them in the note.
[[nodiscard]] Result<Printed> printed(const Result<Listing>& listing, std::string_view what) {
  if (!listing) return std::unexpected(listing.error());
  Printed shown;
  for (const auto id : listing->IDs) shown.text += id.ToString() + "\n";
  if (listing->IDs.empty()) {
    shown.note = fmt::format("No {} are registered.\n", what);
  } else if (listing->More) {
    shown.note =
        fmt::format("More {0} are registered than the {1} listed (the {1} lowest IDs).\n", what, listing->IDs.size());
  }
  return shown;
}

const std::array<Subcommand, 11> kSubcommands{{
    {"init", "", "create the missing tables and apply the upgrade steps (as the bot does at start)", 0, "",
     [](Pool&, discord::Snowflake, Args) -> Result<std::string> { return std::string(); }},
    {"add-guild", "<guild-id>", "register a guild (every setting unset, no prefixes)", 1, "guild",
     [](Pool& db, discord::Snowflake id, Args) {
       return done(AddGuild(db, id), fmt::format("Guild {} added.\n", id));
     }},
    {"remove-guild", "<guild-id>",
     "remove a guild with its settings, prefix links, tags, reminders, roles, members' links and puzzle posts", 1,
     "guild",
     [](Pool& db, discord::Snowflake id, Args) {
       return done(RemoveGuild(db, id), fmt::format("Guild {} removed.\n", id));
     }},
    {"list-prefixes", "<guild-id>", "print the guild's command prefixes, one a line", 1, "guild",
     [](Pool& db, discord::Snowflake id, Args) -> Result<std::string> {
       auto prefixes = ListPrefixes(db, id);
       if (!prefixes) return std::unexpected(prefixes.error());
       std::string text;
       for (const auto& prefix : *prefixes) text += prefix + "\n";
       return text;
     }},
    {"list-guilds", "", "print the registered guilds' IDs, one a line", 0, "",
     [](Pool& db, discord::Snowflake, Args) { return printed(ListGuilds(db, kListedAtMost), "guilds"); }},
    {"add-prefix", "<guild-id> <prefix>", "give the guild a command prefix (at most 10 characters)", 2, "guild",
     [](Pool& db, discord::Snowflake id, Args a) {
       return done(AddPrefix(db, id, a[1]), fmt::format("Prefix \"{}\" added to guild {}.\n", a[1], id));
     }},
    {"remove-prefix", "<guild-id> <prefix>", "take a command prefix from the guild", 2, "guild",
     [](Pool& db, discord::Snowflake id, Args a) {
       return done(RemovePrefix(db, id, a[1]), fmt::format("Prefix \"{}\" removed from guild {}.\n", a[1], id));
     }},
    {"add-user", "<user-id>", "register a user (users must be registered to add tags)", 1, "user",
     [](Pool& db, discord::Snowflake id, Args) { return done(AddUser(db, id), fmt::format("User {} added.\n", id)); }},
    {"list-users", "", "print the registered users' IDs, one a line", 0, "",
     [](Pool& db, discord::Snowflake, Args) { return printed(ListUsers(db, kListedAtMost), "users"); }},
    {"remove-user", "<user-id>", "remove a user and the user's guild links", 1, "user",
     [](Pool& db, discord::Snowflake id, Args) {
       return done(RemoveUser(db, id), fmt::format("User {} removed.\n", id));
     }},
    {"show-guild", "<guild-id>", "print the guild's settings and prefixes", 1, "guild",
     [](Pool& db, discord::Snowflake id, Args) -> Result<std::string> {
       auto guild = ShowGuild(db, id);
       if (!guild) return std::unexpected(guild.error());
       return FormatGuild(*guild);
     }},
}};

// Matches the whole name, with no abbreviations. The pointer refers to the static table, so it
// stays valid after the call; null means there is no such command.
const Subcommand* find(std::string_view name) {
  for (const auto& subcommand : kSubcommands) {
    if (subcommand.name == name) return &subcommand;
  }
  return nullptr;
}

// Run applies this to the first argument only.
bool isHelp(std::string_view word) { return word == "--help" || word == "-h" || word == "help"; }

// Opens the pool, makes sure the server answers, and creates and upgrades the
// schema with the bot's own start-up code. init goes through the bot's start
// exactly, with its "Database Connected." line and its end of the process
// for a connection string PostgreSQL rejects; the other subcommands keep
// their output to their own results.
[[nodiscard]] Result<std::unique_ptr<Pool>> prepare(const std::string& url, bool as_the_bot) {
  std::unique_ptr<Pool> db;
  if (as_the_bot) {
    db = postgres::ConnectDatabase(url);
  } else {
    auto pool =
        Pool::Open(url, postgres::PoolLimits{.MaxOpen = 2, .MaxIdle = 2, .MaxLifetime = std::chrono::minutes(5)});
    if (!pool) return Fail("DATABASE_URL is not usable: " + pool.error().text());
    db = std::move(*pool);
  }
  if (auto reached = postgres::Reachable(*db); !reached) {
    return Fail("cannot reach the database: " + reached.error().text());
  }
  // A role that may not create tables would fail every creation statement,
  // one line each; one line saying what it lacks is the useful answer.
  auto rights = postgres::SchemaCreationRights(*db);
  if (!rights) return Fail("cannot read the database role's rights: " + rights.error().text());
  if (rights->Schema.empty()) {
    return Fail(
        fmt::format("the database role \"{}\" has no schema to create tables in: its search_path names no "
                    "schema that exists",
                    rights->Role));
  }
  if (!rights->MayCreate) {
    return Fail(
        fmt::format("the database role \"{0}\" may not create tables in schema \"{1}\": make it the "
                    "database's owner (createdb -O {0} ...) or GRANT CREATE ON SCHEMA {1} TO {0}",
                    rights->Role, rights->Schema));
  }
  if (const std::size_t failed = postgres::InitializeDatabase(*db); failed > 0) {
    return Fail(
        fmt::format("{} of the schema's statements failed (each is shown above); nothing else was done", failed));
  }
  return db;
}

}  // namespace

std::string Usage() {
  std::string text =
      "Usage: halcy-admin <command> [arguments]\n"
      "\n"
      "Provisions the Halcy bot's database. Every command first creates the missing\n"
      "tables and applies the pending upgrade steps, as the bot does at start.\n"
      "\n"
      "Commands:\n";
  std::size_t width = 0;
  for (const auto& s : kSubcommands) width = std::max(width, s.name.size() + 1 + s.arguments.size());
  for (const auto& s : kSubcommands) {
    const std::string shape = s.arguments.empty() ? std::string(s.name) : fmt::format("{} {}", s.name, s.arguments);
    text += fmt::format("  {:<{}}  {}\n", shape, width, s.summary);
  }
  text +=
      "\n"
      "IDs are Discord IDs (decimal numbers). The database is the one the environment\n"
      "variable DATABASE_URL names (a postgres:// URL or key=value connection string;\n"
      "unset means libpq's defaults). list-guilds and list-users print IDs only; a\n"
      "note (none registered, or more registered than listed) goes to standard\n"
      "error. Exit status: 0 on success, 1 when an ID is malformed or the command or\n"
      "the database failed, 2 for an unknown command or the wrong number of arguments.\n";
  return text;
}

int Run(Args args, const char* database_url, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << Usage();
    return kExitUsage;
  }
  if (isHelp(args[0])) {
    out << Usage();
    return kExitOk;
  }
  const Subcommand* subcommand = find(args[0]);
  if (subcommand == nullptr) {
    err << fmt::format("halcy-admin: unknown command \"{}\" (see halcy-admin --help)\n", args[0]);
    return kExitUsage;
  }
  const Args rest = args.subspan(1);
  if (rest.size() != subcommand->arity) {
    err << fmt::format("halcy-admin: usage: halcy-admin {} {}\n", subcommand->name, subcommand->arguments);
    return kExitUsage;
  }

  // An ID is read before the database is touched: a mistyped one changes
  // nothing, not even the schema.
  discord::Snowflake id;
  if (!subcommand->id_of.empty()) {
    auto parsed = ParseID(rest[0], subcommand->id_of);
    if (!parsed) {
      err << "halcy-admin: " << parsed.error().text() << "\n";
      return kExitFailed;
    }
    id = *parsed;
  }

  out.flush();
  auto db = prepare(database_url ? database_url : "", subcommand->name == "init");
  if (!db) {
    err << "halcy-admin: " << db.error().text() << "\n";
    return kExitFailed;
  }
  auto result = subcommand->run(**db, id, rest);
  if (!result) {
    err << "halcy-admin: " << result.error().text() << "\n";
    return kExitFailed;
  }
  out << result->text;
  err << result->note;
  return kExitOk;
}

}  // namespace halcy::admin
