#pragma once
// The mail poller's settings, taken from the process's settings.
#include "cmd/halcy/settings.hpp"
#include "pkg/email/receive.hpp"

namespace halcy {

email::EmailSettings MailSettings(const Settings& settings);

}  // namespace halcy
