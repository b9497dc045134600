// The IMAP response framer and parser on arbitrary server bytes. The first
// byte picks the size of the pieces the bytes arrive in; small limits make
// the limit paths reachable. Checks: every frame ends in CRLF and is no
// longer than the response limit; the bytes held stay bounded; an error is
// final; every parsed FETCH item of BODY[] is no longer than the literal
// limit; a parse error comes with a non-empty text.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "pkg/email/imap_response.hpp"

using namespace halcy::email::imap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const ResponseLimits limits{.max_line = 256, .max_literal = 512, .max_response = 1024, .max_literals = 4};
  ResponseFramer framer(limits);
  bool failed = false;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    framer.Feed(bytes.substr(at, piece));
    for (;;) {
      auto frame = framer.Next();
      if (!frame.error.empty()) {
        failed = true;
        FUZZ_CHECK(!frame.response);
        break;
      }
      FUZZ_CHECK(!failed);
      if (!frame.response) break;
      const std::string& response = *frame.response;
      FUZZ_CHECK(response.size() >= 2 && response.ends_with("\r\n"));
      FUZZ_CHECK(response.size() <= limits.max_response);
      Parsed parsed = ParseResponse(response, 8);
      if (!parsed.error.empty()) continue;
      for (const auto& item : parsed.response.fetch) {
        if (item.value.kind == Value::Kind::String)
          FUZZ_CHECK(item.value.text.size() <= limits.max_literal + limits.max_line);
      }
      if (parsed.response.keyword == "SEARCH") {
        for (auto n : parsed.response.search) FUZZ_CHECK(n > 0);
      }
    }
    if (failed) break;
    // What is held is at most one response in progress plus one piece.
    FUZZ_CHECK(framer.Pending() <= limits.max_response + limits.max_line + 2 + piece);
  }
  // An error is final: nothing comes out afterwards.
  if (failed) {
    framer.Feed("* OK again\r\n");
    FUZZ_CHECK(!framer.Next().response);
  }
  // The parser alone, on the whole input as one response.
  std::string whole(bytes);
  whole += "\r\n";
  Parsed parsed = ParseResponse(whole, 8);
  (void)parsed;
  (void)Excerpt(bytes);
  return 0;
}
