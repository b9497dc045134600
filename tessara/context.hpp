#pragma once
// The context of one command invocation. Handlers and command errors each
// hold their own copy; the records inside are shared and never changed.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "discord/model/channel.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/member.hpp"
#include "discord/model/message.hpp"
#include "discord/model/message_body.hpp"
#include "discord/model/user.hpp"
#include "support/error.hpp"
#include "tessara/pending_reports.hpp"

namespace halcy::discord {
class Session;
}

namespace halcy::metrics {
class CommandRecord;
}

namespace tessara {

class CommandManager;
class InteractionReply;

// What an invocation answered, kept instead of sent: a command run for a web
// page shows its replies and failures there. Shared by the copies of the
// context.
struct CapturedReplies {
  std::mutex Mutex;
  std::vector<std::string> Replies;   // each reply's text
  std::vector<std::string> Failures;  // each command error's message (the error's text when empty)
};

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
  // Set when a slash command invoked the handler: every reply then answers
  // the interaction (the response first, follow-ups after). Shared by the
  // copies of the context. Message is then made from the interaction: no
  // message of the user exists to react to.
  std::shared_ptr<tessara::InteractionReply> Interaction;
  // The error reports of this invocation still on their way to the
  // reporter, shared by the copies of the context; the dispatcher waits for
  // them before the member's next command in the channel. Null: none waits.
  std::shared_ptr<tessara::PendingReports> Reports;
  // Set when the invocation was made on the bot's web dashboard: replies and
  // command errors go here, nothing to Discord.
  std::shared_ptr<CapturedReplies> Captured;
  // The invocation's series, counted when the last copy goes; null when the
  // process keeps no metrics.
  std::shared_ptr<halcy::metrics::CommandRecord> Record;

  // Creates a message with this text as its whole content in the invoking
  // channel, or answers the interaction with it.
  [[nodiscard]] halcy::Result<halcy::discord::Message> Send(const std::string& text) const;
  // The same with a whole message body (embeds, pinged roles).
  [[nodiscard]] halcy::Result<halcy::discord::Message> Reply(const halcy::discord::MessageCreate& body) const;
  [[nodiscard]] halcy::Result<halcy::discord::Message> SendEmbed(const halcy::discord::Embed& embed) const;
  // A reply meant for the invoker alone (a command error): shown to the
  // invoker only when answering an interaction, a plain Send otherwise.
  [[nodiscard]] halcy::Result<halcy::discord::Message> SendPrivate(const std::string& text) const;
  // Edits a message this context sent.
  [[nodiscard]] halcy::Result<halcy::discord::Message> EditReply(const halcy::discord::Message& sent,
                                                                 const halcy::discord::MessageEdit& edit) const;
};

}  // namespace tessara
