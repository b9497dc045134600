// What the bot sends (embeds, message bodies) and round trips of records.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "discord/model/audit_log.hpp"
#include "discord/model/ban.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/message.hpp"
#include "discord/model/message_body.hpp"

namespace halcy::discord {
namespace {

// Builds embeds, message bodies and records in code, turns them into JSON with ToJson and compares
// the result with JSON written out by hand and parsed by J, or parses it back and compares the
// records. Boost.JSON compares objects without regard to key order, but a missing or additional
// key makes them unequal, so the whole-object checks also prove what is left out. Create and Edit
// assemble the bodies for the tests. Malformed expected text makes J throw, which fails the test.
boost::json::value J(std::string_view text) { return boost::json::parse(text); }

// Nonce is not a parameter; a test that wants one sets it on the returned body.
MessageCreate Create(std::string content, std::vector<Embed> embeds = {}, std::vector<Snowflake> roles = {}) {
  MessageCreate body;
  body.Content = std::move(content);
  body.Embeds = std::move(embeds);
  body.AllowedRoles = std::move(roles);
  return body;
}

// The optionals keep "not given" apart from "given but empty": std::nullopt leaves the key out of
// the JSON, while an empty vector of embeds is sent as [].
MessageEdit Edit(std::optional<std::string> content, std::optional<std::vector<Embed>> embeds,
                 std::vector<Snowflake> roles = {}) {
  MessageEdit body;
  body.Content = std::move(content);
  body.Embeds = std::move(embeds);
  body.AllowedRoles = std::move(roles);
  return body;
}

TEST(ModelSerialiseEmbed, OnlyWhatIsSet) {
  Embed embed;
  embed.Title = "Member Joined";
  embed.Description = "<@1> (1) Has Joined the Server";
  embed.Color = 836970;
  embed.ThumbnailURL = "https://cdn.discordapp.com/embed/avatars/0.png";
  // The expected JSON has "inline": false, so this flag is written even when false, and the double
  // space in the value is kept.
  embed.Fields.push_back({"User was created:", "1 days  ago.", false});
  // The empty second string produces no key, leaving the footer with its text alone.
  embed.Footer = EmbedFooter{"Current Member Count: 3", ""};
  embed.Timestamp = "2020-05-17T21:04:09Z";
  EXPECT_EQ(ToJson(embed), J(R"({
    "title": "Member Joined", "description": "<@1> (1) Has Joined the Server", "color": 836970,
    "thumbnail": {"url": "https://cdn.discordapp.com/embed/avatars/0.png"},
    "fields": [{"name": "User was created:", "value": "1 days  ago.", "inline": false}],
    "footer": {"text": "Current Member Count: 3"}, "timestamp": "2020-05-17T21:04:09Z"})"));

  Embed git;
  git.Title = "Hi there, My code is on Github";
  // Zero is a colour that has been set, so the key must appear; the default Embed{} below has no
  // colour and serialises to an empty object.
  git.Color = 0;
  git.URL = "https://example.org/halcy";
  EXPECT_EQ(ToJson(git),
            J(R"({"title": "Hi there, My code is on Github", "color": 0, "url": "https://example.org/halcy"})"));
  EXPECT_EQ(ToJson(Embed{}), J("{}"));

  Embed with_author;
  // Only the empty middle string is dropped: the name and the icon address around it still land
  // under their own keys.
  with_author.Author = EmbedAuthor{"A", "", "https://a/i"};
  with_author.ImageURL = "https://i";
  EXPECT_EQ(ToJson(with_author),
            J(R"({"author": {"name": "A", "icon_url": "https://a/i"}, "image": {"url": "https://i"}})"));
}

// The strings all differ, so two members written or read under each other's key would break the
// equality. The two fields cover both values of the inline flag and must keep their order.
TEST(ModelSerialiseEmbed, RoundTrips) {
  Embed embed;
  embed.Title = "t";
  embed.Description = "d";
  embed.URL = "u";
  embed.Timestamp = "2020-05-17T21:04:09+02:00";
  embed.Color = 16749617;
  embed.Footer = EmbedFooter{"f", "fi"};
  embed.ThumbnailURL = "th";
  embed.ImageURL = "im";
  embed.Author = EmbedAuthor{"a", "au", "ai"};
  embed.Fields = {{"n", "v", true}, {"m", "w", false}};
  EXPECT_EQ(ParseEmbed(ToJson(embed)).value(), embed);
}

TEST(ModelSerialiseBody, CreateAndEdit) {
  // A fragment without outer braces, spliced into the end of each expected object. It has no
  // "roles" key, so these bodies also show that an empty role list is not written.
  const std::string mentions = R"("allowed_mentions": {"parse": ["users"]})";
  EXPECT_EQ(ToJson(Create("Pong!", {})), J(R"({"content": "Pong!", )" + mentions + "}"));
  Embed embed;
  embed.Title = "REMINDER";
  EXPECT_EQ(ToJson(Create("<@!1>", {embed})),
            J(R"({"content": "<@!1>", "embeds": [{"title": "REMINDER"}], )" + mentions + "}"));
  // Empty content loses its key here because embeds are present; in the next check, with nothing
  // else to send, the key stays.
  EXPECT_EQ(ToJson(Create("", {embed})), J(R"({"embeds": [{"title": "REMINDER"}], )" + mentions + "}"));
  // An empty message goes out as it is; Discord refuses it.
  EXPECT_EQ(ToJson(Create("")), J(R"({"content": "", )" + mentions + "}"));
  EXPECT_EQ(ToJson(Edit("Pong!\nPing Took **1ms**", std::nullopt)),
            J(R"({"content": "Pong!\nPing Took **1ms**", )" + mentions + "}"));
  // An edit sends the empty list, where Create("Pong!", {}) above leaves the embeds key out.
  EXPECT_EQ(ToJson(Edit(std::nullopt, std::vector<Embed>{})), J(R"({"embeds": [], )" + mentions + "}"));
}

// Whatever the text mentions, only users ping; a role pings only when the
// body names it, and the text goes out exactly as given.
TEST(ModelSerialiseBody, MentionsThatPing) {
  // The text and roles go into both a create and an edit; allowed is the JSON expected under
  // allowed_mentions in each.
  struct Case {
    std::string content;
    std::vector<Snowflake> roles;
    std::string allowed;
  };
  // The third and fourth rows both mention role 5 in the text, but only the fourth passes it as a
  // role, and only there does it appear in the expected JSON. IDs are written as strings.
  const std::vector<Case> cases = {
      {"Tag @everyone not found", {}, R"({"parse": ["users"]})"},
      {"invalid character @here", {}, R"({"parse": ["users"]})"},
      {"hi <@&5>", {}, R"({"parse": ["users"]})"},
      {"<@&5> a new puzzle", {Snowflake(5)}, R"({"parse": ["users"], "roles": ["5"]})"},
      {"<@1> <@&5> <@&6>", {Snowflake(5), Snowflake(6)}, R"({"parse": ["users"], "roles": ["5", "6"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    MessageCreate create = Create(c.content, {}, c.roles);
    const auto sent = ToJson(create);
    // Checked apart from the permissions: mentions are held back through allowed_mentions alone,
    // with no escaping or change to the text.
    EXPECT_EQ(sent.at("content"), boost::json::value(c.content));
    EXPECT_EQ(sent.at("allowed_mentions"), J(c.allowed));
    // Edits must follow the same rule as creates, so the same roles go through the other body
    // type.
    MessageEdit edit = Edit(c.content, std::nullopt, c.roles);
    EXPECT_EQ(ToJson(edit).at("allowed_mentions"), J(c.allowed));
  }
}

TEST(ModelSerialiseBody, NonceIsEnforced) {
  MessageCreate body = Create("hi");
  // Setting the nonce adds two keys, the value itself and enforce_nonce. The bodies in
  // CreateAndEdit, which set none, show that neither appears otherwise.
  body.Nonce = "1234567890";
  EXPECT_EQ(ToJson(body), J(R"({"content": "hi", "allowed_mentions": {"parse": ["users"]},
                                 "nonce": "1234567890", "enforce_nonce": true})"));
}

// Counts the bytes that are not UTF-8 continuation bytes, those of the form 10xxxxxx. For é, C3
// A9, the first byte counts and the second does not, giving 1; the three bytes of "…" also give 1.
// The result is a character count only for valid UTF-8.
std::size_t CodePoints(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Texts longer than Discord takes are cut on a character boundary and end in
// "…"; texts within the limit are left alone.
TEST(ModelSerialiseBody, LongTextsAreCut) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t max;
    std::string want;
  };
  const std::string e = "\xC3\xA9";            // é, two bytes
  const std::string cat = "\xF0\x9F\x90\xB1";  // 🐱, four bytes
  // The limit counts characters, not bytes, and the ellipsis takes one of them: "abcdef" with a
  // limit of 5 keeps four letters plus "…". Two cats are eight bytes but two characters, so a
  // limit of 2 leaves them whole, while three become one cat and the ellipsis.
  const std::vector<Case> cases = {
      {"short", "abc", 5, "abc"},
      {"exactly", "abcde", 5, "abcde"},
      {"one over", "abcdef", 5, "abcd\u2026"},
      {"two-byte characters", e + e + e + e + e + e, 5, e + e + e + e + "\u2026"},
      {"four-byte characters", cat + cat + cat, 2, cat + "\u2026"},
      {"four-byte characters within", cat + cat, 2, cat + cat},
      {"empty", "", 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutText(c.text, c.max), c.want);
  }

  // The whole content is 4 + 3000 + 10 = 3014 characters. Cut to 2000 it holds "Tag ", 1995 times
  // x and the ellipsis, so " not found" is gone.
  const std::string long_word(3000, 'x');
  const auto sent = ToJson(Create("Tag " + long_word + " not found", {}));
  const std::string content(sent.at("content").as_string());
  EXPECT_EQ(CodePoints(content), 2000u);
  EXPECT_TRUE(content.starts_with("Tag xxx"));
  EXPECT_TRUE(content.ends_with("x\u2026"));

  std::string cats;
  // 2500 characters in 10000 bytes: a limit applied to bytes would leave far fewer than the 2000
  // characters expected, and the edit has to apply the same limit as the create.
  for (int i = 0; i < 2500; ++i) cats += cat;
  const auto edited = ToJson(Edit(cats, std::nullopt));
  EXPECT_EQ(CodePoints(edited.at("content").as_string()), 2000u);

  // Each text exceeds its own limit, so the checks below show that every one is cut separately:
  // the name of a field to 256 and its value to 1024, for instance.
  Embed embed;
  embed.Title = std::string(300, 't');
  embed.Description = std::string(5000, 'd');
  embed.Footer = EmbedFooter{std::string(2100, 'f'), ""};
  embed.Author = EmbedAuthor{std::string(300, 'a'), "", ""};
  embed.Fields.push_back({std::string(300, 'n'), std::string(1100, 'v'), false});
  const auto out = ToJson(Create("", {embed})).at("embeds").at(0);
  EXPECT_EQ(CodePoints(out.at("title").as_string()), 256u);
  EXPECT_EQ(CodePoints(out.at("description").as_string()), 4096u);
  EXPECT_EQ(CodePoints(out.at("footer").at("text").as_string()), 2048u);
  EXPECT_EQ(CodePoints(out.at("author").at("name").as_string()), 256u);
  EXPECT_EQ(CodePoints(out.at("fields").at(0).at("name").as_string()), 256u);
  EXPECT_EQ(CodePoints(out.at("fields").at(0).at("value").as_string()), 1024u);
  EXPECT_TRUE(std::string_view(out.at("description").as_string()).ends_with("d\u2026"));
}

// Three ways of being invalid: FF never occurs in UTF-8, C3 at the end of the name starts a
// character that is not finished, and 80 is a continuation byte with nothing before it. Each
// becomes one U+FFFD, the bytes EF BF BD, and the text around it stays.
TEST(ModelSerialiseBody, InvalidUtf8IsReplaced) {
  Embed embed;
  embed.Description = "out\xFFput";
  embed.Fields.push_back({"n\xC3", "v", false});
  auto body = ToJson(Create("bytes \x80 here", {embed}));
  // Written out as text on purpose: Boost.JSON's parser rejects invalid UTF-8, so a bad byte left
  // in any string would make the parse below throw.
  std::string text = boost::json::serialize(body);
  // The serialised body parses back (valid UTF-8 JSON) with U+FFFD in place.
  auto back = boost::json::parse(text);
  EXPECT_EQ(back.at("content").as_string(), "bytes \xEF\xBF\xBD here");
  EXPECT_EQ(back.at("embeds").at(0).at("description").as_string(), "out\xEF\xBF\xBDput");
  EXPECT_EQ(back.at("embeds").at(0).at("fields").at(0).at("name").as_string(), "n\xEF\xBF\xBD");
}

// Each record goes through ToJson and its own parser and must compare equal, so a member that only
// one side handles shows up as soon as its value differs from the default. Smaller records are
// reused inside larger ones.
TEST(ModelRoundTrip, Records) {
  User user{Snowflake(1), "ann", "0001", "Ann", "a_0123456789abcdef0123456789abcdef", true, false};
  EXPECT_EQ(ParseUser(ToJson(user)).value(), user);

  Member member;
  member.GuildID = Snowflake(9);
  member.User = user;
  member.Nick = "nick";
  member.Roles = {Snowflake(3), Snowflake(4)};
  // The time has milliseconds, so a writer that dropped a fraction the parser keeps would break
  // the equality.
  member.JoinedAt = ParseTimestamp("2020-01-02T03:04:05.678Z").value();
  EXPECT_EQ(ParseMember(ToJson(member)).value(), member);

  Channel channel;
  channel.ID = Snowflake(10);
  channel.GuildID = Snowflake(9);
  channel.Name = "general";
  // Each overwrite has one zero and one non-zero mask, on opposite sides, so exchanging the two
  // masks would be noticed.
  channel.PermissionOverwrites = {{Snowflake(3), OverwriteType::Role, 8, 0},
                                  {Snowflake(1), OverwriteType::Member, 0, 2}};
  EXPECT_EQ(ParseChannel(ToJson(channel)).value(), channel);

  Guild guild;
  guild.ID = Snowflake(9);
  guild.Name = "g";
  guild.Icon = "abc";
  guild.OwnerID = Snowflake(1);
  guild.MemberCount = 2;
  guild.Roles = {Role{Snowflake(3), "mods", 255, 2, 8, true, false, true}};
  // The nested channel already carries this guild's ID, 9, and has to come back with it.
  guild.Channels = {channel};
  EXPECT_EQ(ParseGuild(ToJson(guild)).value(), guild);

  Message message;
  message.ID = Snowflake(100);
  message.ChannelID = Snowflake(10);
  message.GuildID = Snowflake(9);
  message.Author = user;
  // Only the roles are set on this member. Its GuildID and User stay at their defaults although
  // the message has a guild and an author, and the comparison expects the member back in that same
  // state.
  message.Member = Member{};
  message.Member->Roles = {Snowflake(3)};
  message.Content = "hello";
  message.Timestamp = ParseTimestamp("2020-01-02T03:04:05Z").value();
  message.Mentions = {user};
  message.MentionRoles = {Snowflake(3)};
  // An embed with nothing set serialises to {}, and must return as a list of one empty embed, not
  // as an empty list.
  message.Embeds = {Embed{}};
  EXPECT_EQ(ParseMessage(ToJson(message)).value(), message);

  Ban ban{user, "spam"};
  EXPECT_EQ(ParseBan(ToJson(ban)).value(), ban);

  AuditLog log;
  // The first three IDs differ from one another, so reading one in place of another would fail the
  // comparison.
  log.Entries = {AuditLogEntry{Snowflake(5), Snowflake(1), Snowflake(2), 72, "r", Snowflake(10), "1"}};
  log.Users = {user};
  EXPECT_EQ(ParseAuditLog(ToJson(log)).value(), log);
}

}  // namespace
}  // namespace halcy::discord
