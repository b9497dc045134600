/*
 * Checks that DefuseMentions() breaks up mass mentions by a mark after the "@", leaves other
 * mentions alone, and is idempotent.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessara/mentions.hpp"

namespace tessara {
namespace {

// U+FFF0 in UTF-8. As a literal of its own it ends the hex escape, which would otherwise swallow
// the "e" of "everyone".
#define FFF0 "\xEF\xBF\xB0"

struct DefuseCase {
  std::string text;
  std::string defused;
};

// Matching is case-sensitive and ignores word ends, so "@heretic" is marked too.
const DefuseCase kDefuseCases[] = {
    {"hello", "hello"},
    {"", ""},
    {"@everyone", "@" FFF0 "everyone"},
    {"@here", "@" FFF0 "here"},
    {"hi @everyone and @here!", "hi @" FFF0 "everyone and @" FFF0 "here!"},
    {"@everyone@everyone", "@" FFF0 "everyone@" FFF0 "everyone"},
    {"@@here", "@@" FFF0 "here"},
    {"mail@heretic.org", "mail@" FFF0 "heretic.org"},
    {"<@1234> <@!1234> <@&5678>", "<@1234> <@!1234> <@&5678>"},
    {"@Everyone @HERE", "@Everyone @HERE"},
    {"@ everyone", "@ everyone"},
};

TEST(DefuseMentions, PutsTheMarkAfterTheAt) {
  for (const DefuseCase& c : kDefuseCases) {
    EXPECT_EQ(DefuseMentions(c.text), c.defused) << c.text;
  }
}

TEST(DefuseMentions, ChangesNothingMoreTheSecondTime) {
  for (const DefuseCase& c : kDefuseCases) {
    EXPECT_EQ(DefuseMentions(c.defused), c.defused) << c.text;
  }
}

}  // namespace
}  // namespace tessara
