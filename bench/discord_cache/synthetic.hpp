/*
 * Builds the JSON trees of gateway events from a seeded random generator: small helpers make
 * words, hashes, users and role lists, and GuildCreate and MessageCreate assemble them. Ids are
 * computed from fixed bases plus an index, so a member's roles can be found in the guild's role
 * list. Names, hashes and choices come from one shared generator, so the same seed gives the same
 * payload only if the calls come in the same order.
 */
#pragma once
// Payloads of a synthetic guild with realistic field sizes, for benchmarks.
//
// Users: usernames of 5 to 16 characters, a display name for 60%, an avatar
// for 80% (a tenth of them animated). Members: a nickname for 15%, 0 roles
// for half, 1 for 30%, 2 for 15%, 3 to 5 for 5%.
#include <cstdint>
#include <random>
#include <string>

#include <boost/json.hpp>

namespace halcy::discord::bench {

class Synthetic {
 public:
  explicit Synthetic(std::uint64_t guild, unsigned seed = 42) : guild_(guild), rng_(seed) {}

  // User and role ids start 10^17 apart, so adding an int index can't make the two ranges meet.
  static constexpr std::uint64_t kFirstUser = 300000000000000000ULL;
  static constexpr std::uint64_t kFirstRole = 200000000000000000ULL;
  static constexpr int kRoles = 40;

  // Both bounds are inclusive, and min must not exceed max. The length is drawn first, then one
  // letter per character.
  std::string Word(int min, int max) {
    std::uniform_int_distribution<int> length(min, max), letter('a', 'z');
    std::string out(static_cast<std::size_t>(length(rng_)), 'a');
    for (auto& c : out) c = static_cast<char>(letter(rng_));
    return out;
  }

  std::string Hash() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::uniform_int_distribution<int> digit(0, 15);
    std::string out(32, '0');
    for (auto& c : out) c = kDigits[digit(rng_)];
    return out;
  }

  // Each call advances the generator, whatever the outcome, so adding or removing one changes the
  // values drawn after it.
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // Nothing is remembered per id: a second call with the same id gives another name and avatar.
  // Ids go out as strings because they exceed 2^53, above which a double can't hold every integer.
  boost::json::object User(std::uint64_t id) {
    boost::json::object user{
        {"id", std::to_string(id)}, {"username", Word(5, 16)}, {"discriminator", "0"}, {"public_flags", 0}};
    if (Chance(0.6))
      user["global_name"] = Word(4, 20);
    else
      user["global_name"] = nullptr;
    // The key is present either way, with null for no avatar. The prefix makes an animated hash 34
    // characters instead of 32.
    if (Chance(0.8))
      user["avatar"] = (Chance(0.1) ? "a_" : "") + Hash();
    else
      user["avatar"] = nullptr;
    return user;
  }

  boost::json::array MemberRoles() {
    double roll = std::uniform_real_distribution<double>(0, 1)(rng_);
    // The limits are cumulative shares: 0.8 - 0.5 gives the 30% with one role. A roll of 0.83
    // passes the first two limits and is below 0.95, so it gives 2.
    int count = roll < 0.5 ? 0 : roll < 0.8 ? 1 : roll < 0.95 ? 2 : std::uniform_int_distribution<int>(3, 5)(rng_);
    boost::json::array roles;
    // The upper bound is inclusive, so the picks stay within the ids that Roles() lists.
    std::uniform_int_distribution<int> pick(0, kRoles - 1);
    for (int i = 0; i < count; ++i)
      roles.emplace_back(std::to_string(kFirstRole + static_cast<std::uint64_t>(pick(rng_))));
    return roles;
  }

  boost::json::object Member(std::uint64_t user, bool with_user = true) {
    boost::json::object member{{"roles", MemberRoles()},
                               {"joined_at", "2021-03-04T05:06:07.123000+00:00"},
                               {"premium_since", nullptr},
                               {"deaf", false},
                               {"mute", false},
                               {"flags", 0},
                               {"pending", false}};
    if (Chance(0.15))
      member["nick"] = Word(3, 20);
    else
      member["nick"] = nullptr;
    // Without the user object, the id passed in goes unused and no draws are made for a name or
    // avatar.
    if (with_user) member["user"] = User(user);
    return member;
  }

  boost::json::array Roles() {
    boost::json::array roles;
    for (int i = 0; i < kRoles; ++i) {
      // Every third role has color 0. The others stay within 24 bits: i = 4 gives 0x400000, and
      // the largest, i = 14, gives 0xE00000.
      roles.push_back({{"id", std::to_string(kFirstRole + static_cast<std::uint64_t>(i))},
                       {"name", Word(3, 12)},
                       {"color", i % 3 == 0 ? 0 : 0x100000 * (i % 15)},
                       {"position", i + 1},
                       {"permissions", "104324673"},
                       {"hoist", false},
                       {"managed", false},
                       {"mentionable", false}});
    }
    return roles;
  }

  boost::json::array Channels(int count) {
    boost::json::array channels;
    for (int i = 0; i < count; ++i) {
      // Ids start one above the guild's own, so channel 0 of guild 100 would be 101. MessageCreate
      // repeats this sum and must stay in step with it.
      channels.push_back({{"id", std::to_string(guild_ + 1 + static_cast<std::uint64_t>(i))},
                          {"type", 0},
                          {"name", Word(4, 12)},
                          {"position", i},
                          {"permission_overwrites", boost::json::array{}}});
    }
    return channels;
  }

  // GUILD_CREATE with `members` members (users kFirstUser, kFirstUser + 1, ...).
  boost::json::object GuildCreate(int members, int channels = 20) {
    // Members are drawn before the roles and channels, so another member count also changes the
    // role and channel names. The owner is the first member, and is absent from the list when the
    // count is 0.
    boost::json::array list;
    list.reserve(static_cast<std::size_t>(members));
    for (int i = 0; i < members; ++i) list.push_back(Member(kFirstUser + static_cast<std::uint64_t>(i)));
    return {{"id", std::to_string(guild_)},
            {"name", "Synthetic"},
            {"icon", nullptr},
            {"owner_id", std::to_string(kFirstUser)},
            {"member_count", members},
            {"large", true},
            {"roles", Roles()},
            {"channels", Channels(channels)},
            {"members", std::move(list)},
            {"presences", boost::json::array{}},
            {"voice_states", boost::json::array{}}};
  }

  // A MESSAGE_CREATE in one of the guild's channels, with the author's member data.
  boost::json::object MessageCreate(std::uint64_t id, int channel, std::uint64_t author) {
    // The channel index isn't checked: it has to be below the count given to GuildCreate to name a
    // listed channel. The member part leaves out its user, since the author field carries it.
    return {{"id", std::to_string(id)},
            {"channel_id", std::to_string(guild_ + 1 + static_cast<std::uint64_t>(channel))},
            {"guild_id", std::to_string(guild_)},
            {"author", User(author)},
            {"member", Member(author, false)},
            {"content", "Hy.ping " + Word(10, 80)},
            {"timestamp", "2021-03-04T05:06:07.123000+00:00"},
            {"edited_timestamp", nullptr},
            {"tts", false},
            {"mention_everyone", false},
            {"mentions", boost::json::array{}},
            {"mention_roles", boost::json::array{}},
            {"attachments", boost::json::array{}},
            {"embeds", boost::json::array{}},
            {"pinned", false},
            {"type", 0},
            {"flags", 0},
            {"components", boost::json::array{}},
            {"nonce", std::to_string(id)}};
  }

 private:
  std::uint64_t guild_;
  // Changed by every draw without a lock, so one object must not be used from two threads at once.
  std::mt19937_64 rng_;
};

}  // namespace halcy::discord::bench
