// The IMAP response framer and parser: well-formed responses of every kind
// the client reads, and the malformed and oversized ones it must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/email/imap_client.hpp"
#include "pkg/email/imap_response.hpp"

namespace halcy::email::imap {
namespace {

// All whole responses of the bytes, fed in pieces of chunk bytes.
struct Framed {
  // Holds what was cut before an error too, in the order of arrival.
  std::vector<std::string> responses;
  // The framer's first error, or empty if there was none.
  std::string error;
};
// Feeds one piece, takes out all that is ready, then feeds the next. An unfinished response at the
// end of the bytes shows up neither as a response nor as an error.
Framed frameAll(const std::string& bytes, std::size_t chunk, ResponseLimits limits = {}) {
  ResponseFramer framer(limits);
  Framed out;
  // chunk must be above 0, or the loop would not advance. The last piece may be shorter, since
  // substr stops at the end.
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    framer.Feed(std::string_view(bytes).substr(at, chunk));
    // One piece can complete several responses, so Next is called until it has nothing more to
    // give.
    for (;;) {
      auto frame = framer.Next();
      // The error is looked at first, because a frame without a response could otherwise be taken
      // for "needs more bytes".
      if (!frame.error.empty()) {
        out.error = frame.error;
        return out;
      }
      if (!frame.response) break;
      out.responses.push_back(*frame.response);
    }
  }
  return out;
}

TEST(ResponseFramer, CutsResponsesWithLiteralsWhateverThePieces) {
  // The body has line ends and a "{5}" before a CRLF, just like the start of a literal. The framer
  // must pass over it by its byte count and not look for lines inside.
  const std::string body = "From: a@b\r\n\r\n{5}\r\nnot a literal inside\r\n";
  // The body is 40 bytes long (11 + 2 + 5 + 22), so the FETCH line announces {40}.
  const std::string bytes = "* 1 EXISTS\r\n* 1 FETCH (FLAGS (\\Seen) BODY[] {" + std::to_string(body.size()) + "}\r\n" +
                            body + ")\r\nA3 OK done\r\n";
  // Pieces of 1 byte split each CRLF and the "{40}" itself; 4096 hands over everything at once.
  // The result must be the same.
  for (std::size_t chunk : {1u, 2u, 7u, 64u, 4096u}) {
    SCOPED_TRACE(chunk);
    auto framed = frameAll(bytes, chunk);
    ASSERT_EQ(framed.error, "");
    ASSERT_EQ(framed.responses.size(), 3u);
    EXPECT_EQ(framed.responses[0], "* 1 EXISTS\r\n");
    auto fetch = ParseResponse(framed.responses[1]);
    ASSERT_EQ(fetch.error, "");
    const FetchItem* item = fetch.response.Item("BODY[]");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value.text, body);
    EXPECT_EQ(framed.responses[2], "A3 OK done\r\n");
  }
}

struct LimitCase {
  const char* name;
  std::string bytes;
  ResponseLimits limits;
  // A part of the expected message, not the whole of it.
  const char* error;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FramerLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FramerLimits, RefusesAndStaysRefused) {
  const auto& c = GetParam();
  // Pieces of 3 bytes here and the whole text at once further down, so the refusal is tried both
  // ways.
  auto framed = frameAll(c.bytes, 3, c.limits);
  EXPECT_NE(framed.error.find(c.error), std::string::npos) << framed.error;
  // Once broken, the framer never hands out anything again.
  ResponseFramer framer(c.limits);
  framer.Feed(c.bytes);
  // Takes out whatever comes before the error; the second condition keeps the loop from running
  // forever if no error comes.
  while (true) {
    auto f = framer.Next();
    if (!f.error.empty() || !f.response) break;
  }
  // A whole, valid response that a fresh framer would return. After a framing error it is unknown
  // where the next response starts, so later bytes cannot be relied on.
  framer.Feed("* OK fine\r\n");
  EXPECT_FALSE(framer.Next().response);
}

// Limits apply before the data has arrived: BigLiteral is refused at its announcement, with no
// literal byte sent. In BigResponse 93 bytes arrive (24 + 60 + 9), still under 100, and it is the
// second announced {60} that breaks the limit. LongLineWithoutEnd fails without waiting for a line
// end, so a line cannot grow without bound. NulInLine passes its length of 10, as the string would
// otherwise stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, FramerLimits,
    ::testing::Values(
        LimitCase{"LongLineWithoutEnd", std::string(100, 'x'), {.max_line = 50}, "line longer than 50"},
        LimitCase{"LongLine", "* OK " + std::string(100, 'x') + "\r\n", {.max_line = 50}, "line longer than 50"},
        LimitCase{"BigLiteral", "* 1 FETCH (BODY[] {1000}\r\n", {.max_literal = 999}, "literal of 1000 bytes"},
        LimitCase{"HugeLiteral", "* 1 FETCH (BODY[] {99999999999}\r\n", {}, "out of range"},
        LimitCase{"BigResponse",
                  "* 1 FETCH (BODY[] {60}\r\n" + std::string(60, 'y') + " X {60}\r\n",
                  {.max_response = 100},
                  "response longer than 100"},
        LimitCase{"ManyLiterals", "* X {1}\r\na{1}\r\nb{1}\r\nc\r\n", {.max_literals = 2}, "too many literals"},
        LimitCase{"BareLineFeed", "* OK hello\n", {}, "without CRLF"},
        LimitCase{"NulInLine", std::string("* OK a\0b\r\n", 10), {}, "NUL"}),
    [](const auto& info) { return std::string(info.param.name); });

struct GoodCase {
  const char* name;
  std::string frame;
  Response::Kind kind;
  // Expected in upper case whatever the server sent: "A9 ok" gives "OK". Empty for a continuation,
  // which has no keyword.
  std::string keyword;
  std::string check;  // what else to look at, see below
};
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class ParseGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ParseGood, Reads) {
  const auto& c = GetParam();
  auto parsed = ParseResponse(c.frame);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.response.kind, c.kind);
  EXPECT_EQ(parsed.response.keyword, c.keyword);
  const Response& r = parsed.response;
  // Everything else the parser filled in is written into one string in a fixed order: tag, number,
  // search hits, fetch items, text. Comparing it whole also catches a field that should have
  // stayed empty.
  std::string seen;
  if (r.kind == Response::Kind::Tagged) seen = "tag=" + r.tag + " ";
  if (r.number) seen += "n=" + std::to_string(*r.number) + " ";
  for (auto n : r.search) seen += std::to_string(n) + ",";
  for (const auto& item : r.fetch) {
    seen += item.name + "=";
    if (item.value.kind == Value::Kind::List) {
      // Counts the outer elements alone: ((\"text\" \"plain\" NIL) \"mixed\") gives (2).
      seen += "(" + std::to_string(item.value.items.size()) + ")";
    } else if (item.value.kind == Value::Kind::Nil) {
      // Keeps NIL apart from an empty string: a {0} literal shows as "BODY[]=;", NIL as
      // "BODY[]=NIL;".
      seen += "NIL";
    } else {
      seen += item.value.text;
    }
    seen += ";";
  }
  if (!r.text.empty()) seen += "text=" + r.text;
  EXPECT_EQ(seen, c.check);
}

// Some rows pin lenient or easily lost details. A bracketed code such as [CAPABILITY IMAP4rev1]
// stays part of the text, a blank after the last search hit is accepted, and "* SEARCH" alone
// means no hits. A section's name keeps its inner blanks, its parentheses and the "<0>" that
// follows, so a lookup by name must spell all of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseGood,
    ::testing::Values(
        GoodCase{"Greeting", "* OK [CAPABILITY IMAP4rev1] Dovecot ready.\r\n", Response::Kind::Untagged, "OK",
                 "text=[CAPABILITY IMAP4rev1] Dovecot ready."},
        GoodCase{"TaggedNo", "A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", Response::Kind::Tagged, "NO",
                 "tag=A1 text=[AUTHENTICATIONFAILED] Authentication failed."},
        GoodCase{"TaggedOkNoText", "A9 ok\r\n", Response::Kind::Tagged, "OK", "tag=A9 "},
        GoodCase{"Continuation", "+ OK\r\n", Response::Kind::Continuation, "", "text=OK"},
        GoodCase{"BareContinuation", "+\r\n", Response::Kind::Continuation, "", ""},
        GoodCase{"Exists", "* 23 EXISTS\r\n", Response::Kind::Untagged, "EXISTS", "n=23 "},
        GoodCase{"Search", "* SEARCH 2 3 10\r\n", Response::Kind::Untagged, "SEARCH", "2,3,10,"},
        GoodCase{"EmptySearch", "* SEARCH\r\n", Response::Kind::Untagged, "SEARCH", ""},
        GoodCase{"SearchTrailingBlank", "* SEARCH 4 \r\n", Response::Kind::Untagged, "SEARCH", "4,"},
        GoodCase{"Flags", "* FLAGS (\\Answered \\Seen)\r\n", Response::Kind::Untagged, "FLAGS",
                 "text=(\\Answered \\Seen)"},
        GoodCase{"FetchLiteral", "* 2 FETCH (FLAGS (\\Seen \\Recent) BODY[] {3}\r\nabc)\r\n", Response::Kind::Untagged,
                 "FETCH", "n=2 FLAGS=(2);BODY[]=abc;"},
        GoodCase{"FetchQuoted", "* 3 FETCH (BODY[] \"a \\\"q\\\" \\\\\" UID 7)\r\n", Response::Kind::Untagged, "FETCH",
                 "n=3 BODY[]=a \"q\" \\;UID=7;"},
        GoodCase{"FetchNil", "* 4 FETCH (BODY[] NIL)\r\n", Response::Kind::Untagged, "FETCH", "n=4 BODY[]=NIL;"},
        GoodCase{"FetchFlagsOnly", "* 5 FETCH (FLAGS (\\Seen \\*))\r\n", Response::Kind::Untagged, "FETCH",
                 "n=5 FLAGS=(2);"},
        GoodCase{"FetchSectionAndPartial", "* 6 FETCH (BODY[HEADER.FIELDS (FROM TO)]<0> {2}\r\nhi BODY[] {0}\r\n)\r\n",
                 Response::Kind::Untagged, "FETCH", "n=6 BODY[HEADER.FIELDS (FROM TO)]<0>=hi;BODY[]=;"},
        GoodCase{"FetchNested", "* 7 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL) \"mixed\"))\r\n",
                 Response::Kind::Untagged, "FETCH", "n=7 BODYSTRUCTURE=(2);"},
        GoodCase{"UnknownUntagged", "* CAPABILITY IMAP4rev1 IDLE\r\n", Response::Kind::Untagged, "CAPABILITY",
                 "text=IMAP4rev1 IDLE"},
        GoodCase{"Bye", "* BYE Logging out\r\n", Response::Kind::Untagged, "BYE", "text=Logging out"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  std::string frame;
  const char* error;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class ParseBad : public ::testing::TestWithParam<BadCase> {};

// Each row looks for a part of the message, so a refusal for another reason fails the test.
TEST_P(ParseBad, RefusesWithAClearError) {
  auto parsed = ParseResponse(GetParam().frame);
  EXPECT_NE(parsed.error.find(GetParam().error), std::string::npos) << parsed.error;
}

// The parser checks the frame itself rather than relying on the framer: NoCrlf lacks the line end,
// and FetchLiteralShort announces 9 bytes where 6 are left. 99999999999 is above 4294967295, the
// largest number IMAP allows, and message numbers start at 1, hence the refusals of 0. BYE is a
// known word but not a status a tagged response can carry.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBad,
    ::testing::Values(BadCase{"NoCrlf", "* OK", "without CRLF"}, BadCase{"Empty", "\r\n", "without a tag"},
                      BadCase{"StarWithoutBlank", "*OK\r\n", "without a blank"},
                      BadCase{"NumberOverflow", "* 99999999999 EXISTS\r\n", "out of range"},
                      BadCase{"ExistsWithTail", "* 3 EXISTS now\r\n", "unexpected text"},
                      BadCase{"FetchZero", "* 0 FETCH (UID 1)\r\n", "number 0"},
                      BadCase{"FetchNoParen", "* 1 FETCH UID 1\r\n", "without \"(\""},
                      BadCase{"FetchUnclosed", "* 1 FETCH (UID 1\r\n", "not followed"},
                      BadCase{"FetchNoValue", "* 1 FETCH (UID)\r\n", "without a value"},
                      BadCase{"FetchLiteralShort", "* 1 FETCH (BODY[] {9}\r\nabc)\r\n", "literal"},
                      BadCase{"FetchBadEscape", "* 1 FETCH (BODY[] \"a\\b\")\r\n", "bad escape"},
                      BadCase{"FetchQuotedOpen", "* 1 FETCH (BODY[] \"abc)\r\n", "not closed"},
                      BadCase{"FetchSectionOpen", "* 1 FETCH (BODY[TEXT {1}\r\n", "without \"]\""},
                      BadCase{"FetchTail", "* 1 FETCH (UID 1) extra\r\n", "unexpected text"},
                      BadCase{"FetchDeep", "* 1 FETCH (X " + std::string(100, '(') + std::string(100, ')') + ")\r\n",
                              "nested too deeply"},
                      BadCase{"SearchWord", "* SEARCH 1 two\r\n", "bad message number"},
                      BadCase{"SearchZero", "* SEARCH 0\r\n", "bad message number"},
                      BadCase{"TaggedBye", "A1 BYE now\r\n", "with the status"},
                      BadCase{"TagWithPlus", "A+1 OK\r\n", "without a tag"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Excerpt, ShowsOnlyPrintableAsciiAndCuts) {
  // The literal is split because "\xffcd" would be read as a single hex escape. The four
  // unprintable bytes (CR, LF, 0x01, 0xff) become one "?" each.
  EXPECT_EQ(Excerpt("ab\r\n\x01\xff"
                    "cd"),
            "ab????cd");
  // The limit counts the characters kept; the "..." comes on top, so the result has 8.
  EXPECT_EQ(Excerpt(std::string(100, 'z'), 5), "zzzzz...");
}

struct LoginCase {
  const char* name;
  std::string text;
  // False if neither form can carry the text; the two fields below then do not matter.
  bool sendable;
  // True if the bytes go out as a literal, false for a quoted string.
  bool literal;
  // For the quoted form this includes the quotes and escapes; for a literal it is the text
  // unchanged.
  std::string sent;
};
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class LoginForms : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginForms, QuotedWhenItCanLiteralOtherwise) {
  const auto& c = GetParam();
  auto form = LoginArgument(c.text);
  ASSERT_EQ(form.has_value(), c.sendable);
  // The row that cannot be sent ends here, as there is no form to look into.
  if (!form) return;
  EXPECT_EQ(form->literal, c.literal);
  EXPECT_EQ(form->text, c.sent);
}

// Quoted is the usual form, with a backslash before each quote and backslash: a"b\c becomes
// "a\"b\\c". Bytes above 127 and line breaks cannot stand in a quoted string, so they move the
// text to a literal. A NUL is allowed in neither, so there is no form at all.
INSTANTIATE_TEST_SUITE_P(Cases, LoginForms,
                         ::testing::Values(LoginCase{"Plain", "secret", true, false, "\"secret\""},
                                           LoginCase{"Empty", "", true, false, "\"\""},
                                           LoginCase{"QuoteAndBackslash", "a\"b\\c", true, false, "\"a\\\"b\\\\c\""},
                                           LoginCase{"Blanks", "pass word", true, false, "\"pass word\""},
                                           LoginCase{"EightBit", "p\xc3\xa4ss", true, true, "p\xc3\xa4ss"},
                                           LoginCase{"LineBreak", "a\r\nb", true, true, "a\r\nb"},
                                           LoginCase{"Nul", std::string("a\0b", 3), false, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SequenceSet, RangesForRuns) {
  // A run of two is written as a range as well: 9 and 10 give "9:10".
  EXPECT_EQ(SequenceSet(std::vector<std::uint32_t>{1, 2, 3, 7, 9, 10}), "1:3,7,9:10");
  // The input may be unsorted and hold duplicates: 5,4,4 is put in order, the second 4 is dropped,
  // and 4 and 5 form one run.
  EXPECT_EQ(SequenceSet(std::vector<std::uint32_t>{5, 4, 4}), "4:5");
  EXPECT_EQ(SequenceSet(std::vector<std::uint32_t>{42}), "42");
}

}  // namespace
}  // namespace halcy::email::imap
