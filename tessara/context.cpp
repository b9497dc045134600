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
  auto sent = Interaction ? Interaction->Send(body, true) : Session->CreateMessage(Channel->ID, body);
  if (Record) Record->Replied();
  return sent;
}

halcy::Result<halcy::discord::Message> Context::EditReply(const halcy::discord::Message& sent,
                                                          const halcy::discord::MessageEdit& edit) const {
  if (Interaction) return Interaction->Edit(sent.ID, edit);
  return Session->EditMessage(sent.ChannelID, sent.ID, edit);
}

}  // namespace tessara
