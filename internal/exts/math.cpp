/*
 * Connects the math commands to their reply builders: each handler turns its words into a text and
 * sends it, keeping no state.
 */
#include "internal/exts/math.hpp"

#include "internal/exts/math_replies.hpp"
#include "internal/exts/pair_code.hpp"

namespace halcy::exts {

// The replies are not examined: these commands report nothing.
void interleave(tessara::Context context, std::vector<std::string> words) {
  // Encode and decode can end without a message, when the builder returns no reply; the three
  // expression commands send one each time.
  if (auto reply = EncodeReply(words)) (void)context.Send(*reply);
}

void deinterleave(tessara::Context context, std::vector<std::string> words) {
  if (auto reply = DecodeReply(words)) (void)context.Send(*reply);
}

void generateRPNCommand(tessara::Context context, std::vector<std::string> words) {
  (void)context.Send(RPNReply(words));
}

void parseRPNCommand(tessara::Context context, std::vector<std::string> words) {
  (void)context.Send(ParseRPNReply(words));
}

void solveCommand(tessara::Context context, std::vector<std::string> words) { (void)context.Send(SolveReply(words)); }

}  // namespace halcy::exts
