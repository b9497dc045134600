#include "discord/cache/guild_create_reader.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <simdjson.h>

#include "discord/cache/member_reader.hpp"
#include "discord/model/json_check.hpp"

namespace halcy::discord {
namespace json = boost::json;
namespace ondemand = simdjson::ondemand;

namespace {

constexpr std::array<std::string_view, 10> kGuildFields = {
    "id",    "name",     "icon",    "owner_id",    "member_count", "approximate_member_count",
    "roles", "channels", "threads", "unavailable",
};

std::unexpected<Error> ReadError(std::string_view what, simdjson::error_code error) {
  return Fail(ErrorSource::Parse, std::string(what) + ": " + simdjson::error_message(error));
}

// The text of one value in the document: a container's whole text, a
// scalar's token. The container is consumed.
simdjson::simdjson_result<std::string_view> RawText(ondemand::value& value) {
  ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type == ondemand::json_type::object) {
    ondemand::object object;
    if (auto error = value.get_object().get(object)) return error;
    return object.raw_json();
  }
  if (type == ondemand::json_type::array) {
    ondemand::array array;
    if (auto error = value.get_array().get(array)) return error;
    return array.raw_json();
  }
  return value.raw_json_token();
}

// Gives the pages of a disposable text back to the system once the reading
// has passed them: a big guild's members are most of its text, so the text
// shrinks as the cache grows. Pages go in runs of kDiscardBytes or more.
class Discarder {
 public:
  explicit Discarder(const PaddedView& text)
      : on_(text.Disposable()), done_(text.Text().data()), page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {}

  // Nothing before `at` is read again.
  void Passed(const char* at) {
    if (!on_ || at - done_ < static_cast<std::ptrdiff_t>(kDiscardBytes)) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(done_) + page_ - 1) / page_ * page_;
    const auto to = reinterpret_cast<std::uintptr_t>(at) / page_ * page_;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    done_ = at;
  }

 private:
  static constexpr std::size_t kDiscardBytes = std::size_t{4} << 20;
  bool on_;
  const char* done_;
  std::size_t page_;
};

// The guild object's keys that Fields carries.
bool IsGuildField(std::string_view key) noexcept {
  for (std::string_view field : kGuildFields) {
    if (key == field) return true;
  }
  return false;
}

}  // namespace

Result<GuildCreateShape> ReadGuildCreate(PaddedView text, GuildCreateSink& sink, JsonChecked checked) {
  // On-Demand looks only inside what it is asked for: the grammar of the
  // rest is checked here, by the same rules as a tree's (unless the caller
  // did so already).
  if (checked == JsonChecked::No) {
    if (const auto ec = CheckJson(text.Text())) return Fail(ErrorSource::Parse, ec.message());
  }

  ondemand::parser parser;
  ondemand::document doc;
  const simdjson::padded_string_view padded(text.Text().data(), text.Text().size(), text.Capacity());
  if (auto error = parser.iterate(padded).get(doc)) return ReadError("GUILD_CREATE", error);
  ondemand::object guild;
  if (doc.get_object().get(guild)) return Fail(ErrorSource::Parse, "payload is not an object");

  // The guild's own fields, the last of a repeated key winning as in a tree;
  // the members only counted.
  json::object fields;
  std::size_t members_keys = 0;
  bool members_null = true;
  bool members_array = false;
  for (auto field : guild) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return ReadError("GUILD_CREATE", error);
    if (key == "members") {
      ++members_keys;
      ondemand::value value;
      if (auto error = field.value().get(value)) return ReadError("GUILD_CREATE", error);
      ondemand::json_type type;
      if (auto error = value.type().get(type)) return ReadError("GUILD_CREATE", error);
      members_null = type == ondemand::json_type::null;
      members_array = type == ondemand::json_type::array;
      continue;  // the loop skips the value
    }
    if (!IsGuildField(key)) continue;
    const std::string name(key);  // the key's text lives only until the next string is read
    ondemand::value value;
    std::string_view raw;
    if (auto error = field.value().get(value)) return ReadError("GUILD_CREATE", error);
    if (auto error = RawText(value).get(raw)) return ReadError("GUILD_CREATE", error);
    boost::system::error_code ec;
    json::value parsed = json::parse(raw, ec);
    if (ec) return Fail(ErrorSource::Parse, ec.message());
    fields.insert_or_assign(name, std::move(parsed));
  }

  if (Status status = sink.Fields(fields); !status) return std::unexpected(status.error());
  GuildCreateShape shape;
  if (members_keys == 0 || members_null) return shape;
  if (!members_array) return Fail(ErrorSource::Parse, "malformed guild: field \"members\": expected an array");

  // Again from the start, to the last "members".
  doc.rewind();
  if (doc.get_object().get(guild)) return Fail(ErrorSource::Parse, "payload is not an object");
  std::size_t seen = 0;
  for (auto field : guild) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return ReadError("GUILD_CREATE", error);
    if (key != "members" || ++seen < members_keys) continue;
    ondemand::array members;
    if (auto error = field.value().get_array().get(members)) return ReadError("GUILD_CREATE", error);
    std::size_t count = 0;
    if (auto error = members.count_elements().get(count)) return ReadError("GUILD_CREATE", error);
    sink.Members(count);
    shape.ListedMembers = count;
    Discarder discarder(text);
    for (auto element : members) {
      ondemand::value value;
      if (auto error = element.get(value)) return ReadError("GUILD_CREATE", error);
      discarder.Passed(value.raw_json_token().data());
      if (Status status = sink.Member(ReadMember(value)); !status) return std::unexpected(status.error());
    }
    break;
  }
  return shape;
}

}  // namespace halcy::discord
