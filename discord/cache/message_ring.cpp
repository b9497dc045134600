#include "discord/cache/message_ring.hpp"

#include <algorithm>

namespace halcy::discord {

void MessageRing::Add(Message message) {
  if (limit_ == 0) return;
  if (auto* held = Find(message.ID)) {
    *held = std::move(message);
    return;
  }
  messages_.push_back(std::move(message));
  while (messages_.size() > limit_) messages_.pop_front();
}

Message* MessageRing::Find(Snowflake id) {
  // Newest first: edits and deletions mostly touch recent messages.
  auto it = std::find_if(messages_.rbegin(), messages_.rend(), [id](const Message& m) { return m.ID == id; });
  return it == messages_.rend() ? nullptr : &*it;
}

const Message* MessageRing::Find(Snowflake id) const { return const_cast<MessageRing*>(this)->Find(id); }

std::optional<Message> MessageRing::Remove(Snowflake id) {
  auto it = std::find_if(messages_.begin(), messages_.end(), [id](const Message& m) { return m.ID == id; });
  if (it == messages_.end()) return std::nullopt;
  Message taken = std::move(*it);
  messages_.erase(it);
  return taken;
}

}  // namespace halcy::discord
