// Reading mails with GMime: the From list with encoded words, the Subject,
// the Date with its own offset, and the walk to the last plain-text part.
#include <gtest/gtest.h>

#include <string>

#include "pkg/email/mail.hpp"

namespace halcy::email {
namespace {

// The headers passed in must each end in CRLF already. The one added here is the empty line that
// closes the header block, so "A: b\r\n" and "x" give "A: b\r\n\r\nx".
std::string mail(const std::string& headers, const std::string& body) { return headers + "\r\n" + body; }

// Three ways to name a sender: an encoded word, a bare address, and a member of a group. The
// header is folded, so its second line starts with a space and still belongs to From. The group's
// own name, friends, does not show up in the list.
TEST(Mail, FromListWithEncodedWordsAndGroups) {
  auto opened =
      Mail::Open(mail("From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.org>, plain@example.org,\r\n"
                      " friends: \"Ann \\\"A\\\"\" <ann@example.org>;\r\n"
                      "Subject: =?utf-8?B?RGFpbHkgQ29kaW5nIFByb2JsZW06IOKckw==?=\r\n",
                      "hi\r\n"));
  ASSERT_TRUE(opened) << opened.error().text();
  auto from = opened->From();
  ASSERT_TRUE(from) << from.error().text();
  // Stops the test here on a wrong count, since the lines below index up to 2.
  ASSERT_EQ(from->size(), 3u);
  // In the Q encoding =C3=BC stands for the two UTF-8 bytes of one letter and an underscore for a
  // space, so the name comes back as plain UTF-8.
  EXPECT_EQ((*from)[0], (Address{"J\xc3\xbcrgen M\xc3\xbcller", "jm@example.org"}));
  // Formatting quotes the decoded name and does not encode it again. Without a name only the angle
  // brackets remain, and quotes inside a name get a backslash.
  EXPECT_EQ(FormatAddress((*from)[0]), "\"J\xc3\xbcrgen M\xc3\xbcller\" <jm@example.org>");
  EXPECT_EQ(FormatAddress((*from)[1]), "<plain@example.org>");
  EXPECT_EQ(FormatAddress((*from)[2]), "\"Ann \\\"A\\\"\" <ann@example.org>");
  EXPECT_EQ(*opened->Subject(), "Daily Coding Problem: \xe2\x9c\x93");
}

TEST(Mail, NamesWithLineBreaksStayOnOneLine) {
  // CR and LF each become one space, which is why two spaces follow the a. A break left in place
  // would let the rest of the name begin a line that looks like a log entry with its own date.
  EXPECT_EQ(FormatAddress({"a\r\n2026/01/01 00:00:00 forged", "x@y"}), "\"a  2026/01/01 00:00:00 forged\" <x@y>");
}

// Name and address must both match, byte for byte. The first check finds the sender in second
// place, the others differ by a missing name, the case of the name, the case of the address, or an
// empty list.
TEST(Mail, AddressInComparesNameAndAddressExactly) {
  const Address sender{"Daily Coding Problem", "founders@dailycodingproblem.com"};
  EXPECT_TRUE(addressIn({{"x", "y@z"}, sender}, sender));
  EXPECT_FALSE(addressIn({{"", "founders@dailycodingproblem.com"}}, sender));
  EXPECT_FALSE(addressIn({{"daily coding problem", "founders@dailycodingproblem.com"}}, sender));
  EXPECT_FALSE(addressIn({{"Daily Coding Problem", "Founders@dailycodingproblem.com"}}, sender));
  EXPECT_FALSE(addressIn({}, sender));
}

TEST(Mail, MissingFromAndSubjectAreEmpty) {
  auto opened = Mail::Open(mail("Date: Mon, 21 Dec 2026 04:00:00 +0000\r\n", "x\r\n"));
  ASSERT_TRUE(opened);
  // A missing From is an empty list and a missing Subject an empty string, not errors. A missing
  // Date is different: the Missing case below expects an error.
  EXPECT_TRUE(opened->From()->empty());
  EXPECT_EQ(*opened->Subject(), "");
}

struct DateCase {
  const char* name;
  std::string header;   // empty: no Date header
  std::string rfc3339;  // empty: an error
  std::string wall_clock;
};
// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class Dates : public ::testing::TestWithParam<DateCase> {};

TEST_P(Dates, KeepTheirOwnOffset) {
  const auto& c = GetParam();
  std::string headers = "From: a@b\r\n";
  // For the Missing case the whole line is left out, not written with an empty value.
  if (!c.header.empty()) headers += "Date: " + c.header + "\r\n";
  auto opened = Mail::Open(mail(headers, "x\r\n"));
  // A bad or absent date does not stop the mail from opening; the error appears only when Date()
  // is called.
  ASSERT_TRUE(opened);
  auto date = opened->Date();
  if (c.rfc3339.empty()) {
    ASSERT_FALSE(date);
    EXPECT_FALSE(date.error().text().empty());
    EXPECT_EQ(date.error().source, halcy::ErrorSource::Mail);
    // There is no value to look at after an error, so the checks below must not run.
    return;
  }
  ASSERT_TRUE(date) << date.error().text();
  EXPECT_EQ(date->Rfc3339(), c.rfc3339);
  // The wall clock is in the mail's own offset: 09:30:05 +0100 stays 09:30:05 and is not turned
  // into 08:30:05.
  EXPECT_EQ(date->WallClock(), c.wall_clock);
}

// Both +0000 and GMT are written as Z, and the weekday may be absent, as in Utc. The names become
// part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dates,
    ::testing::Values(
        DateCase{"PlusOffset", "Mon, 21 Dec 2026 09:30:05 +0100", "2026-12-21T09:30:05+01:00", "2026-12-21 09:30:05"},
        DateCase{"MinusOffset", "Sun, 1 Mar 2026 23:59:59 -0330", "2026-03-01T23:59:59-03:30", "2026-03-01 23:59:59"},
        DateCase{"Utc", "21 Dec 2026 04:00:00 +0000", "2026-12-21T04:00:00Z", "2026-12-21 04:00:00"},
        DateCase{"Gmt", "Mon, 21 Dec 2026 04:00:00 GMT", "2026-12-21T04:00:00Z", "2026-12-21 04:00:00"},
        DateCase{"Missing", "", "", ""}, DateCase{"NotADate", "yesterday at noon", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct WalkCase {
  const char* name;
  std::string content_type;  // of the whole mail
  std::string body;
  std::string text;
  // Not exclusive with text: a walk that ends early keeps the text it had found, so both can be
  // set.
  std::string walk_error;  // part of the error, or empty for none
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, FindsTheLastPlainTextPart) {
  const auto& c = GetParam();
  std::string headers = "From: a@b\r\nMIME-Version: 1.0\r\n";
  // With no Content-Type line MIME's default applies, which is text/plain.
  if (!c.content_type.empty()) headers += c.content_type;
  auto opened = Mail::Open(mail(headers, c.body));
  ASSERT_TRUE(opened) << opened.error().text();
  MailText found = opened->PlainText();
  EXPECT_EQ(found.Text, c.text);
  if (c.walk_error.empty()) {
    EXPECT_FALSE(found.WalkError) << found.WalkError->text();
  } else {
    ASSERT_TRUE(found.WalkError);
    EXPECT_NE(found.WalkError->text().find(c.walk_error), std::string::npos) << found.WalkError->text();
  }
}

// The delimiters use b, so the case's header must declare boundary=b. The CRLF before a delimiter
// belongs to the delimiter, hence "plain text" is expected without a line break.
const std::string kAlternative =
    "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain text\r\n"
    "--b\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--b--\r\n";

// In the two EndsWalk cases a third part, "never", would win if the walk went on, so getting
// "kept" proves that it stopped. In Latin1PartEndsWalk the part that stops it is HTML, so a
// charset matters even in parts whose text is not wanted. In QuotedPrintable, =3D gives an equals
// sign and the = at the line's end joins "soft" and "break".
INSTANTIATE_TEST_SUITE_P(
    Cases, Walk,
    ::testing::Values(
        WalkCase{"SinglePart", "", "just text\r\n", "just text\r\n", ""},
        WalkCase{"SinglePartHtml", "Content-Type: text/html\r\n", "<p>x</p>\r\n", "", ""},
        WalkCase{"Alternative", "Content-Type: multipart/alternative; boundary=b\r\n", kAlternative, "plain text", ""},
        WalkCase{"LastPlainWins", "Content-Type: multipart/mixed; boundary=b\r\n",
                 "--b\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b\r\nContent-Type: "
                 "text/plain\r\n\r\nsecond\r\n--b--\r\n",
                 "second", ""},
        WalkCase{"NestedDepthFirst", "Content-Type: multipart/mixed; boundary=outer\r\n",
                 "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
                 "--inner\r\nContent-Type: text/plain\r\n\r\ninner plain\r\n--inner--\r\n"
                 "--outer\r\nContent-Type: image/png\r\n\r\nPNG\r\n--outer--\r\n",
                 "inner plain", ""},
        WalkCase{"AttachmentSkipped", "Content-Type: multipart/mixed; boundary=b\r\n",
                 "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Type: text/plain\r\n"
                 "Content-Disposition: attachment; filename=a.txt\r\n\r\nattached\r\n--b--\r\n",
                 "body", ""},
        WalkCase{"QuotedPrintable",
                 "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n",
                 "caf=C3=A9 =3D soft=\r\nbreak\r\n", "caf\xc3\xa9 = softbreak\r\n", ""},
        WalkCase{"Base64", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n", "aGVsbG8gd29ybGQ=\r\n",
                 "hello world", ""},
        WalkCase{"ParametersIgnored", "Content-Type: Text/Plain; format=flowed; charset=\"US-ASCII\"\r\n", "x\r\n",
                 "x\r\n", ""},
        WalkCase{"UnknownEncodingEndsWalk", "Content-Type: multipart/mixed; boundary=b\r\n",
                 "--b\r\nContent-Type: text/plain\r\n\r\nkept\r\n--b\r\nContent-Type: text/plain\r\n"
                 "Content-Transfer-Encoding: x-rot13\r\n\r\nlost\r\n--b\r\nContent-Type: "
                 "text/plain\r\n\r\nnever\r\n--b--\r\n",
                 "kept", "unknown transfer encoding \"x-rot13\""},
        WalkCase{"Latin1PartEndsWalk", "Content-Type: multipart/mixed; boundary=b\r\n",
                 "--b\r\nContent-Type: text/plain\r\n\r\nkept\r\n--b\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
                 "\r\n<p>caf\xe9</p>\r\n--b\r\nContent-Type: text/plain\r\n\r\nnever\r\n--b--\r\n",
                 "kept", "unsupported charset \"iso-8859-1\""},
        WalkCase{"NoText", "Content-Type: multipart/mixed; boundary=b\r\n",
                 "--b\r\nContent-Type: image/gif\r\n\r\nGIF\r\n--b--\r\n", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mail, SinglePartInAnotherCharsetCannotBeOpened) {
  auto opened = Mail::Open(mail("From: a@b\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n", "caf\xe9\r\n"));
  // With a single part the charset fails Open itself, whereas inside a multipart it only ends the
  // walk. The error repeats the charset in the mail's own spelling.
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "unsupported charset \"ISO-8859-1\"");
}

}  // namespace
}  // namespace halcy::email
