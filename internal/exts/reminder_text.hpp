#pragma once
// The texts of the reminder command: what is stored as the reminder and the
// confirmation, from the request and the time phrase found in it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace halcy::exts
