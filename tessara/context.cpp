#include "tessara/context.hpp"

#include "discord/session.hpp"

namespace tessara {

halcy::Result<halcy::discord::Message> Context::Send(const std::string& text) const {
  halcy::discord::MessageCreate body;
  body.Content = text;
  return Session->CreateMessage(Channel->ID, body);
}

}  // namespace tessara
