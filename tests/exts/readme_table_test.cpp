// internal/exts/README.md's command table is the records' own: written out
// from them here and compared line by line with the README's. On a
// difference the test prints the whole table to paste in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/exts/help.hpp"
#include "internal/exts/help_text.hpp"
#include "internal/exts/init.hpp"
#include "internal/postgres/pool.hpp"
#include "tessara/application_commands.hpp"

namespace halcy::exts {
namespace {

// Serves both as the first expected line and as the marker that finds the table in the README,
// where it must match to the character.
constexpr std::string_view kHeader = "| Command (aliases) | Usage | Needs | Slash form | File |";

// Escapes the bar, which would otherwise end the Markdown cell: a|b becomes a\|b. A usage text
// with alternatives in it would shift the columns without this.
std::string cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// Writes one record as a table line. Names go through TypedWord as they do for aliases, so both
// are spelled in the same manner throughout the table.
std::string row(const tessara::Command& command, const std::string& file) {
  std::string name = TypedWord(command.Name);
  if (!command.Aliases.empty()) {
    name += " (";
    for (std::size_t i = 0; i < command.Aliases.size(); ++i) name += (i ? ", " : "") + TypedWord(command.Aliases[i]);
    name += ")";
  }
  std::string usage = "`" + TypedWord(command.Name) + (command.Usage.empty() ? "" : " " + command.Usage) + "`";
  std::string needs = command.RequiredPermissions == 0 ? "" : PermissionNames(command.RequiredPermissions);
  // The owner mark comes first and is joined to the permissions by a comma only when there are
  // some.
  if (command.OwnerOnly) needs = needs.empty() ? "owner" : "owner, " + needs;
  std::string slash = "not offered";
  // An owner-only command keeps the plain "not offered", without the notes on servers or deferring
  // that belong to a slash form.
  if (!command.OwnerOnly) {
    slash = "`/" + tessara::SlashName(command.Name);
    // Required options are written bare and optional ones in brackets, in their declared order: "
    // expression" and then " [base]".
    for (const auto& option : command.Options) slash += option.Required ? " " + option.Name : " [" + option.Name + "]";
    slash += "`";
    if (command.GuildOnly) slash += ", servers only";
    if (command.Defers) slash += ", defers";
  }
  // The file name is the one cell that is not escaped, so it must not contain a bar.
  return "| " + cell(name) + " | " + cell(usage) + " | " + cell(needs) + " | " + cell(slash) + " | " + file + " |";
}

std::vector<std::string> recordTable() {
  // The pool is never used: building the records runs no statement.
  auto pool = postgres::Pool::Open("host=/nonexistent");
  // EXPECT and not ASSERT, because the fatal macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(pool) << pool.error().text();
  const postgres::GuildSettingsStore guild_settings(**pool);
  const postgres::RolesStore roles(**pool);
  const postgres::TagsStore tags(**pool);
  events::LoggingChannel logging(events::kLoggingChannelCapacity);
  const postgres::TasksStore tasks(**pool);
  const postgres::RemindersStore reminders(**pool);
  // The order of the families, and of the commands within each, is the order of the table's lines,
  // so moving a record also means moving its line in the README.
  std::vector<Family> families = Families(Stores{guild_settings, roles, tags, tasks, logging, reminders},
                                          Settings{"https://example.test/halcy", "discord.test", Clock{}});
  // The help command is built apart from the other families and is put last, which makes it the
  // table's last entry.
  families.push_back(HelpCommands({}));

  // The rule line needs as many columns as the header, five.
  std::vector<std::string> lines{std::string(kHeader), "|---|---|---|---|---|"};
  for (const auto& family : families) {
    for (const auto& command : family.Commands) lines.push_back(row(command, family.File));
  }
  return lines;
}

// The README's table: the header line and every table line right after it.
std::vector<std::string> readmeTable() {
  std::ifstream in(HALCY_EXTS_README);
  // Not fatal, so an unreadable file goes on to give an empty table and the comparison fails as
  // well.
  EXPECT_TRUE(in) << "cannot read " << HALCY_EXTS_README;
  std::vector<std::string> lines;
  std::string line;
  bool inside = false;
  // Skips everything up to the header and stops at the first line after it that does not begin
  // with a bar, so other tables in the README are left out. If the header differs at all, the
  // result is empty.
  while (std::getline(in, line)) {
    if (line == kHeader) inside = true;
    if (!inside) continue;
    if (!line.starts_with("|")) break;
    lines.push_back(line);
  }
  return lines;
}

// The comparison includes order and spacing, and the full expected table goes into the message so
// it can be copied over the old one.
TEST(ReadmeTable, ListsEveryRecordAsDeclared) {
  const auto expected = recordTable();
  const auto actual = readmeTable();
  std::ostringstream table;
  for (const auto& line : expected) table << line << "\n";
  EXPECT_EQ(actual, expected) << "internal/exts/README.md's command table should read:\n" << table.str();
}

}  // namespace
}  // namespace halcy::exts
