/*
 * Connects PReply to the command manager: the reply is sent to the context, and a failed run goes
 * to ReportError with its own message and error. A failed send is reported the same way under a
 * fixed message.
 */
#include "internal/exts/P_interpreter.hpp"

#include "internal/exts/P_reply.hpp"
#include "tessara/command-manager.hpp"

namespace halcy::exts {
namespace {

void pCommand(tessara::Context ctx, std::vector<std::string> words) {
  auto reply = PReply(words);
  if (!reply) {
    ctx.CommandManager->ReportError(ctx, reply.error().message, reply.error().error);
    return;
  }
  if (auto sent = ctx.Send(*reply); !sent) {
    ctx.CommandManager->ReportError(ctx, std::string(kPSendFailed), sent.error());
  }
}

}  // namespace

tessara::Command PCommand() {
  tessara::Command command;
  command.Name = "P";
  command.Description = "Interpret a P\" program and return the results";
  command.Invoke = pCommand;
  return command;
}

}  // namespace halcy::exts
