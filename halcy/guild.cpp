#include "halcy/guild.hpp"

namespace halcy {

// Defined here so that the interface's virtual table lives in one object file.
GuildService::~GuildService() = default;

}  // namespace halcy
