#include "pkg/email/receive.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "support/bounded_queue.hpp"
#include "support/console.hpp"
#include "support/thread_name.hpp"

namespace halcy::email {
namespace {

// Tells `to` the outcome when the scope ends, however it ends.
struct ReportOnExit {
  const std::function<void(std::string_view)>& to;
  std::string_view outcome;
  ~ReportOnExit() {
    if (to) to(outcome);
  }
};

}  // namespace

void processEmail(std::string text, const EmailSettings& settings, const PuzzleHandler& on_puzzle) {
  ReportOnExit report{settings.OnMail, "unreadable"};
  auto mail = Mail::Open(std::move(text));
  if (!mail) {
    Log(mail.error().text());
    return;
  }
  auto from = mail->From();
  if (!from) {
    Log(from.error().text());
    return;
  }
  auto subject = mail->Subject();
  if (!subject) {
    Log(subject.error().text());
    return;
  }
  std::string addresses = "[";
  for (std::size_t i = 0; i < from->size(); ++i) {
    if (i > 0) addresses.push_back(' ');
    addresses += FormatAddress((*from)[i]);
  }
  addresses.push_back(']');
  Log(addresses);
  std::string shown = *subject;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  Log(shown);
  report.outcome = "not_a_puzzle";
  if (!addressIn(*from, settings.PuzzleSender)) return;
  if (subject->find(kPuzzleSubjectMarker) == std::string::npos) return;
  Log("Processing Puzzle");
  report.outcome = "puzzle";
  on_puzzle(*mail);
}

namespace {

// Fetches the unseen mails and examines them on a small fixed pool of
// threads (settings.Examiners), the fetch running ahead by a bounded queue;
// returns once every examination has ended. A thread that cannot be started
// (the service's task limit reached) is logged and the mail is not lost: the
// pool works with the threads it has, and with none the mails are examined
// here, one after another. Without the fetch's own thread nothing is fetched
// this cycle, and the mails stay unseen for the next.
void examineUnseen(ImapClient& client, const std::vector<std::uint32_t>& unseen, const EmailSettings& settings,
                   const PuzzleHandler& on_puzzle) {
  BoundedQueue<FetchedMessage> fetched(10);
  std::jthread fetcher;
  try {
    fetcher = std::jthread([&] {
      auto done = client.Fetch(unseen, [&](FetchedMessage message) { fetched.Push(std::move(message)); });
      if (!done) Log(done.error().text());
      fetched.Close();
    });
  } catch (const std::system_error& e) {
    Log(std::string("Couldn't start fetching the mail: ") + e.what());
    return;
  }
  BoundedQueue<std::string> bodies(std::max<std::size_t>(settings.Examiners, 1));
  std::vector<std::jthread> examiners;
  for (std::size_t i = 0; i < settings.Examiners; ++i) {
    try {
      examiners.emplace_back([&] {
        NameThisThread("halcy-examine");
        while (auto text = bodies.Pop()) processEmail(std::move(*text), settings, on_puzzle);
      });
    } catch (const std::system_error& e) {
      Log(std::string("Couldn't start a mail examiner: ") + e.what());
      break;
    }
  }
  while (auto message = fetched.Pop()) {
    if (!message->body) {
      Log("Server didn't send a message body");
      continue;
    }
    if (examiners.empty()) {
      processEmail(std::move(*message->body), settings, on_puzzle);
    } else {
      bodies.Push(std::move(*message->body));
    }
  }
  bodies.Close();
  examiners.clear();  // joins: each ends once the queue is drained
}

}  // namespace

bool PollOnce(const EmailSettings& settings, const PuzzleHandler& on_puzzle) {
  ReportOnExit report{settings.OnCycle, "failed"};
  Log("Connecting to Email server.");
  auto connected = ImapClient::Connect(settings.Imap);
  if (!connected) {
    Log(connected.error().text());
    return false;
  }
  ImapClient& client = **connected;
  if (auto login = client.Login(settings.Username, settings.Password); !login) {
    Log(login.error().text());
    return false;
  }
  Log("Connected to Email server.");
  auto exists = client.Select(settings.Mailbox);
  if (!exists) {
    Log(exists.error().text());
    return false;
  }
  if (*exists == 0) Log("No Messages in Mailbox");

  auto unseen = client.SearchUnseen();
  if (!unseen) {
    Log(unseen.error().text());
    unseen = std::vector<std::uint32_t>{};
  }
  if (!unseen->empty()) examineUnseen(client, *unseen, settings, on_puzzle);
  static_cast<void>(client.Logout());  // the session ends either way
  report.outcome = "ok";
  return true;
}

void RecieveEmail(const EmailSettings& settings, const PuzzleHandler& on_puzzle, std::stop_token stop,
                  const PollTurn& my_turn) {
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    if ((!my_turn || my_turn()) && !PollOnce(settings, on_puzzle)) return;
    std::unique_lock lock(mutex);
    // The predicate stays false, so the wait ends on time-out or stop alone; a skipped cycle
    // pauses here too.
    wake.wait_for(lock, stop, settings.PollPause, [] { return false; });
  }
}

}  // namespace halcy::email
