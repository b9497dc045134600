#pragma once
// The latest messages of one channel, oldest first.
//
// The messages sit in one array that grows up to the limit and is then used
// as a circle: a new message takes the place of the oldest, so a channel in
// steady use costs no allocation per message.
#include <cstddef>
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

  std::vector<Message> All() const;
  std::size_t Size() const noexcept { return slots_.size(); }
  bool Empty() const noexcept { return slots_.empty(); }

 private:
  // The i-th message, oldest first.
  std::size_t Slot(std::size_t i) const noexcept { return (oldest_ + i) % slots_.size(); }

  std::size_t limit_;
  std::vector<Message> slots_;
  std::size_t oldest_ = 0;  // where the oldest message is; not 0 only when the ring is full
  // No message with a greater ID has been added: a new message (IDs grow
  // with time) needs no search for an earlier copy of itself.
  Snowflake newest_;
};

}  // namespace halcy::discord
