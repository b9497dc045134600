#pragma once
// Names the calling thread as `top -H`, `ps -L` and /proc/PID/task/*/comm
// show it, so that an operator sees which part of the bot uses the CPU.
// Linux keeps 15 bytes of a name; a longer one is cut.
#include <string_view>

namespace halcy {

void NameThisThread(std::string_view name);

}  // namespace halcy
