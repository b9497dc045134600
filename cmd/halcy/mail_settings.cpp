/*
 * Copies the mail fields of the process settings into the poller's settings, turning whole seconds
 * into durations. The port must already lie within 0 to 65535, since the cast would wrap 65537 to
 * 1.
 */
#include "cmd/halcy/mail_settings.hpp"

namespace halcy {

email::EmailSettings MailSettings(const Settings& settings) {
  email::EmailSettings mail;
  mail.Username = settings.EmailUsername;
  mail.Password = settings.EmailPassword;
  mail.Imap.host = settings.ImapHost;
  mail.Imap.port = static_cast<std::uint16_t>(settings.ImapPort);
  mail.Imap.ca_file = settings.ImapCAFile;
  mail.Imap.timeout = std::chrono::seconds(settings.ImapTimeoutSeconds);
  mail.PollPause = std::chrono::seconds(settings.EmailPollPauseSeconds);
  mail.PuzzleSender = {"Daily Coding Problem", settings.PuzzleSender};
  mail.AuthservId = settings.MailAuthservId;
  return mail;
}

}  // namespace halcy
