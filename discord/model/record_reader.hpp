#pragma once
// The JSON the bot reads on every command, straight into records without a
// tree: MESSAGE_CREATE and INTERACTION_CREATE, the head of a gateway dispatch,
// and the answers of Get Channel, Get Guild, Create Message and Edit Message.
//
// A RecordReader walks the text once with simdjson's On-Demand parser and
// fills the record field by field; strings are copied straight from the text
// into the record, and nothing else is allocated once its parser has grown
// to the size of the texts it reads.
//
// It reads exactly what the tree readers (ParseMessage, ParseInteraction,
// ParseChannel, ParseGuild over a boost::json tree) read, and gives the same
// record, or nothing: nothing means "not vouched for", and the caller reads
// the text with the tree reader, which decides and says why. That covers a
// refused record (a missing ID, a field of the wrong type), a text that is
// not JSON, and whatever the reader does not take on: nesting near the tree
// parser's depth limit, a key given twice, a number outside 64-bit integers,
// an option value with a fraction. So a refusal's text is always the tree
// reader's, and only the plain documents Discord sends take the fast road.
// Every value of the document is checked as the tree parser checks it, also
// those no record field reads (they are walked, not copied).
//
// One reader per thread at a time: it owns the parser's buffers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "discord/model/channel.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/interaction.hpp"
#include "discord/model/message.hpp"
#include "discord/model/padded_text.hpp"

namespace halcy::discord {

// What the shard needs of a gateway dispatch (op 0) before its data is read:
// the sequence number, the event's name and the text of "d", which lies in
// the frame's text (and so keeps the frame's padding after it).
struct DispatchHead {
  std::optional<std::int64_t> Sequence;  // none when absent or null
  std::string_view Type;                 // a view into the frame
  PaddedView Data;
};

class RecordReader {
 public:
  RecordReader();
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Texts longer than this are left to the tree readers, so that a reader's
  // buffers stay small.
  static constexpr std::size_t kLargestText = std::size_t{256} << 10;

  [[nodiscard]] std::optional<Message> ReadMessage(PaddedView json);
  [[nodiscard]] std::optional<Interaction> ReadInteraction(PaddedView json);
  [[nodiscard]] std::optional<Channel> ReadChannel(PaddedView json);
  [[nodiscard]] std::optional<Guild> ReadGuild(PaddedView json);

  // A frame {"op": 0, "s": <1 to 2^53-1 or null>, "t": "<name>", "d": {...}}
  // with nothing odd in its own fields (the data's text is only delimited
  // here; reading it checks it). Anything else (another opcode, a sequence
  // number out of range, a name with escapes, data that is not an object)
  // gives nothing: the shard reads that frame as a tree.
  [[nodiscard]] std::optional<DispatchHead> ReadDispatchHead(PaddedView frame);

  // A message's author ID, read before anything else of the message (what
  // comes before "author" is passed over unchecked): enough to recognise
  // the echo of the bot's own message and drop it unread. None when the
  // text does not plainly give one.
  [[nodiscard]] std::optional<Snowflake> ReadMessageAuthor(PaddedView json);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halcy::discord
