#pragma once
// The reply path of one slash command invocation. Discord takes exactly one
// interaction response within three seconds (a message, or a deferral that is
// edited later), then follow-up messages while the token lives (15 minutes).
// This record keeps which of those comes next; every copy of the invocation's
// context shares it, and its replies go out one at a time, in order.
#include <mutex>
#include <string>

#include "discord/model/message.hpp"
#include "discord/model/message_body.hpp"
#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

namespace halcy::discord {
class Session;
}

namespace tessara {

class InteractionReply {
 public:
  InteractionReply(halcy::discord::Session& session, halcy::discord::Snowflake interaction,
                   halcy::discord::Snowflake application, std::string token);
  InteractionReply(const InteractionReply&) = delete;
  InteractionReply& operator=(const InteractionReply&) = delete;

  // Answers with a deferral unless an answer went out already.
  [[nodiscard]] halcy::Status Defer();
  // The first reply is the interaction response (type 4), or the edit of a
  // deferred one; later replies are follow-ups. Ephemeral: shown to the
  // invoker only, except as the first reply after a deferral, whose
  // visibility Discord fixed when it deferred (the deferral is public).
  [[nodiscard]] halcy::Result<halcy::discord::Message> Send(const halcy::discord::MessageCreate& body, bool ephemeral);
  // Edits the response or one of the follow-ups.
  [[nodiscard]] halcy::Result<halcy::discord::Message> Edit(halcy::discord::Snowflake message,
                                                            const halcy::discord::MessageEdit& edit);

  // Whether any answer went out: a message or a deferral.
  bool Answered() const;
  // Whether a message went out (a deferral alone leaves Discord's user
  // waiting for one).
  bool Replied() const;
  // A failure of the invocation was put on the error queue: its reporter
  // answers (Send) in its own time.
  void NoteErrorReported();
  bool ErrorReported() const;

 private:
  enum class State { kFresh, kDeferred, kAnswered };

  halcy::discord::Session& session_;
  const halcy::discord::Snowflake interaction_;
  const halcy::discord::Snowflake application_;
  const std::string token_;
  mutable std::mutex mutex_;
  State state_ = State::kFresh;
  bool error_reported_ = false;
  halcy::discord::Snowflake original_;  // the response's message, once known
};

}  // namespace tessara
