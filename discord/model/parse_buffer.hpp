#pragma once
// JSON texts parsed into one block of memory instead of a heap allocation
// for every string, object and array of the tree.
//
// A ParseBuffer holds a block; Parse reads a text into values whose memory
// is carved from it in order. Every piece given out is counted until it is
// given back, so the buffer knows when nothing parsed earlier is still alive:
// the next Parse then carves the same block again from its start. When
// something is still alive (a caller kept a message, or a part of one, or a
// copy), the next Parse takes a new block, and the old one goes with the
// last value that uses it.
//
// The values are ordinary boost::json values in counted storage: they may be
// moved, copied, changed and kept on any thread, also after the ParseBuffer
// is gone. Only a Parse carves from the block; whatever a value allocates
// later (a copy, a member added) comes from the heap, and a tree larger than
// the block takes the rest from the heap as well.
//
// Parse is called from one thread at a time (the shard's I/O thread, the
// caller of a REST request).
#include <cstddef>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

namespace halcy::discord {

class ParseBuffer {
 public:
  explicit ParseBuffer(std::size_t block_bytes);
  ParseBuffer(const ParseBuffer&) = delete;
  ParseBuffer& operator=(const ParseBuffer&) = delete;

  // Parses as boost::json::parse does (same grammar, same errors); on
  // failure ec is set and the value is null.
  boost::json::value Parse(std::string_view text, boost::system::error_code& ec);

 private:
  class Block;

  std::size_t block_bytes_;
  boost::json::storage_ptr storage_;
  Block* block_ = nullptr;  // the resource behind storage_
};

}  // namespace halcy::discord
