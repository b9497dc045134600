/*
 * Connects the P command to PReply, sending back the text of a finished run or reporting its
 * failure.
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
  // A run that halts can still end here: "+-" leaves every cell at zero.
  if (auto sent = context.Send(*reply); !sent) Report(context, kPSendFailed, sent.error());
}

// The program is optional because no words form an empty program, which halts at once.
Family TapeCommands(const Stores&, const Settings&) {
  return Family{
      .Title = "P\" interpreter",
      .File = FamilyFile(),
      .Commands =
          {
              {.Name = "P",
               .Description = "Interpret a P\" program and return the results",
               .Usage = "<program...>",
               .Invoke = pCommand,
               .Options = {slash::Text("program", "The P\" program", slash::Need::Optional)}},
          },
  };
}

}  // namespace halcy::exts
