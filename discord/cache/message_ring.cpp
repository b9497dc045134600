#include "discord/cache/message_ring.hpp"

#include <algorithm>

namespace halcy::discord {

void MessageRing::Add(Message message) {
  if (limit_ == 0) return;
  if (message.ID <= newest_) {
    if (auto* held = Find(message.ID)) {
      *held = std::move(message);
      return;
    }
  } else {
    newest_ = message.ID;
  }
  if (slots_.size() < limit_) {
    // Not full, so in order from the start: grow by doubling, never past the limit.
    if (slots_.size() == slots_.capacity())
      slots_.reserve(std::min(limit_, std::max<std::size_t>(4, 2 * slots_.size())));
    slots_.push_back(std::move(message));
    return;
  }
  slots_[oldest_] = std::move(message);
  oldest_ = (oldest_ + 1) % slots_.size();
}

Message* MessageRing::Find(Snowflake id) {
  // Newest first: edits and deletions mostly touch recent messages.
  for (std::size_t i = slots_.size(); i-- > 0;) {
    Message& message = slots_[Slot(i)];
    if (message.ID == id) return &message;
  }
  return nullptr;
}

const Message* MessageRing::Find(Snowflake id) const { return const_cast<MessageRing*>(this)->Find(id); }

std::optional<Message> MessageRing::Remove(Snowflake id) {
  const Message* held = Find(id);
  if (!held) return std::nullopt;
  // Its place counted from the oldest, which stays its place once the ring
  // is in order from the start again; then it is taken out.
  const auto at = (static_cast<std::size_t>(held - slots_.data()) + slots_.size() - oldest_) % slots_.size();
  std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(oldest_), slots_.end());
  oldest_ = 0;
  const auto it = slots_.begin() + static_cast<std::ptrdiff_t>(at);
  Message taken = std::move(*it);
  slots_.erase(it);
  return taken;
}

std::vector<Message> MessageRing::All() const {
  std::vector<Message> out;
  out.reserve(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) out.push_back(slots_[Slot(i)]);
  return out;
}

}  // namespace halcy::discord
