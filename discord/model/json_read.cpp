#include "discord/model/json_read.hpp"

#include <charconv>
#include <limits>

namespace halcy::discord {

// record_ is only a view, so the name must outlive the reader; a string literal does.
FieldReader::FieldReader(const boost::json::value& value, std::string_view record) : record_(record) {
  object_ = value.if_object();
  // With this error set, Ok() is false, and that keeps Find from dereferencing the null object_.
  if (!object_) error_ = "expected an object";
}

const boost::json::value* FieldReader::Find(std::string_view key) const {
  if (!Ok()) return nullptr;
  const auto* field = object_->if_contains(key);
  if (!field || field->is_null()) return nullptr;
  return field;
}

// Tests object_ rather than Ok(), so it still answers after a field error.
bool FieldReader::Has(std::string_view key) const { return object_ && object_->contains(key); }

void FieldReader::FieldError(std::string_view key, std::string_view detail) {
  // Keeps the first problem; later ones are often just its consequences.
  if (!Ok()) return;
  error_ = "field \"" + std::string(key) + "\": " + std::string(detail);
}

void FieldReader::Error(std::string_view detail) {
  // The detail must not be empty, because an empty error_ means success.
  if (Ok()) error_ = std::string(detail);
}

Status FieldReader::Finish() const {
  if (Ok()) return halcy::Ok();
  return Fail(ErrorSource::Parse, "malformed " + std::string(record_) + ": " + error_);
}

void FieldReader::Required(std::string_view key, Snowflake& out) {
  if (!Ok()) return;
  if (!Find(key)) return FieldError(key, "missing");
  // Presence is settled, so the optional read only has to check the type and store the value.
  Optional(key, out);
}

void FieldReader::Optional(std::string_view key, Snowflake& out) {
  const auto* field = Find(key);
  if (!field) return;
  auto id = Snowflake::FromJson(*field);
  if (!id) return FieldError(key, id.error().text());
  out = *id;
}

void FieldReader::Required(std::string_view key, std::string& out) {
  if (!Ok()) return;
  if (!Find(key)) return FieldError(key, "missing");
  Optional(key, out);
}

void FieldReader::Optional(std::string_view key, std::string& out) {
  const auto* field = Find(key);
  if (!field) return;
  const auto* text = field->if_string();
  if (!text) return FieldError(key, "expected a string");
  out.assign(text->data(), text->size());
}

void FieldReader::Optional(std::string_view key, bool& out) {
  const auto* field = Find(key);
  if (!field) return;
  const auto* flag = field->if_bool();
  if (!flag) return FieldError(key, "expected a boolean");
  out = *flag;
}

void FieldReader::Optional(std::string_view key, std::int64_t& out) {
  const auto* field = Find(key);
  if (!field) return;
  if (const auto* n = field->if_int64()) {
    out = *n;
  } else if (const auto* u = field->if_uint64();
             u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(*u);
  } else {
    FieldError(key, "expected an integer");
  }
}

void FieldReader::Optional(std::string_view key, int& out) {
  // Starts from the current value, so an absent field passes the range check and writes back what
  // was there.
  std::int64_t wide = out;
  Optional(key, wide);
  if (!Ok()) return;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return FieldError(key, "integer out of range");
  }
  out = static_cast<int>(wide);
}

void FieldReader::Optional(std::string_view key, std::uint32_t& out) {
  if (!Find(key)) return;
  std::int64_t wide = 0;
  Optional(key, wide);
  if (!Ok()) return;
  // 4294967295 is accepted; -1 and 4294967296 are out of range.
  if (wide < 0 || wide > std::numeric_limits<std::uint32_t>::max()) return FieldError(key, "integer out of range");
  out = static_cast<std::uint32_t>(wide);
}

void FieldReader::Optional(std::string_view key, std::optional<std::uint32_t>& out) {
  // Returning early keeps an absent field apart from zero: without it, a missing colour would
  // become 0.
  if (!Find(key)) return;
  std::uint32_t value = 0;
  Optional(key, value);
  if (Ok()) out = value;
}

void FieldReader::OptionalBits(std::string_view key, std::uint64_t& out) {
  const auto* field = Find(key);
  if (!field) return;
  if (const auto* text = field->if_string()) {
    std::uint64_t bits = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), bits);
    // The whole string must be digits: "8" gives 8, while "8x" stops early and "-1" fails, as the
    // target is unsigned.
    if (text->empty() || ec != std::errc() || end != text->data() + text->size()) {
      return FieldError(key, "expected permission bits");
    }
    out = bits;
  } else if (const auto* u = field->if_uint64()) {
    // Takes the full 64-bit range, unlike the int64 read, since the top bit may be set in a mask.
    out = *u;
  } else if (const auto* n = field->if_int64(); n && *n >= 0) {
    out = static_cast<std::uint64_t>(*n);
  } else {
    FieldError(key, "expected permission bits");
  }
}

void FieldReader::Optional(std::string_view key, std::optional<Timestamp>& out) {
  const auto* field = Find(key);
  if (!field) return;
  const auto* text = field->if_string();
  if (!text) return FieldError(key, "expected a timestamp");
  auto at = ParseTimestamp(std::string_view(*text));
  if (!at) return FieldError(key, at.error().text());
  out = *at;
}

void FieldReader::Optional(std::string_view key, std::vector<Snowflake>& out) {
  const auto* field = Find(key);
  if (!field) return;
  const auto* array = field->if_array();
  if (!array) return FieldError(key, "expected an array of snowflakes");
  std::vector<Snowflake> ids;
  ids.reserve(array->size());
  for (const auto& element : *array) {
    auto id = Snowflake::FromJson(element);
    if (!id) return FieldError(key, id.error().text());
    ids.push_back(*id);
  }
  out = std::move(ids);
}

}  // namespace halcy::discord
