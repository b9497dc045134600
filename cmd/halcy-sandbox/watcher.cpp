#include "cmd/halcy-sandbox/watcher.hpp"

#include <algorithm>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "support/utf8.hpp"

namespace halcy::sandbox {

using namespace std::chrono_literals;

std::string ShowControls(std::string_view line) {
  const std::string valid = ToValidUtf8(line);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls (CSI, OSC among them).
      out += fmt::format("\\u00{:02X}", static_cast<unsigned char>(valid[++i]));
    } else {
      out.push_back(valid[i]);
    }
  }
  return out;
}

void Output::Emit(const Action& action) {
  std::lock_guard lock(mutex_);
  if (json_) {
    std::fputs(boost::json::serialize(action.json).c_str(), out_);
    std::fputc('\n', out_);
  } else {
    for (const auto& line : action.lines) {
      std::fputs(ShowControls(line).c_str(), out_);
      std::fputc('\n', out_);
    }
  }
  std::fflush(out_);
}

void Output::Echo(const std::string& line) {
  if (json_) return;
  std::lock_guard lock(mutex_);
  std::size_t start = 0;
  for (;;) {
    const auto newline = line.find('\n', start);
    // Without a further break, newline is npos and substr clamps the huge count to the rest.
    // "a\nb" gives "a", then "b"; a break at the end gives an empty last line.
    std::fputs(ShowControls(std::string_view(line).substr(start, newline - start)).c_str(), out_);
    std::fputc('\n', out_);
    if (newline == std::string::npos) break;
    start = newline + 1;
  }
  std::fflush(out_);
}

void Output::Note(const std::string& text) {
  std::lock_guard lock(mutex_);
  std::fputs(("sandbox: " + ShowControls(text) + "\n").c_str(), notes_);
  std::fflush(notes_);
}

Watcher::Watcher(standin::StandIn& discord, Describer describer, Output& output)
    : discord_(discord),
      describer_(std::move(describer)),
      output_(output),
      last_activity_(Clock::now().time_since_epoch().count()) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

Watcher::~Watcher() { Stop(); }

void Watcher::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  // Catches what arrived between the thread's last look and its end. A second Stop returns above,
  // since a joined thread is no longer joinable.
  tick();
}

void Watcher::activity(Clock::time_point at) {
  auto now = at.time_since_epoch().count();
  auto seen = last_activity_.load();
  // Only ever moves the time forward: a request read late from the log may be older than a console
  // line already counted. A failed exchange reloads seen, and the loop ends once another thread
  // has stored a later time.
  while (seen < now && !last_activity_.compare_exchange_weak(seen, now)) {
  }
}

Clock::time_point Watcher::LastActivity() const { return Clock::time_point(Clock::duration(last_activity_.load())); }

void Watcher::Console(const std::string& stream, const std::string& line) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(console_mutex_);
    console_.push_back({now, describer_.Console(stream, line)});
  }
  activity(now);
}

void Watcher::Touch() { activity(Clock::now()); }

void Watcher::Flush() { tick(); }

void Watcher::tick() {
  std::lock_guard lock(tick_mutex_);
  std::vector<Pending> due;
  {
    std::lock_guard console_lock(console_mutex_);
    // Swapped out under a short lock, so a thread in Console never waits for the printing.
    due.swap(console_);
  }
  // Only the requests since the last look are copied.
  auto page = discord_.Rest().RequestsSince(requests_seen_);
  for (const auto& request : page.entries) {
    // Counts as activity even when the describer makes no action of the request.
    activity(request.received);
    if (auto action = describer_.Request(request)) due.push_back({request.received, std::move(*action)});
  }
  requests_seen_ = page.next;
  const auto presences = discord_.Gateway().Payloads(3);
  for (std::size_t i = presences_seen_; i < presences.size(); ++i) {
    activity(presences[i].at);
    if (presences[i].data.is_object()) {
      due.push_back({presences[i].at, describer_.Presence(presences[i].data.get_object())});
    }
  }
  presences_seen_ = std::max(presences_seen_, presences.size());
  // Stable, so entries with equal times keep the order they were added in: console lines,
  // requests, presences.
  std::stable_sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) { return a.at < b.at; });
  for (const auto& pending : due) output_.Emit(pending.action);
}

void Watcher::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    tick();
    // Looks often while things happen, seldom while all is quiet.
    const bool busy = Clock::now() - LastActivity() < 3s;
    const auto pause = busy ? 15ms : 250ms;
    const auto until = Clock::now() + pause;
    while (!stop.stop_requested() && Clock::now() < until) {
      // Sleeps in slices of at most 15 ms, so a stop request or new activity cuts the 250 ms pause
      // short.
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, 15ms));
      if (!busy && Clock::now() - LastActivity() < 3s) break;  // woken by a message
    }
  }
}

bool Watcher::WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Looks first, so requests not yet seen count as activity before the quiet time is measured.
    tick();
    const auto now = Clock::now();
    if (now - LastActivity() >= quiet) return true;
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(10ms, quiet));
  }
}

}  // namespace halcy::sandbox
