// The readers of Discord's REST answers on arbitrary JSON. The first byte
// picks the reader, the rest is the answer's body. Checks: a refused value
// comes with an error text; an accepted one, written back with ToJson and
// read again, gives the same JSON and the same record again (nothing is lost
// or invented on the way);
// a merged message update keeps the message's IDs; a timestamp read, written
// and read again is the same instant.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "discord/model/audit_log.hpp"
#include "discord/model/ban.hpp"
#include "discord/model/channel.hpp"
#include "discord/model/embed.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/interaction.hpp"
#include "discord/model/member.hpp"
#include "discord/model/message.hpp"
#include "discord/model/overwrite.hpp"
#include "discord/model/role.hpp"
#include "discord/model/timestamp.hpp"
#include "discord/model/user.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

namespace json = boost::json;
namespace discord = halcy::discord;

template <class Record>
void RoundTrip(halcy::Result<Record> (*parse)(const json::value&), const json::value& value) {
  halcy::Result<Record> read = parse(value);
  if (!read) {
    FUZZ_CHECK(!read.error().text().empty());
    return;
  }
  // Every string in the record came from parsed JSON, so the text written
  // back is valid JSON.
  // The first write may fill in what Discord leaves out (a missing
  // discriminator is written as "0"); from then on the written form is fixed.
  const json::value written = discord::ToJson(*read);
  json::error_code ec;
  const json::value again = json::parse(json::serialize(written), ec);
  FUZZ_CHECK(!ec);
  halcy::Result<Record> reread = parse(again);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(discord::ToJson(*reread) == written);
  halcy::Result<Record> third = parse(discord::ToJson(*reread));
  FUZZ_CHECK(third.has_value() && *third == *reread);
}

// INTERACTION_CREATE has no writer: an accepted one carries what the
// dispatcher relies on.
void InteractionCreate(const json::value& value) {
  halcy::Result<discord::Interaction> read = discord::ParseInteraction(value);
  if (!read) {
    FUZZ_CHECK(!read.error().text().empty());
    return;
  }
  FUZZ_CHECK(!read->ID.Empty() && !read->Token.empty());
  if (read->Type == 2) FUZZ_CHECK(!read->CommandName.empty());
}

void MergedUpdate(const json::value& value) {
  if (!value.is_array() || value.as_array().size() != 2) return;
  halcy::Result<discord::Message> message = discord::ParseMessage(value.as_array()[0]);
  if (!message) return;
  halcy::Result<discord::Message> merged = discord::MergedMessage(*message, value.as_array()[1]);
  if (!merged) {
    FUZZ_CHECK(!merged.error().text().empty());
    return;
  }
  FUZZ_CHECK(merged->ID == message->ID && merged->ChannelID == message->ChannelID);
  // An update with nothing in it changes nothing.
  halcy::Result<discord::Message> unchanged = discord::MergedMessage(*merged, json::object{});
  FUZZ_CHECK(unchanged.has_value() && *unchanged == *merged);
}

void TimestampText(std::string_view text) {
  halcy::Result<discord::Timestamp> at = discord::ParseTimestamp(text);
  if (!at) return;
  const std::string written = discord::FormatTimestamp(*at);
  halcy::Result<discord::Timestamp> back = discord::ParseTimestamp(written);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == *at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned reader = data[0] % 14;
  if (reader == 11) {
    TimestampText(body);
    return 0;
  }
  json::error_code ec;
  const json::value value = json::parse(body, ec);
  if (ec) return 0;
  switch (reader) {
    case 0:
      RoundTrip(discord::ParseMessage, value);
      break;
    case 1:
      RoundTrip(discord::ParseGuild, value);
      break;
    case 2:
      RoundTrip(discord::ParseMember, value);
      break;
    case 3:
      RoundTrip(discord::ParseChannel, value);
      break;
    case 4:
      RoundTrip(discord::ParseAuditLog, value);
      break;
    case 5:
      RoundTrip(discord::ParseBan, value);
      break;
    case 6:
      RoundTrip(discord::ParseRole, value);
      break;
    case 7:
      RoundTrip(discord::ParseUser, value);
      break;
    case 8:
      RoundTrip(discord::ParseOverwrite, value);
      break;
    case 9:
      RoundTrip(discord::ParseEmbed, value);
      break;
    case 10:
      MergedUpdate(value);
      break;
    case 12:
      InteractionCreate(value);
      break;
    case 13:
      RoundTrip(discord::ParseApplicationCommand, value);
      break;
  }
  return 0;
}
