#pragma once
// Gateway messages into JSON values: the steady stream of small events
// without a heap allocation each for their trees, and large messages so that
// their memory goes back to the system as soon as their values are gone.
//
// A shard's Decoder parses the small messages into a block it keeps and
// carves again for the next message once nothing of the last one is alive
// (discord/model/parse_buffer.hpp); a value that is kept holds its block, and
// the next message gets a new one.
//
// A large message (a big guild's GUILD_CREATE runs to tens of megabytes of
// text and a tree several times that, in millions of small blocks) is parsed
// into an arena of its own, whose pages come from the kernel directly
// (mmap) rather than from malloc: the value holds the arena, so does any
// value moved or copied out of it, and when the last of them goes, the pages
// are unmapped at once. Parsed through malloc, the same message leaves
// hundreds of megabytes of freed heap that glibc keeps for the process.
// The first large message also fixes malloc's thresholds for the process
// (mallopt: blocks of 1 MiB or more mapped on their own, a heap's free top
// over 1 MiB given back), which glibc would otherwise raise after freeing a
// large block, keeping tens of megabytes of the handling's freed memory.
//
// A copy of such a value allocates in the same arena (Boost.JSON copies keep
// the storage of what they copy) and keeps it alive: to keep a part of a
// large message for long, copy it into storage of its own
// (boost::json::value(part, {})).
#include <cstddef>
#include <string_view>

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "discord/model/parse_buffer.hpp"

namespace halcy::discord::gateway {

struct DecodeOptions {
  // Messages of this many bytes or more are parsed into an arena of their own.
  std::size_t arena_from_bytes = std::size_t{1} << 20;
  // A Decoder's block for the smaller ones: the tree of a message takes
  // about twice its text; what does not fit comes from the heap.
  std::size_t block_bytes = std::size_t{16} << 10;
};

// Parses one message as boost::json::parse does (same grammar, same errors);
// on failure ec is set and the value is null. A small message goes through
// malloc.
boost::json::value DecodeMessage(std::string_view text, boost::system::error_code& ec,
                                 const DecodeOptions& options = {});

// The messages of one shard, one after another, on its I/O thread: large
// ones as DecodeMessage parses them, the others into the decoder's block.
// The values may be kept, moved and copied as any other (see ParseBuffer).
class Decoder {
 public:
  explicit Decoder(DecodeOptions options = {});

  // As DecodeMessage.
  boost::json::value Decode(std::string_view text, boost::system::error_code& ec);

 private:
  DecodeOptions options_;
  ParseBuffer small_;
};

// Whether a message of this size is one after which ReturnFreedHeap is worth
// its cost (a walk over the heap, a few milliseconds at most).
bool IsLargeMessage(std::size_t bytes, const DecodeOptions& options = {});

// Fixes malloc's thresholds for the process (see above), once: DecodeMessage
// does it for a large message; a large message read without a tree calls it
// before it is handled.
void FixHeapThresholds();

// Gives the heap pages malloc holds free back to the system (malloc_trim):
// applying a large message to the cache frees many small blocks of its own
// (model records, the slot arrays of growing maps), which glibc would keep.
void ReturnFreedHeap();

}  // namespace halcy::discord::gateway
