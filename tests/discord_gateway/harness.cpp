#include "tests/discord_gateway/harness.hpp"

#include <algorithm>

namespace halcy::testing {
namespace json = boost::json;

void Recorder::Dispatch(std::string_view type, json::value data) {
  std::lock_guard lock(mu_);
  // The time is taken under the lock, so the entries' times never decrease from one to the next.
  dispatches_.push_back(Delivered{std::string(type), std::move(data), std::chrono::steady_clock::now()});
  changed_.notify_all();
}

void Recorder::Ready(const gw::ReadyInfo& info) {
  std::lock_guard lock(mu_);
  readies_.push_back(info);
  changed_.notify_all();
}

void Recorder::Resumed() {
  std::lock_guard lock(mu_);
  ++resumed_;
  changed_.notify_all();
}

void Recorder::Fatal(const Error& error) {
  std::lock_guard lock(mu_);
  fatals_.push_back(error);
  changed_.notify_all();
}

void Recorder::LogLine(std::string_view line) {
  std::lock_guard lock(mu_);
  log_.emplace_back(line);
  changed_.notify_all();
}

// Gives a copy, so a test can go through it without the lock while the shard's thread adds more.
std::vector<Delivered> Recorder::Dispatches() const {
  std::lock_guard lock(mu_);
  return dispatches_;
}

std::vector<std::string> Recorder::Types() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const Delivered& d : dispatches_) out.push_back(d.type);
  return out;
}

std::vector<std::string> Recorder::LogLines() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<gw::ReadyInfo> Recorder::Readies() const {
  std::lock_guard lock(mu_);
  return readies_;
}

int Recorder::ResumedCount() const {
  std::lock_guard lock(mu_);
  return resumed_;
}

std::vector<Error> Recorder::Fatals() const {
  std::lock_guard lock(mu_);
  return fatals_;
}

bool Recorder::WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] {
    // Predicates call getters such as ResumedCount, which lock mu_ themselves. The mutex is not
    // recursive, so it has to be released around the call and held again before the wait goes on.
    // On timeout the predicate is evaluated a last time and that result is returned.
    lock.unlock();
    bool ok = predicate();
    lock.lock();
    return ok;
  });
}

// The caller must hold mu_. This lets WaitForType count inside its wait, where calling CountType
// would lock the mutex twice.
std::size_t Recorder::CountTypeLocked(std::string_view type) const {
  return static_cast<std::size_t>(
      std::count_if(dispatches_.begin(), dispatches_.end(), [&](const Delivered& d) { return d.type == type; }));
}

std::size_t Recorder::CountType(std::string_view type) const {
  std::lock_guard lock(mu_);
  return CountTypeLocked(type);
}

// The count covers everything recorded since the Recorder was made, not since this call: to wait
// for a second MESSAGE_CREATE, pass 2.
bool Recorder::WaitForType(std::string_view type, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return CountTypeLocked(type) >= count; });
}

// The @everyone role carries the guild's own id, as Discord has it. Members start empty; a test
// that wants some replaces the array.
json::object GuildCreate(std::string id, std::string name) {
  return json::object{
      {"id", id},
      {"name", name},
      {"owner_id", "300000000000000001"},
      {"member_count", 1},
      {"roles", json::array{json::object{
                    {"id", id}, {"name", "@everyone"}, {"position", 0}, {"permissions", "0"}, {"color", 0}}}},
      {"channels", json::array{}},
      {"members", json::array{}}};
}

json::object MemberObject(std::string user_id, std::string username) {
  return json::object{{"user", json::object{{"id", user_id}, {"username", username}, {"discriminator", "0"}}},
                      {"roles", json::array{}},
                      {"joined_at", "2021-01-01T00:00:00.000000+00:00"}};
}

// The author is neither the bot nor the owner that GuildCreate names.
json::object Message(std::string id, std::string guild_id, std::string content) {
  return json::object{{"id", id},
                      {"channel_id", "400000000000000001"},
                      {"guild_id", guild_id},
                      {"content", content},
                      {"author", json::object{{"id", "300000000000000002"}, {"username", "member"}}},
                      {"mentions", json::array{}},
                      {"embeds", json::array{}}};
}

standin::GatewayOptions Harness::FastServer() {
  standin::GatewayOptions options;
  // Short enough for several beats within a second; tests that want few of them set a longer
  // interval.
  options.heartbeat_interval = 250ms;
  return options;
}

// The hooks capture this and read guilds and members at the time they are called, so a test can
// change that world after construction.
Harness::Harness(standin::GatewayOptions options) {
  standin::GatewayHooks hooks;
  hooks.bot_user = [] {
    return json::object{{"id", kBotId}, {"username", "Halcy"}, {"discriminator", "0"}, {"bot", true}};
  };
  hooks.guild_creates = [this] {
    std::lock_guard lock(world_mu_);
    return guilds;
  };
  hooks.token_valid = [](std::string_view token) { return token == kToken; };
  hooks.members = [this](std::string guild_id) {
    std::lock_guard lock(world_mu_);
    // An unknown guild id gets an empty list, which operator[] also inserts; that write is one
    // more reason for the lock.
    return members[guild_id];
  };
  server_ = std::make_unique<standin::GatewayServer>(server_thread_.io(), std::move(hooks), options);
  client_thread_ = std::make_unique<IoThread>();
}

// The shard goes while the I/O context it was built on still exists, and the server likewise
// before server_thread_. That thread and recorder_ are members destroyed after this body, so late
// callbacks still find the recorder.
Harness::~Harness() {
  DestroyShard();
  client_thread_.reset();
  server_.reset();
}

gw::ShardSettings Harness::Settings() const {
  gw::ShardSettings s;
  s.token = std::string(kToken);
  s.url = server_->Url();
  s.allow_plain_text = true;  // the stand-in on loopback
  s.intents = 65535;
  s.open_timeout = 5s;
  s.connect_timeout = 2s;
  s.close_timeout = 1s;
  s.backoff_base = 50ms;
  s.backoff_max = 1s;
  s.invalid_session_wait_min = 50ms;
  s.invalid_session_wait_max = 100ms;
  // Settings is const, so recorder_ is const here and the cast lets the logger write to it. The
  // function keeps this, so the settings must not be used after the harness is gone.
  s.log = [this](std::string_view line) { const_cast<Recorder&>(recorder_).LogLine(line); };
  return s;
}

gw::Shard& Harness::MakeShard(gw::ShardSettings settings) {
  gw::ShardCallbacks callbacks;
  callbacks.on_dispatch = [this](std::string_view type, json::value data) {
    recorder_.Dispatch(type, std::move(data));
  };
  callbacks.on_ready = [this](const gw::ReadyInfo& info) { recorder_.Ready(info); };
  callbacks.on_resumed = [this] { recorder_.Resumed(); };
  callbacks.on_fatal = [this](const Error& error) { recorder_.Fatal(error); };
  // Copied now: setting the harness's on_guild_create later does not reach this shard.
  callbacks.on_guild_create = on_guild_create;
  // A second call replaces the earlier shard, which leaves references returned before dangling.
  shard_ = std::make_unique<gw::Shard>(client_thread_->io(), std::move(settings), std::move(callbacks));
  return *shard_;
}

gw::Shard& Harness::OpenShard(gw::ShardSettings settings) {
  gw::Shard& shard = MakeShard(std::move(settings));
  Status opened = shard.Open();
  // A failed open throws with the shard's log and the server's events in the text, so the test's
  // failure message shows both sides.
  if (!opened) {
    std::string detail = "Open failed: " + opened.error().text();
    for (const std::string& line : recorder_.LogLines()) detail += "\n  log: " + line;
    for (const ClientEvent& e : server_->Events())
      detail += "\n  server saw: kind " + std::to_string(static_cast<int>(e.kind)) + " op " + std::to_string(e.op) +
                " close " + std::to_string(e.close_code) + " " + e.raw.substr(0, 200);
    throw std::runtime_error(detail);
  }
  // Guilds delivered through on_guild_create are not recorded as GUILD_CREATE. With two small
  // guilds and a large one the count would stop at 2 of 3 and this would throw, so such tests call
  // MakeShard and Open themselves.
  if (!recorder_.WaitForType("GUILD_CREATE", guilds.size())) throw std::runtime_error("no GUILD_CREATE");
  return shard;
}

void Harness::DestroyShard() { shard_.reset(); }

std::vector<ClientEvent> Harness::Of(ClientEvent::Kind kind) const {
  std::vector<ClientEvent> out;
  for (ClientEvent& e : server_->Events())
    if (e.kind == kind) out.push_back(std::move(e));
  return out;
}

std::vector<ClientEvent> Harness::Ops(int op) const { return server_->Payloads(op); }

bool Harness::WaitForKind(ClientEvent::Kind kind, std::size_t count, std::chrono::milliseconds timeout) const {
  // Counts in the list the server passes in, over all its logged events, including those from
  // before the call.
  return server_->WaitFor(
      [&](const ClientEvents& events) {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                      [&](const ClientEvent& e) { return e.kind == kind; })) >= count;
      },
      timeout);
}

}  // namespace halcy::testing
