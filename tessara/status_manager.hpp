#pragma once
// The rotating presence: one of a few texts shown as the bot's game,
// changed at random at a fixed interval from the moment the session is ready.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "discord/model/events.hpp"
#include "support/error.hpp"

namespace halcy::discord {
class Session;
}

namespace tessara {

struct StatusManager {
  std::vector<std::string> Values;  // the texts to choose from
  std::string Interval;             // a duration text, such as "300s"
  // Set once the rotation's timer runs: a later READY (a new session after a
  // reconnect, or another shard's) sets a presence but starts no second timer.
  std::shared_ptr<std::atomic<bool>> Rotating = std::make_shared<std::atomic<bool>>(false);

  // The READY handler: sets a presence at once and, from the first READY
  // on, again every interval, on a timer of the session (no thread is held).
  // Returns without rotating when the interval is not a positive duration
  // text or Values is empty.
  void OnReady(halcy::discord::Session& session, const halcy::discord::Ready& ready) const;

  // Sets the presence to one of Values chosen at random.
  [[nodiscard]] halcy::Status UpdateStatus(halcy::discord::Session& session) const;
};

// "C++!", "halcy-discord!" (our Discord client layer) and "Tessara!", every 300s.
StatusManager GetDefaultStatusManager();

}  // namespace tessara
