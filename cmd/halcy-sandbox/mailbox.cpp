/*
 * Runs a throwaway Dovecot through an external script and delivers mail by writing straight into
 * its Maildir. Start makes a temporary state folder, starts the server, and reads back its port,
 * CA file and mailbox path; the destructor stops the server and deletes the folder. Deliver and
 * Unseen then work on the files alone, without IMAP.
 */
#include "cmd/halcy-sandbox/mailbox.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>

#include <fmt/format.h>

#include "support/child_process.hpp"

namespace halcy::sandbox {
namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

Result<std::unique_ptr<SandboxMailbox>> SandboxMailbox::Start(const std::string& script) {
  if (!fs::exists("/usr/sbin/dovecot")) {
    return Fail("Dovecot is not installed (Debian's dovecot-imapd; scripts/setup installs it): /mail is off");
  }
  std::unique_ptr<SandboxMailbox> box(new SandboxMailbox());
  box->script_ = script;
  char tmpl[] = "/tmp/halcy-sandbox-imap.XXXXXX";
  // mkdtemp replaces the X's in tmpl with the name it created, so the path is read from tmpl only
  // afterwards.
  if (!::mkdtemp(tmpl)) return Fail("no folder for the sandbox's Dovecot");
  const fs::path state_dir = tmpl;
  box->state_ = state_dir;
  if (auto started = RunAndCapture({script, "start", state_dir.string()}); !started) {
    std::error_code ec;
    fs::remove_all(state_dir, ec);
    return Fail("the sandbox's Dovecot did not start: " + started.error().text());
  }
  box->port_ = std::stoi(firstLine(state_dir / "port"));
  box->ca_file_ = firstLine(state_dir / "ca");
  auto maildir = RunAndCapture({script, "mailbox", state_dir.string(), kUser});
  if (!maildir) return Fail("the sandbox's mailbox could not be made: " + maildir.error().text());
  box->maildir_ = *maildir;
  while (!box->maildir_.empty() && box->maildir_.back() == '\n') box->maildir_.pop_back();
  struct stat st {};
  if (::stat(box->maildir_.c_str(), &st) == 0) {
    // Remembers the mailbox's owner, so that Deliver can give new messages to the same account.
    box->uid_ = st.st_uid;
    box->gid_ = st.st_gid;
  }
  return box;
}

SandboxMailbox::~SandboxMailbox() {
  static_cast<void>(RunAndCapture({script_, "stop", state_.string()}));  // best effort at exit
  std::error_code ec;
  fs::remove_all(state_, ec);
}

Status SandboxMailbox::Deliver(const std::string& message) {
  static std::atomic<int> counter{0};
  // The counter separates messages delivered within the same second, and the process ID separates
  // sandboxes.
  const std::string name = fmt::format("{}.M{}P{}.sandbox", std::time(nullptr), counter++, ::getpid());
  const std::string tmp = maildir_ + "/tmp/" + name;
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(message.data(), static_cast<std::streamsize>(message.size()));
    if (!out.good()) return Fail("could not write " + tmp);
  }
  // Only root can give a file away, so other users skip this. It happens before the rename, so the
  // message already has its owner when it appears in "new".
  if (::geteuid() == 0 && ::chown(tmp.c_str(), uid_, gid_) != 0) return Fail("could not hand " + tmp + " over");
  std::error_code ec;
  // Moving the finished file from "tmp" to "new" keeps a reader from seeing a half-written
  // message.
  fs::rename(tmp, maildir_ + "/new/" + name, ec);
  if (ec) return Fail("could not deliver: " + ec.message());
  return {};
}

std::size_t SandboxMailbox::Unseen() const {
  std::size_t unseen = 0;
  std::error_code ec;
  for (const char* sub : {"new", "cur"}) {
    for (const auto& entry : fs::directory_iterator(maildir_ + "/" + sub, ec)) {
      const std::string file = entry.path().filename().string();
      const auto info = file.find(":2,");
      // Maildir flags follow ":2,", and S marks a seen message: "1.a:2,FS" is seen, while
      // "1.a:2,F" and a name without the suffix are counted.
      if (info == std::string::npos || file.find('S', info + 3) == std::string::npos) ++unseen;
    }
  }
  return unseen;
}

}  // namespace halcy::sandbox
