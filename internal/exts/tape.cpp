/*
 * Hands the words to PReply and sends the text it gives back; a failed run and a failed send are
 * reported with different messages.
 */
#include "internal/exts/tape.hpp"

#include "internal/exts/tape_reply.hpp"
#include "internal/exts/report.hpp"

namespace halcy::exts {

void pCommand(tessara::Context context, std::vector<std::string> words) {
  auto reply = PReply(words);
  if (!reply) {
    Report(context, reply.error().message, reply.error().error);
    return;
  }
  if (auto sent = context.Send(*reply); !sent) Report(context, kPSendFailed, sent.error());
}

}  // namespace halcy::exts
