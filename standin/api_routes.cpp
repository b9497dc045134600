/*
 * Holds the table of REST routes and finds the one a request belongs to. MatchRoute splits the
 * path and each template with Segments, compares them piece by piece after PercentDecode, and
 * collects the values that stand where the template has a name in braces. ParseQuery takes the
 * query apart on its own and shares only the decoding. Nothing here changes after start-up, so
 * calls do not affect each other.
 */
#include "standin/api_routes.hpp"

#include <array>
#include <vector>

namespace halcy::standin {
namespace {

// The third field repeats the name of a placeholder in the path, without braces, or is empty.
// Order matters only between templates that fit a path with equally many literal segments and have
// the same method: the earlier one wins. A more literal template may therefore stand below a
// general one, as /members/search does below /members/{user_id}.
constexpr std::array kRoutes{
    ApiRoute{"GET", "/channels/{channel_id}", "channel_id"},
    ApiRoute{"GET", "/guilds/{guild_id}", "guild_id"},
    ApiRoute{"GET", "/guilds/{guild_id}/members/{user_id}", "guild_id"},
    ApiRoute{"DELETE", "/guilds/{guild_id}/members/{user_id}", "guild_id"},
    ApiRoute{"GET", "/users/@me", ""},
    ApiRoute{"GET", "/users/{user_id}", ""},
    ApiRoute{"POST", "/channels/{channel_id}/messages", "channel_id"},
    ApiRoute{"PATCH", "/channels/{channel_id}/messages/{message_id}", "channel_id"},
    ApiRoute{"PUT", "/channels/{channel_id}/messages/{message_id}/reactions/{emoji_name}/@me", "channel_id"},
    ApiRoute{"GET", "/guilds/{guild_id}/bans/{user_id}", "guild_id"},
    ApiRoute{"PUT", "/guilds/{guild_id}/bans/{user_id}", "guild_id"},
    ApiRoute{"DELETE", "/guilds/{guild_id}/bans/{user_id}", "guild_id"},
    ApiRoute{"GET", "/guilds/{guild_id}/bans", "guild_id"},
    ApiRoute{"PUT", "/guilds/{guild_id}/members/{user_id}/roles/{role_id}", "guild_id"},
    ApiRoute{"DELETE", "/guilds/{guild_id}/members/{user_id}/roles/{role_id}", "guild_id"},
    ApiRoute{"GET", "/guilds/{guild_id}/audit-logs", "guild_id"},
    ApiRoute{"GET", "/gateway/bot", ""},
    // What Discord's client libraries ask for at login.
    ApiRoute{"GET", "/gateway", ""},
    ApiRoute{"GET", "/oauth2/applications/@me", ""},
    ApiRoute{"GET", "/applications/@me", ""},
    ApiRoute{"GET", "/users/@me/guilds", ""},
    // What client libraries offer beyond the bot's own needs.
    ApiRoute{"GET", "/channels/{channel_id}/messages", "channel_id"},
    ApiRoute{"GET", "/channels/{channel_id}/messages/{message_id}", "channel_id"},
    ApiRoute{"DELETE", "/channels/{channel_id}/messages/{message_id}", "channel_id"},
    ApiRoute{"DELETE", "/channels/{channel_id}/messages/{message_id}/reactions/{emoji_name}/@me", "channel_id"},
    ApiRoute{"GET", "/channels/{channel_id}/messages/{message_id}/reactions/{emoji_name}", "channel_id"},
    ApiRoute{"DELETE", "/channels/{channel_id}/messages/{message_id}/reactions", "channel_id"},
    ApiRoute{"POST", "/channels/{channel_id}/typing", "channel_id"},
    ApiRoute{"GET", "/channels/{channel_id}/pins", "channel_id"},
    ApiRoute{"PUT", "/channels/{channel_id}/pins/{message_id}", "channel_id"},
    ApiRoute{"DELETE", "/channels/{channel_id}/pins/{message_id}", "channel_id"},
    ApiRoute{"GET", "/channels/{channel_id}/messages/pins", "channel_id"},
    ApiRoute{"PUT", "/channels/{channel_id}/messages/pins/{message_id}", "channel_id"},
    ApiRoute{"DELETE", "/channels/{channel_id}/messages/pins/{message_id}", "channel_id"},
    ApiRoute{"GET", "/guilds/{guild_id}/members", "guild_id"},
    ApiRoute{"GET", "/guilds/{guild_id}/members/search", "guild_id"},
    ApiRoute{"PATCH", "/guilds/{guild_id}/members/@me", "guild_id"},
    // Deprecated by Discord, still served, and what discord.py 2.2 calls.
    ApiRoute{"PATCH", "/guilds/{guild_id}/members/@me/nick", "guild_id"},
    ApiRoute{"PATCH", "/guilds/{guild_id}/members/{user_id}", "guild_id"},
    ApiRoute{"POST", "/users/@me/channels", ""},
    ApiRoute{"GET", "/guilds/{guild_id}/channels", "guild_id"},
    ApiRoute{"GET", "/guilds/{guild_id}/roles", "guild_id"},
    ApiRoute{"POST", "/channels/{channel_id}/threads", "channel_id"},
    // Application commands and interactions.
    ApiRoute{"GET", "/applications/{application_id}/commands", ""},
    ApiRoute{"PUT", "/applications/{application_id}/commands", ""},
    ApiRoute{"GET", "/applications/{application_id}/guilds/{guild_id}/commands", "guild_id"},
    ApiRoute{"PUT", "/applications/{application_id}/guilds/{guild_id}/commands", "guild_id"},
    ApiRoute{"POST", "/interactions/{interaction_id}/{interaction_token}/callback", "interaction_token"},
    ApiRoute{"PATCH", "/webhooks/{application_id}/{interaction_token}/messages/@original", "interaction_token"},
    ApiRoute{"DELETE", "/webhooks/{application_id}/{interaction_token}/messages/@original", "interaction_token"},
    ApiRoute{"POST", "/webhooks/{application_id}/{interaction_token}", "interaction_token"},
    ApiRoute{"PATCH", "/webhooks/{application_id}/{interaction_token}/messages/{message_id}", "interaction_token"},
};

// Splits at slashes, with or without a leading one: /channels/1 gives channels and 1. An empty
// path gives no segments, but a trailing slash adds an empty one, so /channels/1/ has three and
// does not fit a template of two. The views point into the caller's text.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    if (path.front() == '/') path.remove_prefix(1);
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return out;
}

// The value of one hexadecimal digit in either case, or -1, which PercentDecode uses to tell a
// real escape from a plain percent sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The span refers to static storage, so it and the route pointers MatchRoute returns stay valid
// for the whole program.
std::span<const ApiRoute> ApiRoutes() { return kRoutes; }

std::string PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hexadecimal; otherwise the % is copied as it stands and the
    // scan goes on behind it. %40 gives 4 * 16 + 0 = 64, the @ sign, while 5% and %zz come out
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Pairs are split before they are decoded, so an escaped & or = stays part of its name or value.
// Only the first = separates: a=b=c gives a with b=c. A name without = gets an empty value, empty
// pairs are skipped, and of repeated names the last one wins.
std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (!pair.empty()) {
      out[PercentDecode(pair.substr(0, eq), true)] =
          eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// The route of a path is the one whose literal segments match most of it
// ("/members/search" before "/members/{user_id}"); of those, the one with the
// method, or none (405) when the path is known but not the method.
std::optional<RouteMatch> MatchRoute(std::string_view method, std::string_view path) {
  // The path is split while still encoded, so %2F inside a segment does not start a new one.
  const auto have = Segments(path);
  // Below any real count, so the first template that fits always fills best, even if it has no
  // literal segment.
  int best_literals = -1;
  std::optional<RouteMatch> best;
  for (const auto& route : kRoutes) {
    const auto want = Segments(route.path);
    if (want.size() != have.size()) continue;
    RouteMatch match;
    bool fits = true;
    int literals = 0;
    for (std::size_t i = 0; i < want.size() && fits; ++i) {
      // Discord reads a path's segments decoded ("%40me" is "@me").
      std::string segment = PercentDecode(have[i]);
      if (want[i].starts_with('{')) {
        // "@me" is never a user ID.
        if (segment == "@me" && want[i] == "{user_id}") {
          fits = false;
          break;
        }
        // Cuts the braces off: {guild_id} is ten characters, and the eight from the second on are
        // the key.
        match.params[std::string(want[i].substr(1, want[i].size() - 2))] = std::move(segment);
      } else if (want[i] != segment) {
        fits = false;
      } else {
        ++literals;
      }
    }
    if (!fits || literals < best_literals) continue;
    // A more literal template discards what was found before, including a route whose method
    // fitted. DELETE /guilds/1/members/search first fits /members/{user_id} with two literals,
    // then the search template with three; that one has no DELETE, so the result has a null route.
    if (literals > best_literals) {
      best_literals = literals;
      best = RouteMatch{};
    }
    // best is filled by now, since the first fit has passed the branch above. The null test keeps
    // the first route with this method among equals.
    if (route.method == method && best->route == nullptr) {
      match.route = &route;
      best = std::move(match);
    }
  }
  return best;
}

}  // namespace halcy::standin
