/*
 * Builds five command records, each tying a name, aliases and a description to a handler. When one
 * is invoked, the handler passes the words to a reply builder and sends the text it gets back
 * through the context. The handlers keep no state between calls and drop the result of Send, so a
 * failed send goes unreported.
 */
#include "internal/exts/fun.hpp"

#include "internal/exts/math_replies.hpp"
#include "internal/exts/pair_code.hpp"

namespace halcy::exts {
namespace {

void interleave(tessara::Context ctx, std::vector<std::string> words) {
  // An empty result from EncodeReply means there is nothing to say, so no message is sent; the
  // decode handler does the same.
  if (auto reply = EncodeReply(words)) (void)ctx.Send(*reply);
}

void deinterleave(tessara::Context ctx, std::vector<std::string> words) {
  if (auto reply = DecodeReply(words)) (void)ctx.Send(*reply);
}

void generateRPNCommand(tessara::Context ctx, std::vector<std::string> words) { (void)ctx.Send(RPNReply(words)); }
void parseRPNCommand(tessara::Context ctx, std::vector<std::string> words) { (void)ctx.Send(ParseRPNReply(words)); }
void solveCommand(tessara::Context ctx, std::vector<std::string> words) { (void)ctx.Send(SolveReply(words)); }

// Fills in four fields and leaves the others at the defaults of Command, so a command needing
// permissions or owner-only use must set them on the returned value.
tessara::Command row(std::string name, std::vector<std::string> aliases, std::string description,
                     tessara::CommandInvokeFunc invoke) {
  tessara::Command command;
  command.Name = std::move(name);
  command.Aliases = std::move(aliases);
  command.Description = std::move(description);
  command.Invoke = std::move(invoke);
  return command;
}

}  // namespace

tessara::Command EncodeCommand() { return row("encode", {"e"}, "Encode 2 numbers", interleave); }
tessara::Command DecodeCommand() { return row("decode", {"d"}, "Decode 1 number into 2", deinterleave); }
tessara::Command RPNCommand() { return row("RPN", {"rpn"}, "Convert infix to rpn", generateRPNCommand); }
tessara::Command ParseRPNCommand() {
  return row("ParseRPN", {"PRPN", "prpn"}, "Parse RPN string and return the result", parseRPNCommand);
}
tessara::Command SolveCommand() {
  return row("solve", {"math", "infix"}, "Solve infix equation and return the result", solveCommand);
}

}  // namespace halcy::exts
