#include "internal/exts/init.hpp"

#include "internal/exts/P_interpreter.hpp"
#include "internal/exts/fun.hpp"

namespace halcy::exts {

void AddCommandHandlers(halcy::CommandManager& manager, const Settings&) {
  // The order is fixed; a clash leaves the later command out, silently.
  (void)manager.AddCommand(PCommand());
  (void)manager.AddCommand(EncodeCommand());
  (void)manager.AddCommand(DecodeCommand());
  (void)manager.AddCommand(RPNCommand());
  (void)manager.AddCommand(ParseRPNCommand());
  (void)manager.AddCommand(SolveCommand());
}

}  // namespace halcy::exts
