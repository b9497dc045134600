#pragma once
// The texts of the reminder command: what is stored as the reminder and the
// confirmation, from the request and the time phrase found in it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <cstdint>
#include <vector>

#include "discord/model/embed.hpp"
#include "pkg/dateparse/dateparse.hpp"

namespace halcy::exts {

// The request with the first occurrence of the phrase followed by one blank
// cut out (the phrase and that blank, nothing else). When the phrase is
// nowhere followed by a blank, as when it ends the request, or is empty, the
// request stays whole.
std::string ReminderText(std::string_view request, std::string_view phrase);

// The instant in the zone (the process's local zone unless told otherwise)
// as "Sun, 17 May 2020 21:04:09 UTC": weekday, day of month in two digits,
// month, year, 24-hour time and the zone's abbreviation.
std::string ReminderTime(std::chrono::system_clock::time_point when,
                         const dateparse::Zone& zone = dateparse::Zone::Local());

// How often a repeating reminder comes: "every day", "every 2 weeks".
std::string RepeatText(const dateparse::Repeat& repeat);

// What the confirmation of a slash command adds: it has no message to put
// the reaction on.
inline constexpr std::string_view kNoReactionNote = " (no \u2705 reaction: a slash command has no message to react to)";

// The refusal of a reminder beyond the member's cap.
std::string ReminderCapReached(std::int64_t cap);

// "I will remind you at <time>, with `<text>`", and for a repeating one
// ", and again every <period> after that".
std::string ReminderConfirmation(std::chrono::system_clock::time_point when, std::string_view text,
                                 const dateparse::Zone& zone = dateparse::Zone::Local(),
                                 const std::optional<dateparse::Repeat>& repeat = std::nullopt);

// A stored repetition ("every_count", "every_unit") as shown: "every day";
// empty for a unit it does not know.
std::string RepeatShown(std::int64_t count, std::string_view unit);

// "Your time zone is America/New_York (it is Sun, 03 Jan 2027 05:10:00 EST
// there)", or without one the server's.
std::string TimeZoneShown(const std::optional<dateparse::Zone>& zone, std::chrono::sys_seconds now);
// "Your time zone is now Europe/Berlin (it is ... there)."
std::string TimeZoneSet(const dateparse::Zone& zone, std::chrono::sys_seconds now);
// "There is no time zone `x`. The closest names: A, B, C" (the name made
// safe to show: no backticks, at most 64 characters).
std::string UnknownTimeZone(std::string_view name, const std::vector<std::string>& closest);

// A page or reminder number, 1 or more; nothing for anything else.
std::optional<std::size_t> PageNumber(std::string_view word);

struct ListedReminder {
  std::int64_t Number = 0;
  std::string When;     // in the member's zone
  std::string Text;     // as stored
  std::string Repeats;  // "every day", or empty
};

// One page of the member's list as an embed (whose text never pings
// anyone), each page within the description's limit; the page count in
// the footer.
discord::Embed RemindersPage(const std::vector<ListedReminder>& reminders, std::size_t page);

}  // namespace halcy::exts
