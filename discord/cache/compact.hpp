#pragma once
// Small value types that keep the per-member cost of the cache low.
//
// A big guild holds hundreds of thousands of members and their users, so the
// cache does not store them as model records (each std::string is 32 bytes
// before any text): names are kept in 16 bytes inline, avatar hashes as their
// 16 raw bytes, role lists with two IDs inline.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/snowflake.hpp"

namespace halcy::discord::compact {

// A text of up to 15 bytes inline, longer ones on the heap (exact size).
class Text {
 public:
  Text() noexcept;
  explicit Text(std::string_view text);
  Text(const Text& other);
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text();

  std::string_view View() const noexcept;
  std::string Str() const { return std::string(View()); }
  bool Empty() const noexcept { return View().empty(); }
  // Bytes allocated outside the object.
  std::size_t HeapBytes() const noexcept;

 private:
  static constexpr std::size_t kInline = 15;
  static constexpr unsigned char kHeapTag = 0xFF;
  bool OnHeap() const noexcept { return bytes_[kInline] == kHeapTag; }
  void Assign(std::string_view text);
  void Release() noexcept;

  // Inline: the text, then its length in the last byte. Heap: a char
  // pointer, a 32-bit length, and kHeapTag in the last byte.
  alignas(8) unsigned char bytes_[16];
};
static_assert(sizeof(Text) == 16);

// An image hash such as an avatar: 32 lowercase hex digits (16 bytes), with
// an "a_" prefix when animated. Any other text (which Discord does not send,
// but a test server may) is kept as it is, on the heap.
class ImageHash {
 public:
  ImageHash() noexcept;
  explicit ImageHash(std::string_view hash);
  ImageHash(const ImageHash& other);
  ImageHash(ImageHash&& other) noexcept;
  ImageHash& operator=(const ImageHash& other);
  ImageHash& operator=(ImageHash&& other) noexcept;
  ~ImageHash();

  std::string Str() const;  // the hash as Discord gives it; empty for none
  bool Empty() const noexcept { return kind_ == Kind::None; }
  bool Animated() const noexcept;
  std::size_t HeapBytes() const noexcept;

 private:
  enum class Kind : unsigned char { None, Hex, AnimatedHex, Other };
  std::string* OtherText() const noexcept;
  void Release() noexcept;
  void CopyFrom(const ImageHash& other);

  unsigned char bytes_[16];  // Hex: the raw bytes; Other: a std::string*
  Kind kind_ = Kind::None;
};
static_assert(sizeof(ImageHash) == 17);

// A list of IDs: up to two inline, more on the heap (exact size). Lists are
// replaced whole, never grown in place.
class IdList {
 public:
  IdList() noexcept : inline_{}, size_(0) {}
  explicit IdList(std::span<const Snowflake> ids);
  IdList(const IdList& other) : IdList(other.Span()) {}
  IdList(IdList&& other) noexcept;
  IdList& operator=(const IdList& other);
  IdList& operator=(IdList&& other) noexcept;
  ~IdList();

  std::span<const Snowflake> Span() const noexcept;
  std::size_t Size() const noexcept { return size_; }
  bool Contains(Snowflake id) const noexcept;
  // A copy without `id`; the same list when it does not hold it.
  IdList Without(Snowflake id) const;
  std::size_t HeapBytes() const noexcept { return size_ > kInline ? size_ * sizeof(Snowflake) : 0; }

 private:
  static constexpr std::size_t kInline = 2;
  void Release() noexcept;

  union {
    Snowflake inline_[kInline];
    Snowflake* heap_;
  };
  std::uint32_t size_;
};
static_assert(sizeof(IdList) == 24);

// A discriminator in two bytes: "0" (accounts without one) and four-digit
// tags; kNone for a user object that carried none.
std::uint16_t PackDiscriminator(std::string_view text) noexcept;
std::string UnpackDiscriminator(std::uint16_t packed);
inline constexpr std::uint16_t kNoDiscriminator = 0xFFFF;

}  // namespace halcy::discord::compact
