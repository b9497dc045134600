/*
 * Turns PostgreSQL's text values into C++ values and instants into text. A typed getter of Row
 * first passes present(), which refuses a missing column, a missing row or NULL, and then parses
 * the text, which must match as a whole. Row only borrows the libpq result that Rows or SingleRow
 * owns, so views it hands out end with that owner. FormatTimestamp and parseTimestamp are the two
 * directions of the same UTC form.
 */
#include "internal/postgres/values.hpp"

#include <libpq-fe.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace halcy::postgres {
namespace {

using std::chrono::system_clock;

// Reads a run of decimal digits of the given width; false when absent.
bool digits(std::string_view& text, std::size_t width, int& out) {
  // On failure neither text nor out is changed; the prefix is removed once the whole width has
  // matched.
  if (text.size() < width) return false;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  text.remove_prefix(width);
  return true;
}

// Consumes c only if it comes next, so a caller can use it to demand a separator or to probe for
// an optional part.
bool literal(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "YYYY-MM-DD HH:MM:SS[.f...][+HH[:MM[:SS]]]" as printed by PostgreSQL with
// DateStyle ISO.
std::optional<system_clock::time_point> parseTimestamp(std::string_view text) {
  using namespace std::chrono;
  int y, mo, d, h, mi, s;
  // The || chain stops at the first mismatch, so the parts are consumed strictly left to right.
  // Texts of another shape, such as "infinity", end here.
  if (!digits(text, 4, y) || !literal(text, '-') || !digits(text, 2, mo) || !literal(text, '-') ||
      !digits(text, 2, d) || !literal(text, ' ') || !digits(text, 2, h) || !literal(text, ':') ||
      !digits(text, 2, mi) || !literal(text, ':') || !digits(text, 2, s))
    return std::nullopt;
  year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // ok() refuses dates such as 2023-02-29. Second 60 is let through and carries in the sum below:
  // 23:59:60 becomes 00:00:00 of the next day.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  microseconds fraction{0};
  if (literal(text, '.')) {
    // The first digit counts tenths, hence 100000 microseconds: ".25" gives 200000 + 50000. After
    // six digits scale is 0, so further digits are consumed but add nothing.
    int scale = 100000, n = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
      fraction += microseconds((text.front() - '0') * scale);
      scale /= 10;
      text.remove_prefix(1);
      ++n;
    }
    if (n == 0) return std::nullopt;
  }
  seconds offset{0};
  if (!text.empty()) {
    // After the seconds and fraction only a signed offset may follow; any other character makes
    // the text invalid.
    int sign = text.front() == '-' ? -1 : text.front() == '+' ? 1 : 0;
    if (sign == 0) return std::nullopt;
    text.remove_prefix(1);
    int oh = 0, om = 0, os = 0;
    if (!digits(text, 2, oh)) return std::nullopt;
    if (literal(text, ':') && !digits(text, 2, om)) return std::nullopt;
    if (literal(text, ':') && !digits(text, 2, os)) return std::nullopt;
    if (!text.empty()) return std::nullopt;
    // The sign covers the whole sum, so "-03:30" is minus 210 minutes, not minus 180 plus 30.
    offset = sign * (hours(oh) + minutes(om) + seconds(os));
  }
  // The offset is how far the reading is ahead of UTC, so it is subtracted: 12:00:00+02 is
  // 10:00:00 UTC.
  sys_time<microseconds> local = sys_days(date) + hours(h) + minutes(mi) + seconds(s) + fraction;
  return time_point_cast<system_clock::duration>(local - offset);
}

}  // namespace

std::string Param::FormatTimestamp(system_clock::time_point when) {
  using namespace std::chrono;
  // floor, not a truncating cast, keeps the time of day non-negative before 1970: one microsecond
  // before the epoch prints as 1969-12-31 23:59:59.999999.
  auto micros = floor<microseconds>(when);
  auto day = floor<days>(micros);
  year_month_day date(day);
  hh_mm_ss time(micros - day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

void ResultDeleter::operator()(pg_result* result) const noexcept { PQclear(result); }

int Row::Columns() const { return PQnfields(result_); }

int Row::columnIndex(std::string_view name) const {
  // PQfnumber folds unquoted names to lower case; select-list names are
  // matched exactly instead.
  int n = PQnfields(result_);
  // If two columns share a name, the leftmost is taken.
  for (int i = 0; i < n; ++i)
    if (name == PQfname(result_, i)) return i;
  // IsNull counts -1 as NULL and present() reports it as an error, so an unknown name gives ""
  // from Text but a failure from the typed getters.
  return -1;
}

bool Row::IsNull(int column) const {
  // A column outside the result or a row past its end counts as NULL, which keeps Text from asking
  // libpq for a value that is not there.
  if (column < 0 || column >= PQnfields(result_) || index_ >= PQntuples(result_)) return true;
  return PQgetisnull(result_, index_, column) != 0;
}

std::string_view Row::Text(int column) const {
  if (IsNull(column)) return {};
  return std::string_view(PQgetvalue(result_, index_, column),
                          static_cast<std::size_t>(PQgetlength(result_, index_, column)));
}

std::optional<std::string> Row::OptionalText(int column) const {
  if (IsNull(column)) return std::nullopt;
  return std::string(Text(column));
}

// Tells apart the cases IsNull merges, each with its own message. The typed getters rely on its
// range check before they pass PQfname's result to fmt.
Result<std::string_view> Row::present(int column) const {
  if (column < 0 || column >= PQnfields(result_))
    return Fail(ErrorSource::Parse, fmt::format("sql: column {} is not in the result", column));
  if (index_ < 0 || index_ >= PQntuples(result_))
    return Fail(ErrorSource::Parse, fmt::format("sql: row {} is not in the result", index_));
  if (PQgetisnull(result_, index_, column))
    return Fail(ErrorSource::Parse, fmt::format("sql: column {} ({}) is NULL", column, PQfname(result_, column)));
  return Text(column);
}

Result<std::int64_t> Row::Int(int column) const {
  auto text = present(column);
  if (!text) return std::unexpected(text.error());
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The number must fill the whole text: "12a", "" and values beyond 64 bits are errors.
  if (ec != std::errc() || end != text->data() + text->size())
    return Fail(ErrorSource::Parse,
                fmt::format("sql: column {} ({}): \"{}\" is not an integer", column, PQfname(result_, column), *text));
  return value;
}

Result<bool> Row::Bool(int column) const {
  auto text = present(column);
  if (!text) return std::unexpected(text.error());
  // PostgreSQL prints a boolean column as t or f, and a boolean cast to text as true or false.
  if (*text == "t" || *text == "true") return true;
  if (*text == "f" || *text == "false") return false;
  return Fail(ErrorSource::Parse,
              fmt::format("sql: column {} ({}): \"{}\" is not a boolean", column, PQfname(result_, column), *text));
}

Result<discord::Snowflake> Row::Snowflake(int column) const {
  auto text = present(column);
  if (!text) return std::unexpected(text.error());
  // '' is how Param sends the empty ID, so it is accepted here before Parse sees it.
  if (text->empty()) return discord::Snowflake();
  auto id = discord::Snowflake::Parse(*text);
  if (!id)
    return Fail(ErrorSource::Parse,
                fmt::format("sql: column {} ({}): \"{}\" is not an ID", column, PQfname(result_, column), *text));
  return id;
}

Result<double> Row::Double(int column) const {
  auto text = present(column);
  if (!text) return std::unexpected(text.error());
  std::string copy(*text);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so a leftover ERANGE would refuse a
  // good number.
  errno = 0;
  double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || errno == ERANGE)
    return Fail(ErrorSource::Parse,
                fmt::format("sql: column {} ({}): \"{}\" is not a number", column, PQfname(result_, column), *text));
  return value;
}

Result<system_clock::time_point> Row::Time(int column) const {
  auto text = present(column);
  if (!text) return std::unexpected(text.error());
  auto when = parseTimestamp(*text);
  if (!when)
    return Fail(ErrorSource::Parse,
                fmt::format("sql: column {} ({}): \"{}\" is not a timestamp", column, PQfname(result_, column), *text));
  return *when;
}

Result<std::chrono::local_time<std::chrono::microseconds>> Row::LocalTime(int column) const {
  auto text = present(column);
  if (!text) return std::unexpected(text.error());
  // "YYYY-MM-DD HH:MM:SS" is 19 characters, so searching from there skips the date's hyphens and
  // finds only an offset's sign.
  const bool zoned = text->size() > 19 && text->substr(19).find_first_of("+-") != std::string_view::npos;
  auto when = zoned ? std::nullopt : parseTimestamp(*text);
  if (!when)
    return Fail(ErrorSource::Parse, fmt::format("sql: column {} ({}): \"{}\" is not a timestamp without zone", column,
                                                PQfname(result_, column), *text));
  using namespace std::chrono;
  // Without an offset the parser takes the reading as if it were UTC, so its time since the epoch
  // can be relabelled as local time with no zone conversion.
  return local_time<microseconds>(floor<microseconds>(when->time_since_epoch()));
}

int Rows::Size() const { return PQntuples(result_.get()); }
int Rows::Columns() const { return PQnfields(result_.get()); }

std::string_view Rows::ColumnName(int column) const {
  const char* name = PQfname(result_.get(), column);
  return name ? std::string_view(name) : std::string_view();
}

std::int64_t Rows::Affected() const {
  std::string_view text = PQcmdTuples(result_.get());
  std::int64_t value = 0;
  // For a command without a count libpq gives "", from_chars then leaves value at 0, and so its
  // error needs no check.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace halcy::postgres
