#pragma once
// The sandbox's mailbox: a private Dovecot (scripts/imap-server) started for
// the sandbox's run, with one user whose INBOX /mail delivers into.
#include <filesystem>
#include <memory>
#include <string>

#include "support/error.hpp"

namespace halcy::sandbox {

class SandboxMailbox {
 public:
  static constexpr const char* kUser = "halcy";
  static constexpr const char* kPassword = "secret";

  // Starts a server of this run's own (each run gets a new one, so that
  // sandboxes side by side don't meet); an error when Dovecot is not
  // installed or does not start.
  [[nodiscard]] static Result<std::unique_ptr<SandboxMailbox>> Start(const std::string& script);
  ~SandboxMailbox();  // stops the server and removes its folders
  SandboxMailbox(const SandboxMailbox&) = delete;
  SandboxMailbox& operator=(const SandboxMailbox&) = delete;

  std::string Host() const { return "localhost"; }
  int Port() const { return port_; }
  const std::string& CAFile() const { return ca_file_; }

  // Delivers the RFC 5322 text as a new, unseen message.
  [[nodiscard]] Status Deliver(const std::string& message);
  // Messages not yet marked \Seen.
  std::size_t Unseen() const;

 private:
  SandboxMailbox() = default;
  std::string script_;
  std::filesystem::path state_;
  std::string maildir_;
  std::string ca_file_;
  int port_ = 0;
  unsigned uid_ = 0, gid_ = 0;
};

}  // namespace halcy::sandbox
