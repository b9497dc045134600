/*
 * Reads Discord records straight from JSON text with simdjson On-Demand, without building a tree.
 * Document opens the text and calls a record reader, which passes its fields through Fields to
 * scalar readers, List or further record readers. Got travels back up: kBad lets the walk go on,
 * kBroken ends it, and the public methods turn both into nullopt. On-Demand is a forward cursor,
 * so a value is consumed once, and facts that depend on several fields are settled after the walk.
 * Records own copies of their text, while a DispatchHead points into the frame.
 */
#include "discord/model/record_reader.hpp"

#include <charconv>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <simdjson.h>

namespace halcy::discord {
namespace od = simdjson::ondemand;

namespace {

// What a value came to.
enum class Got {
  kOk,      // read into the record
  kBad,     // JSON that the tree reader refuses (a field of the wrong type, a missing ID)
  kBroken,  // not JSON, or beyond what this reader takes on
};

// The tree parser refuses documents nested deeper than 32 containers; this
// reader leaves anything nested near that (a gateway frame's data sits one
// level down) to it.
constexpr int kMaxDepth = 28;

// Discord's sequence numbers are JSON numbers held exactly.
constexpr std::int64_t kMaxSequence = (std::int64_t{1} << 53) - 1;

// Takes the code that .get(out) returns; out may be used only when this is false.
bool Failed(simdjson::error_code e) { return e != simdjson::SUCCESS; }

// Asking for the type only looks at the value's first character and consumes nothing, so the value
// can still be read or skipped. When broken is set, the type returned means nothing.
od::json_type TypeOf(od::value& v, bool& broken) {
  od::json_type type{};
  broken = Failed(v.type().get(type));
  return type;
}

// Walks a value no record keeps, checking it as the tree parser would (but
// without unescaping keys it needs no more of, or keeping anything).
bool Skip(od::value& v, int depth) {
  bool broken = false;
  const od::json_type type = TypeOf(v, broken);
  if (broken) return false;
  switch (type) {
    case od::json_type::object: {
      // Depths 0 to 27 are opened and 28 is not. The false comes out as kBroken, so the whole text
      // counts as one this reader does not take on.
      if (depth >= kMaxDepth) return false;
      od::object object;
      if (Failed(v.get_object().get(object))) return false;
      for (auto item : object) {
        od::field field;
        std::string_view key;
        // The key is taken in full so that a bad escape in it is noticed even though the text is
        // then dropped.
        if (Failed(std::move(item).get(field)) || Failed(field.unescaped_key().get(key))) return false;
        od::value inner = field.value();
        if (!Skip(inner, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      if (depth >= kMaxDepth) return false;
      od::array array;
      if (Failed(v.get_array().get(array))) return false;
      for (auto item : array) {
        od::value element;
        if (Failed(std::move(item).get(element)) || !Skip(element, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view text;
      // On-Demand checks a scalar only when it is taken, so this and the cases below fetch values
      // they throw away.
      return !Failed(v.get_string().get(text));
    }
    case od::json_type::number: {
      od::number number;
      return !Failed(v.get_number().get(number));
    }
    case od::json_type::boolean: {
      bool flag = false;
      return !Failed(v.get_bool().get(flag));
    }
    case od::json_type::null: {
      bool null = false;
      // The type was judged by the first letter alone, so something like nul gets this far; both
      // the error and the answer have to be looked at.
      return !Failed(v.is_null().get(null)) && null;
    }
  }
  return false;
}

// A value of a JSON type the field does not take: the tree reader refuses
// it, provided the value is JSON at all.
Got Wrong(od::value& v, int depth) { return Skip(v, depth) ? Got::kBad : Got::kBroken; }

// The known keys of one object: each may come once (the tree parser keeps
// the last of repeated keys; this reader leaves such objects to it).
class Keys {
 public:
  // The index must stay below 32; the highest used here is 13. Index 2 tests bit 4: the first call
  // sets it and gives true, a second finds it set and gives false.
  bool First(int index) {
    const std::uint32_t bit = std::uint32_t{1} << index;
    if (seen_ & bit) return false;
    seen_ |= bit;
    return true;
  }

 private:
  // One bit for each index met so far, so every object needs a fresh Keys.
  std::uint32_t seen_ = 0;
};

// One known field: null leaves the record's default, as an absent field does.
template <class Read>
Got Known(Keys& keys, int index, bool null, Read read) {
  // Comes before the null test, so a key given once as null and once with a value still counts as
  // repeated.
  if (!keys.First(index)) return Got::kBroken;
  // read is not called on null, so the has_ flags that callers set inside it stay false: {"id":
  // null} is treated as an object without an ID.
  return null ? Got::kOk : read();
}

// Calls read(key, value, null) for each field of an object in turn, and
// walks the fields it does not know (read gives nothing for them). A null
// field comes with null set and its value already taken. The object's
// verdict is its worst field's; the walk goes on past a refused field, since
// only a document that is JSON throughout is refused rather than broken.
template <class Read>
Got Fields(od::value& v, int depth, Read read) {
  bool broken = false;
  const od::json_type type = TypeOf(v, broken);
  if (broken) return Got::kBroken;
  // Wrong walks the value before refusing it, which leaves the cursor behind it so that the
  // enclosing object can be read on.
  if (type != od::json_type::object) return Wrong(v, depth);
  if (depth >= kMaxDepth) return Got::kBroken;
  od::object object;
  if (Failed(v.get_object().get(object))) return Got::kBroken;
  Got verdict = Got::kOk;
  for (auto item : object) {
    od::field field;
    std::string_view key;
    if (Failed(std::move(item).get(field)) || Failed(field.unescaped_key().get(key))) return Got::kBroken;
    od::value inner = field.value();
    const od::json_type inner_type = TypeOf(inner, broken);
    if (broken) return Got::kBroken;
    const bool null = inner_type == od::json_type::null;
    // Nulls are consumed here, so the readers behind Known do not have to handle them.
    if (null && !Skip(inner, depth + 1)) return Got::kBroken;
    // The contract with read: a verdict other than kBroken means that the value has been consumed,
    // and nullopt means that it has not been touched.
    const std::optional<Got> got = read(key, inner, null);
    if (!got) {
      // A null was already consumed above and must not be taken a second time.
      if (!null && !Skip(inner, depth + 1)) return Got::kBroken;
      continue;
    }
    if (*got == Got::kBroken) return Got::kBroken;
    // A later good field does not reset this. In {"id": true, "content": "x"} the id gives kBad,
    // the content is still read, and the object ends as kBad.
    if (*got == Got::kBad) verdict = Got::kBad;
  }
  return verdict;
}

// The elements of an array, each read by read(value, depth, T&).
template <class T, class Read>
Got List(od::value& v, int depth, std::vector<T>& out, Read read) {
  bool broken = false;
  const od::json_type type = TypeOf(v, broken);
  if (broken) return Got::kBroken;
  if (type != od::json_type::array) return Wrong(v, depth);
  if (depth >= kMaxDepth) return Got::kBroken;
  od::array array;
  if (Failed(v.get_array().get(array))) return Got::kBroken;
  // Gathered apart from out, so that a refused list leaves out as it was.
  std::vector<T> items;
  Got verdict = Got::kOk;
  for (auto item : array) {
    od::value element;
    if (Failed(std::move(item).get(element))) return Got::kBroken;
    T record{};
    // Nulls are not filtered out here as they are in Fields. An element reader finds a null to be
    // of the wrong type, so [null] is refused where a null field would be accepted.
    const Got got = read(element, depth + 1, record);
    if (got == Got::kBroken) return Got::kBroken;
    if (got == Got::kBad) verdict = Got::kBad;
    // After the first refused element the rest are still walked, to learn whether the text is
    // JSON, but no longer kept.
    if (verdict == Got::kOk) items.push_back(std::move(record));
  }
  if (verdict == Got::kOk) out = std::move(items);
  return verdict;
}

// ---- scalars, as FieldReader reads them ----

Got ReadText(od::value& v, int depth, std::string& out) {
  bool broken = false;
  // TypeOf runs first and sets broken, so the right-hand test and the choice after it see the
  // settled value. The scalar readers below use the same form.
  if (TypeOf(v, broken) != od::json_type::string || broken) return broken ? Got::kBroken : Wrong(v, depth);
  std::string_view text;
  if (Failed(v.get_string().get(text))) return Got::kBroken;
  // The view lies in the parser's string buffer, which the next document reuses, so the text is
  // copied into the record.
  out.assign(text.data(), text.size());
  return Got::kOk;
}

Got ReadFlag(od::value& v, int depth, bool& out) {
  bool broken = false;
  if (TypeOf(v, broken) != od::json_type::boolean || broken) return broken ? Got::kBroken : Wrong(v, depth);
  // A word such as tru has the first letter of a boolean and fails only here, which makes it
  // kBroken and not kBad.
  return Failed(v.get_bool().get(out)) ? Got::kBroken : Got::kOk;
}

// A number the tree holds as an integer: int64, or uint64 above INT64_MAX.
// Anything with a fraction or an exponent is a double there.
Got ReadInteger(od::value& v, int depth, std::int64_t& out) {
  bool broken = false;
  if (TypeOf(v, broken) != od::json_type::number || broken) return broken ? Got::kBroken : Wrong(v, depth);
  od::number_type type{};
  // Finding the kind of number does not consume it, so the matching getter can still follow.
  if (Failed(v.get_number_type().get(type))) return Got::kBroken;
  if (type == od::number_type::signed_integer) return Failed(v.get_int64().get(out)) ? Got::kBroken : Got::kOk;
  // simdjson reports this kind only for integers above INT64_MAX, such as 9223372036854775808. The
  // number is fetched although it is refused, so that a malformed one counts as broken and the
  // walk can go on behind it.
  if (type == od::number_type::unsigned_integer) {
    std::uint64_t wide = 0;
    if (Failed(v.get_uint64().get(wide))) return Got::kBroken;
    return Got::kBad;  // above INT64_MAX: "expected an integer"
  }
  // Numbers such as 5.0 or 1e3 end here: valid JSON, but not an integer, so they give kBad.
  return Wrong(v, depth);
}

Got ReadInt(od::value& v, int depth, int& out) {
  std::int64_t wide = 0;
  const Got got = ReadInteger(v, depth, wide);
  if (got != Got::kOk) return got;
  // Compared while still 64 bits wide: 2147483648 is refused where int has 32 bits, instead of
  // wrapping to a negative number.
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) return Got::kBad;
  out = static_cast<int>(wide);
  return Got::kOk;
}

Got ReadUint32(od::value& v, int depth, std::uint32_t& out) {
  std::int64_t wide = 0;
  const Got got = ReadInteger(v, depth, wide);
  if (got != Got::kOk) return got;
  // Negative numbers and anything from 4294967296 up are refused before the cast could wrap them.
  if (wide < 0 || wide > std::numeric_limits<std::uint32_t>::max()) return Got::kBad;
  out = static_cast<std::uint32_t>(wide);
  return Got::kOk;
}

// The optional is set only by a good number, so a refused one leaves it as it was; 0 is a value
// and sets it.
Got ReadUint32(od::value& v, int depth, std::optional<std::uint32_t>& out) {
  std::uint32_t value = 0;
  const Got got = ReadUint32(v, depth, value);
  if (got == Got::kOk) out = value;
  return got;
}

// A decimal string, or a non-negative JSON integer.
Got ReadId(od::value& v, int depth, Snowflake& out) {
  bool broken = false;
  const od::json_type type = TypeOf(v, broken);
  if (broken) return Got::kBroken;
  if (type == od::json_type::string) {
    std::string_view text;
    if (Failed(v.get_string().get(text))) return Got::kBroken;
    auto id = Snowflake::Parse(text);
    // The string itself was sound JSON and has been consumed, so text that is not an ID is kBad
    // and the walk can go on.
    if (!id) return Got::kBad;
    out = *id;
    return Got::kOk;
  }
  if (type != od::json_type::number) return Wrong(v, depth);
  od::number_type kind{};
  if (Failed(v.get_number_type().get(kind))) return Got::kBroken;
  // Unlike ReadInteger, this accepts the range above INT64_MAX, since an ID may use all 64 bits.
  if (kind == od::number_type::unsigned_integer) {
    std::uint64_t value = 0;
    if (Failed(v.get_uint64().get(value))) return Got::kBroken;
    out = Snowflake(value);
    return Got::kOk;
  }
  if (kind == od::number_type::signed_integer) {
    std::int64_t value = 0;
    if (Failed(v.get_int64().get(value))) return Got::kBroken;
    // The number is already consumed, so kBad is returned directly; Wrong would try to take it
    // again.
    if (value < 0) return Got::kBad;
    out = Snowflake(static_cast<std::uint64_t>(value));
    return Got::kOk;
  }
  return Wrong(v, depth);
}

// Permission bits: a decimal string or a non-negative integer.
Got ReadBits(od::value& v, int depth, std::uint64_t& out) {
  bool broken = false;
  const od::json_type type = TypeOf(v, broken);
  if (broken) return Got::kBroken;
  if (type == od::json_type::string) {
    std::string_view text;
    if (Failed(v.get_string().get(text))) return Got::kBroken;
    std::uint64_t bits = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bits);
    // from_chars takes no sign or leading space for an unsigned type, and stops at the first
    // character that is no digit. So "-1" fails on ec, "12x" on end, and "18446744073709551616" on
    // ec as out of range.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return Got::kBad;
    out = bits;
    return Got::kOk;
  }
  if (type != od::json_type::number) return Wrong(v, depth);
  od::number_type kind{};
  if (Failed(v.get_number_type().get(kind))) return Got::kBroken;
  // Values above INT64_MAX are good here: they are masks with the highest bit set.
  if (kind == od::number_type::unsigned_integer) return Failed(v.get_uint64().get(out)) ? Got::kBroken : Got::kOk;
  if (kind == od::number_type::signed_integer) {
    std::int64_t value = 0;
    if (Failed(v.get_int64().get(value))) return Got::kBroken;
    if (value < 0) return Got::kBad;
    out = static_cast<std::uint64_t>(value);
    return Got::kOk;
  }
  return Wrong(v, depth);
}

Got ReadTime(od::value& v, int depth, std::optional<Timestamp>& out) {
  bool broken = false;
  if (TypeOf(v, broken) != od::json_type::string || broken) return broken ? Got::kBroken : Wrong(v, depth);
  std::string_view text;
  if (Failed(v.get_string().get(text))) return Got::kBroken;
  auto at = ParseTimestamp(text);
  // Text that is no timestamp is still a JSON string, so it refuses the record without breaking
  // the walk.
  if (!at) return Got::kBad;
  out = *at;
  return Got::kOk;
}

// One refused ID refuses the whole list, and out then keeps what it held.
Got ReadIds(od::value& v, int depth, std::vector<Snowflake>& out) {
  return List(v, depth, out, [](od::value& e, int d, Snowflake& id) { return ReadId(e, d, id); });
}

// A nested record into an optional.
template <class T, class Read>
Got ReadInto(od::value& v, int depth, std::optional<T>& out, Read read) {
  T record{};
  const Got got = read(v, depth, record);
  // A null or absent field never gets this far and leaves the optional empty. An empty object does
  // where the record needs no field: "footer": {} gives a footer with default values.
  if (got == Got::kOk) out = std::move(record);
  return got;
}

// ---- records, as ParseUser, ParseMember, ... read them ----

Got ReadUser(od::value& v, int depth, User& user) {
  Keys keys;
  // Set only when an id other than null is met; the check after the walk uses it to tell a missing
  // ID from a given one.
  bool has_id = false;
  const Got got = Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    // The depth of the field's value, one below the object that holds it; containers further in
    // count on from here.
    const int d = depth + 1;
    if (key == "id")
      return Known(keys, 0, null, [&] {
        // Set before the ID is read, so a malformed ID is judged by ReadId's own verdict and not
        // as a missing one.
        has_id = true;
        return ReadId(f, d, user.ID);
      });
    if (key == "username") return Known(keys, 1, null, [&] { return ReadText(f, d, user.Username); });
    if (key == "discriminator") return Known(keys, 2, null, [&] { return ReadText(f, d, user.Discriminator); });
    if (key == "global_name") return Known(keys, 3, null, [&] { return ReadText(f, d, user.GlobalName); });
    if (key == "avatar") return Known(keys, 4, null, [&] { return ReadText(f, d, user.Avatar); });
    if (key == "bot") return Known(keys, 5, null, [&] { return ReadFlag(f, d, user.Bot); });
    if (key == "system") return Known(keys, 6, null, [&] { return ReadFlag(f, d, user.System); });
    // An unknown key: Fields then walks its value, so fields that Discord adds later do no harm as
    // long as they are JSON.
    return std::nullopt;
  });
  // Asked only of a good walk, so that kBroken is passed on unchanged. {"username": "x"} is JSON
  // without an ID and becomes kBad.
  if (got == Got::kOk && !has_id) return Got::kBad;
  return got;
}

// No field is required, so {} is a good member. User stays empty unless an object is given, and
// one that is given must have its own ID.
Got ReadMember(od::value& v, int depth, Member& member) {
  Keys keys;
  return Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "guild_id") return Known(keys, 0, null, [&] { return ReadId(f, d, member.GuildID); });
    if (key == "user") return Known(keys, 1, null, [&] { return ReadInto(f, d, member.User, ReadUser); });
    if (key == "nick") return Known(keys, 2, null, [&] { return ReadText(f, d, member.Nick); });
    if (key == "roles") return Known(keys, 3, null, [&] { return ReadIds(f, d, member.Roles); });
    if (key == "joined_at") return Known(keys, 4, null, [&] { return ReadTime(f, d, member.JoinedAt); });
    if (key == "avatar") return Known(keys, 5, null, [&] { return ReadText(f, d, member.Avatar); });
    if (key == "pending") return Known(keys, 6, null, [&] { return ReadFlag(f, d, member.Pending); });
    return std::nullopt;
  });
}

// No field is required here, nor in the embed author and embed field readers below; what is
// missing keeps the record's default.
Got ReadFooter(od::value& v, int depth, EmbedFooter& footer) {
  Keys keys;
  return Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "text") return Known(keys, 0, null, [&] { return ReadText(f, d, footer.Text); });
    if (key == "icon_url") return Known(keys, 1, null, [&] { return ReadText(f, d, footer.IconURL); });
    return std::nullopt;
  });
}

Got ReadEmbedAuthor(od::value& v, int depth, EmbedAuthor& author) {
  Keys keys;
  return Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "name") return Known(keys, 0, null, [&] { return ReadText(f, d, author.Name); });
    if (key == "url") return Known(keys, 1, null, [&] { return ReadText(f, d, author.URL); });
    if (key == "icon_url") return Known(keys, 2, null, [&] { return ReadText(f, d, author.IconURL); });
    return std::nullopt;
  });
}

Got ReadEmbedField(od::value& v, int depth, EmbedField& field) {
  Keys keys;
  return Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "name") return Known(keys, 0, null, [&] { return ReadText(f, d, field.Name); });
    if (key == "value") return Known(keys, 1, null, [&] { return ReadText(f, d, field.Value); });
    if (key == "inline") return Known(keys, 2, null, [&] { return ReadFlag(f, d, field.Inline); });
    return std::nullopt;
  });
}

// The "url" of a thumbnail or image object.
Got ReadImageURL(od::value& v, int depth, std::string& url) {
  Keys keys;
  // Read into a local first, so url changes only when the whole object is good. An object without
  // "url" sets it to the empty string.
  std::string read;
  const Got got = Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    if (key == "url") return Known(keys, 0, null, [&] { return ReadText(f, depth + 1, read); });
    return std::nullopt;
  });
  if (got == Got::kOk) url = std::move(read);
  return got;
}

// Depth counts every container on the way down: with the message at 0, the embeds array is at 1,
// an embed at 2 and its footer at 3.
Got ReadEmbed(od::value& v, int depth, Embed& embed) {
  Keys keys;
  return Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "title") return Known(keys, 0, null, [&] { return ReadText(f, d, embed.Title); });
    if (key == "description") return Known(keys, 1, null, [&] { return ReadText(f, d, embed.Description); });
    if (key == "url") return Known(keys, 2, null, [&] { return ReadText(f, d, embed.URL); });
    // Kept as text and not parsed as the message's own timestamps are, so any string is accepted.
    if (key == "timestamp") return Known(keys, 3, null, [&] { return ReadText(f, d, embed.Timestamp); });
    if (key == "color") return Known(keys, 4, null, [&] { return ReadUint32(f, d, embed.Color); });
    if (key == "footer") return Known(keys, 5, null, [&] { return ReadInto(f, d, embed.Footer, ReadFooter); });
    if (key == "thumbnail") return Known(keys, 6, null, [&] { return ReadImageURL(f, d, embed.ThumbnailURL); });
    if (key == "image") return Known(keys, 7, null, [&] { return ReadImageURL(f, d, embed.ImageURL); });
    if (key == "author") return Known(keys, 8, null, [&] { return ReadInto(f, d, embed.Author, ReadEmbedAuthor); });
    // A single refused field refuses the embed, and through the surrounding List the whole
    // message.
    if (key == "fields") return Known(keys, 9, null, [&] { return List(f, d, embed.Fields, ReadEmbedField); });
    return std::nullopt;
  });
}

Got ReadMessageFields(od::value& v, int depth, Message& message) {
  Keys keys;
  bool has_id = false;
  bool has_channel = false;
  const Got got = Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "id")
      return Known(keys, 0, null, [&] {
        has_id = true;
        return ReadId(f, d, message.ID);
      });
    if (key == "channel_id")
      return Known(keys, 1, null, [&] {
        has_channel = true;
        return ReadId(f, d, message.ChannelID);
      });
    if (key == "guild_id") return Known(keys, 2, null, [&] { return ReadId(f, d, message.GuildID); });
    // Without an author the record keeps a default User and the message is still good; an author
    // object without an ID makes it kBad.
    if (key == "author") return Known(keys, 3, null, [&] { return ReadUser(f, d, message.Author); });
    if (key == "member") return Known(keys, 4, null, [&] { return ReadInto(f, d, message.Member, ReadMember); });
    if (key == "content") return Known(keys, 5, null, [&] { return ReadText(f, d, message.Content); });
    if (key == "timestamp") return Known(keys, 6, null, [&] { return ReadTime(f, d, message.Timestamp); });
    if (key == "edited_timestamp") return Known(keys, 7, null, [&] { return ReadTime(f, d, message.EditedTimestamp); });
    if (key == "mentions") return Known(keys, 8, null, [&] { return List(f, d, message.Mentions, ReadUser); });
    if (key == "mention_roles") return Known(keys, 9, null, [&] { return ReadIds(f, d, message.MentionRoles); });
    if (key == "mention_everyone")
      return Known(keys, 10, null, [&] { return ReadFlag(f, d, message.MentionEveryone); });
    if (key == "embeds") return Known(keys, 11, null, [&] { return List(f, d, message.Embeds, ReadEmbed); });
    if (key == "webhook_id") return Known(keys, 12, null, [&] { return ReadId(f, d, message.WebhookID); });
    if (key == "type") return Known(keys, 13, null, [&] { return ReadInt(f, d, message.Type); });
    // Parts of a message that the record has no place for, such as attachments, are checked as
    // JSON and dropped.
    return std::nullopt;
  });
  // The two IDs may stand anywhere in the object, so their absence is known only once the walk is
  // over.
  if (got == Got::kOk && (!has_id || !has_channel)) return Got::kBad;
  return got;
}

Got ReadOverwrite(od::value& v, int depth, Overwrite& overwrite) {
  Keys keys;
  bool has_id = false;
  // Kept as an int until its range is checked. An absent or null type leaves 0, which is a role
  // overwrite.
  int type = 0;
  const Got got = Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "id")
      return Known(keys, 0, null, [&] {
        has_id = true;
        return ReadId(f, d, overwrite.ID);
      });
    if (key == "type") return Known(keys, 1, null, [&] { return ReadInt(f, d, type); });
    if (key == "allow") return Known(keys, 2, null, [&] { return ReadBits(f, d, overwrite.Allow); });
    if (key == "deny") return Known(keys, 3, null, [&] { return ReadBits(f, d, overwrite.Deny); });
    return std::nullopt;
  });
  if (got != Got::kOk) return got;
  // The enum has only 0 and 1, so a type of 2 is refused before the cast below could make a value
  // with no name.
  if (!has_id || (type != 0 && type != 1)) return Got::kBad;
  overwrite.Type = static_cast<OverwriteType>(type);
  return Got::kOk;
}

// Used for a channel on its own, for those in a guild's list and for the one inside an
// interaction. Only the ID is required.
Got ReadChannelFields(od::value& v, int depth, Channel& channel) {
  Keys keys;
  bool has_id = false;
  const Got got = Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "id")
      return Known(keys, 0, null, [&] {
        has_id = true;
        return ReadId(f, d, channel.ID);
      });
    if (key == "type") return Known(keys, 1, null, [&] { return ReadInt(f, d, channel.Type); });
    // May be absent in a guild's channel list; ReadGuildFields then fills in the guild's own ID.
    if (key == "guild_id") return Known(keys, 2, null, [&] { return ReadId(f, d, channel.GuildID); });
    if (key == "name") return Known(keys, 3, null, [&] { return ReadText(f, d, channel.Name); });
    if (key == "position") return Known(keys, 4, null, [&] { return ReadInt(f, d, channel.Position); });
    if (key == "permission_overwrites")
      return Known(keys, 5, null, [&] { return List(f, d, channel.PermissionOverwrites, ReadOverwrite); });
    if (key == "parent_id") return Known(keys, 6, null, [&] { return ReadId(f, d, channel.ParentID); });
    if (key == "topic") return Known(keys, 7, null, [&] { return ReadText(f, d, channel.Topic); });
    if (key == "nsfw") return Known(keys, 8, null, [&] { return ReadFlag(f, d, channel.NSFW); });
    return std::nullopt;
  });
  if (got == Got::kOk && !has_id) return Got::kBad;
  return got;
}

// A role's "colors" object: its primary colour.
Got ReadRoleColours(od::value& v, int depth, std::uint32_t& primary) {
  // When primary_color is absent or null, primary keeps the caller's 0.
  Keys keys;
  return Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    if (key == "primary_color") return Known(keys, 0, null, [&] { return ReadUint32(f, depth + 1, primary); });
    return std::nullopt;
  });
}

Got ReadRole(od::value& v, int depth, Role& role) {
  Keys keys;
  bool has_id = false;
  bool has_color = false;  // "color" given (not null): "colors" is not looked at
  bool has_colours = false;
  // The verdict on "colors" is set aside, because a "color" that makes it irrelevant may come
  // later in the object.
  Got colours = Got::kOk;
  std::uint32_t primary = 0;
  const Got got = Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "id")
      return Known(keys, 0, null, [&] {
        has_id = true;
        return ReadId(f, d, role.ID);
      });
    if (key == "name") return Known(keys, 1, null, [&] { return ReadText(f, d, role.Name); });
    if (key == "color")
      return Known(keys, 2, null, [&] {
        has_color = true;
        return ReadUint32(f, d, role.Color);
      });
    if (key == "colors") {
      return Known(keys, 3, null, [&] {
        has_colours = true;
        colours = ReadRoleColours(f, d, primary);
        // A refused value is reported as kOk for now so that Fields does not mark the role bad.
        // kBroken has to pass, since the cursor cannot go on from there.
        return colours == Got::kBroken ? Got::kBroken : Got::kOk;  // judged below
      });
    }
    if (key == "position") return Known(keys, 4, null, [&] { return ReadInt(f, d, role.Position); });
    if (key == "permissions") return Known(keys, 5, null, [&] { return ReadBits(f, d, role.Permissions); });
    if (key == "hoist") return Known(keys, 6, null, [&] { return ReadFlag(f, d, role.Hoist); });
    if (key == "managed") return Known(keys, 7, null, [&] { return ReadFlag(f, d, role.Managed); });
    if (key == "mentionable") return Known(keys, 8, null, [&] { return ReadFlag(f, d, role.Mentionable); });
    return std::nullopt;
  });
  if (got != Got::kOk) return got;
  if (!has_id) return Got::kBad;
  // With "color" 0 and a primary_color of 255 the role keeps 0, since a given 0 counts. With
  // "color" null or absent it takes 255, and only then does a malformed "colors" refuse the role.
  if (!has_color && has_colours) {
    if (colours != Got::kOk) return colours;
    role.Color = primary;
  }
  return Got::kOk;
}

Got ReadGuildFields(od::value& v, int depth, Guild& guild) {
  Keys keys;
  bool has_id = false;
  bool has_count = false;  // "member_count" given (not null): the approximate one is not looked at
  // Set aside as the role's "colors" is: the exact count may still follow and make this one
  // irrelevant.
  Got approximate = Got::kOk;
  int approximate_count = 0;
  bool has_approximate = false;
  const Got got = Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "id")
      return Known(keys, 0, null, [&] {
        has_id = true;
        return ReadId(f, d, guild.ID);
      });
    if (key == "name") return Known(keys, 1, null, [&] { return ReadText(f, d, guild.Name); });
    if (key == "icon") return Known(keys, 2, null, [&] { return ReadText(f, d, guild.Icon); });
    if (key == "owner_id") return Known(keys, 3, null, [&] { return ReadId(f, d, guild.OwnerID); });
    if (key == "member_count")
      return Known(keys, 4, null, [&] {
        has_count = true;
        return ReadInt(f, d, guild.MemberCount);
      });
    if (key == "approximate_member_count") {
      return Known(keys, 5, null, [&] {
        has_approximate = true;
        approximate = ReadInt(f, d, approximate_count);
        return approximate == Got::kBroken ? Got::kBroken : Got::kOk;  // judged below
      });
    }
    if (key == "roles") return Known(keys, 6, null, [&] { return List(f, d, guild.Roles, ReadRole); });
    if (key == "channels") return Known(keys, 7, null, [&] { return List(f, d, guild.Channels, ReadChannelFields); });
    if (key == "unavailable") return Known(keys, 8, null, [&] { return ReadFlag(f, d, guild.Unavailable); });
    return std::nullopt;
  });
  if (got != Got::kOk) return got;
  if (!has_id) return Got::kBad;
  // With no "member_count" and an approximate one of 120 the guild gets 120. An exact count that
  // was given stays, even 0, and a malformed approximate one is then ignored.
  if (!has_count && has_approximate) {
    if (approximate != Got::kOk) return approximate;
    guild.MemberCount = approximate_count;
  }
  // Waits until the walk is over, because "channels" may stand before the guild's "id". A channel
  // that names its own guild keeps it.
  for (auto& channel : guild.Channels) {
    if (!channel.GuildID) channel.GuildID = guild.ID;
  }
  return Got::kOk;
}

// An option value as text: strings as given, integers in decimal, booleans
// as true or false. A number with a fraction is left to the tree reader
// (which writes it as its serializer does).
Got ReadOptionValue(od::value& v, int depth, std::string& out) {
  bool broken = false;
  const od::json_type type = TypeOf(v, broken);
  if (broken) return Got::kBroken;
  switch (type) {
    case od::json_type::string:
      // TypeOf consumed nothing, so ReadText can ask for the type again and read the string from
      // its start.
      return ReadText(v, depth, out);
    case od::json_type::boolean: {
      bool flag = false;
      if (Failed(v.get_bool().get(flag))) return Got::kBroken;
      out = flag ? "true" : "false";
      return Got::kOk;
    }
    case od::json_type::number: {
      od::number_type kind{};
      if (Failed(v.get_number_type().get(kind))) return Got::kBroken;
      if (kind == od::number_type::signed_integer) {
        std::int64_t n = 0;
        if (Failed(v.get_int64().get(n))) return Got::kBroken;
        // Written from the parsed number, so -7 becomes "-7".
        out = std::to_string(n);
        return Got::kOk;
      }
      if (kind == od::number_type::unsigned_integer) {
        std::uint64_t n = 0;
        if (Failed(v.get_uint64().get(n))) return Got::kBroken;
        out = std::to_string(n);
        return Got::kOk;
      }
      // A number such as 1.5 ends here. It has not been consumed, which does no harm because
      // kBroken stops every walk above it.
      return Got::kBroken;
    }
    default:
      // Objects and arrays come here and are refused once they have been walked; a null was
      // already dealt with by Fields and Known.
      return Wrong(v, depth);
  }
}

Got ReadInteractionOption(od::value& v, int depth, InteractionOption& option) {
  Keys keys;
  // The name is the one thing an option needs; without a value the text stays as the record starts
  // out.
  bool has_name = false;
  const Got got = Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "name")
      return Known(keys, 0, null, [&] {
        has_name = true;
        return ReadText(f, d, option.Name);
      });
    if (key == "type") return Known(keys, 1, null, [&] { return ReadInt(f, d, option.Type); });
    if (key == "value") return Known(keys, 2, null, [&] { return ReadOptionValue(f, d, option.Value); });
    return std::nullopt;
  });
  if (got == Got::kOk && !has_name) return Got::kBad;
  return got;
}

// data.resolved.users: an object of users by ID, in the order given.
Got ReadResolvedUsers(od::value& v, int depth, std::vector<User>& users) {
  std::vector<std::string_view> ids;  // in the parser's buffer until the next document
  return Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    // The keys here are user IDs and no fixed set, so the bits of Keys cannot find repeats; each
    // key is compared with those before it.
    for (std::string_view id : ids) {
      if (id == key) return Got::kBroken;  // a repeated key: left to the tree parser
    }
    ids.push_back(key);
    // Known is not used here, so a null is refused instead of passing as an absent field.
    if (null) return Got::kBad;  // "expected an object"
    User user;
    const Got got = ReadUser(f, depth + 1, user);
    // The user's ID comes from the object's own "id", not from the key it is filed under.
    if (got == Got::kOk) users.push_back(std::move(user));
    return got;
  });
}

// data.resolved: only its users are read; anything else in it (or a
// resolved that is not an object) is passed over.
Got ReadResolved(od::value& v, int depth, std::vector<User>& users) {
  bool broken = false;
  if (TypeOf(v, broken) != od::json_type::object || broken) {
    if (broken) return Got::kBroken;
    // Of the wrong type but sound JSON: accepted, with users left empty, where most readers would
    // answer kBad.
    return Skip(v, depth) ? Got::kOk : Got::kBroken;
  }
  Keys keys;
  return Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    if (key != "users") return std::nullopt;
    return Known(keys, 0, null, [&]() -> Got {
      bool inner_broken = false;
      if (TypeOf(f, inner_broken) != od::json_type::object || inner_broken) {
        if (inner_broken) return Got::kBroken;
        // The same leniency one level down: "users": [] is passed over, while a malformed user
        // inside a proper object still refuses the record.
        return Skip(f, depth + 1) ? Got::kOk : Got::kBroken;
      }
      return ReadResolvedUsers(f, depth + 1, users);
    });
  });
}

// What a command's "data" holds, kept out of the Interaction until its type is known.
struct CommandData {
  std::string Name;
  std::vector<InteractionOption> Options;
  std::vector<User> ResolvedUsers;
};

Got ReadCommandData(od::value& v, int depth, CommandData& data) {
  Keys keys;
  bool has_name = false;
  const Got got = Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "name")
      return Known(keys, 0, null, [&] {
        has_name = true;
        return ReadText(f, d, data.Name);
      });
    if (key == "options") return Known(keys, 1, null, [&] { return List(f, d, data.Options, ReadInteractionOption); });
    if (key == "resolved") return Known(keys, 2, null, [&] { return ReadResolved(f, d, data.ResolvedUsers); });
    return std::nullopt;
  });
  if (got == Got::kOk && !has_name) return Got::kBad;
  return got;
}

Got ReadInteractionFields(od::value& v, int depth, Interaction& interaction) {
  Keys keys;
  bool has_id = false;
  bool has_application = false;
  bool has_token = false;
  bool has_type = false;  // null counts: the type is then 0
  bool has_data = false;
  // The verdict on "data", held back until the type can say whether it matters.
  Got data_got = Got::kOk;
  CommandData data;
  const Got got = Fields(v, depth, [&](std::string_view key, od::value& f, bool null) -> std::optional<Got> {
    const int d = depth + 1;
    if (key == "id")
      return Known(keys, 0, null, [&] {
        has_id = true;
        return ReadId(f, d, interaction.ID);
      });
    if (key == "application_id")
      return Known(keys, 1, null, [&] {
        has_application = true;
        return ReadId(f, d, interaction.ApplicationID);
      });
    if (key == "token")
      return Known(keys, 2, null, [&] {
        has_token = true;
        return ReadText(f, d, interaction.Token);
      });
    if (key == "type") {
      // Set outside the lambda, because Known does not call that for a null and a null type has to
      // count as given.
      has_type = true;
      return Known(keys, 3, null, [&] { return ReadInt(f, d, interaction.Type); });
    }
    if (key == "guild_id") return Known(keys, 4, null, [&] { return ReadId(f, d, interaction.GuildID); });
    if (key == "channel_id") return Known(keys, 5, null, [&] { return ReadId(f, d, interaction.ChannelID); });
    if (key == "channel")
      return Known(keys, 6, null, [&] { return ReadInto(f, d, interaction.Channel, ReadChannelFields); });
    if (key == "member") return Known(keys, 7, null, [&] { return ReadInto(f, d, interaction.Member, ReadMember); });
    if (key == "user") return Known(keys, 8, null, [&] { return ReadUser(f, d, interaction.User); });
    if (key == "data") {
      // Read only for an application command, whose type may come later.
      return Known(keys, 9, null, [&] {
        has_data = true;
        data_got = ReadCommandData(f, d, data);
        // A refusal is hidden for now: the data of a message component, for one, has no "name" and
        // gives kBad, yet that interaction is good.
        return data_got == Got::kBroken ? Got::kBroken : Got::kOk;
      });
    }
    return std::nullopt;
  });
  if (got != Got::kOk) return got;
  // The token, both IDs and the type are needed whatever kind of interaction this is.
  if (!has_id || !has_application || !has_token || !has_type) return Got::kBad;
  // The member's user takes the place of a top-level one. It is copied, so Member keeps its own.
  if (interaction.Member && interaction.Member->User) interaction.User = *interaction.Member->User;
  // A "channel_id" that was given wins; the channel object's ID only fills the gap.
  if (interaction.ChannelID.Empty() && interaction.Channel) interaction.ChannelID = interaction.Channel->ID;
  // Other types end here as good, with the command fields left at their defaults and without a
  // user being asked for.
  if (interaction.Type != interaction_type::kApplicationCommand) return Got::kOk;
  // Now the verdict held back counts: a command needs a user, from either place, and data that was
  // read without a refusal.
  if (interaction.User.ID.Empty() || !has_data || data_got != Got::kOk) return Got::kBad;
  interaction.CommandName = std::move(data.Name);
  interaction.Options = std::move(data.Options);
  interaction.ResolvedUsers = std::move(data.ResolvedUsers);
  return Got::kOk;
}

// Asked before the parser runs, since simdjson can step over a leading mark that JSON itself does
// not allow.
bool StartsWithByteOrderMark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// Whether the document has been read to its end: anything after the root
// value makes the text something other than JSON.
bool AtEnd(od::document& doc) {
  const char* at = nullptr;
  // OUT_OF_BOUNDS means that no token is left; for {} x a location is found and the answer is
  // false. It tells something only after the root value has been consumed to its end.
  return doc.current_location().get(at) == simdjson::OUT_OF_BOUNDS;
}

}  // namespace

// One parser serves every read and reuses its buffers, so views from one document end with the
// next and a RecordReader takes one text at a time.
struct RecordReader::Impl {
  od::parser parser{kLargestText};

  // The document's root object read by read(value, depth, record); nothing
  // unless the whole text is that object and the record is plainly good.
  template <class T, class Read>
  std::optional<T> Document(PaddedView json, Read read) {
    const std::string_view text = json.Text();
    if (text.size() > kLargestText || StartsWithByteOrderMark(text)) return std::nullopt;
    od::document doc;
    // The capacity given includes the padding that PaddedView promises, which lets simdjson read
    // in place without a copy.
    if (Failed(parser.iterate(text.data(), text.size(), json.Capacity()).get(doc))) return std::nullopt;
    od::json_type type{};
    // Comes before get_value, which On-Demand gives only for a root that is an object or array;
    // arrays are refused here too.
    if (Failed(doc.type().get(type)) || type != od::json_type::object) return std::nullopt;
    od::value root;
    if (Failed(doc.get_value().get(root))) return std::nullopt;
    T record{};
    // The order matters: read has to consume the root before AtEnd can tell whether anything
    // follows it.
    if (read(root, 0, record) != Got::kOk || !AtEnd(doc)) return std::nullopt;
    return record;
  }
};

RecordReader::RecordReader() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the pointer needs Impl to be complete.
RecordReader::~RecordReader() = default;

std::optional<Message> RecordReader::ReadMessage(PaddedView json) {
  return impl_->Document<Message>(json, ReadMessageFields);
}

std::optional<Interaction> RecordReader::ReadInteraction(PaddedView json) {
  return impl_->Document<Interaction>(json, ReadInteractionFields);
}

std::optional<Channel> RecordReader::ReadChannel(PaddedView json) {
  return impl_->Document<Channel>(json, ReadChannelFields);
}

std::optional<Guild> RecordReader::ReadGuild(PaddedView json) { return impl_->Document<Guild>(json, ReadGuildFields); }

// Seeks out author.id alone and leaves the rest of the message unread, so an ID from here does not
// show that the message is well formed or would pass ReadMessage.
std::optional<Snowflake> RecordReader::ReadMessageAuthor(PaddedView json) {
  const std::string_view text = json.Text();
  if (text.size() > kLargestText) return std::nullopt;
  od::document doc;
  if (Failed(impl_->parser.iterate(text.data(), text.size(), json.Capacity()).get(doc))) return std::nullopt;
  od::object message;
  od::object author;
  od::value id;
  // Each lookup works on the object found by the one before, and the chain stops at the first
  // failure, such as an author that is missing or null.
  if (Failed(doc.get_object().get(message)) ||
      Failed(message.find_field_unordered("author").get_object().get(author)) ||
      Failed(author.find_field_unordered("id").get(id)))
    return std::nullopt;
  Snowflake out;
  // The ID sits at depth 2: message 0, author 1.
  if (ReadId(id, 2, out) != Got::kOk) return std::nullopt;
  return out;
}

// Splits a gateway frame into sequence, event name and data without reading the data. The views
// returned point into the frame, which must outlive them. There is no kBad here: whatever does not
// fit gives nullopt.
std::optional<DispatchHead> RecordReader::ReadDispatchHead(PaddedView frame) {
  const std::string_view text = frame.Text();
  if (text.size() > kLargestText || StartsWithByteOrderMark(text)) return std::nullopt;
  od::document doc;
  if (Failed(impl_->parser.iterate(text.data(), text.size(), frame.Capacity()).get(doc))) return std::nullopt;
  od::object object;
  if (Failed(doc.get_object().get(object))) return std::nullopt;
  Keys keys;
  bool has_op = false;
  std::optional<std::int64_t> sequence;
  std::string_view type_name;
  std::string_view data_text;
  bool has_type = false;
  bool has_data = false;
  for (auto item : object) {
    od::field field;
    std::string_view key;
    if (Failed(std::move(item).get(field)) || Failed(field.unescaped_key().get(key))) return std::nullopt;
    od::value value = field.value();
    bool broken = false;
    const od::json_type type = TypeOf(value, broken);
    if (broken) return std::nullopt;
    if (key == "op") {
      std::int64_t op = -1;
      // Only op 0, a dispatch, is taken. Keys is used without Known, because a null op has to be
      // refused and not passed over.
      if (!keys.First(0) || ReadInteger(value, 1, op) != Got::kOk || op != 0) return std::nullopt;
      has_op = true;
    } else if (key == "s") {
      if (!keys.First(1)) return std::nullopt;
      if (type == od::json_type::null) {
        // A null sequence is allowed and leaves it empty, as an absent "s" does, but it still has
        // to be consumed.
        if (!Skip(value, 1)) return std::nullopt;
      } else {
        std::int64_t s = 0;
        // Accepts 1 to 2^53 - 1, the range in which a double holds each integer exactly; 0 and
        // negative numbers give nothing.
        if (ReadInteger(value, 1, s) != Got::kOk || s < 1 || s > kMaxSequence) return std::nullopt;
        sequence = s;
      }
    } else if (key == "t") {
      // The name as it stands in the frame: one without escapes or control
      // characters reads the same unescaped.
      if (!keys.First(2) || type != od::json_type::string) return std::nullopt;
      od::raw_json_string raw;
      if (Failed(value.get_raw_json_string().get(raw))) return std::nullopt;
      const char* start = raw.raw();
      const char* end = start;
      while (*end != '"') {
        if (*end == '\\' || static_cast<unsigned char>(*end) < 0x20) return std::nullopt;
        ++end;
      }
      type_name = std::string_view(start, static_cast<std::size_t>(end - start));
      has_type = true;
    } else if (key == "d") {
      // Delimited only: the data's reader checks it.
      od::object data;
      // raw_json moves past the object and gives its text without judging the values inside. A
      // null or an array as "d" is refused.
      if (!keys.First(3) || type != od::json_type::object || Failed(value.get_object().get(data)) ||
          Failed(data.raw_json().get(data_text)))
        return std::nullopt;
      has_data = true;
    } else if (!Skip(value, 1)) {
      return std::nullopt;
    }
  }
  // The fields may come in any order, so what is missing shows only now. The sequence is not asked
  // for.
  if (!has_op || !has_type || !has_data || !AtEnd(doc)) return std::nullopt;
  // The data's padding: the rest of the frame and the frame's own.
  const auto at = static_cast<std::size_t>(data_text.data() - text.data());
  // With 200 bytes of frame text, a capacity of 264 and data of 160 bytes starting at 30, 234
  // bytes are readable from the data on and 74 of them follow it, more than the 64 needed.
  return DispatchHead{sequence, type_name, PaddedView(data_text, frame.Capacity() - at)};
}

}  // namespace halcy::discord
