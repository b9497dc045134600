// Authentication-Results fields: reading them, and which of them vouch for
// the puzzle sender's domain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/email/auth_results.hpp"

namespace halcy::email {
namespace {

// Tests the reading of Authentication-Results fields at two levels. ParseAuthResults turns one
// field value into a server name and an ordered list of method results, or into nothing when the
// value is malformed. SenderAuthenticated takes the field values of a message, the name of our own
// server and the wanted domain, and answers yes or no. The verdict cases are rows run through one
// parameterized test, so a new rule needs just a new row.
TEST(ParseAuthResults, ReadsServerMethodsResultsAndProperties) {
  // The semicolons in the comment "(2048-bit key; unprotected)" and in the quoted "ab;cd" must not
  // end a result. Line folds (CRLF and a tab) count as blanks.
  auto parsed = ParseAuthResults(
      " mx.example.org 1;\r\n\tdkim=pass (2048-bit key; unprotected) header.d=Example.com header.s=s1\r\n"
      "\theader.b=\"ab;cd\"; spf=softfail (sender IP is 192.0.2.1) smtp.mailfrom=\"a b\"@example.com;\r\n"
      "\tdkim/1 = fail reason=\"bad signature\" header.i=@example.net; dmarc=pass (p=reject) header.from=example.com;"
      " none-such");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->AuthservId, "mx.example.org");
  // Four, not five: the trailing "none-such" has no "=", so it is dropped without failing the
  // whole field.
  ASSERT_EQ(parsed->Results.size(), 4u);
  EXPECT_EQ(parsed->Results[0].Method, "dkim");
  EXPECT_EQ(parsed->Results[0].Result, "pass");
  EXPECT_EQ(parsed->Results[0].Property("header.d"), "Example.com");
  EXPECT_EQ(parsed->Results[0].Property("header.b"), "ab;cd");
  EXPECT_EQ(parsed->Results[1].Method, "spf");
  // The quotes go and the parts are joined: "a b"@example.com is read as one value.
  EXPECT_EQ(parsed->Results[1].Property("smtp.mailfrom"), "a b@example.com");
  EXPECT_EQ(parsed->Results[2].Method, "dkim");
  // Written as "dkim/1 = fail": the version is cut from the method, and blanks around "=" are
  // allowed.
  EXPECT_EQ(parsed->Results[2].Result, "fail");
  EXPECT_EQ(parsed->Results[2].Property("reason"), std::nullopt);
  EXPECT_EQ(parsed->Results[2].Property("header.i"), "@example.net");
  EXPECT_EQ(parsed->Results[3].Method, "dmarc");
  EXPECT_EQ(parsed->Results[3].Property("header.from"), "example.com");

  // "none" is a valid field with no results, which callers can tell from a field that does not
  // parse.
  auto none = ParseAuthResults("\"mx.example.org\"; none");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->AuthservId, "mx.example.org");
  EXPECT_TRUE(none->Results.empty());

  // In order: no text at all, no server name, a comment left open, a quoted string left open.
  for (const char* broken : {"", " ; dkim=pass", "mx.example.org; dkim=pass (open comment", "\"mx.example.org; none"}) {
    EXPECT_FALSE(ParseAuthResults(broken)) << broken;
  }
}

struct VerdictCase {
  const char* name;
  std::vector<std::string> fields;
  bool authenticated;
};
// GoogleTest finds this by argument type and prints the row's name in failures instead of a dump
// of the struct's bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, OnlyTheOperatorsServerVouchesForTheDomain) {
  EXPECT_EQ(SenderAuthenticated(GetParam().fields, "mx.halcy.test", "dailycodingproblem.com"),
            GetParam().authenticated);
}

// A yes needs a field from our server with dmarc=pass and a matching header.from, or dkim=pass and
// a matching header.d; the domain must be equal, so a subdomain does not count. A dmarc=fail of
// ours outweighs a dkim=pass in another field, while dmarc=none does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verdict,
    ::testing::Values(
        VerdictCase{
            "DmarcPass", {"mx.halcy.test; spf=pass; dmarc=pass (p=none) header.from=dailycodingproblem.com"}, true},
        VerdictCase{"DkimPassForTheDomain", {"mx.halcy.test; dkim=pass header.d=dailycodingproblem.com"}, true},
        VerdictCase{"CaseAndTrailingDot", {"MX.Halcy.Test; DMARC=Pass header.from=DailyCodingProblem.com."}, true},
        VerdictCase{"OneOfSeveralFieldsOfOurs",
                    {"mx.halcy.test; dkim=pass header.d=dailycodingproblem.com", "mx.halcy.test; dmarc=none"},
                    true},
        VerdictCase{
            "DmarcFail", {"mx.halcy.test; spf=fail; dmarc=fail (p=reject) header.from=dailycodingproblem.com"}, false},
        VerdictCase{"DkimFail", {"mx.halcy.test; dkim=fail header.d=dailycodingproblem.com"}, false},
        VerdictCase{"DkimPassForAnotherDomain", {"mx.halcy.test; dkim=pass header.d=evil.example"}, false},
        VerdictCase{"DkimPassForASubdomain", {"mx.halcy.test; dkim=pass header.d=mail.dailycodingproblem.com"}, false},
        VerdictCase{"DmarcPassForAnotherDomain", {"mx.halcy.test; dmarc=pass header.from=evil.example"}, false},
        VerdictCase{"SpfPassAlone", {"mx.halcy.test; spf=pass smtp.mailfrom=dailycodingproblem.com"}, false},
        VerdictCase{"ForgedByAnotherServer",
                    {"mx.evil.example; dmarc=pass header.from=dailycodingproblem.com",
                     "mx.halcy.test; spf=fail smtp.mailfrom=dailycodingproblem.com"},
                    false},
        VerdictCase{"OurNameAsASuffix", {"evil.mx.halcy.test; dmarc=pass header.from=dailycodingproblem.com"}, false},
        VerdictCase{
            "PassOnlyInAComment", {"mx.halcy.test; dmarc=fail (dmarc=pass) header.from=dailycodingproblem.com"}, false},
        // A forged field with our name, below our server's own verdict.
        VerdictCase{"OurFailOutweighsAForgedPass",
                    {"mx.halcy.test; dmarc=fail header.from=dailycodingproblem.com",
                     "mx.halcy.test; dkim=pass header.d=dailycodingproblem.com"},
                    false},
        VerdictCase{"NoField", {}, false}, VerdictCase{"NoChecksRun", {"mx.halcy.test; none"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SenderAuthenticated, NeedsAServerAndADomain) {
  // This field would be enough with both names given, so the refusals below come from the empty
  // argument alone.
  const std::vector<std::string> pass = {"mx.halcy.test; dmarc=pass header.from=dailycodingproblem.com"};
  // An empty server name means that no server is believed, not that any will do.
  EXPECT_FALSE(SenderAuthenticated(pass, "", "dailycodingproblem.com"));
  EXPECT_FALSE(SenderAuthenticated(pass, "mx.halcy.test", ""));
}

}  // namespace
}  // namespace halcy::email
