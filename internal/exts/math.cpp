/*
 * Connects the math commands to chat: each handler passes its words to a reply function, which
 * does the work and returns text, and sends that text back. Errors in an expression arrive as
 * ordinary text too, so the handlers have no failure branch. The family function at the end ties
 * the handlers to their names, aliases and slash options.
 */
#include "internal/exts/math.hpp"

#include "internal/exts/math_replies.hpp"
#include "internal/exts/pair_code.hpp"

namespace halcy::exts {

// The replies are not examined: these commands report nothing.
void interleave(tessara::Context context, std::vector<std::string> words) {
  // Without a reply from EncodeReply nothing is sent, and the command ends silently.
  if (auto reply = EncodeReply(words)) static_cast<void>(context.Send(*reply));  // logged by the session
}

void deinterleave(tessara::Context context, std::vector<std::string> words) {
  if (auto reply = DecodeReply(words)) static_cast<void>(context.Send(*reply));  // logged by the session
}

void generateRPNCommand(tessara::Context context, std::vector<std::string> words) {
  static_cast<void>(context.Send(RPNReply(words)));  // logged by the session
}

void parseRPNCommand(tessara::Context context, std::vector<std::string> words) {
  static_cast<void>(context.Send(ParseRPNReply(words)));  // logged by the session
}

void solveCommand(tessara::Context context, std::vector<std::string> words) {
  static_cast<void>(context.Send(SolveReply(words)));  // logged by the session
}

// Stores and settings go unused but keep the signature that the family list in init.cpp calls. The
// names must match kRegistrationOrder there: a renamed command would still be registered, but
// after the listed ones, and could lose a contested word.
Family MathCommands(const Stores&, const Settings&) {
  // Shared by RPN and solve, which both read infix such as 3 + 4. ParseRPN has its own option
  // because it expects the same sum as 3 4 +.
  const tessara::CommandOption infix = slash::Text("expression", "The expression, e.g. 3 + 4 * 2");
  return Family{
      .Title = "Math",
      .File = FamilyFile(),
      .Commands =
          {
              {.Name = "encode",
               .Aliases = {"e"},
               .Description = "Encode 2 numbers",
               .Usage = "<x> <y>",
               .Invoke = interleave,
               .Options = {slash::Word("x", "The first number"), slash::Word("y", "The second number")}},
              {.Name = "decode",
               .Aliases = {"d"},
               .Description = "Decode 1 number into 2",
               .Usage = "<z>",
               .Invoke = deinterleave,
               .Options = {slash::Word("z", "The number to decode")}},
              {.Name = "RPN",
               .Aliases = {"rpn"},
               .Description = "Convert infix to rpn",
               .Usage = "<expression...>",
               .Invoke = generateRPNCommand,
               .Options = {infix}},
              {.Name = "ParseRPN",
               .Aliases = {"PRPN", "prpn"},
               .Description = "Parse RPN string and return the result",
               .Usage = "<expression...>",
               .Invoke = parseRPNCommand,
               .Options = {slash::Text("expression", "The RPN expression, e.g. 3 4 +")}},
              {.Name = "solve",
               .Aliases = {"math", "infix"},
               .Description = "Solve infix equation and return the result",
               .Usage = "<expression...>",
               .Invoke = solveCommand,
               .Options = {infix}},
          },
  };
}

}  // namespace halcy::exts
