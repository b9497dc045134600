// The HTTP/1.1 codec: answers read whole and a byte at a time (both must
// read alike), and the request text as it goes on the wire.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discord/http/http1.hpp"

namespace halcy::testing {
namespace {

namespace http = discord::http;
using namespace std::string_literals;

// What reading an answer came to: its status, headers and body and whether
// the connection stays, or the error; and how many bytes were left unread.
struct Read {
  // Empty when the answer was read; otherwise the other fields keep their defaults.
  std::string error;
  int status = 0;
  http::HeaderList headers;
  std::string body;
  bool keep_alive = false;
  std::size_t left = 0;

  // Compares every field, so an expected error matches only if ReadAnswer returned nothing beside
  // it, and an expected answer must agree in its headers, their order and the unread count too.
  bool operator==(const Read&) const = default;
};

// GoogleTest prints both sides of a failed comparison with this. An error is shown alone, since
// the remaining fields say nothing then.
std::ostream& operator<<(std::ostream& out, const Read& read) {
  if (!read.error.empty()) return out << "error \"" << read.error << "\"";
  out << read.status << (read.keep_alive ? " keep-alive" : " close") << " left " << read.left << " [";
  for (const auto& [name, value] : read.headers) out << name << "=" << value << ";";
  return out << "] \"" << read.body << "\"";
}

// Feeds the answer in pieces of piece bytes (0: whole), as a connection
// does: the bytes not yet taken stay and more are added after them; closed:
// the peer closes after the last byte.
Read ReadAnswer(const std::string& wire, std::size_t piece, bool closed, std::size_t max_body) {
  http::ResponseReader reader(max_body);
  std::string pending;
  std::size_t next = 0;
  Read read;
  for (;;) {
    if (!pending.empty()) {
      auto taken = reader.Feed(pending);
      if (!taken) return Read{.error = taken.error().text()};
      pending.erase(0, *taken);
      if (reader.Done()) break;
    }
    if (next == wire.size()) {
      if (!closed) return Read{.error = "(waiting for more)"};
      if (auto ended = reader.End(); !ended) return Read{.error = ended.error().text()};
      break;
    }
    const std::size_t n = piece == 0 ? wire.size() - next : std::min(piece, wire.size() - next);
    pending.append(wire, next, n);
    next += n;
  }
  read.status = reader.response.status;
  read.headers = reader.response.headers;
  read.body = reader.response.body;
  read.keep_alive = reader.KeepAlive();
  read.left = pending.size() + (wire.size() - next);
  return read;
}

// The table below fills these by position, so a case that sets max_body has to spell out closed as
// well, even when it is false.
struct AnswerCase {
  const char* name;
  std::string wire;
  Read expected;
  bool closed = false;  // the server closes after the bytes
  // A body of exactly this many bytes passes: with a limit of 4, "abcd" is read and "abcde"
  // refused. Chunks count together, so 3 bytes and then 2 go over the same limit at the second
  // chunk.
  std::size_t max_body = 1024;
};

// GoogleTest calls this to show the parameter, so a failure names the case instead of dumping the
// whole wire text.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Single bytes put a break at every possible place, inside a CRLF, a chunk size or a header name.
// Sevens give pieces that hold the end of one element and the start of the next. A reader that
// kept its place wrongly between calls would differ from the whole reading in one of them.
TEST_P(AnswerTest, ReadsAlikeWholeAndByteByByte) {
  const auto& c = GetParam();
  EXPECT_EQ(ReadAnswer(c.wire, 0, c.closed, c.max_body), c.expected) << "whole";
  EXPECT_EQ(ReadAnswer(c.wire, 1, c.closed, c.max_body), c.expected) << "a byte at a time";
  EXPECT_EQ(ReadAnswer(c.wire, 7, c.closed, c.max_body), c.expected) << "seven bytes at a time";
}

Read Answered(int status, http::HeaderList headers, std::string body, bool keep_alive, std::size_t left = 0) {
  return Read{.error = {},
              .status = status,
              .headers = std::move(headers),
              .body = std::move(body),
              .keep_alive = keep_alive,
              .left = left};
}

// The text has to match exactly. Both overflow cases use 2 to the 64th, 18446744073709551616 in
// decimal and a 1 with sixteen zeros in hex, one more than 64 bits hold; a parser that wrapped
// round would take them for 0 and accept a length or a last chunk.
Read Refused(std::string text) { return Read{.error = std::move(text)}; }

const std::string kBig(2000, 'h');

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(
        AnswerCase{"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-RateLimit-Bucket: abc\r\n\r\nhello",
                   Answered(200, {{"content-length", "5"}, {"x-ratelimit-bucket", "abc"}}, "hello", true)},
        AnswerCase{"ContentLengthZero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                   Answered(200, {{"content-length", "0"}}, "", true)},
        AnswerCase{"IdenticalContentLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nhi",
                   Answered(200, {{"content-length", "2, 2"}}, "hi", true)},
        AnswerCase{"BytesBeyondTheAnswerStay", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiHTTP/1.1",
                   Answered(200, {{"content-length", "2"}}, "hi", true, 8)},
        AnswerCase{"ChunkedWithExtensionAndTrailer",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "5;name=value\r\nhello\r\nA \r\n, world!!!\r\n0\r\nX-Trailer: t\r\n\r\n",
                   Answered(200, {{"transfer-encoding", "chunked"}}, "hello, world!!!", true)},
        AnswerCase{"ChunkedWinsOverContentLength",
                   "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: Chunked\r\n\r\n"
                   "2\r\nhi\r\n0\r\n\r\n",
                   Answered(200, {{"content-length", "99"}, {"transfer-encoding", "Chunked"}}, "hi", false)},
        AnswerCase{"CloseDelimited", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end",
                   Answered(200, {{"content-type", "text/plain"}}, "until the end", false), true},
        AnswerCase{"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\nX-Ratelimit-Remaining: 4\r\n\r\nHTTP",
                   Answered(204, {{"x-ratelimit-remaining", "4"}}, "", true, 4)},
        AnswerCase{"NotModifiedHasNoBody", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n",
                   Answered(304, {{"content-length", "10"}}, "", true)},
        AnswerCase{"ContinueThenTheAnswer",
                   "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                   Answered(200, {{"content-length", "2"}}, "ok", true)},
        AnswerCase{"ConnectionClose", "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, Close\r\nContent-Length: 1\r\n\r\nx",
                   Answered(200, {{"connection", "Keep-Alive, Close"}, {"content-length", "1"}}, "x", false)},
        AnswerCase{"Http10Closes", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx",
                   Answered(200, {{"content-length", "1"}}, "x", false)},
        AnswerCase{"Http10KeepAlive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx",
                   Answered(200, {{"connection", "keep-alive"}, {"content-length", "1"}}, "x", true)},
        AnswerCase{"MixedCaseNamesAndSpaceTrimmed",
                   "HTTP/1.1 429 Too Many Requests\r\nX-RateLimit-Reset-After:  \t1.5 \t\r\n"
                   "CONTENT-length:2\r\nRetry-After:\r\n\r\n{}",
                   Answered(429, {{"x-ratelimit-reset-after", "1.5"}, {"content-length", "2"}, {"retry-after", ""}},
                            "{}", true)},
        AnswerCase{"StatusLineWithoutReason", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n",
                   Answered(404, {{"content-length", "0"}}, "", true)},
        AnswerCase{"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok",
                   Answered(200, {{"content-length", "2"}}, "ok", true)},
        AnswerCase{"BodyAtTheLimit", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd",
                   Answered(200, {{"content-length", "4"}}, "abcd", true), false, 4},
        // Errors.
        AnswerCase{"NotHttp", "SSH-2.0-OpenSSH\r\n\r\n", Refused("bad status line")},
        AnswerCase{"HttpTwo", "HTTP/2 200 OK\r\n\r\n", Refused("bad status line")},
        AnswerCase{"StatusNotThreeDigits", "HTTP/1.1 20 OK\r\n\r\n", Refused("bad status line")},
        AnswerCase{"StatusWithLetters", "HTTP/1.1 2x0 OK\r\n\r\n", Refused("bad status line")},
        AnswerCase{"ContentLengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n",
                   Refused("bad Content-Length")},
        AnswerCase{"ContentLengthNegative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
                   Refused("bad Content-Length")},
        AnswerCase{"ContentLengthEmpty", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", Refused("bad Content-Length")},
        AnswerCase{"ContentLengthOverflowing", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
                   Refused("bad Content-Length")},
        AnswerCase{"ContentLengthsConflicting", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
                   Refused("conflicting Content-Length")},
        AnswerCase{"ContentLengthListConflicting", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\nabc",
                   Refused("conflicting Content-Length")},
        AnswerCase{"ChunkSizeNotHex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
                   Refused("bad chunk size")},
        AnswerCase{"ChunkSizeEmpty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n",
                   Refused("bad chunk size")},
        AnswerCase{"ChunkSizeOverflowing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
                   Refused("bad chunk size")},
        AnswerCase{"ChunkNotEnded", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhiX\r\n",
                   Refused("bad chunk end")},
        AnswerCase{"OtherTransferCoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
                   Refused("unsupported Transfer-Encoding")},
        AnswerCase{"HeaderBlockTooLarge", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70'000, 'a') + "\r\n\r\n",
                   Refused("header block too large")},
        AnswerCase{"ManyHeadersTooLarge",
                   "HTTP/1.1 200 OK\r\n" +
                       [] {
                         std::string many;
                         for (int i = 0; i < 40; ++i) many += "X-H" + std::to_string(i) + ": " + kBig + "\r\n";
                         return many;
                       }() +
                       "\r\n",
                   Refused("header block too large")},
        AnswerCase{"BodyOverTheLimit", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde",
                   Refused("body limit exceeded"), false, 4},
        AnswerCase{"ChunkedBodyOverTheLimit",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                   Refused("body limit exceeded"), false, 4},
        AnswerCase{"CloseDelimitedOverTheLimit", "HTTP/1.1 200 OK\r\n\r\nabcde", Refused("body limit exceeded"), true,
                   4},
        AnswerCase{"ObsFold", "HTTP/1.1 200 OK\r\nX-Folded: one\r\n two\r\nContent-Length: 0\r\n\r\n",
                   Refused("obsolete line folding in a header")},
        AnswerCase{"SpaceBeforeColon", "HTTP/1.1 200 OK\r\nContent-Length : 0\r\n\r\n", Refused("bad header name")},
        AnswerCase{"NoColon", "HTTP/1.1 200 OK\r\nContent-Length\r\n\r\n", Refused("bad header name")},
        AnswerCase{"CarriageReturnInAValue", "HTTP/1.1 200 OK\r\nX-A: a\rb\r\nContent-Length: 0\r\n\r\n",
                   Refused("bad line ending or NUL in the answer")},
        AnswerCase{"NulInAValue", "HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 0\r\n\r\n"s,
                   Refused("bad line ending or NUL in the answer")},
        AnswerCase{"CutInTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", Refused("partial message"), true},
        AnswerCase{"CutInTheHeaders", "HTTP/1.1 200 OK\r\nContent-Le", Refused("partial message"), true},
        AnswerCase{"CutAfterContinue", "HTTP/1.1 100 Continue\r\n\r\n", Refused("partial message"), true},
        AnswerCase{"ClosedBeforeAnything", "", Refused("end of stream"), true}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// Once an answer is whole the reader takes nothing more.
TEST(ResponseReaderTest, TakesNothingOnceDone) {
  http::ResponseReader reader(100);
  const std::string wire = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx";
  // Comparing with a plain number also checks for success, because an expected that holds an error
  // is equal to no value.
  ASSERT_EQ(reader.Feed(wire), wire.size());
  ASSERT_TRUE(reader.Done());
  // Zero bytes taken is a success and not an error, so the caller still holds these bytes and can
  // tell that something came beyond the answer.
  EXPECT_EQ(reader.Feed("HTTP/1.1 200 OK\r\n"), 0u);
  // A close after a whole answer is no fault, unlike one in the middle.
  EXPECT_TRUE(reader.End());
  // The bytes offered after the end have not changed the answer already read.
  EXPECT_EQ(reader.response.body, "x");
}

http::HttpRequest Request(std::string_view method, std::string target, http::HeaderList headers = {},
                          std::string body = {}, bool has_body = false) {
  return {.method = method,
          .target = std::move(target),
          .headers = std::move(headers),
          .body = std::move(body),
          .has_body = has_body};
}

// wire is the full text expected for the request, without the prefix that the test puts into the
// buffer first.
struct WriteCase {
  const char* name;
  http::HttpRequest request;
  std::string wire;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class WriteRequestTest : public ::testing::TestWithParam<WriteCase> {};

// The exact bytes, appended after what the buffer holds already.
TEST_P(WriteRequestTest, WritesTheExactBytes) {
  const auto& c = GetParam();
  // Starts with text of its own, so a writer that cleared or overwrote the buffer would be caught.
  std::string out = "before|";
  // The last argument becomes the Host line, which comes directly after the request line and
  // before the caller's headers.
  ASSERT_TRUE(http::WriteRequest(out, c.request, "discord.com"));
  EXPECT_EQ(out, "before|" + c.wire);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WriteRequestTest,
    ::testing::Values(
        WriteCase{"Get",
                  Request("GET", "/api/v10/users/@me?with_counts=true",
                          {{"Authorization", "Bot abc"}, {"User-Agent", "DiscordBot (https://x, 1.0)"}}),
                  "GET /api/v10/users/@me?with_counts=true HTTP/1.1\r\nHost: discord.com\r\n"
                  "Authorization: Bot abc\r\nUser-Agent: DiscordBot (https://x, 1.0)\r\n\r\n"},
        WriteCase{
            "PostWithABody",
            Request("POST", "/api/v10/channels/1/messages", {{"X-Audit-Log-Reason", "a%20b"}}, R"({"content":"hi"})"),
            "POST /api/v10/channels/1/messages HTTP/1.1\r\nHost: discord.com\r\n"
            "X-Audit-Log-Reason: a%20b\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n"
            R"({"content":"hi"})"},
        WriteCase{"EmptyPost", Request("POST", "/api/v10/channels/1/typing"),
                  "POST /api/v10/channels/1/typing HTTP/1.1\r\nHost: discord.com\r\nContent-Length: 0\r\n\r\n"},
        WriteCase{"EmptyPutWithAnEmptyBody", Request("PUT", "/x", {}, "", true),
                  "PUT /x HTTP/1.1\r\nHost: discord.com\r\nContent-Type: application/json\r\n"
                  "Content-Length: 0\r\n\r\n"},
        WriteCase{"DeleteWithoutABody", Request("DELETE", "/x"), "DELETE /x HTTP/1.1\r\nHost: discord.com\r\n\r\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Nothing of a request that would change shape on the wire is written, and
// the refusal does not quote the value (it may be the token).
TEST(WriteRequestTest, RefusesWhatWouldBreakTheRequest) {
  struct Case {
    const char* name;
    http::HttpRequest request;
    const char* error;
  };
  const Case cases[] = {
      {"line break in a value", Request("GET", "/x", {{"Authorization", "Bot secret\r\nX-Evil: 1"}}),
       "the value of Authorization holds a line break or a NUL"},
      {"line feed alone in a value", Request("GET", "/x", {{"X-Audit-Log-Reason", "a\nb"}}),
       "the value of X-Audit-Log-Reason holds a line break or a NUL"},
      {"NUL in a value", Request("GET", "/x", {{"X-A", std::string("a\0b", 3)}}),
       "the value of X-A holds a line break or a NUL"},
      {"colon in a name", Request("GET", "/x", {{"X-A: b", "c"}}), "a header name is not a token"},
      {"empty name", Request("GET", "/x", {{"", "c"}}), "a header name is not a token"},
      {"line break in the target", Request("GET", "/x\r\nHost: evil", {}),
       "the request's target is empty or holds a space, a line break or a control character"},
      {"space in the target", Request("GET", "/x HTTP/1.0", {}),
       "the request's target is empty or holds a space, a line break or a control character"},
      {"line break in the method", Request("GET /\r\n", "/x", {}), "the request's method is not a token"},
      {"a Host of the caller's", Request("GET", "/x", {{"Host", "evil.example"}}), "the writer sets Host itself"},
      {"a length of the caller's", Request("POST", "/x", {{"content-length", "0"}}, "{}"),
       "the writer sets content-length itself"},
      {"a coding of the caller's", Request("POST", "/x", {{"Transfer-Encoding", "chunked"}}),
       "the writer sets Transfer-Encoding itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "kept";
    const auto written = http::WriteRequest(out, c.request, "discord.com");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), c.error);
    EXPECT_EQ(out, "kept");
  }
  std::string out;
  EXPECT_FALSE(http::WriteRequest(out, Request("GET", "/x"), "discord.com\r\nX: y"));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace halcy::testing
