// Server addresses as the REST client and the gateway read them.
#include "support/url.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

namespace {

constexpr std::array<halcy::UrlScheme, 2> kSchemes{{{"https", true, 443}, {"ws", false, 80}}};

// A refused case sets only url and ok. The other fields keep their defaults, which Parses never
// compares because it returns first.
struct Case {
  const char* url;
  bool ok;
  bool tls = false;
  const char* host = "";
  int port = 0;
  const char* path = "";
  bool has_query = false;
};

// GoogleTest finds this by argument-dependent lookup and shows the address in failures instead of
// the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.url << '"'; }

// "Refused12_https_host_0": the outcome, the case's place and the address's
// letters and digits.
std::string Name(const Case& c, std::size_t index) {
  std::string name = (c.ok ? "Parsed" : "Refused") + std::to_string(index);
  bool gap = true;
  for (const char ch : std::string_view(c.url)) {
    // std::isalnum is undefined for negative values, which a plain char may hold.
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      if (gap) name += '_';
      name += ch;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

class UrlTest : public ::testing::TestWithParam<Case> {};

TEST_P(UrlTest, Parses) {
  const Case& c = GetParam();
  auto url = halcy::ParseUrl(c.url, kSchemes, "the address");
  // Stops the test on a mismatch, so the code below never reads a value or an error that isn't
  // there.
  ASSERT_EQ(url.has_value(), c.ok) << (url ? std::string("parsed") : url.error().text());
  if (!c.ok) {
    EXPECT_TRUE(url.error().text().starts_with("the address ")) << url.error().text();
    return;
  }
  EXPECT_EQ(url->tls, c.tls);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->path, c.path);
  EXPECT_EQ(url->has_query, c.has_query);
}

// The cases pin the edges: 65535 is a port while 0 and 65536 are refused, an IPv6 host loses its
// brackets, and a fragment sets has_query just as a query does, with neither left in the path.
INSTANTIATE_TEST_SUITE_P(
    Addresses, UrlTest,
    ::testing::Values(Case{"https://discord.com/api/v10", true, true, "discord.com", 443, "/api/v10"},
                      Case{"ws://127.0.0.1:5000", true, false, "127.0.0.1", 5000, ""},
                      Case{"ws://[::1]:8443/x/", true, false, "::1", 8443, "/x/"},
                      Case{"https://[::1]", true, true, "::1", 443, ""},
                      Case{"https://host?v=9", true, true, "host", 443, "", true},
                      Case{"https://host/p#top", true, true, "host", 443, "/p", true},
                      Case{"https://host:65535", true, true, "host", 65535, ""},
                      // refused
                      Case{"http://host", false},   // a scheme not asked for
                      Case{"HTTPS://host", false},  // schemes match exactly
                      Case{"host:443", false}, Case{"https://", false}, Case{"https://:443", false},
                      Case{"https://[]:443", false}, Case{"https://user:pw@host", false}, Case{"ws://user@host", false},
                      Case{"https://[::1", false}, Case{"https://[::1]x", false}, Case{"https://host:", false},
                      Case{"https://host:0", false}, Case{"https://host:65536", false}, Case{"https://host:+1", false},
                      Case{"https://host:1:2", false}, Case{"https://host:12ab/", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return Name(info.param, info.index); });

// The error lists the schemes in the order of kSchemes, so reordering that array changes the
// expected text.
TEST(UrlSchemes, ErrorNamesTheSchemesAskedFor) {
  auto url = halcy::ParseUrl("ftp://host", kSchemes, "the address");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().text(), "the address must begin with https:// or ws://");
}

}  // namespace
