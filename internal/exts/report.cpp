/*
 * Copies the message into a string of its own and moves the error along to the command manager
 * found in the context.
 */
#include "internal/exts/report.hpp"

#include <string>
#include <utility>

#include "tessara/command_manager.hpp"

namespace halcy::exts {

void Report(const tessara::Context& context, std::string_view message, Error error) {
  context.CommandManager->ReportError(context, std::string(message), std::move(error));
}

}  // namespace halcy::exts
