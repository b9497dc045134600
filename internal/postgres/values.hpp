#pragma once
// Values going to and coming from PostgreSQL: statement parameters and the
// rows of a result.
//
// Everything travels in PostgreSQL's text format. Parameters are always sent
// apart from the statement text ($1, $2, ...), never spliced into it.
//
// Instants: a std::chrono::system_clock::time_point is sent as a timestamp
// without time zone holding the UTC date and time ("2024-05-01 12:34:56.123456",
// microsecond precision), and Row::Time reads timestamps back as UTC. Every
// pooled connection runs with TimeZone UTC, so NOW() and column defaults agree
// with these values.
//
// Discord IDs: a discord::Snowflake is sent as its decimal text, the empty ID
// as '' (the columns' "not set"), and Row::Snowflake reads them back the same
// way.
//
// Wall-clock readings: a std::chrono::local_time is sent as the reading itself
// (no zone is applied), and Row::LocalTime reads a timestamp back unchanged,
// for columns that hold a reading of the process's local clock.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

struct pg_result;  // libpq's PGresult, kept out of this header

namespace halcy::postgres {

// The text every one-row lookup returns when the query found no row.
inline constexpr std::string_view kNoRows = "sql: no rows in result set";

// Whether the error is a lookup's (or an update's) missing row.
inline bool IsNoRows(const Error& error) { return error.source == ErrorSource::Database && error.text() == kNoRows; }

// One statement parameter: a text in PostgreSQL's input syntax, or NULL.
class Param {
 public:
  Param(std::string_view text) : text_(text) {}
  Param(const std::string& text) : text_(text) {}
  Param(std::string&& text) : text_(std::move(text)) {}
  Param(const char* text) : text_(text) {}
  Param(bool value) : text_(value ? "true" : "false") {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Param(I value) : text_(std::to_string(value)) {}
  Param(std::nullopt_t) : null_(true) {}
  Param(discord::Snowflake id) : text_(id ? id.ToString() : std::string()) {}
  template <class Duration>
  Param(std::chrono::time_point<std::chrono::system_clock, Duration> when)
      : text_(FormatTimestamp(std::chrono::time_point_cast<std::chrono::system_clock::duration>(when))) {}
  template <class Duration>
  Param(std::chrono::local_time<Duration> reading)
      : text_(FormatTimestamp(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(reading.time_since_epoch())))) {}
  template <class T>
  Param(const std::optional<T>& value) : Param(value ? Param(*value) : Param(std::nullopt)) {}

  // The NUL-terminated text, or nullptr for NULL.
  const char* Value() const { return null_ ? nullptr : text_.c_str(); }
  bool IsNull() const { return null_; }

  // "YYYY-MM-DD HH:MM:SS.ffffff" of the instant in UTC.
  static std::string FormatTimestamp(std::chrono::system_clock::time_point when);

 private:
  std::string text_;
  bool null_ = false;
};

struct ResultDeleter {
  void operator()(pg_result* result) const noexcept;
};
using ResultPtr = std::unique_ptr<pg_result, ResultDeleter>;

// A view of one row of a result; valid while the Rows (or SingleRow) that
// produced it lives. Columns are numbered from 0 in the order of the select
// list, or named.
class Row {
 public:
  Row(const pg_result* result, int index) : result_(result), index_(index) {}

  bool IsNull(int column) const;
  // The value's text; "" for NULL.
  std::string_view Text(int column) const;
  std::string String(int column) const { return std::string(Text(column)); }
  // The text, or nullopt for NULL.
  std::optional<std::string> OptionalText(int column) const;
  // Typed values; NULL and unparsable texts are errors.
  [[nodiscard]] Result<std::int64_t> Int(int column) const;
  [[nodiscard]] Result<bool> Bool(int column) const;
  [[nodiscard]] Result<double> Double(int column) const;
  // A Discord ID: '' is the empty ID; NULL and any other text that is not
  // an ID are errors.
  [[nodiscard]] Result<discord::Snowflake> Snowflake(int column) const;
  // A timestamp read as UTC (a trailing zone offset, as timestamptz prints it,
  // is applied).
  [[nodiscard]] Result<std::chrono::system_clock::time_point> Time(int column) const;
  // A timestamp read as the wall-clock reading it holds (a zone offset, as
  // timestamptz prints it, is an error).
  [[nodiscard]] Result<std::chrono::local_time<std::chrono::microseconds>> LocalTime(int column) const;

  // The same by column name (the name in the select list).
  bool IsNull(std::string_view column) const { return IsNull(columnIndex(column)); }
  std::string_view Text(std::string_view column) const { return Text(columnIndex(column)); }
  std::string String(std::string_view column) const { return String(columnIndex(column)); }
  std::optional<std::string> OptionalText(std::string_view column) const { return OptionalText(columnIndex(column)); }
  [[nodiscard]] Result<std::int64_t> Int(std::string_view column) const { return Int(columnIndex(column)); }
  [[nodiscard]] Result<bool> Bool(std::string_view column) const { return Bool(columnIndex(column)); }
  [[nodiscard]] Result<double> Double(std::string_view column) const { return Double(columnIndex(column)); }
  [[nodiscard]] Result<discord::Snowflake> Snowflake(std::string_view column) const {
    return Snowflake(columnIndex(column));
  }
  [[nodiscard]] Result<std::chrono::system_clock::time_point> Time(std::string_view column) const {
    return Time(columnIndex(column));
  }
  [[nodiscard]] Result<std::chrono::local_time<std::chrono::microseconds>> LocalTime(std::string_view column) const {
    return LocalTime(columnIndex(column));
  }

  int Columns() const;

 private:
  int columnIndex(std::string_view name) const;
  [[nodiscard]] Result<std::string_view> present(int column) const;

  const pg_result* result_;
  int index_;
};

// The rows of one statement's result. Owns the result and releases it when it
// goes away.
class Rows {
 public:
  explicit Rows(ResultPtr result) : result_(std::move(result)) {}

  int Size() const;
  bool Empty() const { return Size() == 0; }
  int Columns() const;
  std::string_view ColumnName(int column) const;
  // Rows affected by an INSERT, UPDATE, DELETE, ... (0 for other commands).
  std::int64_t Affected() const;

  Row operator[](int index) const { return Row(result_.get(), index); }
  // Hands the result over (to a SingleRow).
  ResultPtr Release() && { return std::move(result_); }

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const pg_result* result, int index) : result_(result), index_(index) {}
    Row operator*() const { return Row(result_, index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    const pg_result* result_ = nullptr;
    int index_ = 0;
  };
  Iterator begin() const { return Iterator(result_.get(), 0); }
  Iterator end() const { return Iterator(result_.get(), Size()); }

 private:
  ResultPtr result_;
};

// The first row of a result, owning the result.
class SingleRow : public Row {
 public:
  explicit SingleRow(ResultPtr result) : Row(result.get(), 0), result_(std::move(result)) {}

 private:
  ResultPtr result_;
};

}  // namespace halcy::postgres
