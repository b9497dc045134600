#pragma once
// The reporter of command errors.
#include "tessara/command_manager.hpp"

namespace halcy {

// Consumes the queue for the life of the process: each error is answered in
// its channel (its message, or the error's text when the message is empty)
// and the error's text is printed, when it has one.
void ErrorHandler(tessara::ErrorQueue& queue);

}  // namespace halcy
