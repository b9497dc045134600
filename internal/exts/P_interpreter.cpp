#include "internal/exts/P_interpreter.hpp"

#include "internal/exts/P_reply.hpp"
#include "tessara/command-manager.hpp"

namespace halcy::exts {

void pCommand(tessara::Context context, std::vector<std::string> words) {
  auto reply = PReply(words);
  if (!reply) {
    context.CommandManager->ReportError(context, reply.error().message, reply.error().error);
    return;
  }
  if (auto sent = context.Send(*reply); !sent) {
    context.CommandManager->ReportError(context, std::string(kPSendFailed), sent.error());
  }
}

}  // namespace halcy::exts
