#pragma once
// Reading Discord's JSON objects into records without ever throwing.
//
// A FieldReader walks one JSON object. Each accessor reads one field into a
// record member; the first field of the wrong type (or a missing required
// field) is remembered and later accessors do nothing, so a parse function
// reads like a list of fields and ends with Finish(). Absent fields and JSON
// null leave the member as it was (the record's default). Unknown fields are
// never looked at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "discord/model/snowflake.hpp"
#include "discord/model/timestamp.hpp"
#include "support/error.hpp"

namespace halcy::discord {

class FieldReader {
 public:
  // `record` names the record in error texts ("user", "message", ...).
  FieldReader(const boost::json::value& value, std::string_view record);

  bool Ok() const noexcept { return error_.empty(); }
  // The field's value, or nullptr when it is absent or null (or after an error).
  const boost::json::value* Find(std::string_view key) const;
  // Whether the field is present at all (null counts as present).
  bool Has(std::string_view key) const;

  void Required(std::string_view key, Snowflake& out);
  void Optional(std::string_view key, Snowflake& out);
  void Required(std::string_view key, std::string& out);
  void Optional(std::string_view key, std::string& out);
  void Optional(std::string_view key, bool& out);
  void Optional(std::string_view key, std::int64_t& out);
  void Optional(std::string_view key, int& out);
  void Optional(std::string_view key, std::optional<std::uint32_t>& out);
  void Optional(std::string_view key, std::uint32_t& out);
  // Permission bits: a decimal string (as API v10 sends them) or an integer.
  void OptionalBits(std::string_view key, std::uint64_t& out);
  void Optional(std::string_view key, std::optional<Timestamp>& out);
  void Optional(std::string_view key, std::vector<Snowflake>& out);

  // A nested object parsed by `parse` (a function returning Result<T>),
  // into a T or a std::optional<T>.
  template <class Out, class Parse>
  void Nested(std::string_view key, Out& out, Parse parse) {
    const auto* field = Find(key);
    if (!field) return;
    auto parsed = parse(*field);
    if (!parsed) return FieldError(key, parsed.error().text());
    out = std::move(*parsed);
  }
  // An array whose elements are parsed by `parse`.
  template <class T, class Parse>
  void List(std::string_view key, std::vector<T>& out, Parse parse) {
    const auto* field = Find(key);
    if (!field) return;
    const auto* array = field->if_array();
    if (!array) return FieldError(key, "expected an array");
    std::vector<T> items;
    items.reserve(array->size());
    for (const auto& element : *array) {
      auto parsed = parse(element);
      if (!parsed) return FieldError(key, parsed.error().text());
      items.push_back(std::move(*parsed));
    }
    out = std::move(items);
  }

  void FieldError(std::string_view key, std::string_view detail);
  void Error(std::string_view detail);

  // Success, or "malformed <record>: <the first problem>".
  [[nodiscard]] Status Finish() const;
  template <class T>
  [[nodiscard]] Result<T> Finish(T&& record) const {
    if (!Ok()) return std::unexpected(Finish().error());
    return std::forward<T>(record);
  }

 private:
  const boost::json::object* object_ = nullptr;
  std::string_view record_;
  std::string error_;
};

}  // namespace halcy::discord
