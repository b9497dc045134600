#include "tessara/status_manager.hpp"

#include <mutex>
#include <random>

#include "discord/session.hpp"
#include "support/console.hpp"
#include "support/duration.hpp"

namespace tessara {

namespace {

// The process-wide generator: the same fixed seed at every start, never
// reseeded, so the sequence of presences is reproducible.
std::size_t randomIndex(std::size_t count) {
  static std::mutex mutex;
  static std::mt19937_64 generator(1);
  std::lock_guard lock(mutex);
  // The upper bound is inclusive, hence count - 1; count must not be zero.
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

}  // namespace

StatusManager GetDefaultStatusManager() { return StatusManager{{"C++!", "halcy-discord!", "Tessara!"}, "300s"}; }

halcy::Status StatusManager::UpdateStatus(halcy::discord::Session& session) const {
  if (Values.empty()) return halcy::Fail("no status texts to choose from");
  return session.UpdateGameStatus(Values[randomIndex(Values.size())]);
}

void StatusManager::OnReady(halcy::discord::Session& session, const halcy::discord::Ready&) const {
  auto interval = halcy::ParseDuration(Interval);
  if (!interval || interval->count() <= 0 || Values.empty()) return;
  auto update = [this, &session] {
    if (auto status = UpdateStatus(session); !status) halcy::Log(halcy::Escape(status.error().text()));
  };
  update();
  if (!Rotating->exchange(true)) session.Every(*interval, update);
}

}  // namespace tessara
