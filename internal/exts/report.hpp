#pragma once
// Reporting a failed command: the message the channel is shown and the error
// behind it go on the command manager's error queue.
#include <string_view>

#include "support/error.hpp"
#include "tessara/context.hpp"

namespace halcy::exts {

// Waits while the error queue is full. An empty message makes the reporter
// show the error's own text.
void Report(const tessara::Context& context, std::string_view message, Error error = {});

}  // namespace halcy::exts
