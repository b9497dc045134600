#pragma once
// The context of one command invocation. Handlers and command errors each
// hold their own copy; the records inside are shared and never changed.
#include <memory>
#include <optional>
#include <string>

#include "discord/model/channel.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/member.hpp"
#include "discord/model/message.hpp"
#include "discord/model/user.hpp"
#include "support/error.hpp"

namespace halcy::discord {
class Session;
}

namespace tessara {

class CommandManager;

struct Context {
  halcy::discord::Session* Session = nullptr;
  // The invoking channel, as fetched from Discord for this message.
  std::shared_ptr<const halcy::discord::Channel> Channel;
  // The invoking message (content, author, mentions, guild and channel IDs).
  std::shared_ptr<const halcy::discord::Message> Message;
  // The message's author.
  std::shared_ptr<const halcy::discord::User> User;
  // The invoking guild as fetched for this message; null when that failed.
  std::shared_ptr<const halcy::discord::Guild> Guild;
  // The author's member data as the message carried it; null outside a guild.
  std::shared_ptr<const halcy::discord::Member> Member;
  // The command word exactly as typed.
  std::string Invoked;
  tessara::CommandManager* CommandManager = nullptr;

  // Creates a message with this text as its whole content in the invoking channel.
  halcy::Result<halcy::discord::Message> Send(const std::string& text) const;
};

}  // namespace tessara
