#include "discord/cache/compact.hpp"

#include <algorithm>
#include <cstring>

namespace halcy::discord::compact {

// ---- Text ----------------------------------------------------------------

Text::Text() noexcept { std::memset(bytes_, 0, sizeof bytes_); }

Text::Text(std::string_view text) : Text() { Assign(text); }

Text::Text(const Text& other) : Text() { Assign(other.View()); }

Text::Text(Text&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  // Zeroing makes the source an empty inline text; otherwise both destructors would free the same
  // block.
  std::memset(other.bytes_, 0, sizeof other.bytes_);
}

Text& Text::operator=(const Text& other) {
  if (this != &other) {
    // The copy is allocated before the old text is released, so a failed allocation leaves this
    // text as it was.
    Text copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    Release();
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memset(other.bytes_, 0, sizeof other.bytes_);
  }
  return *this;
}

Text::~Text() { Release(); }

// Does not free an earlier heap block, so it may be called only on an empty or inline text. A
// length of 0 to 15 goes in the last byte and cannot be mistaken for kHeapTag, which is 255.
void Text::Assign(std::string_view text) {
  if (text.size() <= kInline) {
    std::memcpy(bytes_, text.data(), text.size());
    bytes_[kInline] = static_cast<unsigned char>(text.size());
    return;
  }
  char* heap = new char[text.size()];
  std::memcpy(heap, text.data(), text.size());
  auto size = static_cast<std::uint32_t>(text.size());
  // With 8-byte pointers the address takes bytes 0 to 7, the length bytes 8 to 11 and the tag byte
  // 15. No terminating zero is stored.
  std::memcpy(bytes_, &heap, sizeof heap);
  std::memcpy(bytes_ + sizeof heap, &size, sizeof size);
  bytes_[kInline] = kHeapTag;
}

void Text::Release() noexcept {
  if (!OnHeap()) return;
  char* heap = nullptr;
  std::memcpy(&heap, bytes_, sizeof heap);
  delete[] heap;
  std::memset(bytes_, 0, sizeof bytes_);
}

// The view points into this object or its heap block, so it must not outlive a change, move or
// destruction of the text.
std::string_view Text::View() const noexcept {
  if (!OnHeap()) return {reinterpret_cast<const char*>(bytes_), bytes_[kInline]};
  const char* heap = nullptr;
  std::uint32_t size = 0;
  std::memcpy(&heap, bytes_, sizeof heap);
  std::memcpy(&size, bytes_ + sizeof heap, sizeof size);
  return {heap, size};
}

std::size_t Text::HeapBytes() const noexcept { return OnHeap() ? View().size() : 0; }

// ---- ImageHash -------------------------------------------------------------

namespace {

// Uppercase digits are refused because Str writes lowercase; such a hash is kept as text and comes
// back unchanged.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 32 lowercase hex digits into 16 bytes.
bool DecodeHex(std::string_view hex, unsigned char* out) {
  if (hex.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Two digits make one byte: "3f" gives 3 * 16 + 15 = 63.
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

ImageHash::ImageHash() noexcept { std::memset(bytes_, 0, sizeof bytes_); }

ImageHash::ImageHash(std::string_view hash) : ImageHash() {
  if (hash.empty()) return;
  bool animated = hash.starts_with("a_");
  if (DecodeHex(animated ? hash.substr(2) : hash, bytes_)) {
    kind_ = animated ? Kind::AnimatedHex : Kind::Hex;
    return;
  }
  auto* text = new std::string(hash);
  // The pointer is copied bytewise, since bytes_ has no alignment that would allow it to be used
  // as a pointer in place.
  std::memcpy(bytes_, &text, sizeof text);
  kind_ = Kind::Other;
}

ImageHash::ImageHash(const ImageHash& other) : ImageHash() { CopyFrom(other); }

ImageHash::ImageHash(ImageHash&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  kind_ = other.kind_;
  other.kind_ = Kind::None;
}

ImageHash& ImageHash::operator=(const ImageHash& other) {
  if (this != &other) {
    // Release sets the kind to None, so if the allocation in CopyFrom throws, the destructor does
    // not delete the old string again.
    Release();
    CopyFrom(other);
  }
  return *this;
}

ImageHash& ImageHash::operator=(ImageHash&& other) noexcept {
  if (this != &other) {
    Release();
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    kind_ = other.kind_;
    other.kind_ = Kind::None;
  }
  return *this;
}

ImageHash::~ImageHash() { Release(); }

void ImageHash::CopyFrom(const ImageHash& other) {
  if (other.kind_ == Kind::Other) {
    auto* text = new std::string(*other.OtherText());
    std::memcpy(bytes_, &text, sizeof text);
  } else {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  }
  kind_ = other.kind_;
}

// Valid only while kind_ is Other; for the hex kinds the same bytes are part of a hash.
std::string* ImageHash::OtherText() const noexcept {
  std::string* text = nullptr;
  std::memcpy(&text, bytes_, sizeof text);
  return text;
}

void ImageHash::Release() noexcept {
  if (kind_ == Kind::Other) delete OtherText();
  kind_ = Kind::None;
}

bool ImageHash::Animated() const noexcept {
  if (kind_ == Kind::Other) return OtherText()->starts_with("a_");
  return kind_ == Kind::AnimatedHex;
}

std::string ImageHash::Str() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  switch (kind_) {
    case Kind::None:
      return {};
    case Kind::Other:
      return *OtherText();
    case Kind::Hex:
    case Kind::AnimatedHex:
      break;
  }
  std::string out = kind_ == Kind::AnimatedHex ? "a_" : "";
  for (unsigned char byte : bytes_) {
    // High half first, the reverse of DecodeHex: 63 gives "3" and then "f".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

std::size_t ImageHash::HeapBytes() const noexcept {
  return kind_ == Kind::Other ? sizeof(std::string) + OtherText()->capacity() : 0;
}

// ---- IdList ----------------------------------------------------------------

IdList::IdList(std::span<const Snowflake> ids) : inline_{}, size_(static_cast<std::uint32_t>(ids.size())) {
  if (ids.size() <= kInline) {
    std::copy(ids.begin(), ids.end(), inline_);
  } else {
    heap_ = new Snowflake[ids.size()];
    std::copy(ids.begin(), ids.end(), heap_);
  }
}

IdList::IdList(IdList&& other) noexcept : inline_{}, size_(other.size_) {
  if (size_ <= kInline) {
    std::copy(other.inline_, other.inline_ + size_, inline_);
  } else {
    heap_ = other.heap_;
  }
  other.size_ = 0;
}

IdList& IdList::operator=(const IdList& other) {
  // The temporary allocates its own copy first, and the move then replaces the old list.
  if (this != &other) *this = IdList(other.Span());
  return *this;
}

IdList& IdList::operator=(IdList&& other) noexcept {
  if (this != &other) {
    Release();
    size_ = other.size_;
    if (size_ <= kInline) {
      for (std::size_t i = 0; i < size_; ++i) inline_[i] = other.inline_[i];
    } else {
      heap_ = other.heap_;
    }
    other.size_ = 0;
  }
  return *this;
}

IdList::~IdList() { Release(); }

void IdList::Release() noexcept {
  // size_ tells which union member is live, so the block must be freed before size_ changes.
  if (size_ > kInline) delete[] heap_;
  size_ = 0;
}

std::span<const Snowflake> IdList::Span() const noexcept { return {size_ <= kInline ? inline_ : heap_, size_}; }

bool IdList::Contains(Snowflake id) const noexcept {
  auto ids = Span();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

IdList IdList::Without(Snowflake id) const {
  if (!Contains(id)) return *this;
  // The shorter list is built anew and may return to the inline form, as when one of three IDs is
  // taken out.
  std::vector<Snowflake> kept;
  for (auto each : Span()) {
    if (each != id) kept.push_back(each);
  }
  return IdList(kept);
}

// ---- Discriminator ---------------------------------------------------------

std::uint16_t PackDiscriminator(std::string_view text) noexcept {
  // Four digits give at most 9999, so a packed value never meets kNoDiscriminator. The text "0042"
  // is packed as 42.
  if (text.empty() || text.size() > 4) return kNoDiscriminator;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kNoDiscriminator;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return static_cast<std::uint16_t>(value);
}

std::string UnpackDiscriminator(std::uint16_t packed) {
  if (packed == kNoDiscriminator) return {};
  if (packed == 0) return "0";
  std::string digits = std::to_string(packed);
  // Puts the leading zeros back: 42 has two digits, so 4 - 2 = 2 zeros give "0042".
  return std::string(4 - std::min<std::size_t>(4, digits.size()), '0') + digits;
}

}  // namespace halcy::discord::compact
