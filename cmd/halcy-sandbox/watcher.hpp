#pragma once
// Watches what the bot does in the stand-in and prints it as it happens: the
// REST request log for the bot's actions, the gateway for its presence, and
// the lines the bot prints, merged in the order they happened.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmd/halcy-sandbox/actions.hpp"
#include "standin/standin.hpp"

namespace halcy::sandbox {

using Clock = std::chrono::steady_clock;

// A line as the terminal gets it: made valid UTF-8, with control characters
// (C0 including line breaks, DEL, C1) shown as the bot's own console lines
// show them (\r, \n, \t, \xNN, \u00NN), so that no text of a member or of
// the bot can move the cursor, change colours, set the window title or
// forge a line. Backslashes stay as they are.
std::string ShowControls(std::string_view line);

// Where the sandbox writes: the bot's actions to standard output, readable or
// as JSON lines; its own notes to standard error.
class Output {
 public:
  Output(bool json, std::FILE* out = stdout, std::FILE* notes = stderr) : json_(json), out_(out), notes_(notes) {}
  void Emit(const Action& action);
  // A message a person posted, shown in the readable form only; each of its
  // line breaks starts a new line.
  void Echo(const std::string& line);
  void Note(const std::string& text);
  bool Json() const { return json_; }

 private:
  std::mutex mutex_;
  bool json_;
  std::FILE* out_;
  std::FILE* notes_;
};

class Watcher {
 public:
  Watcher(standin::StandIn& discord, Describer describer, Output& output);
  ~Watcher();  // stops watching after a last look
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // A line the bot printed; from any thread.
  void Console(const std::string& stream, const std::string& line);
  // Something happened that the bot may answer (a person's message).
  void Touch();
  // Prints everything seen so far, now.
  void Flush();
  // Waits until nothing has happened for `quiet`, at most `limit`; false when
  // the limit ran out first.
  bool WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  Clock::time_point LastActivity() const;
  // Stops the watching thread after a last look.
  void Stop();

 private:
  struct Pending {
    Clock::time_point at;
    Action action;
  };
  void tick();
  void run(std::stop_token stop);
  void activity(Clock::time_point at);

  standin::StandIn& discord_;
  Describer describer_;
  Output& output_;
  std::mutex tick_mutex_;  // one look at a time
  std::size_t requests_seen_ = 0;
  std::size_t presences_seen_ = 0;
  std::mutex console_mutex_;
  std::vector<Pending> console_;
  std::atomic<Clock::rep> last_activity_;
  std::jthread thread_;
};

}  // namespace halcy::sandbox
