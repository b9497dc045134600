#pragma once
// A real browser for tests: Debian's headless Chromium, driven by its
// chromedriver over the W3C WebDriver protocol (JSON over HTTP on loopback).
// Every call fails the test on a protocol error, so tests read as steps.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "support/child_process.hpp"

namespace halcy::testing {

struct BrowserCookie {
  std::string name;
  std::string value;
  bool http_only = false;
  std::string same_site;
  bool secure = false;
};

class Browser {
 public:
  // Chromium from HALCY_CHROMIUM or `chromium` on PATH, chromedriver from
  // HALCY_CHROMEDRIVER or `chromedriver` on PATH; nothing when either is
  // missing (the test is then skipped).
  static std::unique_ptr<Browser> Start();
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  void Go(const std::string& url);
  std::string Url();
  std::string Source();
  // The visible text of the first element matching the CSS selector; empty
  // when none matches.
  std::string Text(const std::string& css);
  bool Has(const std::string& css);
  // Waits until an element matches (a page loading after a click); whether
  // one did within the bound.
  bool WaitFor(const std::string& css, std::chrono::milliseconds bound = std::chrono::seconds(10));
  void Click(const std::string& css);
  // Clicks something that loads a new page, and waits until the new page
  // has loaded (the old one marked first, so it is never mistaken for it).
  void ClickToLoad(const std::string& css);
  void Type(const std::string& css, const std::string& text);
  void Screenshot(const std::string& path);
  std::vector<BrowserCookie> Cookies();
  std::optional<BrowserCookie> Cookie(const std::string& name);
  void SetCookie(const std::string& name, const std::string& value);
  void DeleteCookies();
  // Runs script (a function body) in the page; its return value.
  boost::json::value Run(const std::string& script, boost::json::array args = {});
  // The page's fetch of a form POST to the path on its own origin; the
  // answer's status and body text.
  std::pair<int, std::string> PostForm(const std::string& path, const std::string& form);
  // The text of an open alert dialog, if a script opened one.
  std::optional<std::string> AlertText();

 private:
  Browser() = default;
  boost::json::value call(const std::string& method, const std::string& path,
                          const std::optional<boost::json::value>& body = std::nullopt, bool allow_error = false);
  std::string element(const std::string& css, bool required = true);

  std::uint16_t port_ = 0;
  std::string session_;
  std::string profile_;
  std::unique_ptr<ChildProcess> driver_;
};

}  // namespace halcy::testing
