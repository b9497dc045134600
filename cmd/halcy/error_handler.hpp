#pragma once
// The reporter of command errors.
#include <cstddef>
#include <string_view>

#include "tessara/command_manager.hpp"

namespace halcy {

// The channel's reply when a command failed because the database could not
// be reached; the full error goes to the console line only.
inline constexpr std::string_view kDatabaseUnavailableReply = "The database is unavailable, try again later.";

struct ErrorHandlerLimits {
  // Channels answered at the same time. Each answer waits for its channel's
  // rate limit; a channel that is being answered takes one worker.
  std::size_t workers = 8;
  // Errors taken off the queue and not yet answered, over all channels. When
  // they are reached, the queue is left to fill and its producers wait.
  std::size_t pending = 1000;
};

// Consumes the queue for the life of the process: each error is answered in
// its channel (its message, or the error's text when the message is empty)
// and the error's text is printed, when it has one. Errors of one channel are
// answered one at a time in queue order; channels are answered side by side,
// so that a channel waiting on its rate limit holds up no other. Returns once
// the queue is closed and every error taken from it has been answered.
void ErrorHandler(tessara::ErrorQueue& queue, ErrorHandlerLimits limits = {});

}  // namespace halcy
