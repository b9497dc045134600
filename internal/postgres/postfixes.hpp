#pragma once
// The upgrade steps that bring an existing database to the current schema.
//
// Each step is applied once per database: its name is recorded in table
// postfixes and it never runs again. A step that fails is tried again at the
// next start. The names are keys of stored data: never rename one.
#include <array>
#include <functional>
#include <string>

#include "support/error.hpp"

namespace halcy::postgres {

struct postfix {
  std::string Name;
  // Runs the step's one statement: the upgrade, or with revert set the
  // statement that undoes it. Writes a log line when it fails.
  std::function<Status(bool revert)> Invoke;
};

// The steps, in the order they are applied.
extern const std::array<postfix, 7> postfixes;

// Applies, in list order, every step not yet recorded, and records it.
void RunPostfixes();

Status updateGuildForPuzzle(bool revert);
Status updateXGuildPrefixesToAddID(bool revert);
Status updateTagsContentLength(bool revert);
Status addTableRoles(bool revert);
Status updateGuildsAddPuzzleRole(bool revert);
Status addMultiColumnUniqueXUsersGuilds(bool revert);
Status addIndexTasksDue(bool revert);

}  // namespace halcy::postgres
