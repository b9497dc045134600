#pragma once
// IMAP server responses (RFC 3501, section 7), read from bytes the server
// sent and never trusted: every line and every literal has a size limit, and
// anything that doesn't have the grammar's shape is an error with a short
// description (never the server's bytes themselves beyond a short excerpt).
//
// Two stages. ResponseFramer cuts the byte stream into whole responses: a
// line up to CRLF, and when the line ends in a literal announcement "{n}",
// the n bytes that follow and the rest of the response after them.
// ParseResponse then reads one whole response.
//
// Only the standard library is used, so that the fuzz targets can build this
// file alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halcy::email::imap {

struct ResponseLimits {
  std::size_t max_line = 1 << 20;        // one line, without its literals
  std::size_t max_literal = 64u << 20;   // one literal
  std::size_t max_response = 80u << 20;  // one response, lines and literals together
  std::size_t max_literals = 64;         // literals in one response
};

// Cuts whole responses off the front of a buffer. Feed it bytes as they
// arrive; Next hands out each complete response in order.
class ResponseFramer {
 public:
  explicit ResponseFramer(ResponseLimits limits = {}) : limits_(limits) {}

  void Feed(std::string_view bytes) { buffer_.append(bytes); }

  // The next whole response, when one is complete; nothing while more bytes
  // are needed. After an error (a limit crossed, a bad literal announcement)
  // the stream can't be trusted any more and every later call fails as well.
  struct Frame {
    std::optional<std::string> response;
    std::string error;  // empty when no error
  };
  Frame Next();

  // Bytes held that don't yet make a whole response.
  std::size_t Pending() const { return buffer_.size(); }

 private:
  ResponseLimits limits_;
  std::string buffer_;
  std::size_t scanned_ = 0;     // bytes of buffer_ already known to belong to the response
  std::size_t line_start_ = 0;  // where the current line began
  std::size_t literals_ = 0;    // literals in the current response
  std::string error_;
};

// One value inside a parenthesised FETCH response.
struct Value {
  enum class Kind { Atom, Number, String, Nil, List };
  Kind kind = Kind::Nil;
  std::string text;          // atom, number digits, or string contents
  std::vector<Value> items;  // list members
};

struct FetchItem {
  std::string name;  // upper-cased, with its section: "BODY[]", "FLAGS", "UID", ...
  Value value;
};

struct Response {
  enum class Kind { Continuation, Untagged, Tagged };
  Kind kind = Kind::Untagged;
  std::string tag;  // tagged responses
  // The response's keyword, upper-cased: OK, NO, BAD, BYE, PREAUTH,
  // CAPABILITY, FLAGS, SEARCH, EXISTS, RECENT, EXPUNGE, FETCH, ...
  std::string keyword;
  std::optional<std::uint32_t> number;  // "* n EXISTS", "* n FETCH", ...
  std::string text;                     // resp-text of status responses and continuations
  std::vector<std::uint32_t> search;    // SEARCH
  std::vector<FetchItem> fetch;         // FETCH

  // The FETCH item of that name, if the response carries it.
  const FetchItem* Item(std::string_view name) const;
};

struct Parsed {
  Response response;
  std::string error;  // empty when the response was read
};

// Reads one whole response as the framer cut it (with its final CRLF).
Parsed ParseResponse(std::string_view frame, std::size_t max_depth = 32);

// A short, printable excerpt of server bytes for an error text: control
// characters and bytes outside ASCII shown as '?', cut after max characters.
std::string Excerpt(std::string_view bytes, std::size_t max = 80);

}  // namespace halcy::email::imap
