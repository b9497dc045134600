#include "discord/model/parse_buffer.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>

#include <boost/json/memory_resource.hpp>
#include <boost/json/parse.hpp>

namespace halcy::discord {
namespace json = boost::json;

// One block and the count of the pieces given out of it (and of the heap
// pieces given out in its name) that have not come back. Lives inside a
// counted resource: every value parsed into it holds it.
class ParseBuffer::Block final : public json::memory_resource {
 public:
  // `self` is told the block's address once it stands inside its resource.
  Block(std::size_t bytes, Block** self) : bytes_(bytes), data_(new unsigned char[bytes]) { *self = this; }

  // Nothing given out is still in use: the block may be carved again.
  bool Idle() const noexcept { return pieces_.load(std::memory_order_acquire) == 0; }

  // From now until EndParse, pieces asked for on this thread come from the
  // block, from its start.
  void BeginParse() noexcept {
    used_ = 0;
    parser_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void EndParse() noexcept { parser_.store(std::thread::id(), std::memory_order_relaxed); }

 private:
  bool Inside(const void* p) const noexcept {
    const auto* byte = static_cast<const unsigned char*>(p);
    return byte >= data_.get() && byte < data_.get() + bytes_;
  }

  void* do_allocate(std::size_t n, std::size_t align) override {
    void* p = nullptr;
    // Other threads (a kept value copied or changed elsewhere) and
    // allocations outside a parse take heap memory, so that only the
    // parsing thread ever moves `used_`.
    if (parser_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      const auto base = reinterpret_cast<std::uintptr_t>(data_.get());
      const std::size_t at = ((base + used_ + align - 1) & ~(std::uintptr_t{align} - 1)) - base;
      if (at <= bytes_ && n <= bytes_ - at) {
        used_ = at + n;
        p = data_.get() + at;
      }
    }
    if (!p)
      p = align > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? ::operator new(n, std::align_val_t(align)) : ::operator new(n);
    pieces_.fetch_add(1, std::memory_order_relaxed);
    return p;
  }

  void do_deallocate(void* p, std::size_t, std::size_t align) override {
    if (!Inside(p)) {
      if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        ::operator delete(p, std::align_val_t(align));
      else
        ::operator delete(p);
    }
    // Release: whatever was done with the piece comes before the block is
    // carved again.
    pieces_.fetch_sub(1, std::memory_order_release);
  }

  bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }

  const std::size_t bytes_;
  const std::unique_ptr<unsigned char[]> data_;
  std::size_t used_ = 0;
  std::atomic<std::size_t> pieces_{0};
  std::atomic<std::thread::id> parser_{};
};

ParseBuffer::ParseBuffer(std::size_t block_bytes) : block_bytes_(block_bytes) {}

json::value ParseBuffer::Parse(std::string_view text, boost::system::error_code& ec) {
  // A value of an earlier parse is still alive: it keeps its block, and this
  // parse takes a new one.
  if (!block_ || !block_->Idle()) storage_ = json::make_shared_resource<Block>(block_bytes_, &block_);
  struct Parsing {
    Block* block;
    ~Parsing() { block->EndParse(); }
  } parsing{block_};
  block_->BeginParse();
  return json::parse(text, ec, storage_);
}

}  // namespace halcy::discord
