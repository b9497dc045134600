#pragma once
// The latest messages of one channel, oldest first.
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "discord/model/message.hpp"

namespace halcy::discord {

class MessageRing {
 public:
  explicit MessageRing(std::size_t limit) : limit_(limit) {}

  // Appends the message, dropping the oldest beyond the limit. A message
  // already held (a replayed dispatch) is replaced where it stands.
  void Add(Message message);
  Message* Find(Snowflake id);
  const Message* Find(Snowflake id) const;
  // Takes the message out; none when it is not held.
  std::optional<Message> Remove(Snowflake id);

  std::vector<Message> All() const { return {messages_.begin(), messages_.end()}; }
  std::size_t Size() const noexcept { return messages_.size(); }
  bool Empty() const noexcept { return messages_.empty(); }

 private:
  std::size_t limit_;
  std::deque<Message> messages_;
};

}  // namespace halcy::discord
