#pragma once
// A JSON text held so that simdjson may read it in place.
//
// simdjson's parsers read up to SIMDJSON_PADDING bytes past the end of the
// text they are given (whole 64-byte blocks at a time), so the text must be
// followed by that many readable bytes. A PaddedText keeps that room after
// whatever it holds, at every size, so a text written into it (a message
// inflated from the gateway's zlib stream, a body read from a socket) is
// never copied again to be parsed.
//
// It grows with realloc and never fills the room it reserves: a large text
// (glibc maps blocks of 1 MiB or more on their own) grows by remapping its
// pages rather than copying them, and only the pages written become
// resident.
#include <cstddef>
#include <string_view>

namespace halcy::discord {

// simdjson's SIMDJSON_PADDING (checked where simdjson is built in).
inline constexpr std::size_t kJsonPadding = 64;

// A text followed by at least kJsonPadding readable bytes of the same
// buffer: what simdjson::padded_string_view(Text().data(), Text().size(),
// Capacity()) takes.
class PaddedView {
 public:
  // `capacity` is the bytes readable from text.data() on (the text's own
  // included); false from Fits when the padding is short.
  static bool Fits(std::string_view text, std::size_t capacity) noexcept {
    return capacity >= text.size() && capacity - text.size() >= kJsonPadding;
  }
  // Only for a text that Fits. `disposable`: the owner drops the text
  // after the reading, so a reader may give the pages it has read back to
  // the system (madvise) as it goes, which leaves zeros in their place.
  PaddedView(std::string_view text, std::size_t capacity, bool disposable = false) noexcept
      : text_(text), capacity_(capacity), disposable_(disposable) {}

  std::string_view Text() const noexcept { return text_; }
  std::size_t Capacity() const noexcept { return capacity_; }
  bool Disposable() const noexcept { return disposable_; }

 private:
  std::string_view text_;
  std::size_t capacity_;
  bool disposable_;
};

class PaddedText {
 public:
  PaddedText() noexcept = default;
  explicit PaddedText(std::string_view text) { Assign(text); }
  ~PaddedText();
  PaddedText(PaddedText&& other) noexcept;
  PaddedText& operator=(PaddedText&& other) noexcept;
  PaddedText(const PaddedText&) = delete;
  PaddedText& operator=(const PaddedText&) = delete;

  // Room for at least `bytes` more after the text; write them at the
  // pointer returned, then Commit what was written.
  char* Prepare(std::size_t bytes);
  void Commit(std::size_t bytes) noexcept;

  void Assign(std::string_view text);
  void Append(std::string_view text);
  // Empties the text; the memory stays for the next one.
  void Clear() noexcept;
  // Empties the text and gives its memory back.
  void Release() noexcept;

  std::string_view View() const noexcept { return {data_ ? data_ : "", size_}; }
  PaddedView Padded() const noexcept;
  std::size_t Size() const noexcept { return size_; }
  bool Empty() const noexcept { return size_ == 0; }
  // Bytes the text may grow to without reallocating.
  std::size_t Capacity() const noexcept { return capacity_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // the padding comes on top
};

}  // namespace halcy::discord
