#include "tessara/context.hpp"

#include "discord/session.hpp"
#include "metrics/metrics.hpp"
#include "tessara/interaction_reply.hpp"

namespace tessara {

halcy::Result<halcy::discord::Message> Context::Send(const std::string& text) const {
  halcy::discord::MessageCreate body;
  body.Content = text;
  return Reply(body);
}

halcy::Result<halcy::discord::Message> Context::Reply(const halcy::discord::MessageCreate& body) const {
  if (Captured) {
    std::string text = body.Content;
    for (const auto& embed : body.Embeds) {
      if (!text.empty()) text += "\n";
      text += embed.Title.empty() ? embed.Description : embed.Title;
    }
    std::lock_guard lock(Captured->Mutex);
    Captured->Replies.push_back(text);
    halcy::discord::Message kept;
    kept.Content = std::move(text);
    return kept;
  }
  auto sent = Interaction ? Interaction->Send(body, false) : Session->CreateMessage(Channel->ID, body);
  if (Record) Record->Replied();
  return sent;
}

halcy::Result<halcy::discord::Message> Context::SendEmbed(const halcy::discord::Embed& embed) const {
  halcy::discord::MessageCreate body;
  body.Embeds.push_back(embed);
  return Reply(body);
}

halcy::Result<halcy::discord::Message> Context::SendPrivate(const std::string& text) const {
  halcy::discord::MessageCreate body;
  body.Content = text;
  if (Captured) return Reply(body);
  auto sent = Interaction ? Interaction->Send(body, true) : Session->CreateMessage(Channel->ID, body);
  if (Record) Record->Replied();
  return sent;
}

halcy::Result<halcy::discord::Message> Context::EditReply(const halcy::discord::Message& sent,
                                                          const halcy::discord::MessageEdit& edit) const {
  if (Captured) return sent;
  if (Interaction) return Interaction->Edit(sent.ID, edit);
  return Session->EditMessage(sent.ChannelID, sent.ID, edit);
}

}  // namespace tessara
