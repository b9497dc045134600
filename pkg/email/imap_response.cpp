/*
 * Turns bytes from an IMAP server into Response structures in two steps that share no state. Next
 * looks for line ends in the buffer that Feed fills, steps over announced literals and cuts off
 * one whole response; its progress stays in members between calls, so a response may arrive in any
 * number of pieces. ParseResponse then runs a Reader over that one string: the first character
 * picks the kind of response, the keyword the rest of the grammar. Both report failure as text in
 * their result; a failed Next stays failed, while ParseResponse starts afresh with each call.
 */
#include "pkg/email/imap_response.hpp"

#include <algorithm>
#include <cctype>

namespace halcy::email::imap {
namespace {

// Compares directly because std::isdigit is undefined for negative char values, which raw server
// bytes can have.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The literal announcement "{n}" or "{n+}" at the end of a line: n, or
// nothing when the line doesn't end in one. Sets bad when it looks like one
// but isn't well formed or too big.
std::optional<std::size_t> literalAtEnd(std::string_view line, bool& bad) {
  bad = false;
  if (line.empty() || line.back() != '}') return std::nullopt;
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inside = line.substr(open + 1, line.size() - open - 2);
  if (!inside.empty() && inside.back() == '+') inside.remove_suffix(1);
  // The empty test is needed because all_of is true for an empty range, so "{}" would otherwise
  // count as a literal of 0 bytes.
  if (inside.empty() || !std::all_of(inside.begin(), inside.end(), isDigit)) {
    // Not a literal (a text ending in braces); only plain digits make one.
    return std::nullopt;
  }
  // Ten digits are enough for 4294967295 and keep the sum below far from overflowing 64 bits.
  // Leading zeros count too, so eleven digits are refused whatever their value.
  if (inside.size() > 10) {
    bad = true;
    return std::nullopt;
  }
  std::uint64_t n = 0;
  for (char c : inside) n = n * 10 + static_cast<unsigned>(c - '0');
  if (n > 0xFFFFFFFFull) {
    bad = true;
    return std::nullopt;
  }
  return static_cast<std::size_t>(n);
}

}  // namespace

// For "* 1 FETCH (BODY[] {5}", CRLF, "hello)", CRLF the first LF is at 22, so the literal ends at
// 22 + 1 + 5 = 28. The search resumes there, finds the LF at 30 and cuts a response of 31 bytes.
// LFs inside the literal are not seen as line ends.
ResponseFramer::Frame ResponseFramer::Next() {
  if (!error_.empty()) return {std::nullopt, error_};
  auto fail = [&](std::string text) {
    error_ = std::move(text);
    buffer_.clear();
    return Frame{std::nullopt, error_};
  };
  for (;;) {
    if (scanned_ > buffer_.size()) return {};  // still inside a literal
    std::size_t lf = buffer_.find('\n', scanned_);
    if (lf == std::string::npos) {
      // Stops a line that grows without an LF. The 2 leaves room for the CRLF; line_start_ can't
      // exceed the buffer's size here, so the subtraction doesn't wrap.
      if (buffer_.size() - line_start_ > limits_.max_line + 2) {
        return fail("IMAP response line longer than " + std::to_string(limits_.max_line) + " bytes");
      }
      if (buffer_.size() > limits_.max_response) {
        return fail("IMAP response longer than " + std::to_string(limits_.max_response) + " bytes");
      }
      // Remembers that these bytes hold no LF, so the next call searches just the new ones.
      scanned_ = buffer_.size();
      return {};
    }
    // The first test keeps lf - 1 from reaching before the line, where it would wrap at 0 or take
    // a literal's last byte for the CR.
    if (lf == line_start_ || buffer_[lf - 1] != '\r') return fail("IMAP response line ends without CRLF");
    std::string_view line(buffer_.data() + line_start_, lf - 1 - line_start_);
    // Needed besides the check above, which a line that arrives together with its LF doesn't
    // reach.
    if (line.size() > limits_.max_line) {
      return fail("IMAP response line longer than " + std::to_string(limits_.max_line) + " bytes");
    }
    if (line.find('\0') != std::string_view::npos) return fail("IMAP response line holds a NUL byte");
    bool bad = false;
    std::optional<std::size_t> literal = literalAtEnd(line, bad);
    if (bad) return fail("IMAP literal announcement out of range");
    if (literal) {
      // The limits are applied to the announced size, before waiting for the bytes, so an
      // oversized literal is refused without being buffered.
      if (*literal > limits_.max_literal) {
        return fail("IMAP literal of " + std::to_string(*literal) + " bytes exceeds the limit of " +
                    std::to_string(limits_.max_literal));
      }
      if (++literals_ > limits_.max_literals) return fail("IMAP response holds too many literals");
      std::size_t end = lf + 1 + *literal;
      if (end > limits_.max_response) {
        return fail("IMAP response longer than " + std::to_string(limits_.max_response) + " bytes");
      }
      line_start_ = end;
      scanned_ = end;  // beyond the buffer while the literal's bytes are still coming
      continue;
    }
    std::size_t size = lf + 1;
    if (size > limits_.max_response) {
      return fail("IMAP response longer than " + std::to_string(limits_.max_response) + " bytes");
    }
    // Bytes after size already belong to the next response and stay in the buffer. All three
    // counters are relative to the response's start, so they must go back to 0 together with the
    // erase.
    Frame frame{buffer_.substr(0, size), {}};
    buffer_.erase(0, size);
    scanned_ = 0;
    line_start_ = 0;
    literals_ = 0;
    return frame;
  }
}

// Compares exactly, so the name must be given in upper case; the first of several equal items
// wins. The pointer goes into fetch and is valid until that vector changes or the Response goes
// away.
const FetchItem* Response::Item(std::string_view name) const {
  for (const auto& item : fetch) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

std::string Excerpt(std::string_view bytes, std::size_t max) {
  std::string out;
  for (char c : bytes.substr(0, std::min(bytes.size(), max))) {
    unsigned char u = static_cast<unsigned char>(c);
    out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
  }
  if (bytes.size() > max) out += "...";
  return out;
}

namespace {

// A cursor over one response with the grammar's small pieces.
class Reader {
 public:
  // Keeps a view, not a copy: the frame must outlive the Reader.
  Reader(std::string_view frame, std::size_t max_depth) : in_(frame), max_depth_(max_depth) {}

  bool AtEnd() const { return pos_ >= in_.size(); }
  char Peek() const { return AtEnd() ? '\0' : in_[pos_]; }
  bool Take(char c) {
    // AtEnd tells a real NUL byte, which a literal may hold, from the '\0' that Peek returns at
    // the end.
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }
  // The final CRLF, and nothing after it.
  bool AtCrlf() const { return in_.substr(pos_) == "\r\n"; }
  // Everything up to the final CRLF (status texts).
  std::string RestOfLine() {
    // Leaves out the final CRLF, which ParseResponse has checked. For "A1 OK" with its CRLF, pos_
    // and end are both 5 and the text is empty.
    std::size_t end = in_.size() >= 2 ? in_.size() - 2 : in_.size();
    std::string text(in_.substr(std::min(pos_, end), end - std::min(pos_, end)));
    pos_ = in_.size();
    return text;
  }

  // ATOM-CHAR: any CHAR except "(" ")" "{" SP CTL "%" "*" '"' "\" "]".
  static bool atomChar(char c) {
    // '[' and '+' pass as atom characters, so ReadItemName has to stop at '[' itself and
    // ParseResponse has to look for '+' in a tag.
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    switch (c) {
      case '(':
      case ')':
      case '{':
      case '%':
      case '*':
      case '"':
      case '\\':
      case ']':
        return false;
      default:
        return true;
    }
  }

  // Gives an empty string, without moving, when the next character can't be in an atom; callers
  // must treat that as an error.
  std::string Atom() {
    std::size_t start = pos_;
    while (!AtEnd() && atomChar(in_[pos_])) ++pos_;
    return std::string(in_.substr(start, pos_ - start));
  }

  std::optional<std::uint32_t> Number() {
    std::size_t start = pos_;
    std::uint64_t n = 0;
    while (!AtEnd() && isDigit(in_[pos_])) {
      n = n * 10 + static_cast<unsigned>(in_[pos_] - '0');
      // Tested after each digit, so n can't overflow however many digits follow.
      if (n > 0xFFFFFFFFull) return std::nullopt;
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }

  // One value of a FETCH response; error set on failure.
  bool ReadValue(Value& out, std::size_t depth) {
    // Bounds the recursion, and with it the stack. An item's value starts at depth 1: with a limit
    // of 2, "((a))" fails, because a is at depth 3.
    if (depth > max_depth_) return failWith("IMAP response nested too deeply");
    char c = Peek();
    if (AtEnd()) return failWith("IMAP response ends inside a value");
    if (c == '(') {
      ++pos_;
      out.kind = Value::Kind::List;
      if (Take(')')) return true;
      for (;;) {
        Value item;
        if (!ReadValue(item, depth + 1)) return false;
        out.items.push_back(std::move(item));
        if (Take(')')) return true;
        if (!Take(' ')) return failWith("IMAP list item not followed by a blank or \")\"");
      }
    }
    if (c == '"') return readQuoted(out);
    if (c == '{') return readLiteral(out);
    // An atom, a number, NIL, or a flag such as \Seen or \*.
    std::size_t start = pos_;
    if (c == '\\') {
      ++pos_;
      // '*' is no atom character, so the loop below would stop before it; "\*" is therefore taken
      // whole here.
      if (Take('*')) {
        out.kind = Value::Kind::Atom;
        out.text = "\\*";
        return true;
      }
    }
    while (!AtEnd() && (atomChar(in_[pos_]) || in_[pos_] == ']')) ++pos_;
    // Nothing was read, or just a backslash without a flag name; pos_ is at the character that
    // stopped the loop.
    if (pos_ == start || (pos_ == start + 1 && in_[start] == '\\')) {
      return failWith("unexpected \"" + Excerpt(in_.substr(pos_, 1)) + "\" in an IMAP response");
    }
    out.text = std::string(in_.substr(start, pos_ - start));
    // The text isn't empty here, so all_of can't succeed on nothing. The digits stay text, with no
    // check of their range.
    if (std::all_of(out.text.begin(), out.text.end(), isDigit)) {
      out.kind = Value::Kind::Number;
    } else if (upper(out.text) == "NIL") {
      // Reached for the bare word; a quoted "NIL" has gone through readQuoted and stays a String.
      out.kind = Value::Kind::Nil;
      out.text.clear();
    } else {
      out.kind = Value::Kind::Atom;
    }
    return true;
  }

  // A FETCH item name: an atom, with a section "[...]" and a partial "<n>"
  // when present.
  bool ReadItemName(std::string& name) {
    std::size_t start = pos_;
    while (!AtEnd() && atomChar(in_[pos_]) && in_[pos_] != '[') ++pos_;
    if (pos_ == start) return failWith("IMAP FETCH item without a name");
    if (Take('[')) {
      std::size_t close = in_.find(']', pos_);
      // The "]" must come before the next CR, or one in a later line or a literal would be taken
      // for the section's end.
      std::size_t eol = in_.find('\r', pos_);
      if (close == std::string_view::npos || (eol != std::string_view::npos && eol < close)) {
        return failWith("IMAP FETCH section without \"]\"");
      }
      pos_ = close + 1;
      if (Take('<')) {
        if (!Number() || !Take('>')) return failWith("IMAP FETCH partial without \">\"");
      }
    }
    // The slice takes in section and partial, so "body[]<0>" becomes "BODY[]<0>" and doesn't match
    // a lookup of "BODY[]".
    name = upper(in_.substr(start, pos_ - start));
    return true;
  }

  static std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }

  // Returns false so that a reading method can record its error and leave in one statement; the
  // first text recorded is kept.
  bool failWith(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  std::string error;

 private:
  bool readQuoted(Value& out) {
    ++pos_;
    out.kind = Value::Kind::String;
    while (!AtEnd()) {
      char c = in_[pos_++];
      if (c == '"') return true;
      if (c == '\r' || c == '\n') break;
      if (c == '\\') {
        // A backslash may stand before a quote or another backslash and nothing else. The escaped
        // character is appended without ending the string.
        if (AtEnd() || (in_[pos_] != '"' && in_[pos_] != '\\')) return failWith("bad escape in an IMAP quoted string");
        c = in_[pos_++];
      }
      out.text.push_back(c);
    }
    return failWith("IMAP quoted string not closed on its line");
  }

  bool readLiteral(Value& out) {
    ++pos_;
    auto n = Number();
    if (!n) return failWith("bad IMAP literal announcement");
    // The "+" is optional, hence the ignored result; literalAtEnd accepts the same two forms.
    Take('+');
    if (!Take('}') || in_.substr(pos_, 2) != "\r\n") return failWith("bad IMAP literal announcement");
    pos_ += 2;
    // Compares with what is left rather than adding to pos_, so a large n can't wrap. The bytes
    // are then copied unexamined, line ends and NULs included.
    if (in_.size() - pos_ < *n) return failWith("IMAP literal shorter than announced");
    out.kind = Value::Kind::String;
    out.text = std::string(in_.substr(pos_, *n));
    pos_ += *n;
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t max_depth_;
};

bool isStatusKeyword(std::string_view k) {
  return k == "OK" || k == "NO" || k == "BAD" || k == "BYE" || k == "PREAUTH";
}

}  // namespace

// On failure the response may be partly filled, so error must be looked at first.
Parsed ParseResponse(std::string_view frame, std::size_t max_depth) {
  Parsed parsed;
  Response& r = parsed.response;
  auto fail = [&](std::string text) {
    parsed.error = std::move(text);
    return parsed;
  };
  if (frame.size() < 2 || frame.substr(frame.size() - 2) != "\r\n") return fail("IMAP response without CRLF");
  Reader in(frame, max_depth);

  if (in.Take('+')) {
    r.kind = Response::Kind::Continuation;
    in.Take(' ');
    r.text = in.RestOfLine();
    return parsed;
  }

  if (in.Take('*')) {
    r.kind = Response::Kind::Untagged;
    if (!in.Take(' ')) return fail("IMAP untagged response without a blank after \"*\"");
    if (isDigit(in.Peek())) {
      r.number = in.Number();
      if (!r.number) return fail("IMAP message number out of range");
      if (!in.Take(' ')) return fail("IMAP message number not followed by a blank");
      r.keyword = Reader::upper(in.Atom());
      if (r.keyword.empty()) return fail("IMAP numbered response without a keyword");
      if (r.keyword == "FETCH") {
        // Message numbers start at 1. The check is just for FETCH, since "* 0 EXISTS" is how an
        // empty mailbox is reported.
        if (*r.number == 0) return fail("IMAP FETCH of message number 0");
        if (!in.Take(' ') || !in.Take('(')) return fail("IMAP FETCH response without \"(\"");
        if (!in.Take(')')) {
          for (;;) {
            FetchItem item;
            if (!in.ReadItemName(item.name)) return fail(in.error);
            if (!in.Take(' ')) return fail("IMAP FETCH item " + Excerpt(item.name, 40) + " without a value");
            if (!in.ReadValue(item.value, 1)) return fail(in.error);
            r.fetch.push_back(std::move(item));
            if (in.Take(')')) break;
            if (!in.Take(' ')) return fail("IMAP FETCH item not followed by a blank or \")\"");
          }
        }
        if (!in.AtCrlf()) return fail("unexpected text after an IMAP FETCH response");
        return parsed;
      }
      if (r.keyword == "EXISTS" || r.keyword == "RECENT" || r.keyword == "EXPUNGE") {
        if (!in.AtCrlf()) return fail("unexpected text after IMAP " + r.keyword);
        return parsed;
      }
      // The blank after the keyword isn't taken here, so it stays at the front of the text.
      r.text = in.RestOfLine();
      return parsed;
    }
    r.keyword = Reader::upper(in.Atom());
    if (r.keyword.empty()) return fail("IMAP untagged response without a keyword");
    if (isStatusKeyword(r.keyword)) {
      if (!in.AtCrlf() && !in.Take(' ')) return fail("IMAP status keyword not followed by a blank");
      r.text = in.RestOfLine();
      return parsed;
    }
    if (r.keyword == "SEARCH") {
      // No numbers at all is a valid answer: "* SEARCH" alone leaves search empty, while "* SEARCH
      // 2 84" gives 2 and 84.
      while (in.Take(' ')) {
        if (in.AtCrlf()) break;  // a trailing blank, as some servers send
        auto n = in.Number();
        if (!n || *n == 0) return fail("bad message number in an IMAP SEARCH response");
        r.search.push_back(*n);
      }
      if (!in.AtCrlf()) return fail("unexpected text in an IMAP SEARCH response");
      return parsed;
    }
    // Other keywords, such as CAPABILITY and FLAGS, are not taken apart; their data is handed on
    // as text.
    in.Take(' ');
    r.text = in.RestOfLine();
    return parsed;
  }

  // A tagged status response.
  r.kind = Response::Kind::Tagged;
  std::string tag = in.Atom();
  if (tag.empty() || tag.find('+') != std::string::npos)
    return fail("IMAP response without a tag: \"" + Excerpt(frame, 40) + "\"");
  r.tag = std::move(tag);
  if (!in.Take(' ')) return fail("IMAP tag not followed by a blank");
  r.keyword = Reader::upper(in.Atom());
  // BYE and PREAUTH exist as untagged responses alone, so isStatusKeyword would be too wide here.
  if (r.keyword != "OK" && r.keyword != "NO" && r.keyword != "BAD") {
    return fail("IMAP tagged response with the status \"" + Excerpt(r.keyword, 20) + "\"");
  }
  if (!in.AtCrlf() && !in.Take(' ')) return fail("IMAP status keyword not followed by a blank");
  r.text = in.RestOfLine();
  return parsed;
}

}  // namespace halcy::email::imap
