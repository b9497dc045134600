/*
 * Finds or starts an IMAP server and gives tests mailboxes whose mail is written straight into
 * Maildir folders, so delivery needs no mail protocol. TestMailServer settles the server once,
 * from the state folder the run names or from a server started here, and reads its details from
 * small files in that folder. A Mailbox lays out its folders under the server's home folder,
 * Deliver writes into them, and the counts list the same folders to see the state of the messages
 * on disk.
 */
#include "tests/support/test_mail_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "support/child_process.hpp"

namespace halcy::testing {
namespace {

namespace fs = std::filesystem;

std::string readLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

void runScript(const std::string& command, const std::string& state) {
  auto ran = RunAndCapture({HALCY_IMAP_SERVER_SCRIPT, command, state});
  if (!ran) throw std::runtime_error("imap-server " + command + " failed: " + ran.error().text());
}

// A server started by this binary because no test run provided one.
struct OwnServer {
  // Member initialisers run before the constructor's body, so the folder exists by the time the
  // script is given its path.
  std::string state = [] {
    char tmpl[] = "/tmp/halcy-imapstate.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    return std::string(tmpl);
  }();
  OwnServer() { runScript("start", state); }
  ~OwnServer() {
    // Stopping is best effort: the server may be gone already.
    static_cast<void>(RunAndCapture({HALCY_IMAP_SERVER_SCRIPT, "stop", state}));
    fs::remove_all(state);
  }
};

MailServer readState(const std::string& state) {
  MailServer server;
  server.dir = readLine(state + "/dir");
  // std::stoi throws on an empty line, so a state folder without a port file ends in an exception
  // and not in port 0.
  server.port = static_cast<std::uint16_t>(std::stoi(readLine(state + "/port")));
  server.ca_file = readLine(state + "/ca");
  std::string owner = readLine(state + "/owner");
  // "user:group"; the IDs are read from the server's folder, which it owns.
  struct stat st {};
  if (::stat(server.dir.c_str(), &st) == 0) {
    server.uid = st.st_uid;
    server.gid = st.st_gid;
  }
  (void)owner;
  return server;
}

}  // namespace

const MailServer& TestMailServer() {
  static const MailServer server = [] {
    if (const char* servers = std::getenv("HALCY_TEST_SERVERS")) {
      const std::string state = std::string(servers) + "/test-imap";
      // The variable alone is not enough: when the run has no IMAP state, a server is started here
      // instead.
      if (fs::exists(state + "/dir")) return readState(state);
    }
    static OwnServer own;
    return readState(own.state);
  }();
  return server;
}

// The user name holds only letters and digits, as in u812x0x1f00a2b3. The x between the parts is
// no hex digit, so they can't run together.
Mailbox::Mailbox()
    : Mailbox([] {
        static std::atomic<int> counter{0};
        std::random_device rd;
        return fmt::format("u{}x{}x{:08x}", ::getpid(), counter++, rd());
      }()) {}

Mailbox::Mailbox(std::string user) : user_(std::move(user)) {
  const MailServer& server = TestMailServer();
  maildir_ = server.dir + "/home/" + user_ + "/Maildir";
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir_ + "/" + sub);
  // Folders made by root belong to root, so they are handed to the server's user. chown does not
  // descend into folders, hence the list of each level.
  if (::geteuid() == 0) {
    for (const auto& path :
         {server.dir + "/home/" + user_, maildir_, maildir_ + "/cur", maildir_ + "/new", maildir_ + "/tmp"}) {
      if (::chown(path.c_str(), server.uid, server.gid) != 0) throw std::runtime_error("chown failed");
    }
  }
}

void Mailbox::Deliver(std::string_view message) {
  static std::atomic<int> counter{0};
  // The counter keeps names apart within one second. There is no ":2," part yet, so SeenCount
  // takes the message as unseen.
  std::string name = fmt::format("{}.M{}P{}Q{}.halcy", ::time(nullptr), counter++, ::getpid(), user_);
  std::string tmp = maildir_ + "/tmp/" + name;
  {
    // The enclosing block destroys the stream, and so writes out its buffer, before the file is
    // renamed.
    std::ofstream out(tmp, std::ios::binary);
    out.write(message.data(), static_cast<std::streamsize>(message.size()));
    ASSERT_TRUE(out.good()) << "could not write " << tmp;
  }
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(tmp.c_str(), TestMailServer().uid, TestMailServer().gid), 0);
  }
  // A rename within one file system is atomic, so the server finds the whole message in new or
  // nothing. The owner is changed before this for the same reason.
  fs::rename(tmp, maildir_ + "/new/" + name);
}

// Leaves out tmp, where a message is not delivered yet.
std::vector<std::string> Mailbox::files() const {
  std::vector<std::string> names;
  for (const char* sub : {"cur", "new"}) {
    for (const auto& entry : fs::directory_iterator(maildir_ + "/" + sub)) {
      names.push_back(std::string(sub) + "/" + entry.path().filename().string());
    }
  }
  return names;
}

std::size_t Mailbox::Count() const { return files().size(); }

std::size_t Mailbox::SeenCount() const {
  std::size_t seen = 0;
  for (const auto& name : files()) {
    // Maildir keeps the flags in the name: "...:2,<flags>", S for \Seen.
    auto info = name.find(":2,");
    // Searching from info + 3 skips the marker itself: in "x:2,FS" it looks at "FS" and finds the
    // flag, while an S earlier in the name does not count.
    if (info != std::string::npos && name.find('S', info + 3) != std::string::npos) ++seen;
  }
  return seen;
}

}  // namespace halcy::testing
