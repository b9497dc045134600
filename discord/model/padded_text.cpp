/*
 * Grows a malloc'd text buffer that keeps kPadding bytes behind the text, which capacity_ leaves
 * out. Writing takes two steps: Prepare makes room and Commit counts what was written and zeroes
 * the padding after it, so Commit must not be given more than Prepare made room for. Assign and
 * Append are built on that pair.
 */
#include "discord/model/padded_text.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <simdjson.h>

namespace halcy::discord {

namespace {
constexpr std::size_t kPadding = kJsonPadding;
static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);
constexpr std::size_t kFirstCapacity = 256;
}  // namespace

PaddedText::~PaddedText() { std::free(data_); }

PaddedText::PaddedText(PaddedText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PaddedText& PaddedText::operator=(PaddedText&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

char* PaddedText::Prepare(std::size_t bytes) {
  if (bytes > capacity_ - size_) {
    constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max() / 2 - kPadding;
    if (bytes > kMost - size_) throw std::bad_alloc();
    // Doubles from 256: 600 bytes for an empty text go 256, 512, 1024, and 1024 + 64 are
    // allocated.
    std::size_t grown = capacity_ < kFirstCapacity ? kFirstCapacity : capacity_;
    while (grown < size_ + bytes) grown = grown > kMost / 2 ? kMost : grown * 2;
    // A failed realloc leaves the old block as it was, so data_ is replaced only after the check
    // and the text outlives the throw.
    void* moved = std::realloc(data_, grown + kPadding);
    if (!moved) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
    capacity_ = grown;
  }
  return data_ + size_;
}

void PaddedText::Commit(std::size_t bytes) noexcept {
  size_ += bytes;
  // What simdjson reads past the end is never taken for part of the text;
  // zeros keep it from looking like any.
  if (data_) std::memset(data_ + size_, 0, kPadding);
}

void PaddedText::Clear() noexcept {
  size_ = 0;
  Commit(0);
}

void PaddedText::Assign(std::string_view text) {
  Clear();
  Append(text);
}

void PaddedText::Append(std::string_view text) {
  char* at = Prepare(text.size());
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  Commit(text.size());
}

void PaddedText::Release() noexcept {
  std::free(std::exchange(data_, nullptr));
  size_ = 0;
  capacity_ = 0;
}

PaddedView PaddedText::Padded() const noexcept {
  static const char kEmpty[kPadding] = {};
  if (!data_) return PaddedView(std::string_view(kEmpty, 0), kPadding);
  return PaddedView(std::string_view(data_, size_), size_ + kPadding);
}

}  // namespace halcy::discord
