#include "internal/exts/reminder_text.hpp"

#include <ctime>

#include <fmt/format.h>

namespace halcy::exts {

std::string ReminderText(std::string_view request, std::string_view phrase) {
  std::string text(request);
  if (phrase.empty()) return text;
  const std::string cut = std::string(phrase) + " ";
  if (const auto at = text.find(cut); at != std::string::npos) text.erase(at, cut.size());
  return text;
}

std::string ReminderTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  // The process never sets a locale, so the names are the C locale's English ones.
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S %Z", &local);
  return std::string(buffer, n);
}

std::string ReminderConfirmation(std::chrono::system_clock::time_point when, std::string_view text) {
  return fmt::format("I will remind you at {}, with `{}`", ReminderTime(when), text);
}

std::string ReminderCapReached(std::int64_t cap) {
  return fmt::format("You have {} reminders waiting already, the most one member may have: this one is not stored. "
                     "Add it again once one of them has been delivered.",
                     cap);
}

}  // namespace halcy::exts
