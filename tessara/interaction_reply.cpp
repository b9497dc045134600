#include "tessara/interaction_reply.hpp"

#include "discord/session.hpp"

namespace tessara {

namespace discord = halcy::discord;

InteractionReply::InteractionReply(discord::Session& session, discord::Snowflake interaction,
                                   discord::Snowflake application, std::string token)
    : session_(session), interaction_(interaction), application_(application), token_(std::move(token)) {}

halcy::Status InteractionReply::Defer() {
  std::lock_guard lock(mutex_);
  if (state_ != State::kFresh) return halcy::Ok();
  auto deferred = session_.DeferResponse(interaction_, token_, false);
  if (deferred) state_ = State::kDeferred;
  return deferred;
}

halcy::Result<discord::Message> InteractionReply::Send(const discord::MessageCreate& body, bool ephemeral) {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::kFresh: {
      auto sent = session_.RespondWithMessage(interaction_, token_, body, ephemeral);
      if (sent) {
        state_ = State::kAnswered;
        original_ = sent->ID;
      }
      return sent;
    }
    case State::kDeferred: {
      // Discord fixed the answer's visibility at the deferral (public): the
      // first reply fills in the deferred response, whatever it asks for.
      discord::MessageEdit edit;
      if (!body.Content.empty() || body.Embeds.empty()) edit.Content = body.Content;
      if (!body.Embeds.empty()) edit.Embeds = body.Embeds;
      edit.AllowedRoles = body.AllowedRoles;
      auto sent = session_.EditOriginalResponse(application_, token_, edit);
      if (sent) {
        state_ = State::kAnswered;
        original_ = sent->ID;
      }
      return sent;
    }
    case State::kAnswered:
      break;
  }
  return session_.CreateFollowup(application_, token_, body, ephemeral);
}

halcy::Result<discord::Message> InteractionReply::Edit(discord::Snowflake message, const discord::MessageEdit& edit) {
  std::lock_guard lock(mutex_);
  // The first answer is edited through the token alone, while a follow-up also needs its message
  // ID.
  if (message == original_) return session_.EditOriginalResponse(application_, token_, edit);
  return session_.EditFollowup(application_, token_, message, edit);
}

bool InteractionReply::Answered() const {
  std::lock_guard lock(mutex_);
  return state_ != State::kFresh;
}

}  // namespace tessara

namespace tessara {

bool InteractionReply::Replied() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kAnswered;
}

void InteractionReply::NoteErrorReported() {
  std::lock_guard lock(mutex_);
  error_reported_ = true;
}

bool InteractionReply::ErrorReported() const {
  std::lock_guard lock(mutex_);
  return error_reported_;
}

}  // namespace tessara
