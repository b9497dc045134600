#include "internal/exts/fun.hpp"

#include "internal/exts/math_replies.hpp"
#include "internal/exts/pair_code.hpp"

namespace halcy::exts {

// The result of each send is not examined: a refused reply (an empty RPN
// text) simply shows nothing.

void interleave(tessara::Context context, std::vector<std::string> words) {
  if (auto reply = EncodeReply(words)) context.Send(*reply);
}

void deinterleave(tessara::Context context, std::vector<std::string> words) {
  if (auto reply = DecodeReply(words)) context.Send(*reply);
}

void generateRPNCommand(tessara::Context context, std::vector<std::string> words) { context.Send(RPNReply(words)); }

void parseRPNCommand(tessara::Context context, std::vector<std::string> words) {
  context.Send(ParseRPNReply(words));
}

void solveCommand(tessara::Context context, std::vector<std::string> words) { context.Send(SolveReply(words)); }

}  // namespace halcy::exts
