// The cheapest bot of the bot's own shape, for bench/bot to measure beside
// it: a gateway thread reads the WebSocket and hands each command to a pool
// of workers; a worker makes blocking REST calls over its own kept-alive
// HTTP/1.1 connection (Get Channel, Get Guild, Create Message; with
// HALCY_LOOKUPS=cache only Create Message) and answers "Hy.solve A + B"
// with "The result is: A+B". It parses only the fields it needs, by looking
// for their keys in the text, and makes as few system calls as the shape
// allows: blocking sockets (one recv per wake-up when the answer is there),
// one send per request. Its CPU time is a lower bound for the shape, not a
// bot: no cache, no checks, no error replies.
//
//   floor_bot GATEWAY_URL REST_BASE TOKEN [WORKERS]
//     GATEWAY_URL  ws://127.0.0.1:PORT
//     REST_BASE    http://127.0.0.1:PORT/api/v10
//   Prints "The Bot is now running." once READY has arrived.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "floor_bot: %s\n", what);
  std::exit(1);
}

struct HostPort {
  std::string host;
  int port = 0;
  std::string path;  // after the port, "" or "/api/v10"
};

// "scheme://host:port/path".
HostPort ParseUrl(std::string_view url) {
  HostPort out;
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) Die("a URL without a scheme");
  url.remove_prefix(scheme + 3);
  const auto slash = url.find('/');
  const auto authority = url.substr(0, slash);
  out.path = slash == std::string_view::npos ? "" : std::string(url.substr(slash));
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) Die("a URL without a port");
  out.host = std::string(authority.substr(0, colon));
  out.port = std::atoi(std::string(authority.substr(colon + 1)).c_str());
  return out;
}

int Connect(const HostPort& to) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(to.port));
  if (inet_pton(AF_INET, to.host.c_str(), &address.sin_addr) != 1) Die("not an IPv4 address");
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) Die("connect");
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) Die("send");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Where the value of the first "key": at or after from begins (after any
// spaces: the REST server writes ": ", the gateway ":"), or npos.
std::size_t ValueAfter(std::string_view text, std::string_view key, std::size_t from = 0) {
  std::string pattern = "\"";
  pattern += key;
  pattern += "\":";
  const auto at = text.find(pattern, from);
  if (at == std::string_view::npos) return at;
  auto start = at + pattern.size();
  while (start < text.size() && text[start] == ' ') ++start;
  return start;
}

// The string value of the first "key": "..." at or after from (no escapes
// are undone: IDs and the command text have none).
std::string_view StringAfter(std::string_view text, std::string_view key, std::size_t from = 0) {
  const auto start = ValueAfter(text, key, from);
  if (start == std::string_view::npos || start >= text.size() || text[start] != '"') return {};
  const auto end = text.find('"', start + 1);
  if (end == std::string_view::npos) return {};
  return text.substr(start + 1, end - start - 1);
}

long long NumberAfter(std::string_view text, std::string_view key) {
  const auto start = ValueAfter(text, key);
  if (start == std::string_view::npos) return -1;
  return std::atoll(text.data() + start);
}

struct Command {
  std::string channel_id;
  std::string guild_id;
  long long result = 0;
};

// The hand-off from the gateway thread to the workers: one queue, one
// condition, one worker woken per command.
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Command> commands;
  void Put(Command command) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
    }
    ready.notify_one();
  }
  Command Take() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !commands.empty(); });
    Command command = std::move(commands.front());
    commands.pop_front();
    return command;
  }
};

// One kept-alive HTTP/1.1 connection to the REST server, opened on first use.
class RestConnection {
 public:
  RestConnection(const HostPort& rest, const std::string& token) : rest_(rest), token_(token) {
    buffer_.resize(64 * 1024);
  }

  // Sends the request and reads its answer; gives the answer's body.
  std::string_view Exchange(std::string_view method, const std::string& path, std::string_view body) {
    if (fd_ < 0) fd_ = Connect(rest_);
    request_.clear();
    request_ += method;
    request_ += ' ';
    request_ += rest_.path;
    request_ += path;
    request_ += " HTTP/1.1\r\nHost: ";
    request_ += rest_.host;
    request_ += "\r\nAuthorization: Bot ";
    request_ += token_;
    request_ += "\r\nUser-Agent: DiscordBot (floor, 1)\r\n";
    if (!body.empty()) {
      request_ += "Content-Type: application/json\r\nContent-Length: ";
      request_ += std::to_string(body.size());
      request_ += "\r\n";
    }
    request_ += "\r\n";
    request_ += body;
    SendAll(fd_, request_);
    std::size_t have = 0;
    std::size_t header_end = std::string::npos;
    std::size_t total = 0;
    for (;;) {
      if (have == buffer_.size()) buffer_.resize(buffer_.size() * 2);
      const auto n = ::recv(fd_, buffer_.data() + have, buffer_.size() - have, 0);
      if (n <= 0) Die("the REST server closed the connection");
      have += static_cast<std::size_t>(n);
      const std::string_view seen(buffer_.data(), have);
      if (header_end == std::string::npos) {
        header_end = seen.find("\r\n\r\n");
        if (header_end == std::string::npos) continue;
        const std::string_view head = seen.substr(0, header_end);
        if (!head.starts_with("HTTP/1.1 2")) Die("a REST answer that is not a success");
        std::size_t length = 0;
        bool found = false;
        for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
          constexpr std::string_view kName = "content-length:";
          if (head.size() - at - 2 < kName.size()) break;
          if (strncasecmp(head.data() + at + 2, kName.data(), kName.size()) == 0) {
            length = static_cast<std::size_t>(std::atoll(head.data() + at + 2 + kName.size()));
            found = true;
            break;
          }
        }
        if (!found) Die("a REST answer without Content-Length");
        total = header_end + 4 + length;
      }
      if (have >= total) {
        if (have > total) Die("bytes beyond the REST answer");
        return std::string_view(buffer_.data() + header_end + 4, total - header_end - 4);
      }
    }
  }

 private:
  const HostPort& rest_;
  const std::string& token_;
  int fd_ = -1;
  std::string request_;
  std::vector<char> buffer_;
};

void Work(Queue& queue, const HostPort& rest, const std::string& token, bool lookups) {
  RestConnection connection(rest, token);
  std::string body;
  for (;;) {
    const Command command = queue.Take();
    const std::string channel_path = "/channels/" + command.channel_id;
    if (lookups) {
      // What the bot reads of them: the channel's type and guild, the guild's owner.
      const auto channel = connection.Exchange("GET", channel_path, {});
      if (NumberAfter(channel, "type") < 0) Die("Get Channel without a type");
      const auto guild = connection.Exchange("GET", "/guilds/" + command.guild_id, {});
      if (StringAfter(guild, "owner_id").empty()) Die("Get Guild without an owner");
    }
    body = "{\"content\":\"The result is: " + std::to_string(command.result) + "\"}";
    const auto sent = connection.Exchange("POST", channel_path + "/messages", body);
    if (StringAfter(sent, "id").empty()) Die("Create Message without an ID");
  }
}

// The client's side of the WebSocket: frames read from a blocking socket,
// each recv taking whatever has arrived; frames sent masked.
class Gateway {
 public:
  explicit Gateway(const HostPort& url) {
    fd_ = Connect(url);
    const std::string upgrade = "GET /?v=10&encoding=json HTTP/1.1\r\nHost: " + url.host + ":" +
                                std::to_string(url.port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    SendAll(fd_, upgrade);
    for (;;) {
      Fill();
      const std::string_view seen(in_.data(), end_);
      const auto end = seen.find("\r\n\r\n");
      if (end == std::string_view::npos) continue;
      if (!seen.starts_with("HTTP/1.1 101")) Die("the WebSocket upgrade failed");
      begin_ = end + 4;
      break;
    }
  }

  // The next text message (fragments joined; pings answered).
  std::string_view Next() {
    message_.clear();
    for (;;) {
      while (end_ - begin_ < 2 || end_ - begin_ < FrameHeader() + Length()) Fill();
      const auto header = FrameHeader();
      const auto length = Length();
      const unsigned char first = static_cast<unsigned char>(in_[begin_]);
      const int opcode = first & 0x0F;
      const bool fin = (first & 0x80) != 0;
      const char* payload = in_.data() + begin_ + header;
      begin_ += header + length;
      if (opcode == 0x8) Die("the gateway closed the connection");
      if (opcode == 0x9) {
        SendFrame(0xA, std::string_view(payload, length));
      } else if (opcode == 0x1 || opcode == 0x2 || opcode == 0x0) {
        // A whole message in one frame is read where it lies.
        if (fin && message_.empty()) return std::string_view(payload, length);
        message_.append(payload, length);
        if (fin) return message_;
      }
    }
  }

  // A text frame, masked as a client's must be; safe from two threads.
  void SendText(std::string_view text) { SendFrame(0x1, text); }

 private:
  // Reads what has arrived behind the unread bytes, moved to the front
  // first when the buffer's end is reached; the buffer grows only for a
  // frame larger than it.
  void Fill() {
    if (end_ == in_.size()) {
      std::memmove(in_.data(), in_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (end_ == in_.size()) in_.resize(in_.size() * 2);
    }
    const auto n = ::recv(fd_, in_.data() + end_, in_.size() - end_, 0);
    if (n <= 0) Die("the gateway connection ended");
    end_ += static_cast<std::size_t>(n);
  }

  std::size_t FrameHeader() const {
    const unsigned char second = static_cast<unsigned char>(in_[begin_ + 1]) & 0x7F;
    return second == 126 ? 4 : second == 127 ? 10 : 2;
  }

  std::size_t Length() const {
    const unsigned char second = static_cast<unsigned char>(in_[begin_ + 1]) & 0x7F;
    if (second < 126) return second;
    const std::size_t bytes = second == 126 ? 2 : 8;
    if (end_ - begin_ < 2 + bytes) return std::size_t{1} << 40;  // the header itself is not all there yet
    std::size_t length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(in_[begin_ + 2 + i]);
    return length;
  }

  void SendFrame(int opcode, std::string_view payload) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
      frame += static_cast<char>(0x80 | payload.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>((payload.size() >> 8) & 0xFF);
      frame += static_cast<char>(payload.size() & 0xFF);
    }
    constexpr unsigned char kMask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(kMask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ kMask[i % 4]);
    std::lock_guard lock(write_mutex_);
    SendAll(fd_, frame);
  }

  int fd_ = -1;
  std::vector<char> in_ = std::vector<char>(64 * 1024);
  std::size_t begin_ = 0;  // the unread bytes: [begin_, end_)
  std::size_t end_ = 0;
  std::string message_;
  std::mutex write_mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Die("usage: floor_bot GATEWAY_URL REST_BASE TOKEN [WORKERS]");
  const HostPort gateway_url = ParseUrl(argv[1]);
  const HostPort rest = ParseUrl(argv[2]);
  const std::string token = argv[3];
  const int workers = argc > 4 ? std::max(1, std::atoi(argv[4])) : 32;
  const char* lookups_setting = std::getenv("HALCY_LOOKUPS");
  const bool lookups = !(lookups_setting && std::string_view(lookups_setting) == "cache");

  Queue queue;
  std::vector<std::thread> pool;
  for (int i = 0; i < workers; ++i)
    pool.emplace_back(Work, std::ref(queue), std::cref(rest), std::cref(token), lookups);

  Gateway gateway(gateway_url);
  std::string bot_id;
  std::thread heartbeat;
  long long seq = -1;
  std::mutex seq_mutex;
  for (;;) {
    const std::string_view message = gateway.Next();
    // The fields come in the order Boost.JSON wrote them: "op", "d", "s", "t"
    // for dispatches; "t" is looked for from the end.
    const auto t = message.rfind("\"t\":");
    const std::string_view type = t == std::string_view::npos ? std::string_view() : StringAfter(message, "t", t);
    if (type == "MESSAGE_CREATE") {
      const auto author = message.find("\"author\":{");
      if (author == std::string_view::npos) continue;
      if (StringAfter(message, "id", author) == bot_id) continue;  // the echo of a reply
      const auto content = StringAfter(message, "content");
      constexpr std::string_view kCommand = "Hy.solve ";
      if (!content.starts_with(kCommand)) continue;
      // "A + B"
      const char* at = content.data() + kCommand.size();
      char* end = nullptr;
      const long long a = std::strtoll(at, &end, 10);
      const auto plus =
          std::string_view(end, static_cast<std::size_t>(content.data() + content.size() - end)).find('+');
      const long long b = plus == std::string_view::npos ? 0 : std::atoll(end + plus + 1);
      queue.Put({.channel_id = std::string(StringAfter(message, "channel_id")),
                 .guild_id = std::string(StringAfter(message, "guild_id")),
                 .result = a + b});
      if (const auto s = NumberAfter(message, "s"); s >= 0) {
        std::lock_guard lock(seq_mutex);
        seq = s;
      }
      continue;
    }
    if (type == "READY") {
      const auto user = message.find("\"user\":{");
      if (user != std::string_view::npos) bot_id = std::string(StringAfter(message, "id", user));
      std::printf("The Bot is now running.\n");
      std::fflush(stdout);
      continue;
    }
    if (!type.empty()) continue;
    if (NumberAfter(message, "op") == 10) {
      const auto interval = std::chrono::milliseconds(NumberAfter(message, "heartbeat_interval"));
      gateway.SendText(
          "{\"op\":2,\"d\":{\"token\":\"" + token +
          "\",\"intents\":33281,\"properties\":{\"os\":\"linux\",\"browser\":\"floor\",\"device\":\"floor\"}}}");
      heartbeat = std::thread([&gateway, &seq, &seq_mutex, interval] {
        for (;;) {
          std::this_thread::sleep_for(interval);
          long long last = -1;
          {
            std::lock_guard lock(seq_mutex);
            last = seq;
          }
          gateway.SendText("{\"op\":1,\"d\":" + (last < 0 ? std::string("null") : std::to_string(last)) + "}");
        }
      });
    }
  }
}
