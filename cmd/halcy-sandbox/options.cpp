/*
 * Turns the sandbox's arguments into an Options value and holds its two help texts. ParseOptions
 * walks the arguments once from left to right over a default-built Options and gives up at the
 * first one it can't use, so the caller gets either a complete set or one error. Run calls it
 * before starting anything: an error goes to stderr with exit status 2, and the help flag prints
 * UsageText and exits with 0. UsageText ends with SteeringHelp, which a running session also shows
 * for /help.
 */
#include "cmd/halcy-sandbox/options.hpp"

#include <charconv>

#include "support/duration.hpp"

namespace halcy::sandbox {
namespace {

// Reads the whole text as a decimal number for --settle and --pace. Zero is allowed; a sign of
// "+", a leading blank, a negative number or one too large for long long is refused. The option's
// name is passed in only for the error message.
[[nodiscard]] Result<std::chrono::milliseconds> milliseconds(const std::string& option, const std::string& text) {
  long long value = 0;
  const auto* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is no digit and still reports success, so the end
  // has to be compared too: "200ms" parses as 200 with at on the "m", and is refused.
  if (text.empty() || ec != std::errc() || at != end || value < 0) {
    return Fail(option + " takes a number of milliseconds, not \"" + text + "\"");
  }
  return std::chrono::milliseconds(value);
}

}  // namespace

// The defaults (1000, 200, 1) and the limit of 64 shards are written out by hand here; they have
// to be changed together with the initializers in Options and the check in ParseOptions.
std::string UsageText() {
  return "Usage: halcy-sandbox [options]\n"
         "\n"
         "Runs the real halcy bot against a local stand-in of Discord with one guild,\n"
         "\"Sandbox\", and lets you talk to it: each line of standard input is posted as a\n"
         "message; the bot's actions are printed as they happen. At the end of input the\n"
         "sandbox waits for the bot to go quiet, stops it and exits.\n"
         "\n"
         "Options:\n"
         "  --json          print each action as one JSON object on its own line\n"
         "  --state DIR     keep the sandbox's PostgreSQL data in DIR/pg (default: .sandbox\n"
         "                  in the source tree); unused when DATABASE_URL is set\n"
         "  --fresh         start with an empty database (with DATABASE_URL: the sandbox\n"
         "                  guild's rows are removed and provisioned again)\n"
         "  --settle MS     at the end, wait until the bot was quiet this long (default 1000)\n"
         "  --pace MS       after each line, wait until the bot was quiet this long (default 200)\n"
         "  --bot PATH      the halcy binary (default: the one built beside halcy-sandbox)\n"
         "  --clock +DURATION  start with the bot's clock this far ahead (e.g. +24h, +1h30m)\n"
         "  --shards N      run the gateway with N shards (1 to 64; default 1); the bot's\n"
         "                  actions name the shard whose events it answered\n"
         "  --metrics[=ADDR]  the bot serves /metrics, /healthz and /readyz on ADDR (alone: a\n"
         "                  free port on 127.0.0.1) and prints the address\n"
         "  --dashboard[=ADDR]  the bot serves its web dashboard on ADDR (alone: a free port\n"
         "                  on 127.0.0.1) and prints the address; sign in through the\n"
         "                  stand-in's consent page as any of the sandbox's people\n"
         "  --help          this text\n"
         "\n"
         "Environment: DATABASE_URL, when set, is the database to use.\n"
         "\n" +
         SteeringHelp();
}

// Conversation::steer matches these words one by one in its own code, so a new steering line needs
// an entry in both places.
std::string SteeringHelp() {
  return "Lines starting with / steer the sandbox:\n"
         "  /as NAME          write as NAME from now on (owner, tester, alice, bob, ...);\n"
         "                    with --dashboard, NAME is also who the consent page signs in\n"
         "  /in CHANNEL       write in CHANNEL from now on (general, logs, puzzles)\n"
         "  /edit TEXT        edit your last message to TEXT\n"
         "  /delete           delete your last message\n"
         "  /raw JSON-STRING  post exactly this content, e.g. /raw \"Hy.say a\\nb\"\n"
         "  /join NAME        NAME joins the guild (a new person when the name is new)\n"
         "  /leave NAME       NAME leaves the guild\n"
         "  /kick NAME REASON you kick NAME in Discord's own client (not through the bot)\n"
         "  /ban NAME REASON  you ban NAME in Discord's own client\n"
         "  /delete-of NAME   you, as a moderator, delete NAME's last message in this channel\n"
         "  /wait SECONDS     wait, watching the bot\n"
         "  /clock +DURATION  move the bot's clock forward (e.g. +24h, +90m; the bot\n"
         "                    restarts with it), so reminders fall due; /clock shows it\n"
         "  /mail FILE        deliver an RFC 5322 file to the bot's mailbox (see samples/)\n"
         "  /slash NAME OPTION=VALUE ...\n"
         "                    run the bot's slash command NAME as Discord's client does,\n"
         "                    e.g. /slash solve expression=2 + 2, /slash kick user=bob reason=spam\n"
         "                    (a user, channel or role by name; a value runs to the next OPTION=)\n"
         "  /slash-dm NAME OPTION=VALUE ...  the same in your DM with the bot\n"
         "  /help             this list\n"
         "  //TEXT            post /TEXT\n"
         "In messages, #channel, @person and @&role become mentions, as in Discord.\n";
}

// An option given twice keeps its last value. --help doesn't end the parsing, so a bad argument
// after it is still an error.
[[nodiscard]] Result<Options> ParseOptions(std::span<const std::string> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> value;
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      // Only the first "=" splits, so a value may hold more of them: "--state=a=b" gives "--state"
      // and "a=b".
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    // The option's value: the part after "=", or else the next argument, whatever it looks like
    // ("--state --json" makes "--json" the folder). It moves the loop's own i forward, so that the
    // value isn't read as an option afterwards; call it once per option.
    auto take = [&]() -> Result<std::string> {
      if (value) return *value;
      if (i + 1 >= args.size()) return Fail(arg + " needs a value");
      return args[++i];
    };
    // With a value, as in "--json=1", the flag matches no branch and ends up as an unknown
    // argument.
    if (arg == "--json" && !value) {
      options.json = true;
    } else if (arg == "--fresh" && !value) {
      options.fresh = true;
    } else if (arg == "--metrics") {
      // An empty address is refused because an empty string in Options means that there is no
      // endpoint.
      if (value && value->empty()) return Fail("--metrics= needs an address, such as 127.0.0.1:9464");
      options.metrics = value.value_or("127.0.0.1:0");
    } else if (arg == "--dashboard") {
      if (value && value->empty()) return Fail("--dashboard= needs an address, such as 127.0.0.1:8080");
      options.dashboard = value.value_or("127.0.0.1:0");
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--state" || arg == "--bot") {
      auto v = take();
      if (!v) return std::unexpected(v.error());
      // Run and findBot take an empty string as "use the default", so an empty value would be
      // silently ignored.
      if (v->empty()) return Fail(arg + " needs a non-empty value");
      (arg == "--state" ? options.state : options.bot) = *v;
    } else if (arg == "--clock") {
      auto v = take();
      if (!v) return std::unexpected(v.error());
      auto offset = halcy::ParseDuration(*v);
      // The "+" is required: "24h" is refused even if it parses as a duration.
      if (!v->starts_with("+") || !offset) {
        return Fail("--clock takes a duration ahead, such as +24h or +1h30m, not \"" + *v + "\"");
      }
      options.clock = *offset;
    } else if (arg == "--shards") {
      auto v = take();
      if (!v) return std::unexpected(v.error());
      int shards = 0;
      auto [at, ec] = std::from_chars(v->data(), v->data() + v->size(), shards);
      // The range check comes after the parse checks, so "4x", "0" and "65" all get the same
      // message.
      if (v->empty() || ec != std::errc() || at != v->data() + v->size() || shards < 1 || shards > 64) {
        return Fail("--shards takes a number of shards from 1 to 64, not \"" + *v + "\"");
      }
      options.shards = shards;
    } else if (arg == "--settle" || arg == "--pace") {
      auto v = take();
      if (!v) return std::unexpected(v.error());
      auto ms = milliseconds(arg, *v);
      if (!ms) return std::unexpected(ms.error());
      (arg == "--settle" ? options.settle : options.pace) = *ms;
    } else {
      // Quotes args[i] rather than arg, which has lost its "=" part by now.
      return Fail("unknown argument \"" + args[i] + "\" (see --help)");
    }
  }
  return options;
}

}  // namespace halcy::sandbox
