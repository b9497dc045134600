/*
 * Builds the CDN address of a user's picture from the avatar hash, or from the discriminator when
 * the hash is empty.
 */
#include "internal/discord_utils/avatar.hpp"

#include <charconv>

#include <fmt/format.h>

namespace halcy::discord_utils {

std::string AvatarURL(const discord::User& user) {
  if (user.Avatar.empty()) {
    // Unparsable discriminators count as 0, the first default avatar.
    unsigned discriminator = 0;
    const auto& d = user.Discriminator;
    std::from_chars(d.data(), d.data() + d.size(), discriminator);
    // "0007" parses to 7, and 7 % 5 picks image 2.
    return fmt::format("{}/embed/avatars/{}.png", kDiscordCDN, discriminator % 5);
  }
  const char* extension = user.Avatar.starts_with("a_") ? "gif" : "png";
  return fmt::format("{}/avatars/{}/{}.{}", kDiscordCDN, user.ID.ToString(), user.Avatar, extension);
}

}  // namespace halcy::discord_utils
