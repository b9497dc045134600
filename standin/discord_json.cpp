/*
 * Writes JSON through the shared writer, choosing its layout for Discord.
 */
#include "standin/discord_json.hpp"

#include "support/json_text.hpp"

namespace halcy::standin {

std::string DiscordJson(const boost::json::value& value) { return WriteJson(value, JsonLayout::kDiscord); }

}  // namespace halcy::standin
