/*
 * Talks to an IMAP server over TLS through blocking calls, each built from asynchronous Asio
 * operations that run one at a time on a private io_context, so that a deadline can end them. The
 * public methods describe a command as parts; the shared command routine tags and sends them,
 * reads responses through the framer and parser, and passes untagged ones to the method's
 * callback. Transport and parse errors close the socket and mark the client broken for good, while
 * a NO or BAD answer leaves it usable. IMAP itself expects login first, then a selected mailbox,
 * before searching and fetching.
 */
#include "pkg/email/imap_client.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>

namespace halcy::email {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Picks how a string is sent: quoted when it is plain ASCII without line breaks, otherwise as a
// literal, whose raw bytes follow their announced length. NUL fits neither form, so the result is
// empty. Mailbox names go through here too; an empty string becomes a pair of quotes.
std::optional<AstringForm> LoginArgument(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  bool quotable = std::all_of(text.begin(), text.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x80 && c != '\r' && c != '\n';
  });
  if (!quotable) return AstringForm{true, std::string(text)};
  std::string quoted = "\"";
  for (char c : text) {
    // Quote and backslash are the two characters that need escaping between quotes.
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return AstringForm{false, std::move(quoted)};
}

std::vector<std::string> PasswordForms(std::string_view password) {
  std::vector<std::string> forms;
  if (password.empty()) return forms;
  forms.emplace_back(password);
  // A password sent as a literal goes out unchanged, so the raw form is enough for it.
  if (auto argument = LoginArgument(password); argument && !argument->literal) {
    forms.push_back(argument->text);                                       // "pa\"ss", quotes and all
    forms.push_back(argument->text.substr(1, argument->text.size() - 2));  // pa\"ss
  }
  // The longest first: a form inside another is replaced with it.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  // unique() only removes equal neighbours. That suffices here: without escapes the raw and the
  // unquoted form are the same string and have the same length, and with escapes the lengths all
  // differ.
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

std::string Redact(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const auto& secret : secrets) {
    // find() matches an empty string at every position, so the loop below would insert markers
    // without end.
    if (secret.empty()) continue;
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at)) {
      out.replace(at, secret.size(), kRedacted);
      // Continues behind the marker; a secret that happens to occur in the marker's own text would
      // otherwise be replaced over and over.
      at += kRedacted.size();
    }
  }
  return out;
}

// Sorts, drops duplicates and joins runs: 5, 1, 2, 3, 2 becomes "1:3,5". No numbers give an empty
// string, which is not a valid set, so Fetch() returns before calling this.
std::string SequenceSet(std::span<const std::uint32_t> numbers) {
  std::vector<std::uint32_t> sorted(numbers.begin(), numbers.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string set;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    if (!set.empty()) set.push_back(',');
    set += std::to_string(sorted[i]);
    if (j > i) set += ":" + std::to_string(sorted[j]);
    i = j + 1;
  }
  return set;
}

struct ImapClient::Impl {
  // Members are initialised in the order they are declared, and stream is built from io and tls,
  // so it must stay declared after both.
  explicit Impl(const ImapOptions& o) : options(o), tls(ssl::context::tls_client), stream(io, tls), framer(o.limits) {}

  ImapOptions options;
  asio::io_context io;
  ssl::context tls;
  ssl::stream<tcp::socket> stream;
  imap::ResponseFramer framer;
  std::array<char, 64 * 1024> chunk{};
  int next_tag = 0;
  // Set by breakWith() and Logout() and not reset; a new connection needs a new client.
  bool broken = false;
  // While a command carries a secret (LOGIN's password): the forms it was
  // sent in, which no error text may show.
  std::vector<std::string> secrets;

  // Runs one asynchronous operation until it completes or the deadline
  // passes; on expiry the socket is closed and the operation's handler runs
  // with the cancellation. Returns the operation's error, or timed_out.
  template <class Start>
  boost::system::error_code run(Start start, Clock::time_point deadline, std::size_t* transferred = nullptr) {
    // The handler writes to these locals by reference, so this function must not return while the
    // operation is still pending.
    bool done = false;
    boost::system::error_code result;
    start([&](boost::system::error_code ec, auto&&... rest) {
      done = true;
      result = ec;
      // Reads and writes pass a byte count after the error code, a handshake passes nothing more;
      // the handler takes both shapes.
      if constexpr (sizeof...(rest) == 1) {
        if (transferred) *transferred = static_cast<std::size_t>((rest, ...));
      }
    });
    // The io_context stops when it runs out of work, as it does after each operation; without a
    // restart the next run would return at once.
    io.restart();
    while (!done) {
      // Zero means that no handler ran before the deadline.
      if (io.run_one_until(deadline) == 0 && !done) {
        boost::system::error_code ignored;
        // Closing the socket makes the pending operation complete with an error, and the loop
        // below waits for that handler before the locals go away.
        stream.lowest_layer().close(ignored);
        io.restart();
        while (!done && io.run_one() > 0) {
        }
        return asio::error::timed_out;
      }
    }
    return result;
  }

  // After a lost or unreadable answer there is no telling which command the next bytes belong to,
  // so the connection is given up rather than reused. command() checks the flag first.
  Error breakWith(std::string text) {
    broken = true;
    boost::system::error_code ignored;
    stream.lowest_layer().close(ignored);
    return Error(ErrorSource::Mail, std::move(text));
  }

  // 30000 ms is shown as "30 s", 1500 ms as "1500 ms".
  std::string seconds() const {
    auto ms = options.timeout.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  }

  Error ioError(std::string_view step, const boost::system::error_code& ec) {
    if (ec == asio::error::timed_out) {
      return breakWith("IMAP " + std::string(step) + ": no answer from the server within " + seconds());
    }
    // A peer that drops the connection without TLS's closing message shows up as stream_truncated;
    // for the user both are the same event.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      return breakWith("IMAP " + std::string(step) + ": the server closed the connection");
    }
    return breakWith("IMAP " + std::string(step) + ": " + ec.message());
  }

  // The next whole response, read within the deadline.
  [[nodiscard]] Result<imap::Response> readResponse(std::string_view step, Clock::time_point deadline) {
    for (;;) {
      // Asks the framer before reading: one read can bring several responses, and the rest of them
      // must be used up before waiting for more bytes. A response longer than one read takes
      // several rounds, all under the same deadline.
      auto frame = framer.Next();
      if (!frame.error.empty()) return std::unexpected(breakWith("IMAP " + std::string(step) + ": " + frame.error));
      if (frame.response) {
        auto parsed = imap::ParseResponse(*frame.response);
        if (!parsed.error.empty()) {
          // A parse error quotes a piece of the answer, which may echo a secret.
          if (!secrets.empty()) parsed.error = "the server's answer can't be read";
          return std::unexpected(breakWith("IMAP " + std::string(step) + ": " + parsed.error));
        }
        return std::move(parsed.response);
      }
      std::size_t n = 0;
      auto ec =
          run([&](auto handler) { stream.async_read_some(asio::buffer(chunk), std::move(handler)); }, deadline, &n);
      if (ec) return std::unexpected(ioError(step, ec));
      framer.Feed(std::string_view(chunk.data(), n));
    }
  }

  [[nodiscard]] Status write(std::string_view step, std::string_view bytes, Clock::time_point deadline) {
    // The buffer only refers to the bytes, which must stay alive until the write is done. They do,
    // because run() waits for the handler even after a time-out.
    auto ec = run([&](auto handler) { asio::async_write(stream, asio::buffer(bytes), std::move(handler)); }, deadline);
    if (ec) return std::unexpected(ioError(step, ec));
    return {};
  }

  // One command: its parts (text, and literals that wait for the server's
  // go-ahead) are sent, then responses are read until the tagged one. Each
  // untagged response goes to on_untagged; returning false from it ends the
  // command with the error it set. Returns the tagged response's text when it
  // is OK; NO and BAD are errors "IMAP <step> failed: <status> <text>".
  struct Part {
    std::string text;
    bool literal = false;
  };
  using Untagged = std::function<Status(imap::Response&)>;

  [[nodiscard]] Status command(std::string_view step, std::vector<Part> parts, const Untagged& on_untagged,
                               bool renew_deadline_per_response = false) {
    if (broken)
      return std::unexpected(Error(ErrorSource::Mail, "IMAP " + std::string(step) + ": the connection is closed"));
    // A new tag for each command lets its final answer be told from a stray one.
    std::string tag = "A" + std::to_string(++next_tag);
    auto deadline = Clock::now() + options.timeout;
    // Text parts pile up here until a literal or the end forces a write. With a six-byte literal
    // password, LOGIN sends A1 LOGIN "bob" {6} and a line break, waits for the go-ahead, sends the
    // six bytes, then the closing line break.
    std::string pending = tag + " ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].literal) {
        pending += parts[i].text;
        continue;
      }
      pending += "{" + std::to_string(parts[i].text.size()) + "}\r\n";
      if (auto sent = write(step, pending, deadline); !sent) return sent;
      pending.clear();
      // Wait for the continuation before the literal's bytes.
      for (;;) {
        auto response = readResponse(step, deadline);
        if (!response) return std::unexpected(response.error());
        if (response->kind == imap::Response::Kind::Continuation) break;
        if (response->kind == imap::Response::Kind::Tagged) {
          if (response->tag != tag) continue;
          // A tagged answer at this point means that the server ended the command without
          // accepting the literal. Its bytes have not been sent, so the connection is still in
          // step and is not marked broken.
          return std::unexpected(Error(ErrorSource::Mail, statusError(step, *response)));
        }
        if (auto handled = on_untagged(*response); !handled) return handled;
      }
      if (auto sent = write(step, parts[i].text, deadline); !sent) return sent;
    }
    // Ends the command line. After a final literal, pending is empty and this line break goes out
    // alone.
    pending += "\r\n";
    if (auto sent = write(step, pending, deadline); !sent) return sent;
    for (;;) {
      auto response = readResponse(step, deadline);
      if (!response) return std::unexpected(response.error());
      if (response->kind == imap::Response::Kind::Continuation) {
        // Every literal has been sent by now, so nothing is left to continue with; the two sides
        // are out of step and the connection is closed.
        return std::unexpected(breakWith("IMAP " + std::string(step) + ": unexpected continuation request"));
      }
      if (response->kind == imap::Response::Kind::Tagged) {
        if (response->tag != tag) continue;  // an answer to nothing we sent
        if (response->keyword != "OK") return std::unexpected(Error(ErrorSource::Mail, statusError(step, *response)));
        return {};
      }
      if (auto handled = on_untagged(*response); !handled) return handled;
      // With renewal the time-out limits the wait for each response instead of the whole command,
      // so a long download can go on as long as responses keep coming. Renewing after the callback
      // keeps the callback's own time from counting.
      if (renew_deadline_per_response) deadline = Clock::now() + options.timeout;
    }
  }

  std::string statusError(std::string_view step, const imap::Response& response) const {
    // Outside LOGIN the list of secrets is empty and the server's text is only shortened.
    std::string text = "IMAP " + std::string(step) + " failed: " + response.keyword;
    // Redacted before the excerpt is cut, so that no cut leaves a piece of a
    // secret behind.
    if (!response.text.empty()) text += " " + imap::Excerpt(Redact(response.text, secrets), 200);
    return text;
  }
};

ImapClient::ImapClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as the unique_ptr's deleter requires.
ImapClient::~ImapClient() = default;

bool ImapClient::Broken() const { return impl_->broken; }

Result<std::unique_ptr<ImapClient>> ImapClient::Connect(const ImapOptions& options) {
  auto impl = std::make_unique<Impl>(options);
  Impl& c = *impl;
  const std::string where = options.host + ":" + std::to_string(options.port);
  boost::system::error_code ec;
  // Without a CA file the system's default certificate authorities are used; with one, only the
  // file is loaded.
  if (options.ca_file.empty()) {
    c.tls.set_default_verify_paths(ec);
  } else {
    c.tls.load_verify_file(options.ca_file, ec);
  }
  if (ec)
    return Fail(ErrorSource::Mail, "IMAP certificate authorities" +
                                       std::string(options.ca_file.empty() ? "" : " (CA file)") + ": " + ec.message());
  // verify_peer checks the certificate chain, the callback checks that the certificate is for this
  // host. Both must be set before the handshake.
  c.stream.set_verify_mode(ssl::verify_peer);
  c.stream.set_verify_callback(ssl::host_name_verification(options.host));
  boost::system::error_code not_ip;
  // Parsed only to learn whether the host is an address: SNI carries host names, not IP addresses,
  // so it is set only when parsing fails.
  asio::ip::make_address(options.host, not_ip);
  if (not_ip && !SSL_set_tlsext_host_name(c.stream.native_handle(), options.host.c_str())) {
    return Fail(ErrorSource::Mail, "IMAP connect to " + where + ": the host name can't be sent as SNI");
  }

  // One deadline spans connecting, the handshake and the greeting. It starts before name
  // resolution, so a slow lookup leaves less time for the rest.
  const auto deadline = Clock::now() + options.timeout;
  // Name resolution is bounded by the resolver's own time-outs (getaddrinfo
  // can't be cancelled); connecting and everything after it by ours.
  tcp::resolver resolver(c.io);
  auto endpoints = resolver.resolve(options.host, std::to_string(options.port), ec);
  if (ec) return std::unexpected(c.ioError("connect to " + where, ec));
  ec = c.run(
      [&](auto handler) {
        // Tries the resolved endpoints in turn. The wrapper drops the endpoint from the result,
        // since run()'s handler would take a second argument for a byte count.
        asio::async_connect(c.stream.lowest_layer(), endpoints,
                            [handler](boost::system::error_code e, const tcp::endpoint&) mutable { handler(e); });
      },
      deadline);
  if (ec) return std::unexpected(c.ioError("connect to " + where, ec));
  ec = c.run([&](auto handler) { c.stream.async_handshake(ssl::stream_base::client, std::move(handler)); }, deadline);
  if (ec) return std::unexpected(c.ioError("TLS handshake with " + where, ec));

  // The server speaks first in IMAP; its greeting must be read before a command is sent, or it
  // would be taken for part of that command's answer.
  auto greeting = c.readResponse("greeting of " + where, deadline);
  if (!greeting) return std::unexpected(greeting.error());
  if (greeting->kind != imap::Response::Kind::Untagged ||
      (greeting->keyword != "OK" && greeting->keyword != "PREAUTH")) {
    std::string text = "IMAP server " + where + " refused the connection";
    // BYE is the server's own refusal, so its reason is worth showing.
    if (greeting->keyword == "BYE" && !greeting->text.empty()) text += ": " + imap::Excerpt(greeting->text, 200);
    return std::unexpected(c.breakWith(std::move(text)));
  }
  return std::unique_ptr<ImapClient>(new ImapClient(std::move(impl)));
}

Status ImapClient::Login(std::string_view user, std::string_view password) {
  auto name = LoginArgument(user);
  auto secret = LoginArgument(password);
  // Checked before anything is sent, so the connection stays as it was.
  if (!name || !secret) {
    return Fail(ErrorSource::Mail,
                "IMAP LOGIN: the user name or password holds a NUL character, which IMAP can't send");
  }
  std::vector<Impl::Part> parts;
  parts.push_back({"LOGIN ", false});
  parts.push_back({name->text, name->literal});
  parts.push_back({" ", false});
  parts.push_back({secret->text, secret->literal});
  // The server's text is printed: it must not carry the password in any
  // form it was sent in, nor as a server may echo the quoted form.
  impl_->secrets = PasswordForms(password);
  auto done = impl_->command("LOGIN", std::move(parts), [](imap::Response&) -> Status { return {}; });
  // A second pass over the finished text covers errors that were not redacted on the way, such as
  // the framer's, which readResponse() passes on as they are.
  if (!done) done = std::unexpected(done.error().WithText(Redact(done.error().text(), impl_->secrets)));
  // Reached on success and on failure alike, so the forms are not kept for later commands.
  impl_->secrets.clear();
  return done;
}

Result<std::uint32_t> ImapClient::Select(std::string_view mailbox) {
  auto name = LoginArgument(mailbox);
  if (!name) return Fail(ErrorSource::Mail, "IMAP SELECT: the mailbox name holds a NUL character");
  // Kept optional to tell an empty mailbox, which reports 0, from a server that sent no count.
  std::optional<std::uint32_t> exists;
  auto done =
      impl_->command("SELECT", {{"SELECT ", false}, {name->text, name->literal}}, [&](imap::Response& r) -> Status {
        // If the count is sent more than once, the last one stands.
        if (r.keyword == "EXISTS") exists = r.number;
        return {};
      });
  if (!done) return std::unexpected(done.error());
  if (!exists)
    return Fail(ErrorSource::Mail, "IMAP SELECT: the server did not say how many messages the mailbox holds");
  return *exists;
}

Result<std::vector<std::uint32_t>> ImapClient::SearchUnseen() {
  std::vector<std::uint32_t> found;
  auto done = impl_->command("SEARCH", {{"SEARCH UNSEEN", false}}, [&](imap::Response& r) -> Status {
    // Appends, since the server may spread the numbers over several SEARCH responses; no match
    // gives an empty list. These are sequence numbers, not UIDs: they hold for the selected
    // mailbox and can shift when messages are expunged.
    if (r.keyword == "SEARCH") found.insert(found.end(), r.search.begin(), r.search.end());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return found;
}

Status ImapClient::Fetch(std::span<const std::uint32_t> sequence, const std::function<void(FetchedMessage)>& deliver) {
  if (sequence.empty()) return {};
  // A server may send FETCH responses nobody asked for, for instance when another client changes
  // flags; the set serves to leave out those for other messages.
  std::unordered_set<std::uint32_t> wanted(sequence.begin(), sequence.end());
  // Asking for BODY[] rather than BODY.PEEK[] makes the server mark the messages as seen, so a
  // later SearchUnseen() no longer lists them. Messages are delivered as they arrive: when an
  // error is returned, some may already have been handed over.
  return impl_->command(
      "FETCH", {{"FETCH " + SequenceSet(sequence) + " BODY[]", false}},
      [&](imap::Response& r) -> Status {
        if (r.keyword != "FETCH" || !r.number || !wanted.contains(*r.number)) return {};
        FetchedMessage message;
        message.sequence = *r.number;
        for (auto& item : r.fetch) {
          // A body the server gives as NIL is not a string; message.body then keeps its initial
          // value and the message is still delivered.
          if (item.name == "BODY[]" && item.value.kind == imap::Value::Kind::String) {
            message.body = std::move(item.value.text);
          }
        }
        deliver(std::move(message));
        return {};
      },
      /*renew_deadline_per_response=*/true);
}

Status ImapClient::Logout() {
  // A broken connection has nothing left to end, so this counts as success and a second call does
  // no harm.
  if (impl_->broken) return {};
  auto done = impl_->command("LOGOUT", {{"LOGOUT", false}}, [](imap::Response&) -> Status { return {}; });
  // The socket is closed whatever the server answered, and the flag makes later commands fail with
  // a clear error instead of using a closed socket.
  boost::system::error_code ignored;
  impl_->stream.lowest_layer().close(ignored);
  impl_->broken = true;
  return done;
}

}  // namespace halcy::email
