/*
 * Gives a test an io_context served by a background thread, so handlers posted to io() run off the
 * test's own thread.
 */
#pragma once
// An I/O thread running its own io_context until destroyed.
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace halcy::testing {

class IoThread {
 public:
  IoThread() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~IoThread() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  // Declared last, so the context and the guard already exist when the new thread calls run().
  std::thread thread_;
};

}  // namespace halcy::testing
