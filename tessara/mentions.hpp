#pragma once
// Defusing mass mentions in text that came from members.
#include <string>
#include <string_view>

namespace tessara {

// Keeps "@everyone" and "@here" from pinging anybody: an invisible U+FFF0 is
// put after the "@" of each. Mentions of single users and roles are left
// alone, and a defused text comes back unchanged.
std::string DefuseMentions(std::string_view text);

}  // namespace tessara
