#include "pkg/email/receive.hpp"

#include <thread>

#include "support/bounded_queue.hpp"
#include "support/console.hpp"

namespace halcy::email {
namespace {

// Signals the counter when the examination ends, however it ends.
struct SignalOnExit {
  CompletionCounter& counter;
  ~SignalOnExit() { counter.Done(); }
};

// Tells `to` the outcome when the scope ends, however it ends.
struct ReportOnExit {
  const std::function<void(std::string_view)>& to;
  std::string_view outcome;
  ~ReportOnExit() {
    if (to) to(outcome);
  }
};

}  // namespace

void processEmail(std::string text, const EmailSettings& settings, const PuzzleHandler& on_puzzle,
                  CompletionCounter& done) {
  SignalOnExit signal{done};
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
  if (!unseen->empty()) {
    BoundedQueue<FetchedMessage> fetched(10);
    std::jthread fetcher([&] {
      auto done = client.Fetch(*unseen, [&](FetchedMessage message) { fetched.Push(std::move(message)); });
      if (!done) Log(done.error().text());
      fetched.Close();
    });
    CompletionCounter examinations;
    while (auto message = fetched.Pop()) {
      if (!message->body) {
        Log("Server didn't send a message body");
        continue;
      }
      examinations.Add();
      std::thread([text = std::move(*message->body), &settings, &on_puzzle, &examinations]() mutable {
        processEmail(std::move(text), settings, on_puzzle, examinations);
      }).detach();
    }
    fetcher.join();
    examinations.Wait();
  }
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
    wake.wait_for(lock, stop, settings.PollPause, [] { return false; });
  }
}

}  // namespace halcy::email
