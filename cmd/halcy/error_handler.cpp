#include "cmd/halcy/error_handler.hpp"

#include "support/console.hpp"

namespace halcy {

void ErrorHandler(tessara::ErrorQueue& queue) {
  while (auto error = queue.Pop()) {
    const std::string& reply = error->Message.empty() ? error->Error.text() : error->Message;
    (void)error->Context.Send(reply);
    PrintLine(error->Error.text());
  }
}

}  // namespace halcy
