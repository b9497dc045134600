#pragma once
// A gateway message's envelope ("op", "s", "t") read without a tree of its
// data: for a message too large to be worth a tree (a big guild's
// GUILD_CREATE), whose "d" is handed on as text to a reader of its own.
#include <optional>
#include <string_view>

#include <boost/json/object.hpp>

#include "discord/model/padded_text.hpp"
#include "support/error.hpp"

namespace halcy::discord::gateway {

struct Envelope {
  // "op", "s" and "t", each as a tree holds it (the last of a repeated key).
  boost::json::object Fields;
  // The text of "d" (the last one), inside the message; none without one.
  std::optional<std::string_view> Data;
};

// `message` must be JSON (CheckJson): simdjson skips "d" without looking
// inside it. An error when the message is not an object.
[[nodiscard]] Result<Envelope> ReadEnvelope(PaddedView message);

}  // namespace halcy::discord::gateway
