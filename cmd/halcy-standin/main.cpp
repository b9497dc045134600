// halcy-standin: the Discord stand-in with the sandbox guild, until SIGINT or
// SIGTERM. It prints one JSON line on standard output once it listens: the
// REST base, the gateway, the control port, a token made for this run and the
// sandbox's IDs. Logs go to standard error.
#include <csignal>
#include <random>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "cmd/halcy-standin/control.hpp"
#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"
#include "support/console.hpp"
#include "support/base64.hpp"

namespace {

namespace json = boost::json;
using namespace halcy;

constexpr std::string_view kUsage =
    "usage: halcy-standin\n"
    "Runs the Discord stand-in with the sandbox guild until SIGINT or SIGTERM and prints\n"
    "one JSON line with its addresses, the bot's token and the sandbox's IDs.";

// A token in Discord's form (the bot's ID in base64, a stamp, a secret),
// fresh for every run so that nothing outside this run knows it.
std::string FreshToken(std::string_view bot_id) {
  std::random_device random;
  std::string stamp, secret;
  for (int i = 0; i < 4; ++i) stamp.push_back(static_cast<char>(random()));
  for (int i = 0; i < 27; ++i) secret.push_back(static_cast<char>(random()));
  return Base64Encode(bot_id, Base64Alphabet::Standard, false) + "." + Base64Encode(stamp, Base64Alphabet::Url, false) +
         "." + Base64Encode(secret, Base64Alphabet::Url, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    PrintLine(kUsage);
    return arg == "--help" || arg == "-h" ? 0 : 2;
  }
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals wait for sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  standin::StandInOptions options;
  options.token = FreshToken(options.bot.id);
  standin::StandIn discord(options);
  if (auto built = standin::BuildSandboxWorld(discord.World()); !built) Fatal(built.error().text());
  standin::ControlServer control(discord);

  const std::string rest = discord.ApiBase();
  json::object info{{"api", rest},
                    {"api_root", rest.substr(0, rest.rfind("/v"))},
                    {"gateway", discord.Gateway().Url()},
                    {"control", "http://127.0.0.1:" + std::to_string(control.Port())},
                    {"token", discord.Token()},
                    {"bot_id", discord.World().BotUserId()},
                    {"guild_id", standin::sandbox::kGuild},
                    {"channel_id", standin::sandbox::kGeneral},
                    {"member_id", standin::sandbox::kTester}};
  PrintLine(json::serialize(info));
  Log("halcy-standin: listening");

  int signal = 0;
  sigwait(&stop, &signal);
  Log("halcy-standin: stopping");
  // What the client asked for, for reading a failed run afterwards.
  for (const auto& request : discord.Rest().Requests()) {
    LogF("halcy-standin: {} {} {}", request.method, Escape(request.target), request.status);
  }
  for (const auto& event : discord.Gateway().Events()) {
    if (event.kind == standin::ClientEvent::Kind::Payload) {
      LogF("halcy-standin: gateway connection {} sent op {}", event.connection, event.op);
    } else if (event.kind == standin::ClientEvent::Kind::Connected) {
      LogF("halcy-standin: gateway connection {} opened at {}", event.connection, Escape(event.raw));
    } else {
      LogF("halcy-standin: gateway connection {} ended (close code {})", event.connection, event.close_code);
    }
  }
  return 0;
}
