#include "discord/cache/member_reader.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "discord/model/ondemand_text.hpp"

namespace halcy::discord {
namespace ondemand = simdjson::ondemand;

namespace {

// What became of one field of a record: absent (or null), read, or in
// error with this detail. A repeated key starts its field over.
struct Slot {
  bool present = false;
  std::string error;
};

// The fields of one record in the order its tree reader reads them, and
// its name in error texts; Finish reports the first in error.
template <std::size_t N>
class Fields {
 public:
  Fields(const char* record, std::array<std::string_view, N> keys) : record_(record), keys_(keys) {}

  // The field's place, or N for a key the record does not read.
  std::size_t Find(std::string_view key) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys_[i] == key) return i;
    }
    return N;
  }
  Slot& operator[](std::size_t i) { return slots_[i]; }
  bool Present(std::size_t i) const { return slots_[i].present; }

  // Success, or "malformed <record>: field "<key>": <detail>" for the first
  // field in error (`required` fields that are absent are "missing").
  Status Finish(std::initializer_list<std::size_t> required = {}) const {
    for (std::size_t i = 0; i < N; ++i) {
      std::string_view detail = slots_[i].error;
      for (std::size_t r : required) {
        if (r == i && !slots_[i].present) detail = "missing";
      }
      if (!detail.empty()) {
        return Fail(ErrorSource::Parse, std::string("malformed ") + record_ + ": field \"" + std::string(keys_[i]) +
                                            "\": " + std::string(detail));
      }
    }
    return Ok();
  }

 private:
  const char* record_;
  std::array<std::string_view, N> keys_;
  std::array<Slot, N> slots_{};
};

bool IsNull(ondemand::value& value) {
  ondemand::json_type type;
  return !value.type().get(type) && type == ondemand::json_type::null;
}

// The setters: each reads the value into the record's member, or notes why
// not. A null leaves the member at its default.
void SetText(ondemand::value& value, Slot& slot, std::string& out, std::string& scratch) {
  std::string_view text;
  if (StringText(value, scratch).get(text)) {
    slot.error = "expected a string";
    return;
  }
  out.assign(text);
}

void SetFlag(ondemand::value& value, Slot& slot, bool& out) {
  if (value.get_bool().get(out)) slot.error = "expected a boolean";
}

void SetSnowflake(ondemand::value& value, Slot& slot, Snowflake& out, std::string& scratch) {
  auto id = ReadSnowflake(value, scratch);
  if (!id) {
    slot.error = id.error().text();
    return;
  }
  out = *id;
}

void SetSnowflakes(ondemand::value& value, Slot& slot, std::vector<Snowflake>& out, std::string& scratch) {
  ondemand::array array;
  if (value.get_array().get(array)) {
    slot.error = "expected an array of snowflakes";
    return;
  }
  for (auto element : array) {
    ondemand::value item;
    if (element.get(item)) {
      slot.error = "invalid snowflake: not a string of digits";
      return;
    }
    auto id = ReadSnowflake(item, scratch);
    if (!id) {
      slot.error = id.error().text();
      return;  // the rest of the array is skipped by the object's iteration
    }
    out.push_back(*id);
  }
}

void SetTimestamp(ondemand::value& value, Slot& slot, std::optional<Timestamp>& out, std::string& scratch) {
  std::string_view text;
  if (StringText(value, scratch).get(text)) {
    slot.error = "expected a timestamp";
    return;
  }
  auto at = ParseTimestamp(text);
  if (!at) {
    slot.error = at.error().text();
    return;
  }
  out = *at;
}

// The object's fields one by one: `read(place, value)` for those the
// record reads, each after its slot and record member were reset by
// `reset(place)`. False when the value is not an object.
template <std::size_t N, class Reset, class Read>
bool EachField(ondemand::value& value, Fields<N>& fields, std::string& scratch, Reset reset, Read read) {
  ondemand::object object;
  if (value.get_object().get(object)) return false;
  for (auto item : object) {
    ondemand::field field;
    if (std::move(item).get(field)) return true;  // a checked text has none
    const std::size_t place = fields.Find(JsonStringText(field.key(), scratch));
    if (place == N) continue;
    reset(place);
    fields[place] = Slot{};
    ondemand::value& field_value = field.value();
    if (IsNull(field_value)) continue;
    fields[place].present = true;
    read(place, field_value);
  }
  return true;
}

Result<User> ReadUser(ondemand::value& value, std::string& scratch) {
  enum { kId, kUsername, kDiscriminator, kGlobalName, kAvatar, kBot, kSystem };
  Fields<7> fields("user", {"id", "username", "discriminator", "global_name", "avatar", "bot", "system"});
  User user;
  const bool object = EachField(
      value, fields, scratch,
      [&](std::size_t place) {
        switch (place) {
          case kId:
            user.ID = Snowflake();
            break;
          case kUsername:
            user.Username.clear();
            break;
          case kDiscriminator:
            user.Discriminator.clear();
            break;
          case kGlobalName:
            user.GlobalName.clear();
            break;
          case kAvatar:
            user.Avatar.clear();
            break;
          case kBot:
            user.Bot = false;
            break;
          case kSystem:
            user.System = false;
            break;
        }
      },
      [&](std::size_t place, ondemand::value& field) {
        Slot& slot = fields[place];
        switch (place) {
          case kId:
            return SetSnowflake(field, slot, user.ID, scratch);
          case kUsername:
            return SetText(field, slot, user.Username, scratch);
          case kDiscriminator:
            return SetText(field, slot, user.Discriminator, scratch);
          case kGlobalName:
            return SetText(field, slot, user.GlobalName, scratch);
          case kAvatar:
            return SetText(field, slot, user.Avatar, scratch);
          case kBot:
            return SetFlag(field, slot, user.Bot);
          case kSystem:
            return SetFlag(field, slot, user.System);
        }
      });
  if (!object) return Fail(ErrorSource::Parse, "malformed user: expected an object");
  if (Status status = fields.Finish({kId}); !status) return std::unexpected(status.error());
  return user;
}

}  // namespace

Result<Member> ReadMember(ondemand::value& value) {
  enum { kGuildId, kUser, kNick, kRoles, kJoinedAt, kAvatar, kPending };
  Fields<7> fields("member", {"guild_id", "user", "nick", "roles", "joined_at", "avatar", "pending"});
  Member member;
  std::string scratch;
  const bool object = EachField(
      value, fields, scratch,
      [&](std::size_t place) {
        switch (place) {
          case kGuildId:
            member.GuildID = Snowflake();
            break;
          case kUser:
            member.User.reset();
            break;
          case kNick:
            member.Nick.clear();
            break;
          case kRoles:
            member.Roles.clear();
            break;
          case kJoinedAt:
            member.JoinedAt.reset();
            break;
          case kAvatar:
            member.Avatar.clear();
            break;
          case kPending:
            member.Pending = false;
            break;
        }
      },
      [&](std::size_t place, ondemand::value& field) {
        Slot& slot = fields[place];
        switch (place) {
          case kGuildId:
            return SetSnowflake(field, slot, member.GuildID, scratch);
          case kUser: {
            auto user = ReadUser(field, scratch);
            if (!user) {
              slot.error = user.error().text();
              return;
            }
            member.User = std::move(*user);
            return;
          }
          case kNick:
            return SetText(field, slot, member.Nick, scratch);
          case kRoles:
            return SetSnowflakes(field, slot, member.Roles, scratch);
          case kJoinedAt:
            return SetTimestamp(field, slot, member.JoinedAt, scratch);
          case kAvatar:
            return SetText(field, slot, member.Avatar, scratch);
          case kPending:
            return SetFlag(field, slot, member.Pending);
        }
      });
  if (!object) return Fail(ErrorSource::Parse, "malformed member: expected an object");
  if (Status status = fields.Finish(); !status) return std::unexpected(status.error());
  return member;
}

}  // namespace halcy::discord
