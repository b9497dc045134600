#pragma once
// The HTTP/1.1 exchange's text: a request written into a caller's buffer,
// and an answer read from the bytes as they arrive.
//
// WriteRequest refuses a request whose method, target or headers would
// change the request's shape on the wire (a line break, a NUL, a name that
// is not a token), so that nothing of such a request is sent.
//
// ResponseReader takes the answer's bytes in pieces of any size: Feed is
// given the bytes received and not yet taken, takes what it can and says how
// many it took; a line that is not yet whole stays for the next call. Interim
// 1xx answers are skipped. The body is framed by chunked transfer coding, by
// Content-Length, or runs until the peer closes (End). The header block is
// at most kMaxHeaderBlock bytes and the body at most the reader's limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "discord/http/connection_pool.hpp"
#include "support/error.hpp"

namespace halcy::discord::http {

// Whether the request can be written: why not, when it cannot.
[[nodiscard]] Status CheckRequest(const HttpRequest& request, std::string_view host);

// Appends the request's text to out: the request line, Host, the headers,
// Content-Type and Content-Length where there is a body (Content-Length: 0
// for POST, PUT and PATCH without one), the blank line and the body.
// Nothing is appended when CheckRequest refuses the request.
[[nodiscard]] Status WriteRequest(std::string& out, const HttpRequest& request, std::string_view host);

struct ResponseReader {
  static constexpr std::size_t kMaxHeaderBlock = std::size_t{64} << 10;

  explicit ResponseReader(std::size_t max_body) : max_body(max_body) {}

  // Takes what it can of bytes (received, not yet taken): the number taken,
  // or why the answer cannot be read. Takes nothing once Done.
  [[nodiscard]] Result<std::size_t> Feed(std::string_view bytes);
  // The peer closed the connection: ends a body that runs until then, and is
  // an error anywhere else.
  [[nodiscard]] Status End();

  bool Done() const { return stage == Stage::kDone; }
  // Whether the connection may carry another request after this answer.
  bool KeepAlive() const { return keep_alive; }

  HttpResponse response;  // whole once Done

 private:
  enum class Stage { kStatusLine, kHeaders, kBody, kChunkSize, kChunkData, kChunkEnd, kTrailers, kUntilClose, kDone };

  [[nodiscard]] Status StatusLine(std::string_view line);
  [[nodiscard]] Status HeaderLine(std::string_view line);
  [[nodiscard]] Status HeadersEnded();
  [[nodiscard]] Status ChunkSize(std::string_view line);
  // Appends what it can of the remaining body (or chunk); the number appended.
  std::size_t TakeBody(std::string_view bytes);

  std::size_t max_body;
  Stage stage = Stage::kStatusLine;
  std::size_t line_bytes = 0;   // of the header block, chunk line or trailers being read
  std::uint64_t remaining = 0;  // of the body or the chunk being read
  int minor_version = 1;
  bool keep_alive = true;
  bool close_seen = false;       // Connection: close
  bool keep_alive_seen = false;  // Connection: keep-alive
  bool chunked = false;
  bool has_length = false;
  bool received = false;  // any byte of an answer
  std::uint64_t length = 0;
};

}  // namespace halcy::discord::http
