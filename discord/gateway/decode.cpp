#include "discord/gateway/decode.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <mutex>
#include <new>

#include <boost/json/memory_resource.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/storage_ptr.hpp>

namespace halcy::discord::gateway {
namespace json = boost::json;

namespace {

// Blocks mapped from the kernel one by one, each unmapped when freed: the
// upstream of the arenas, so that an arena's pages never enter malloc's heap.
// Pages are mapped without reserving swap and become resident only when
// touched, so an arena may ask for more than it will use. Each block starts
// with a header that keeps its mapped length (the size given back on
// deallocation is not relied on).
class PageResource final : public json::memory_resource {
  static constexpr std::size_t kHeader = 64;  // keeps the block aligned for any type

  void* do_allocate(std::size_t bytes, std::size_t align) override {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (align > kHeader || bytes > std::numeric_limits<std::size_t>::max() - kHeader - page) throw std::bad_alloc();
    const std::size_t length = (bytes + kHeader + page - 1) / page * page;
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    *static_cast<std::size_t*>(base) = length;
    return static_cast<unsigned char*>(base) + kHeader;
  }

  void do_deallocate(void* p, std::size_t, std::size_t) override {
    unsigned char* base = static_cast<unsigned char*>(p) - kHeader;
    ::munmap(base, *reinterpret_cast<std::size_t*>(base));
  }

  bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }
};

// Stateless: one for the process.
json::storage_ptr Pages() {
  static PageResource pages;
  return json::storage_ptr(&pages);
}

// The arena of one large message: blocks from Pages, freed all together
// when the last value using it goes. Allocation is locked, since a value of
// the message may be copied later on any thread, and a copy allocates in the
// arena of the value it copies.
class MessageArena final : public json::memory_resource {
 public:
  explicit MessageArena(std::size_t first_block) : blocks_(first_block, Pages()) {}

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    std::lock_guard lock(mu_);
    return blocks_.allocate(bytes, align);
  }

  void do_deallocate(void*, std::size_t, std::size_t) override {}

  bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }

  std::mutex mu_;
  json::monotonic_resource blocks_;
};

// glibc raises its mmap threshold to the size of each mapped block freed (up
// to 32 MiB) and its trim threshold to twice that, and malloc_trim never
// shrinks the free top of a thread's own heap: after a 250,000-member
// GUILD_CREATE the gateway thread's heap kept 30 MB it did not use. Fixed
// thresholds (which turn that adjustment off) keep blocks of 1 MiB or more
// mapped on their own and give a heap's free top back once it passes 1 MiB.
// Set once for the process, when the first large message comes.
constexpr int kHeapThresholdBytes = 1 << 20;

// The parser's own stack (the values of the containers still open) starts at
// this size; it grows as it must.
constexpr std::size_t kScratchBytes = std::size_t{1} << 20;

}  // namespace

bool IsLargeMessage(std::size_t bytes, const DecodeOptions& options) { return bytes >= options.arena_from_bytes; }

void FixHeapThresholds() {
  static const bool fixed = [] {
    ::mallopt(M_MMAP_THRESHOLD, kHeapThresholdBytes);
    ::mallopt(M_TRIM_THRESHOLD, kHeapThresholdBytes);
    return true;
  }();
  (void)fixed;
}

json::value DecodeMessage(std::string_view text, boost::system::error_code& ec, const DecodeOptions& options) {
  if (!IsLargeMessage(text.size(), options)) return json::parse(text, ec);
  FixHeapThresholds();
  // The tree takes roughly one to two times the text; only the pages used
  // become resident, and a tree larger than the first block gets more.
  json::storage_ptr arena = json::make_shared_resource<MessageArena>(text.size() * 2);
  json::monotonic_resource scratch(kScratchBytes, Pages());
  json::parser parser(json::storage_ptr(&scratch), json::parse_options{});
  parser.reset(std::move(arena));
  parser.write(text.data(), text.size(), ec);
  if (ec) return nullptr;
  return parser.release();
}

Decoder::Decoder(DecodeOptions options) : options_(options), small_(options.block_bytes) {}

json::value Decoder::Decode(std::string_view text, boost::system::error_code& ec) {
  if (IsLargeMessage(text.size(), options_)) return DecodeMessage(text, ec, options_);
  return small_.Parse(text, ec);
}

void ReturnFreedHeap() { ::malloc_trim(0); }

}  // namespace halcy::discord::gateway
