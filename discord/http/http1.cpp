/*
 * Turns a request into HTTP/1.1 text, and an answer's bytes back into a status, headers and a
 * body. Writing checks the whole request first and appends after, with the character tests at the
 * top deciding what may go on the wire. Reading is a state machine: Feed cuts its input into lines
 * or body bytes according to stage, and the line parsers choose the next stage. Header fields only
 * leave their findings in the reader's flags and length; HeadersEnded weighs them together at the
 * blank line, so the order of the fields does not decide how the body is framed.
 */
#include "discord/http/http1.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "discord/http/client.hpp"

namespace halcy::discord::http {
namespace {

// The ASCII ranges are spelled out, so the answer does not depend on the locale as isalnum would.
// Space and colon are not token characters, which HeaderLine relies on.
bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool HoldsBreakOrNul(std::string_view text) {
  // The length 3 is given explicitly because a view made from the bare literal would end before
  // the NUL and never look for it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A request target is one word of visible characters.
bool IsTarget(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // As an unsigned char, a byte from 0x80 up is a large number and passes; as a negative char it
    // would fall under the 0x20 test.
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only a is folded, so the second argument must already be in lower case or nothing matches it.
bool EqualsIgnoringCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != lower[i]) return false;
  }
  return true;
}

bool IsFramingField(std::string_view name) {
  return EqualsIgnoringCase(name, "host") || EqualsIgnoringCase(name, "content-length") ||
         EqualsIgnoringCase(name, "content-type") || EqualsIgnoringCase(name, "transfer-encoding");
}

// The result is a view into the same characters, valid as long as the caller's text is.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Calls each(element) for the elements of a comma-separated list, trimmed,
// skipping empty ones; stops at the first false.
template <class Each>
bool ForEachElement(std::string_view list, Each each) {
  // For "a, ,b" the callback sees "a" and then "b". A list of nothing but commas and blanks gives
  // true without one call, so a caller that needs a value must check for that itself.
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto element = TrimSpace(list.substr(0, comma));
    if (!element.empty() && !each(element)) return false;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}

void AppendNumber(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 bytes suffice and the error code of to_chars
  // needs no look.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

[[nodiscard]] Status CheckRequest(const HttpRequest& request, std::string_view host) {
  if (!IsToken(request.method)) return Fail("the request's method is not a token");
  if (!IsTarget(request.target)) {
    return Fail("the request's target is empty or holds a space, a line break or a control character");
  }
  if (host.empty() || HoldsBreakOrNul(host)) return Fail("the host name is empty or holds a line break or a NUL");
  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name)) return Fail("a header name is not a token");
    // The writer frames the request itself; a second Host or length would
    // let the two ends read different requests.
    if (IsFramingField(name)) return Fail("the writer sets " + name + " itself");
    // The value may be a secret: only the (checked) name is told.
    if (HoldsBreakOrNul(value)) return Fail("the value of " + name + " holds a line break or a NUL");
  }
  return Ok();
}

[[nodiscard]] Status WriteRequest(std::string& out, const HttpRequest& request, std::string_view host) {
  // Checked before the first append, so a refused request leaves out as it was, including what it
  // already held.
  if (auto checked = CheckRequest(request, host); !checked) return checked;
  out.append(request.method);
  out += ' ';
  out += request.target;
  out += " HTTP/1.1\r\nHost: ";
  out += host;
  out += "\r\n";
  for (const auto& [name, value] : request.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // With has_body set and an empty body this branch still runs and writes the type with a length
  // of 0.
  if (request.has_body || !request.body.empty()) {
    out += "Content-Type: ";
    out += request.content_type;
    out += "\r\nContent-Length: ";
    AppendNumber(out, request.body.size());
    out += "\r\n";
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    // A server may refuse a body-less request of these without a length.
    out += "Content-Length: 0\r\n";
  }
  out += "\r\n";
  out += request.body;
  return Ok();
}

// For example, in stage kChunkSize the bytes "5\r\nhel" give 6: the size line takes 3 and sets
// remaining to 5, then the data takes 3 and leaves 2. The next call goes on in kChunkData with
// those 2. The caller must offer again whatever was not taken, followed by the newer bytes.
Result<std::size_t> ResponseReader::Feed(std::string_view bytes) {
  std::size_t taken = 0;
  if (!bytes.empty()) received = true;
  while (stage != Stage::kDone && taken < bytes.size()) {
    const std::string_view rest = bytes.substr(taken);
    switch (stage) {
      case Stage::kBody:
        taken += TakeBody(rest);
        if (remaining == 0) stage = Stage::kDone;
        continue;
      case Stage::kChunkData:
        taken += TakeBody(rest);
        if (remaining == 0) {
          // The line break that closes a chunk's data is still to come; its count starts afresh.
          stage = Stage::kChunkEnd;
          line_bytes = 0;
        }
        continue;
      case Stage::kUntilClose:
        // The body never grows past max_body, so the subtraction cannot wrap around.
        if (rest.size() > max_body - response.body.size()) return Fail("body limit exceeded");
        response.body += rest;
        taken += rest.size();
        continue;
      default:
        break;
    }
    // A line: the status line, a header, a chunk's size or end, a trailer.
    const auto newline = rest.find('\n');
    const bool in_headers = stage == Stage::kStatusLine || stage == Stage::kHeaders;
    const std::size_t have = newline == std::string_view::npos ? rest.size() : newline + 1;
    // An unfinished line counts here too, so a peer that never sends a line break is stopped at
    // the limit instead of filling the caller's buffer.
    if (line_bytes + have > kMaxHeaderBlock) {
      return Fail(in_headers || stage == Stage::kTrailers ? "header block too large" : "bad chunk size");
    }
    // line_bytes stays as it is, since the same bytes are offered again and would otherwise count
    // twice.
    if (newline == std::string_view::npos) break;  // the rest of the line comes later
    line_bytes += have;
    taken += have;
    std::string_view line = rest.substr(0, newline);
    // A line ended by a bare line feed is accepted. One carriage return is removed, and another
    // left inside the line is refused below.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (HoldsBreakOrNul(line)) return Fail("bad line ending or NUL in the answer");
    Status parsed;
    switch (stage) {
      case Stage::kStatusLine:
        parsed = StatusLine(line);
        break;
      case Stage::kHeaders:
        parsed = HeaderLine(line);
        break;
      case Stage::kChunkSize:
        parsed = ChunkSize(line);
        break;
      case Stage::kChunkEnd:
        if (!line.empty()) return Fail("bad chunk end");
        stage = Stage::kChunkSize;
        line_bytes = 0;
        break;
      case Stage::kTrailers:
        // Trailer fields are not used: skipped up to the blank line.
        if (line.empty()) stage = Stage::kDone;
        break;
      default:
        break;
    }
    if (!parsed) return std::unexpected(std::move(parsed.error()));
  }
  return taken;
}

Status ResponseReader::End() {
  // Without a length or chunks, the close is the one sign that the body is complete. Elsewhere it
  // cuts the answer short, and received tells a half-read answer from a connection closed before
  // any byte of it.
  if (stage == Stage::kUntilClose) stage = Stage::kDone;
  if (stage == Stage::kDone) return Ok();
  return Fail(received ? "partial message" : "end of stream");
}

Status ResponseReader::StatusLine(std::string_view line) {
  // HTTP/1.x SP 3DIGIT [SP reason]
  constexpr std::string_view kVersion = "HTTP/1.";
  // "HTTP/1.1 200" is exactly 12 characters, the shortest line accepted: the minor version is at
  // 7, the space at 8 and the status at 9 to 11. The size test comes first so that these reads
  // stay inside the line.
  if (line.size() < 12 || !line.starts_with(kVersion) || line[7] < '0' || line[7] > '9' || line[8] != ' ') {
    return Fail("bad status line");
  }
  int status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return Fail("bad status line");
    status = status * 10 + (line[i] - '0');
  }
  if (status < 100 || (line.size() > 12 && line[12] != ' ')) return Fail("bad status line");
  minor_version = line[7] - '0';
  response.status = status;
  stage = Stage::kHeaders;
  return Ok();
}

Status ResponseReader::HeaderLine(std::string_view line) {
  if (line.empty()) return HeadersEnded();
  if (line.front() == ' ' || line.front() == '\t') return Fail("obsolete line folding in a header");
  const auto colon = line.find(':');
  const auto raw_name = line.substr(0, colon);
  // Without a colon, raw_name is the whole line, so both cases end here. "Content-Length : 5"
  // fails as well, because of the space before the colon.
  if (colon == std::string_view::npos || !IsToken(raw_name)) return Fail("bad header name");
  const auto value = TrimSpace(line.substr(colon + 1));
  std::string name(raw_name);
  for (auto& c : name) c = Lower(c);
  if (name == "content-length") {
    bool conflicting_length = false;
    const bool fine = ForEachElement(value, [&](std::string_view element) {
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(element.data(), element.data() + element.size(), n);
      if (ec != std::errc{} || end != element.data() + element.size()) return false;
      // has_length and length outlive this field, so a repeated field is held to the same rule as
      // a list: "5, 5" passes and "5, 6" is a conflict.
      if (has_length && n != length) {
        conflicting_length = true;
        return false;
      }
      has_length = true;
      length = n;
      return true;
    });
    // An empty value, a sign, a non-digit or a number too large for 64 bits.
    if (conflicting_length) return Fail("conflicting Content-Length");
    if (!fine || !has_length) return Fail("bad Content-Length");
  } else if (name == "transfer-encoding") {
    const bool fine = ForEachElement(value, [&](std::string_view coding) {
      // "gzip, chunked" fails at its first element and "chunked, chunked" at its second, as does a
      // second field that names chunked again.
      if (chunked || !EqualsIgnoringCase(coding, "chunked")) return false;
      chunked = true;
      return true;
    });
    // No transfer coding was asked for; chunked alone is taken, once.
    if (!fine) return Fail("unsupported Transfer-Encoding");
  } else if (name == "connection") {
    ForEachElement(value, [&](std::string_view option) {
      if (EqualsIgnoringCase(option, "close")) close_seen = true;
      if (EqualsIgnoringCase(option, "keep-alive")) keep_alive_seen = true;
      return true;
    });
  }
  // Room for Discord's usual fields at once, instead of growing step by step.
  if (response.headers.capacity() == 0) response.headers.reserve(24);
  response.headers.emplace_back(std::move(name), std::string(value));
  return Ok();
}

Status ResponseReader::HeadersEnded() {
  const int status = response.status;
  if (status < 200) {
    // An interim answer (100 Continue, 103 Early Hints): the real one follows.
    *this = ResponseReader(max_body);
    // The reset cleared this; a close from here on is a partial message, not an untouched stream.
    received = true;
    return Ok();
  }
  // HTTP/1.1 keeps the connection unless told to close, HTTP/1.0 closes it unless told to keep it.
  // When both options are named, close wins.
  keep_alive = minor_version >= 1 ? !close_seen : keep_alive_seen && !close_seen;
  line_bytes = 0;
  // These statuses never carry a body, so a length or coding in their headers must not make the
  // reader wait for one.
  if (status == 204 || status == 304) {
    stage = Stage::kDone;
  } else if (chunked) {
    // Chunked framing wins over a Content-Length beside it; a server that
    // sends both is not trusted with the connection's next answer.
    if (has_length) keep_alive = false;
    stage = Stage::kChunkSize;
  } else if (has_length) {
    // Tested before the reserve, so a huge announced length allocates nothing, and the cast below
    // cannot lose bits.
    if (length > max_body) return Fail("body limit exceeded");
    // With room after the body for a JSON reader that reads ahead.
    response.body.reserve(static_cast<std::size_t>(length) + kAnswerPadding);
    remaining = length;
    stage = length == 0 ? Stage::kDone : Stage::kBody;
  } else {
    keep_alive = false;
    stage = Stage::kUntilClose;
  }
  return Ok();
}

Status ResponseReader::ChunkSize(std::string_view line) {
  std::uint64_t size = 0;
  // The size is hexadecimal: "1a;x=y" gives 26 and leaves ";x=y". "0x10" reads as 0 with "x10"
  // left over, which is refused below.
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
  if (ec != std::errc{}) return Fail("bad chunk size");  // no digit, or more than 64 bits
  const auto digits = static_cast<std::size_t>(end - line.data());
  // Extensions after the size (";name=value") are ignored.
  const auto after = TrimSpace(line.substr(digits));
  if (!after.empty() && after.front() != ';') return Fail("bad chunk size");
  // Each size line starts a new count, so a long body of many chunks does not run into the line
  // limit, and the trailers get a full allowance.
  line_bytes = 0;
  if (size == 0) {
    stage = Stage::kTrailers;
    return Ok();
  }
  if (size > max_body - response.body.size()) return Fail("body limit exceeded");
  remaining = size;
  stage = Stage::kChunkData;
  return Ok();
}

std::size_t ResponseReader::TakeBody(std::string_view bytes) {
  // The minimum is taken in 64 bits and is at most bytes.size(), so it fits size_t. Bytes beyond
  // the body or chunk stay for the next stage.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, bytes.size()));
  response.body.append(bytes.data(), n);
  remaining -= n;
  return n;
}

}  // namespace halcy::discord::http
