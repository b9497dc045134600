#include "pkg/dateparse/tokens.hpp"

namespace halcy::dateparse {
namespace {

bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Length of the UTF-8 sequence that starts with c (1 for a stray byte).
std::size_t SequenceLength(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// A right or left single quotation mark, written as U+2019 / U+2018.
bool IsCurlyApostrophe(std::string_view text, std::size_t i) {
  return text.size() - i >= 3 && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(text[i + 2]) == 0x99 || static_cast<unsigned char>(text[i + 2]) == 0x98);
}

// A no-break space, U+00A0.
bool IsNoBreakSpace(std::string_view text, std::size_t i) {
  return text.size() - i >= 2 && static_cast<unsigned char>(text[i]) == 0xC2 &&
         static_cast<unsigned char>(text[i + 1]) == 0xA0;
}

// An apostrophe (straight or curly) at i: its length in bytes, else 0.
std::size_t ApostropheAt(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '\'') return 1;
  if (IsCurlyApostrophe(text, i)) return 3;
  return 0;
}

}  // namespace

void Tokenize(std::string_view text, Tokens& out) {
  out.buffer.clear();
  out.list.clear();
  out.buffer.reserve(text.size());
  struct Span {
    std::size_t from, size;
  };
  std::vector<Span> spans;
  bool spaced = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsBlank(c) || IsNoBreakSpace(text, i)) {
      i += IsBlank(c) ? 1 : 2;
      spaced = true;
      continue;
    }
    Token token;
    token.begin = i;
    token.spaced = spaced;
    const std::size_t from = out.buffer.size();
    if (IsLetter(c)) {
      token.kind = TokenKind::Word;
      while (i < text.size()) {
        const auto d = static_cast<unsigned char>(text[i]);
        if (IsLetter(d)) {
          out.buffer.push_back(static_cast<char>(d | 0x20));
          ++i;
          continue;
        }
        // An apostrophe between letters stays in the word.
        const std::size_t apostrophe = ApostropheAt(text, i);
        if (apostrophe != 0 && i + apostrophe < text.size() &&
            IsLetter(static_cast<unsigned char>(text[i + apostrophe]))) {
          out.buffer.push_back('\'');
          i += apostrophe;
          continue;
        }
        break;
      }
    } else if (IsDigit(c)) {
      token.kind = TokenKind::Number;
      long long value = 0;
      std::size_t count = 0;
      while (i < text.size() && IsDigit(static_cast<unsigned char>(text[i]))) {
        out.buffer.push_back(text[i]);
        if (count < 9) value = value * 10 + (text[i] - '0');
        ++count;
        ++i;
      }
      token.value = count <= 9 ? value : -1;
    } else {
      token.kind = TokenKind::Mark;
      if (const std::size_t apostrophe = ApostropheAt(text, i)) {
        out.buffer.push_back('\'');
        i += apostrophe;
      } else if (c < 0x80) {
        out.buffer.push_back(static_cast<char>(c));
        ++i;
      } else {
        // Any other character outside ASCII: one mark, never part of a rule.
        out.buffer.push_back('?');
        std::size_t length = SequenceLength(c);
        i += length <= text.size() - i ? length : text.size() - i;
      }
    }
    token.end = i;
    spans.push_back({from, out.buffer.size() - from});
    out.list.push_back(token);
    spaced = false;
  }
  // The buffer no longer grows: the views stay valid.
  for (std::size_t k = 0; k < out.list.size(); ++k) {
    out.list[k].text = std::string_view(out.buffer).substr(spans[k].from, spans[k].size);
  }
}

}  // namespace halcy::dateparse
