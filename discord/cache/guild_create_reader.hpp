#pragma once
// GUILD_CREATE read from its text without a tree of the whole document.
//
// A big guild's GUILD_CREATE is tens of megabytes, nearly all of it the
// "members" array. ReadGuildCreate checks the text as boost::json::parse
// would (so it refuses exactly what a tree reader refuses), then walks it
// with simdjson's On-Demand parser: first the guild's own fields (the few
// the cache keeps: its ID, names, counts, roles, channels and threads),
// which it hands over as a small tree with the same keys and values, the
// members skipped; then each member of the last "members" field (the one a
// tree keeps when a key repeats), one at a time, read straight into a
// Member record (member_reader.hpp). Only one member is ever held outside
// the text.
#include <cstddef>
#include <optional>

#include <boost/json/value.hpp>

#include "discord/model/json_check.hpp"
#include "discord/model/member.hpp"
#include "discord/model/padded_text.hpp"
#include "support/error.hpp"

namespace halcy::discord {

// Where the reader's parts go, in this order: Fields once; if the guild has
// a "members" array, Members with its length, then Member for each element
// in order. The first failure a callback returns ends the reading with it.
class GuildCreateSink {
 public:
  virtual ~GuildCreateSink() = default;
  // The guild object without "members": only the keys the cache reads, each
  // with the value a tree would hold for it.
  [[nodiscard]] virtual Status Fields(const boost::json::value& guild) = 0;
  virtual void Members(std::size_t count) = 0;
  // One element of the array, as ParseMember reads it.
  [[nodiscard]] virtual Status Member(Result<discord::Member> member) = 0;
};

// What the text held besides what the sink took.
struct GuildCreateShape {
  // The "members" field was an array (of this many elements): the guild
  // listed its members, maybe not all of them.
  std::optional<std::size_t> ListedMembers;
};

// `text` is the event's "d" value. A text that is not JSON fails with
// Boost.JSON's error; one that is not an object with "payload is not an
// object"; a "members" that is neither null nor an array with "malformed
// guild: field \"members\": expected an array" (after Fields). `checked`
// Yes: the caller checked the text already (CheckJson, at its limits), and
// it is not checked again.
[[nodiscard]] Result<GuildCreateShape> ReadGuildCreate(PaddedView text, GuildCreateSink& sink,
                                                       JsonChecked checked = JsonChecked::No);

}  // namespace halcy::discord
