/*
 * Reads header values that report mail checks and decides from them whether a domain was
 * authenticated. A value first loses its comments, is then cut at semicolons, and each piece is
 * read by a small cursor; that order matters, because a semicolon or quote inside a comment would
 * otherwise be taken for syntax. The decision goes over the results of the fields whose server id
 * matches, collects passes and failures separately, and lets a failure outweigh a pass.
 */
#include "pkg/email/auth_results.hpp"

#include <algorithm>
#include <cctype>

namespace halcy::email {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can be,
  // hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value with every comment replaced by a blank and line breaks read as
// blanks; nothing when a comment or a quoted string is not closed.
std::optional<std::string> withoutComments(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool quoted = false;
  int depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' || c == '\n') c = ' ';
    // Comments nest, so depth counts the open ones: "a(b(c)d)e" goes 1, 2, 1, 0 and yields "a e".
    // The one blank pushed at the end keeps the words on either side from running together.
    if (depth > 0) {
      if (c == '\\') {
        ++i;  // a quoted pair inside the comment
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        out.push_back(' ');
      }
      continue;
    }
    if (quoted) {
      out.push_back(c);
      // The backslash is copied along with its character: an escaped quote must not end the string
      // here, and pieces() and Reader::Value() still need to see the escape.
      if (c == '\\' && i + 1 < value.size()) {
        out.push_back(value[++i]);
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '(') {
      depth = 1;
      continue;
    }
    if (c == '"') quoted = true;
    out.push_back(c);
  }
  if (quoted || depth > 0) return std::nullopt;
  return out;
}

// The pieces between semicolons outside quoted strings.
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Inside quotes a backslash hides the next character, so an escaped quote does not flip the
    // state.
    if (quoted && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == ';') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The rest is added even when empty, so the result has at least one piece and parts[0] in
  // ParseAuthResults() exists.
  out.push_back(text.substr(start));
  return out;
}

// A cursor over one piece: names, "=", and values (a quoted string, or a run
// of anything but blanks, "=" and quotes, which may follow a quoted string as
// in "a b"@example.com).
class Reader {
 public:
  // Keeps a view only, so the text must outlive the reader.
  explicit Reader(std::string_view text) : in_(text) {}

  void SkipBlanks() {
    while (pos_ < in_.size() && blank(in_[pos_])) ++pos_;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= in_.size();
  }
  // Blanks are consumed even when the character does not match; otherwise the position stays, so a
  // caller can go on to try something else.
  bool Take(char c) {
    SkipBlanks();
    if (pos_ >= in_.size() || in_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // Empty at the end of the piece or when the next character is "=" or a quote; callers treat that
  // as unreadable.
  std::string Name() {
    SkipBlanks();
    std::size_t start = pos_;
    while (pos_ < in_.size() && !blank(in_[pos_]) && in_[pos_] != '=' && in_[pos_] != '"') ++pos_;
    return std::string(in_.substr(start, pos_ - start));
  }
  std::optional<std::string> Value() {
    SkipBlanks();
    std::string out;
    if (pos_ < in_.size() && in_[pos_] == '"') {
      ++pos_;
      for (;;) {
        if (pos_ >= in_.size()) return std::nullopt;
        char c = in_[pos_++];
        if (c == '"') break;
        if (c == '\\' && pos_ < in_.size()) c = in_[pos_++];
        out.push_back(c);
      }
    }
    while (pos_ < in_.size() && !blank(in_[pos_]) && in_[pos_] != '=' && in_[pos_] != '"') out.push_back(in_[pos_++]);
    return out;
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

// "method[/version]=result [reason=...] [ptype.property=value]..."; nothing
// when the piece can't be read.
std::optional<AuthMethodResult> readResult(std::string_view piece) {
  Reader in(piece);
  AuthMethodResult out;
  std::string method = in.Name();
  // Name() does not stop at a slash, so "dkim/1" arrives as one name and is cut here.
  if (auto slash = method.find('/'); slash != std::string::npos) method.resize(slash);
  if (method.empty()) return std::nullopt;
  if (in.Take('/')) static_cast<void>(in.Name());  // the version of "dkim / 1", with blanks
  if (!in.Take('=')) return std::nullopt;
  auto result = in.Value();
  if (!result || result->empty()) return std::nullopt;
  out.Method = lower(method);
  out.Result = lower(*result);
  while (!in.AtEnd()) {
    std::string name = in.Name();
    // One unreadable property discards the whole result, not just that property.
    if (name.empty() || !in.Take('=')) return std::nullopt;
    auto value = in.Value();
    if (!value) return std::nullopt;
    // "reason" and anything else without a property type is not a property.
    if (name.find('.') == std::string::npos) continue;
    out.Properties.emplace_back(lower(name), std::move(*value));
  }
  return out;
}

// "Example.COM." and "example.com" compare equal in this form. A domain of dots alone becomes
// empty.
std::string domainForm(std::string_view domain) {
  std::string out = lower(domain);
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

}  // namespace

std::optional<std::string> AuthMethodResult::Property(std::string_view name) const {
  for (const auto& [key, value] : Properties) {
    // Compares exactly; the stored names are lowered, so the name asked for must be lower case.
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<AuthResults> ParseAuthResults(std::string_view value) {
  auto text = withoutComments(value);
  if (!text) return std::nullopt;
  auto parts = pieces(*text);
  // Only the id is taken from the first piece; whatever follows it there is ignored.
  Reader head(parts[0]);
  auto id = head.Value();
  if (!id || id->empty()) return std::nullopt;
  AuthResults out;
  out.AuthservId = std::move(*id);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // A separate cursor looks ahead, so readResult() still starts at the beginning of the piece.
    Reader check(parts[i]);
    // Skips an empty piece, such as the one after a closing semicolon.
    if (check.AtEnd()) continue;
    if (lower(check.Name()) == "none" && check.AtEnd()) continue;  // no checks were run
    if (auto result = readResult(parts[i])) out.Results.push_back(std::move(*result));
  }
  return out;
}

bool SenderAuthenticated(const std::vector<std::string>& fields, std::string_view authserv_id,
                         std::string_view domain) {
  const std::string ours = lower(authserv_id);
  const std::string want = domainForm(domain);
  // An empty wanted domain would equal an empty property value such as header.d="", and so match a
  // result that names no domain.
  if (ours.empty() || want.empty()) return false;
  bool passed = false;
  bool failed = false;
  for (const auto& field : fields) {
    auto parsed = ParseAuthResults(field);
    if (!parsed || lower(parsed->AuthservId) != ours) continue;
    for (const auto& result : parsed->Results) {
      auto named = [&](std::string_view property) {
        auto value = result.Property(property);
        return value && domainForm(*value) == want;
      };
      // Both outcomes are only noted, since a failure may come after a pass, in this field or a
      // later one.
      if (result.Method == "dmarc" && named("header.from")) {
        if (result.Result == "pass") passed = true;
        if (result.Result == "fail") failed = true;
      } else if (result.Method == "dkim" && result.Result == "pass" && named("header.d")) {
        passed = true;
      }
    }
  }
  // dkim=pass with header.d=example.com and dmarc=fail with header.from=example.com together give
  // false for example.com.
  return passed && !failed;
}

}  // namespace halcy::email
