#include "cmd/halcy-sandbox/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <map>
#include <sstream>
#include <optional>

#include <boost/json/parse.hpp>

#include "support/child_process.hpp"
#include "cmd/halcy-sandbox/database.hpp"
#include "cmd/halcy-sandbox/directory.hpp"
#include "cmd/halcy-sandbox/mailbox.hpp"
#include "cmd/halcy-sandbox/options.hpp"
#include "cmd/halcy-sandbox/watcher.hpp"
#include "discord/model/snowflake.hpp"
#include "discord/sharding.hpp"
#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"
#include "support/duration.hpp"

namespace halcy::sandbox {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using Kind = Directory::Kind;

// SIGINT and SIGTERM end the session as the end of input does, but at once.
// A thread of its own waits for them and wakes the input loop through a pipe.
class Signals {
 public:
  Signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
    thread_ = std::jthread([this, set] {
      int received = 0;
      if (sigwait(&set, &received) != 0) return;
      caught_ = received;
      const char byte = 1;
      static_cast<void>(write(pipe_[1], &byte, 1));  // a full pipe wakes anyway
    });
  }
  ~Signals() {
    // A signal of our own ends the waiting thread when none came.
    if (caught_ == 0) pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    for (int fd : pipe_) {
      if (fd >= 0) close(fd);
    }
  }
  int Fd() const { return pipe_[0]; }
  int Caught() const { return caught_; }

 private:
  int pipe_[2];
  std::atomic<int> caught_{0};
  std::jthread thread_;
};

// Goes through Linux's /proc rather than argv[0], which need not hold a path. An empty result
// means the link could not be read.
fs::path selfDirectory() {
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

// A path given by the user is returned unchecked. Otherwise the search goes from the sandbox's own
// folder to a neighbouring one, and last to the path set at build time: a sandbox in
// /b/halcy-sandbox tries /b/halcy-sandbox/halcy and then /b/halcy/halcy.
std::string findBot(const std::string& given) {
  if (!given.empty()) return given;
  const fs::path here = selfDirectory();
  for (const fs::path& candidate : {here / "halcy", here / ".." / "halcy" / "halcy"}) {
    if (!here.empty() && access(candidate.c_str(), X_OK) == 0) return fs::weakly_canonical(candidate).string();
  }
  return HALCY_BOT_BINARY;
}

// The names of the world's channels, roles and members.
void fillDirectory(Directory& names, const standin::World& world) {
  for (const auto& guild : world.GuildCreatePayloads()) {
    // Calls fn for the objects in the guild's list under key; a missing key, a value that is no
    // array and items that are no objects are passed over.
    auto each = [&](const char* key, auto fn) {
      if (const auto* list = guild.if_contains(key); list && list->is_array()) {
        for (const auto& item : list->get_array()) {
          if (item.is_object()) fn(item.get_object());
        }
      }
    };
    auto str = [](const json::object& o, const char* key) {
      const auto* v = o.if_contains(key);
      return v && v->is_string() ? std::string(v->get_string()) : std::string();
    };
    each("channels", [&](const json::object& c) { names.Add(Kind::Channel, str(c, "name"), str(c, "id")); });
    each("roles", [&](const json::object& r) { names.Add(Kind::Role, str(r, "name"), str(r, "id")); });
    each("members", [&](const json::object& m) {
      if (const auto* user = m.if_contains("user"); user && user->is_object()) {
        names.Add(Kind::User, str(user->get_object(), "username"), str(user->get_object(), "id"));
      }
    });
  }
}

// The database set-up takes IDs; the stand-in, like Discord's JSON, names its
// guild and members by their text.
[[nodiscard]] Result<Provisioning> sandboxProvisioning(bool fresh) {
  auto guild_id = discord::Snowflake::Parse(standin::sandbox::kGuild);
  if (!guild_id) return std::unexpected(guild_id.error());
  Provisioning what{.guild_id = *guild_id, .prefixes = {"Hy.", "hy."}, .fresh = fresh};
  for (const auto& member : standin::SandboxMembers()) {
    auto user_id = discord::Snowflake::Parse(member.id);
    if (!user_id) return std::unexpected(user_id.error());
    what.user_ids.push_back(*user_id);
  }
  return what;
}

// The channel is kept with the message because /in may have moved the author elsewhere by the time
// of an /edit or /delete.
struct Posted {
  std::string channel_id;
  std::string message_id;
};

// The person at the terminal: each line of input is a message the tester posts
// or a steering line that changes the world.
class Conversation {
 public:
  Conversation(const Options& options, standin::StandIn& discord, Directory& names, Watcher& watcher, Output& output,
               postgres::Pool& db)
      : options_(options),
        discord_(discord),
        names_(names),
        watcher_(watcher),
        output_(output),
        db_(db),
        echo_(!isatty(STDIN_FILENO)) {}

  // One line of input: a message, or a steering line.
  void Line(std::string line) {
    // Input with Windows line ends leaves a carriage return, which would otherwise become part of
    // the message.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("//")) {
      // "//help" is posted as "/help": one slash is dropped from both the echoed and the posted
      // text.
      post(line.substr(1), line.substr(1), true);
    } else if (line.starts_with("/")) {
      steer(line);
    } else if (line.find_first_not_of(" \t") != std::string::npos) {
      // Discord's client sends no blank messages.
      post(line, line, true);
    }
  }

  // Set while a /wait runs; the input loop stops it on a signal.
  std::function<bool(std::chrono::milliseconds)> sleep;
  // Moves the bot's clock forward by the duration (restarting the bot);
  // the offset from the real time afterwards, or why it could not.
  std::function<Result<std::chrono::nanoseconds>(std::chrono::nanoseconds)> move_clock;
  // The sandbox's mailbox for /mail, and why there is none when it is null.
  SandboxMailbox* mailbox = nullptr;
  std::string no_mailbox;

 private:
  // shown is what gets echoed, typed what gets posted. convert is false for /raw, whose content
  // has to arrive exactly as given, with "#general" left as plain text.
  void post(const std::string& shown, const std::string& typed, bool convert) {
    const std::string content = convert ? names_.TypedMentions(typed) : typed;
    // Flush and Touch come before PostMessage because the bot is a separate process and can react
    // as soon as the world has changed. The steering lines that change the world with the bot
    // running follow the same order and wait for quiet afterwards.
    watcher_.Flush();
    if (echo_) {
      std::string indented;
      // A second line of a message is indented so that it does not look like output of its own.
      // Just /raw can bring one, since input is split at newlines.
      for (char c : shown) indented += c == '\n' ? std::string("\n    ") : std::string(1, c);
      output_.Echo("[#" + names_.Name(Kind::Channel, channel_) + "] " + names_.Name(Kind::User, author_) + ": " +
                   indented);
    }
    watcher_.Touch();
    auto id = discord_.World().PostMessage(channel_, author_, content);
    if (!id) {
      output_.Note("could not post: " + id.error().text());
      return;
    }
    // One entry per author: a newer message replaces the older one, and a failed post leaves the
    // entry as it was.
    last_[author_] = Posted{channel_, *id};
    watcher_.WaitQuiet(options_.pace, 10s);
  }

  void steer(const std::string& line) {
    const auto blank = line.find(' ');
    const std::string word = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
    std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    const std::string guild = standin::sandbox::kGuild;
    auto& world = discord_.World();

    if (word == "as") {
      auto id = names_.Find(Kind::User, rest);
      if (!id) return output_.Note("nobody is called \"" + rest + "\" (/join " + rest + " brings them in)");
      author_ = *id;
      // The stand-in's consent page offers them first for the dashboard's sign-in too.
      discord_.Rest().oauth().SetSignInUser(author_);
      output_.Note("writing as " + names_.Name(Kind::User, author_));
    } else if (word == "in") {
      if (rest.starts_with("#")) rest.erase(0, 1);
      auto id = names_.Find(Kind::Channel, rest);
      if (!id) return output_.Note("there is no channel \"" + rest + "\"");
      channel_ = *id;
      output_.Note("writing in #" + names_.Name(Kind::Channel, channel_));
    } else if (word == "edit" || word == "delete") {
      auto last = last_.find(author_);
      if (last == last_.end()) return output_.Note(names_.Name(Kind::User, author_) + " has no message to " + word);
      watcher_.Flush();
      watcher_.Touch();
      Status done = word == "edit" ? world.EditMessage(last->second.channel_id, last->second.message_id,
                                                       names_.TypedMentions(rest))
                                   : world.DeleteMessage(last->second.channel_id, last->second.message_id);
      if (!done) return output_.Note("could not " + word + ": " + done.error().text());
      if (echo_) {
        output_.Echo("[#" + names_.Name(Kind::Channel, last->second.channel_id) + "] " +
                     names_.Name(Kind::User, author_) +
                     (word == "edit" ? " edited their message: " + rest : " deleted their message"));
      }
      if (word == "delete") last_.erase(last);
      watcher_.WaitQuiet(options_.pace, 10s);
    } else if (word == "raw") {
      boost::system::error_code ec;
      auto value = json::parse(rest, ec);
      if (ec || !value.is_string()) return output_.Note("/raw takes one JSON string, e.g. /raw \"a\\nb\"");
      const std::string content(value.get_string());
      post(content, content, false);
    } else if (word == "join") {
      if (rest.empty()) return output_.Note("/join takes a name");
      auto id = names_.Find(Kind::User, rest);
      if (id && world.MemberObject(guild, *id)) return output_.Note(rest + " is a member already");
      if (!id) {
        id = std::to_string(next_user_++);
        if (auto added = world.AddUser({.id = *id, .username = rest}); !added) {
          return output_.Note("could not add " + rest + ": " + added.error().text());
        }
        names_.Add(Kind::User, rest, *id);
      }
      auto user_id = discord::Snowflake::Parse(*id);
      if (auto row = user_id ? EnsureUser(db_, *user_id) : Status(std::unexpected(user_id.error())); !row) {
        output_.Note("no users row for " + rest + ": " + row.error().text());
      }
      watcher_.Flush();
      watcher_.Touch();
      if (auto joined = world.MemberJoin(guild, {.user_id = *id}); !joined) {
        return output_.Note("could not join: " + joined.error().text());
      }
      if (echo_) output_.Echo("[Sandbox] " + names_.Name(Kind::User, *id) + " joined");
      watcher_.WaitQuiet(options_.pace, 10s);
    } else if (word == "leave") {
      auto id = names_.Find(Kind::User, rest);
      if (!id || !world.MemberObject(guild, *id)) return output_.Note(rest + " is not a member");
      watcher_.Flush();
      watcher_.Touch();
      if (auto left = world.MemberLeave(guild, *id); !left)
        return output_.Note("could not leave: " + left.error().text());
      if (echo_) output_.Echo("[Sandbox] " + names_.Name(Kind::User, *id) + " left");
      watcher_.WaitQuiet(options_.pace, 10s);
    } else if (word == "kick" || word == "ban") {
      // A moderator's kick or ban in Discord's own client, not through the bot.
      const auto space = rest.find(' ');
      const std::string name = rest.substr(0, space);
      const std::string reason = space == std::string::npos ? std::string() : rest.substr(space + 1);
      if (name.empty()) return output_.Note("/" + word + " takes a name and a reason");
      auto id = names_.Find(Kind::User, name);
      if (!id) return output_.Note("nobody is called \"" + name + "\"");
      if (word == "kick" && !world.MemberObject(guild, *id)) return output_.Note(name + " is not a member");
      watcher_.Flush();
      watcher_.Touch();
      Status done =
          word == "kick" ? world.KickMember(guild, *id, author_, reason) : world.BanMember(guild, *id, author_, reason);
      if (!done) return output_.Note("could not " + word + ": " + done.error().text());
      if (echo_) {
        output_.Echo("[Sandbox] " + names_.Name(Kind::User, author_) + (word == "kick" ? " kicked " : " banned ") +
                     names_.Name(Kind::User, *id) + (reason.empty() ? "" : " (reason: " + reason + ")"));
      }
      watcher_.WaitQuiet(options_.pace, 10s);
    } else if (word == "delete-of") {
      // A moderator deletes someone else's latest message in this channel.
      auto id = names_.Find(Kind::User, rest);
      if (!id) return output_.Note("nobody is called \"" + rest + "\"");
      std::string message_id;
      for (const auto& message : world.ChannelMessages(channel_)) {
        const auto* author = message.if_contains("author");
        if (author && author->is_object() && author->get_object().at("id") == json::value(*id)) {
          message_id = std::string(message.at("id").as_string());
        }
      }
      if (message_id.empty()) {
        return output_.Note(rest + " has no message in #" + names_.Name(Kind::Channel, channel_));
      }
      watcher_.Flush();
      watcher_.Touch();
      if (auto done = world.DeleteMessage(channel_, message_id, author_); !done) {
        return output_.Note("could not delete: " + done.error().text());
      }
      if (echo_) {
        output_.Echo("[#" + names_.Name(Kind::Channel, channel_) + "] " + names_.Name(Kind::User, author_) +
                     " deleted " + names_.Name(Kind::User, *id) + "'s message");
      }
      if (auto last = last_.find(*id); last != last_.end() && last->second.message_id == message_id) {
        last_.erase(last);
      }
      watcher_.WaitQuiet(options_.pace, 10s);
    } else if (word == "wait") {
      double seconds = -1;
      auto [at, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
      if (rest.empty() || ec != std::errc() || at != rest.data() + rest.size() || !(seconds >= 0) ||
          !std::isfinite(seconds)) {
        return output_.Note("/wait takes a number of seconds");
      }
      if (sleep) sleep(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    } else if (word == "mail") {
      if (!mailbox) return output_.Note(no_mailbox);
      if (rest.empty()) return output_.Note("/mail takes the path of an RFC 5322 file");
      std::ifstream in(rest, std::ios::binary);
      if (!in) return output_.Note("cannot read " + rest);
      std::ostringstream text;
      text << in.rdbuf();
      watcher_.Flush();
      watcher_.Touch();
      if (auto delivered = mailbox->Deliver(text.str()); !delivered) return output_.Note(delivered.error().text());
      output_.Note("delivered " + rest + " to the sandbox's mailbox");
      // The bot polls every second here: wait until it has fetched the mail,
      // then for what the mail sets off.
      for (int i = 0; i < 300 && mailbox->Unseen() > 0; ++i) {
        if (sleep && !sleep(100ms)) return;
      }
      if (mailbox->Unseen() > 0) return output_.Note("the bot has not fetched the mail within 30 seconds");
      watcher_.WaitQuiet(options_.pace, 10s);
    } else if (word == "clock") {
      if (rest.empty()) {
        if (!move_clock) return output_.Note("the clock cannot be moved");
        auto offset = move_clock(std::chrono::nanoseconds(0));
        return output_.Note(offset ? "the bot's clock is " + halcy::FormatDuration(*offset) + " ahead"
                                   : offset.error().text());
      }
      auto step = halcy::ParseDuration(rest);
      if (!rest.starts_with("+") || !step || step->count() <= 0) {
        return output_.Note("/clock takes a duration to move forward, e.g. /clock +24h or /clock +1h30m");
      }
      if (!move_clock) return output_.Note("the clock cannot be moved");
      watcher_.Flush();
      auto offset = move_clock(*step);
      if (!offset) return output_.Note(offset.error().text());
      // The scheduler's first tick comes a second after the start.
      watcher_.WaitQuiet(std::max<std::chrono::milliseconds>(options_.pace, 1500ms), 10s);
    } else if (word == "slash" || word == "slash-dm") {
      slash(rest, word == "slash-dm");
    } else if (word == "help") {
      output_.Note("\n" + SteeringHelp());
    } else {
      output_.Note("unknown steering line /" + word + " (/help lists them; //text posts /text)");
    }
  }

  // "/slash NAME a=1 b=two words": the command and its options. A value runs
  // up to the next blank that is followed by an option name and "=".
  void slash(const std::string& rest, bool in_dm) {
    // An option name counts at the start or after a blank and has to touch its "=". "expression=2
    // + 2" is therefore one option, while "user=bob reason=spam links" is two. The second group
    // holds the name without the blank.
    static const std::regex option_start(R"((^| )([-_a-z0-9]+)=)");
    const auto blank = rest.find(' ');
    const std::string name = rest.substr(0, blank);
    if (name.empty()) return output_.Note("/slash takes a command name and its options, e.g. /slash ping");
    const std::string tail = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    std::vector<std::pair<std::string, std::string>> options;
    // For "user=bob reason=spam" the pairs are (0, 5) and (8, 16): the second match starts at the
    // blank, so the first value is the three characters from 5 up to 8, "bob".
    std::vector<std::pair<std::size_t, std::size_t>> starts;  // where the name starts, where the value starts
    std::vector<std::string> option_names;
    for (auto it = std::sregex_iterator(tail.begin(), tail.end(), option_start); it != std::sregex_iterator(); ++it) {
      starts.emplace_back(static_cast<std::size_t>(it->position(0)),
                          static_cast<std::size_t>(it->position(0) + it->length(0)));
      option_names.push_back((*it)[2].str());
    }
    // Text before the first option would be lost otherwise: in "hello a=1" the first match starts
    // at 5, not 0. An empty tail is fine and means a command without options.
    if (!tail.empty() && (starts.empty() || starts.front().first != 0)) {
      return output_.Note("/slash options are NAME=VALUE, e.g. /slash solve expression=2 + 2");
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1].first : tail.size();
      std::string value = tail.substr(starts[i].second, end - starts[i].second);
      // A user, channel or role may be written as in a message.
      if (value.starts_with("@&") || value.starts_with("@") || value.starts_with("#")) {
        value.erase(0, value.starts_with("@&") ? 2 : 1);
      }
      options.emplace_back(option_names[i], std::move(value));
    }
    watcher_.Flush();
    if (echo_) {
      std::string shown = "/" + name;
      for (const auto& [option, value] : options) shown += " " + option + ": " + value;
      output_.Echo((in_dm ? "[DM] " : "[#" + names_.Name(Kind::Channel, channel_) + "] ") +
                   names_.Name(Kind::User, author_) + " used " + shown);
    }
    watcher_.Touch();
    // Empty guild and channel IDs mark a use in the DM. The options are moved away here, so the
    // echo that lists them has to come earlier.
    auto used = discord_.World().UseSlashCommand({.guild_id = in_dm ? "" : standin::sandbox::kGuild,
                                                  .channel_id = in_dm ? "" : channel_,
                                                  .user_id = author_,
                                                  .command = name,
                                                  .options = std::move(options)});
    if (!used) return output_.Note("Discord's client refuses: " + used.error().text());
    watcher_.WaitQuiet(options_.pace, 10s);
  }

  const Options& options_;
  standin::StandIn& discord_;
  Directory& names_;
  Watcher& watcher_;
  Output& output_;
  postgres::Pool& db_;
  // True when input comes from a file or pipe. At a terminal the typed line is on the screen
  // already, and an echo would show it twice.
  const bool echo_;
  // The starting author and channel; the "ready" note in Run names the same two and has to change
  // with them.
  std::string author_ = standin::sandbox::kTester;
  std::string channel_ = standin::sandbox::kGeneral;
  // Author ID to that person's latest message, as used by /edit and /delete.
  std::map<std::string, Posted> last_;
  // The ID for the next new person; the first gets the number ending in 100, the next the one
  // ending in 101.
  std::uint64_t next_user_ = 500000000000000100ull;
};

// What the input loop saw last.
enum class Wake { Line, End, Signal, BotGone, Timeout };

// Splits standard input into lines while also watching the signal pipe. It reads with poll and
// read into its own buffer: a buffered stream could hold lines that poll knows nothing of.
class Input {
 public:
  explicit Input(int signal_fd) : signal_fd_(signal_fd) {}

  // The next line; waits at most `wait`.
  Wake Next(std::string& line, std::chrono::milliseconds wait) {
    for (;;) {
      // The buffer is searched before polling, because one read can bring several lines and poll
      // would not report those already taken in.
      if (auto newline = pending_.find('\n'); newline != std::string::npos) {
        line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return Wake::Line;
      }
      // A last line without a newline is still handed out as a line; the call after that finds the
      // buffer empty and returns End.
      if (ended_) {
        if (pending_.empty()) return Wake::End;
        line.swap(pending_);
        pending_.clear();
        return Wake::Line;
      }
      // With no signal pipe just the first entry is polled, and the second keeps its zero revents,
      // so the check for a signal below stays false.
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
      const int ready = poll(fds, signal_fd_ >= 0 ? 2 : 1, static_cast<int>(wait.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Wake::Timeout;
      // Checked ahead of standard input, so a signal wins when both are ready.
      if (fds[1].revents) return Wake::Signal;
      char buffer[4096];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero is the end of input. Read errors other than the two retried above are treated the
      // same way, which ends the session instead of looping.
      if (n <= 0) {
        ended_ = true;
      } else {
        pending_.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }

  // Waits for the time given, or until a signal; false on a signal.
  bool Sleep(std::chrono::milliseconds time) {
    pollfd fd{signal_fd_, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      // Waits in slices of at most a second, so a long time cannot overflow poll's int. An
      // interrupted poll returns a negative value and leads to another round with the remaining
      // time; without a pipe, poll is a plain sleep.
      const int ready = poll(&fd, signal_fd_ >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready > 0) return false;
    }
  }

 private:
  int signal_fd_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace

int Run(std::span<const std::string> args) {
  auto parsed = ParseOptions(args);
  if (!parsed) {
    std::fprintf(stderr, "halcy-sandbox: %s\n", parsed.error().text().c_str());
    return 2;
  }
  const Options options = *parsed;
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  Signals signals;
  Output output(options.json);

  // The database: DATABASE_URL, or the sandbox's own server.
  std::unique_ptr<PrivateCluster> cluster;
  std::string conninfo;
  if (const char* url = std::getenv("DATABASE_URL"); url && *url) {
    conninfo = url;
  } else {
    const fs::path state = options.state.empty() ? fs::path(HALCY_SOURCE_DIR) / ".sandbox" : fs::path(options.state);
    // Creating the database's folder is the slow part of a first start.
    const bool exists = !options.fresh && fs::exists(state / "pg" / "data" / "PG_VERSION");
    output.Note("starting PostgreSQL in " + (state / "pg").string() +
                (exists ? std::string() : std::string(" (creating it: a few seconds)")));
    auto opened = PrivateCluster::Open(state, options.fresh, HALCY_PG_CLUSTER_SCRIPT);
    if (!opened) {
      output.Note(opened.error().text());
      return 1;
    }
    cluster = std::move(*opened);
    conninfo = cluster->Conninfo();
  }
  auto pool = postgres::Pool::Open(conninfo, postgres::PoolLimits{.MaxOpen = 2, .MaxIdle = 1});
  if (!pool) {
    output.Note("DATABASE_URL is not usable: " + pool.error().text());
    return 1;
  }
  // With DATABASE_URL, --fresh starts the sandbox guild over; a private
  // server started fresh is empty anyway.
  auto what = sandboxProvisioning(options.fresh && !cluster);
  if (auto provisioned = what ? Provision(**pool, *what) : Status(std::unexpected(what.error())); !provisioned) {
    output.Note("cannot provision the sandbox guild: " + provisioned.error().text());
    return 1;
  }

  // With --shards N the gateway shards as Discord's does (every shard
  // identifies at once: one rate-limit bucket per shard), and the bot runs
  // all of them.
  standin::StandInOptions stand_in_options;
  stand_in_options.gateway_bot.shards = options.shards;
  // A long session keeps the latest requests only: the watcher reads each
  // one as it comes.
  stand_in_options.rest.request_log_limit = 10'000;
  stand_in_options.gateway_bot.max_concurrency = options.shards;
  stand_in_options.gateway.required_shards = options.shards;
  standin::StandIn discord(stand_in_options);
  // A long session keeps the latest messages of each channel, far more than
  // the bot's own 100, so that its memory stays bounded.
  discord.World().SetMessageLimit(1000);
  if (auto built = standin::BuildSandboxWorld(discord.World()); !built) {
    output.Note("cannot build the sandbox world: " + built.error().text());
    return 1;
  }
  Directory names;
  fillDirectory(names, discord.World());
  const std::string bot_name = names.Name(Kind::User, discord.World().BotUserId());
  std::optional<int> shard;
  if (options.shards > 1) shard = discord::ShardOf(standin::sandbox::kGuild, options.shards);
  Watcher watcher(
      discord,
      Describer{
          .names = names, .world = discord.World(), .bot_name = bot_name, .guild_name = "Sandbox", .shard = shard},
      output);

  // The sandbox's mailbox, when Dovecot is installed.
  std::unique_ptr<SandboxMailbox> mailbox;
  std::string no_mailbox;
  {
    auto started = SandboxMailbox::Start(HALCY_IMAP_SERVER_SCRIPT);
    if (started) {
      mailbox = std::move(*started);
      output.Note("started Dovecot for /mail on 127.0.0.1:" + std::to_string(mailbox->Port()));
    } else {
      no_mailbox = started.error().text();
      output.Note(no_mailbox);
    }
  }

  // The bot gets only the settings it needs, and what the system needs to
  // run it (PATH, HOME, TZ and the locale).
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : CurrentEnvironment()) {
    if (name == "PATH" || name == "HOME" || name == "TZ" || name == "LANG" || name.starts_with("LC_")) {
      env[name] = value;
    }
  }
  if (mailbox) {
    env["HALCY_IMAP_HOST"] = mailbox->Host();
    env["HALCY_IMAP_PORT"] = std::to_string(mailbox->Port());
    env["HALCY_IMAP_CA_FILE"] = mailbox->CAFile();
    env["HALCY_EMAIL_USERNAME"] = SandboxMailbox::kUser;
    env["HALCY_EMAIL_PASSWORD"] = SandboxMailbox::kPassword;
    env["HALCY_EMAIL_POLL_PAUSE"] = "1";
    // The sandbox's mail arrives as the operator's receiving server would
    // have passed it on: with its Authentication-Results field.
    env["HALCY_MAIL_AUTHSERV_ID"] = SandboxMailbox::kAuthservId;
  }
  env["DISCORD_TOKEN"] = discord.Token();
  env["DATABASE_URL"] = conninfo;
  env["HALCY_DISCORD_API"] = discord.ApiBase();
  env["HALCY_OWNER_ID"] = standin::sandbox::kTester;
  if (options.shards > 1) env["HALCY_SHARDS"] = std::to_string(options.shards);
  if (!options.metrics.empty()) env["HALCY_METRICS_ADDR"] = options.metrics;
  if (!options.dashboard.empty()) {
    env["HALCY_DASHBOARD_ADDR"] = options.dashboard;
    env["HALCY_DASHBOARD_CLIENT_ID"] = discord.World().BotUserId();
    env["HALCY_DASHBOARD_CLIENT_SECRET"] = discord.Rest().oauth().ClientSecret();
    discord.Rest().oauth().SetSignInUser(standin::sandbox::kTester);  // who writes until an /as
  }
  std::chrono::nanoseconds clock_offset = options.clock;
  std::atomic<bool> running_line{false};
  Input input(signals.Fd());
  // Starts the bot with the current clock offset and waits until it is
  // ready; the process, also when it did not get ready (ready says which).
  auto startBot = [&](bool& ready) -> Result<std::unique_ptr<ChildProcess>> {
    if (clock_offset.count() != 0) {
      env["HALCY_CLOCK_OFFSET"] = halcy::FormatDuration(clock_offset);
    } else {
      env.erase("HALCY_CLOCK_OFFSET");
    }
    running_line = false;
    auto started = ChildProcess::Start(ChildOptions{
        .program = findBot(options.bot),
        .args = {},
        .env = env,
        .on_stdout =
            [&](const std::string& line) {
              if (line == "The Bot is now running.") running_line = true;
              watcher.Console("stdout", line);
            },
        .on_stderr =
            [&](const std::string& line) {
              // The poller's routine lines, every second here, are not shown.
              for (const char* routine :
                   {" Connecting to Email server.", " Connected to Email server.", " No Messages in Mailbox",
                    " HALCY_IMAP_HOST is not set: the puzzle mail is not read."}) {
                if (line.ends_with(routine)) return;
              }
              watcher.Console("stderr", line);
            },
        .own_process_group = true,
    });
    if (!started) return started;
    auto& halcy = **started;
    // Ready when the bot says so and its gateway session is up.
    const std::size_t presences = discord.Gateway().CountPayloads(3);
    ready = false;
    for (auto deadline = Clock::now() + 60s; Clock::now() < deadline && signals.Caught() == 0;) {
      if (running_line && discord.Gateway().LiveSessions() > 0) {
        ready = true;
        break;
      }
      if (!halcy.Running()) break;
      input.Sleep(10ms);
    }
    if (ready) {
      // The presence is set on READY; a message before it would race the
      // bot's state cache being filled by GUILD_CREATE.
      discord.Gateway().WaitForPayloads(3, presences + 1, 5s);
      watcher.Flush();
    } else if (signals.Caught() == 0) {
      watcher.Flush();
      output.Note(halcy.Running() ? "the bot did not get ready within a minute" : "the bot ended before it was ready");
    }
    return started;
  };
  auto stopBot = [&](ChildProcess& halcy) {
    halcy.Signal(SIGTERM);
    if (!halcy.WaitExit(10s)) {
      output.Note("the bot did not stop within 10 seconds; killing it");
      halcy.Signal(SIGKILL);
      halcy.WaitExit(10s);
    }
  };

  output.Note("starting the bot against the stand-in");
  bool ready = false;
  auto bot = startBot(ready);
  if (!bot) {
    output.Note(bot.error().text());
    return 1;
  }
  std::unique_ptr<ChildProcess> halcy = std::move(*bot);
  if (ready) output.Note("ready: you are tester in #general (guild Sandbox, prefixes Hy. and hy.); /help for more");

  int status = ready ? 0 : 1;
  Conversation conversation(options, discord, names, watcher, output, **pool);
  conversation.sleep = [&](std::chrono::milliseconds time) { return input.Sleep(time); };
  conversation.mailbox = mailbox.get();
  conversation.no_mailbox = no_mailbox;
  // The bot reads its clock offset at start: moving the clock restarts it
  // against the same stand-in and database, where the reminders wait.
  conversation.move_clock = [&](std::chrono::nanoseconds step) -> Result<std::chrono::nanoseconds> {
    if (step.count() == 0) return clock_offset;
    clock_offset += step;
    output.Note("moving the bot's clock to " + halcy::FormatDuration(clock_offset) + " ahead: restarting it");
    stopBot(*halcy);
    bool again = false;
    auto restarted = startBot(again);
    if (!restarted) return std::unexpected(restarted.error());
    halcy = std::move(*restarted);
    if (!again) return Fail("the bot did not come back");
    return clock_offset;
  };
  bool ended = !ready;
  while (!ended) {
    std::string line;
    switch (input.Next(line, 200ms)) {
      case Wake::Line:
        conversation.Line(line);
        break;
      case Wake::End:
        // Wait for the bot to finish what the last lines started.
        watcher.WaitQuiet(options.settle, options.settle + 60s);
        ended = true;
        break;
      case Wake::Signal:
        ended = true;
        break;
      case Wake::Timeout:
        break;
      case Wake::BotGone:
        break;
    }
    if (signals.Caught() != 0) ended = true;
    if (!ended && !halcy->Running()) {
      watcher.Flush();
      output.Note("the bot ended by itself");
      status = 1;
      ended = true;
    }
  }

  stopBot(*halcy);
  watcher.Stop();
  return signals.Caught() != 0 && status == 0 ? 128 + signals.Caught() : status;
}

}  // namespace halcy::sandbox
