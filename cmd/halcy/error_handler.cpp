#include "cmd/halcy/error_handler.hpp"

#include "support/console.hpp"

namespace halcy {

void ErrorHandler(tessara::ErrorQueue& queue) {
  while (auto error = queue.Pop()) {
    const std::string& reply = error->Message.empty() ? error->Error.text() : error->Message;
    (void)error->Context.Send(reply);
    // A command error without an error value (a refusal the handler decided
    // itself) has nothing more to print: no blank line is written for it.
    if (!error->Error.text().empty()) PrintLine(error->Error.text());
  }
}

}  // namespace halcy
