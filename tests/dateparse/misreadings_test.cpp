// Texts the parser once read at the wrong time, each with the time a person
// means; dates the calendar lacks, refused; read from Wednesday 2027-03-10
// 14:30:00 in a zone without daylight saving time unless a case says
// otherwise.
#include <gtest/gtest.h>

#include <string>

#include "pkg/dateparse/dateparse.hpp"
#include "pkg/dateparse/scan.hpp"
#include "tests/dateparse/local_zone.hpp"

namespace halcy::dateparse {
namespace {

using testing::Local;
using testing::ScopedZone;
using testing::Stamp;

struct Case {
  const char* text;
  const char* phrase;
  const char* time;
  int base[5] = {2027, 3, 10, 14, 30};
};

class Misreadings : public ::testing::Test {
 protected:
  ScopedZone zone_{"XST-05:30"};
};

TEST_F(Misreadings, EachReadsAsMeant) {
  const Case cases[] = {
      // Said on a Sunday once its morning has gone: the coming Saturday,
      // not that Sunday's past 10:00; before 10:00 still that Sunday.
      {"this weekend", "this weekend", "2027-03-20 10:00:00", {2027, 3, 14, 14, 0}},
      {"this weekend", "this weekend", "2027-03-14 10:00:00", {2027, 3, 14, 8, 0}},
      // An open hour takes its half of the day from what the reminder is for.
      {"me tomorrow at 6:30 to wake up", "tomorrow at 6:30", "2027-03-11 06:30:00"},
      {"me at 6 tomorrow to go for a run", "at 6 tomorrow", "2027-03-11 06:00:00"},
      {"me tomorrow at 6:30 to cook", "tomorrow at 6:30", "2027-03-11 18:30:00"},
      {"me at 12 to eat lunch", "at 12", "2027-03-11 12:00:00"},
      {"me at 8 to have dinner", "at 8", "2027-03-10 20:00:00"},
      // The base's clock time on another day.
      {"this time tomorrow", "this time tomorrow", "2027-03-11 14:30:00"},
      {"same time tomorrow call mom", "same time tomorrow", "2027-03-11 14:30:00"},
      {"at the same time on friday", "at the same time on friday", "2027-03-12 14:30:00"},
      // A duration before or after a time moves that time.
      {"30 minutes before 5pm", "30 minutes before 5pm", "2027-03-10 16:30:00"},
      {"an hour after noon tomorrow", "an hour after noon tomorrow", "2027-03-11 13:00:00"},
      // Counted from the day that follows.
      {"me a week from tomorrow to call", "a week from tomorrow", "2027-03-18 09:00:00"},
      {"2 days from friday", "2 days from friday", "2027-03-14 09:00:00"},
      // The one after the next.
      {"tuesday after next", "tuesday after next", "2027-03-23 09:00:00"},
      {"friday after next", "friday after next", "2027-03-19 09:00:00"},
      // The next 13th that is a Friday.
      {"friday the 13th", "friday the 13th", "2027-08-13 09:00:00"},
      {"end of next week", "end of next week", "2027-03-19 09:00:00"},
      {"end of june", "end of june", "2027-06-30 09:00:00"},
      {"by the end of february", "by the end of february", "2028-02-29 09:00:00"},
      {"the last day of the month", "the last day of the month", "2027-03-31 09:00:00"},
      {"on the last day of next month", "on the last day of next month", "2027-04-30 09:00:00"},
      // An hour and a half, not half past one.
      {"in 1:30", "in 1:30", "2027-03-10 16:00:00"},
      {"in 0:45 check", "in 0:45", "2027-03-10 15:15:00"},
      // A date in the past is read as written (the command refuses it).
      {"on 1900-01-01", "on 1900-01-01", "1900-01-01 09:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto base = Local(c.base[0], c.base[1], c.base[2], c.base[3], c.base[4]);
    const Result<std::optional<Match>> r = Parse(c.text, base);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->phrase, c.phrase);
    EXPECT_EQ(Stamp((*r)->time), c.time);
  }
}

TEST_F(Misreadings, ATimeThatCountsFromAnUnnamedOneIsNoTime) {
  const auto base = Local(2027, 3, 10, 14, 30);
  for (const char* text : {"half an hour before the meeting", "10 minutes before the train", "this time",
                           "remind me UTC to call", "at the same time"}) {
    SCOPED_TRACE(text);
    const Result<std::optional<Match>> r = Parse(text, base);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value()) << (*r)->phrase;
  }
}

TEST_F(Misreadings, DatesTheCalendarLacksAreRefusedNotMoved) {
  const auto base = Local(2027, 3, 10, 14, 30);
  struct Refusal {
    const char* text;
    std::string_view error;
  };
  const Refusal cases[] = {
      {"on 2027-02-29", kNoSuchDate},
      {"on 02/29/2027 at 10:00", kNoSuchDate},
      {"on 04/31/2027", kNoSuchDate},
      {"on feb 30", kNoSuchDate},
      {"april 31st", kNoSuchDate},
      {"the 31st of june", kNoSuchDate},
      {"on 2027-04-31T10:00", kNoSuchDate},
      // A date the clock cannot hold is no reason to use today instead.
      {"on 12/31/9999 at 23:59", kOutOfRange},
      {"on 9999-12-31", kOutOfRange},
      {"in 900000 years", kOutOfRange},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::optional<Match>> r = Parse(c.text, base);
    ASSERT_FALSE(r.has_value()) << (r->has_value() ? (*r)->phrase + " " + Stamp((*r)->time) : "nothing");
    EXPECT_EQ(r.error().text(), c.error);
  }
  // 29 February of a leap year, and without a year the next leap year's.
  for (auto [text, time] :
       {std::pair{"on 2028-02-29", "2028-02-29 09:00:00"}, std::pair{"on february 29", "2028-02-29 09:00:00"}}) {
    SCOPED_TRACE(text);
    const Result<std::optional<Match>> r = Parse(text, base);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(Stamp((*r)->time), time);
  }
}

}  // namespace
}  // namespace halcy::dateparse
