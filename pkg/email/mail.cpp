/*
 * Reads one mail with GMime and hands out its addresses, subject, headers, date and plain text as
 * standard C++ values. Open parses the whole text once and keeps the message in Impl; the other
 * methods of Mail query that message and copy what they return. PlainText walks the tree of parts
 * and stops at the first part whose encoding or charset isn't supported, with the reason beside
 * whatever text was found. Values quoted in error texts are shortened and put on one line first.
 */
#include "pkg/email/mail.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

namespace halcy::email {
namespace {

// GMime must be set up before its other functions are used; Open calls this first, and call_once
// lets several threads do so at once.
void initGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for negative values, which bytes outside ASCII
  // have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// Control characters shown as blanks: a text from a mail stays one line.
std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes from 0x80 up are left alone, so UTF-8 text survives. Each control character becomes
    // one blank and the length stays the same.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

// A value from a mail, short and printable, for an error text.
std::string shown(std::string_view text) {
  std::string out = oneLine(text.substr(0, std::min<std::size_t>(text.size(), 60)));
  if (text.size() > 60) out += "...";
  return out;
}

// The charset check for a text part: none given means US-ASCII.
std::optional<Error> charsetError(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  // Parts that aren't text pass, whatever charset they name.
  if (!type || !g_mime_content_type_is_type(type, "text", "*")) return std::nullopt;
  const char* charset = g_mime_content_type_get_parameter(type, "charset");
  if (!charset) return std::nullopt;
  // Case and outer blanks don't matter: " UTF-8" passes, "iso-8859-1" fails. The error shows the
  // value as the mail wrote it.
  std::string name = lower(trim(charset));
  if (name == "utf-8" || name == "us-ascii") return std::nullopt;
  return Error(ErrorSource::Mail, fmt::format("unsupported charset \"{}\"", shown(charset)));
}

// A missing or blank header passes as well as the five standard encodings, compared without regard
// to case.
std::optional<Error> encodingError(GMimeObject* object) {
  const char* header = g_mime_object_get_header(object, "Content-Transfer-Encoding");
  if (!header) return std::nullopt;
  std::string name = lower(trim(header));
  if (name.empty() || name == "7bit" || name == "8bit" || name == "binary" || name == "base64" ||
      name == "quoted-printable") {
    return std::nullopt;
  }
  return Error(ErrorSource::Mail, fmt::format("unknown transfer encoding \"{}\"", shown(header)));
}

// Deleter that lets a std::unique_ptr own one GObject reference, so early returns release it too.
struct Unref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};

// The part's content, decoded from its transfer encoding.
std::string decodedContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  std::unique_ptr<GMimeStream, Unref> out(g_mime_stream_mem_new());
  // Undoes the transfer encoding but doesn't convert the charset, which is why walk runs
  // charsetError before it calls this.
  g_mime_data_wrapper_write_to_stream(content, out.get());
  // The array belongs to the stream, so its bytes are copied before out releases it.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  if (!bytes || bytes->len == 0) return {};
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Flattens groups into their members, in order, and drops the group names. The top list has depth
// 0; groups nested more than four deep are left out without an error.
void appendAddresses(InternetAddressList* list, std::vector<Address>& out, int depth) {
  if (!list || depth > 4) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      const char* name = internet_address_get_name(address);
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
      // GMime may return null for a missing name, and a std::string can't be built from null.
      out.push_back({name ? name : "", addr ? addr : ""});
    } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
      appendAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out, depth + 1);
    }
  }
}

}  // namespace

// Owns one reference to the message. It must not be copied, since each copy would release that
// same reference.
struct Mail::Impl {
  ~Impl() {
    if (message) g_object_unref(message);
  }
  GMimeMessage* message = nullptr;
};

// The name Ann "A" Lee comes out as "Ann \"A\" Lee" before the address in angle brackets; without
// a name the brackets stand alone. Line breaks become blanks, so neither part can start a new
// line.
std::string FormatAddress(const Address& address) {
  std::string out;
  if (!address.Name.empty()) {
    out.push_back('"');
    for (char c : oneLine(address.Name)) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out += "\" ";
  }
  out += "<" + oneLine(address.Address) + ">";
  return out;
}

bool addressIn(const std::vector<Address>& list, const Address& want) {
  // Two addresses are equal when they print the same, so the display name counts and so does case.
  const std::string form = FormatAddress(want);
  return std::any_of(list.begin(), list.end(), [&](const Address& a) { return FormatAddress(a) == form; });
}

namespace {

// "YYYY-MM-DD", sep, "HH:MM:SS" of the wall-clock time at the date's offset.
std::string wallClock(const MailDate& date, char sep) {
  auto local = date.Instant + date.Offset;
  // Floor, not truncation, keeps times before 1970 right: 00:30 on 1970-01-01 at offset -60 is
  // -1800 seconds, which gives 1969-12-31 and 23:30:00.
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<std::chrono::seconds> time{std::chrono::floor<std::chrono::seconds>(local - day)};
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sep, time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

}  // namespace

std::string MailDate::Rfc3339() const {
  std::string text = wallClock(*this, 'T');
  auto minutes = Offset.count();
  if (minutes == 0) return text + "Z";
  // The sign is taken off first, because / and % would both give negative results: -330 becomes
  // '-', 330 / 60 = 5 and 330 % 60 = 30, so "-05:30".
  char sign = minutes < 0 ? '-' : '+';
  minutes = minutes < 0 ? -minutes : minutes;
  return text + fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

// Leaves out the offset, so two different instants can give the same text.
std::string MailDate::WallClock() const { return wallClock(*this, ' '); }

Result<Mail> Mail::Open(std::string text) {
  initGMime();
  std::unique_ptr<GMimeStream, Unref> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  std::unique_ptr<GMimeParser, Unref> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  auto impl = std::make_shared<Impl>();
  // Impl exists before the parse, so the message has an owner at once and is released on the error
  // returns below.
  impl->message = g_mime_parser_construct_message(parser.get(), nullptr);
  if (!impl->message) return Fail(ErrorSource::Mail, "the mail can't be read as an Internet message");
  GMimeObject* body = g_mime_message_get_mime_part(impl->message);
  // Covers a mail that is a single part. The parts of a multipart mail are checked later by walk,
  // so Open can succeed where PlainText reports an error.
  if (body && GMIME_IS_PART(body)) {
    if (auto bad = charsetError(body)) return std::unexpected(*bad);
  }
  return Mail(std::move(impl));
}

Result<std::vector<Address>> Mail::From() const {
  std::vector<Address> out;
  appendAddresses(g_mime_message_get_from(impl_->message), out, 0);
  const char* raw = g_mime_object_get_header(GMIME_OBJECT(impl_->message), "From");
  // A missing or blank header gives an empty list without an error; failure is for a header with
  // text in which no address was found.
  if (out.empty() && raw && !trim(raw).empty()) {
    return Fail(ErrorSource::Mail, fmt::format("the From header \"{}\" holds no address", shown(raw)));
  }
  return out;
}

Result<std::string> Mail::Subject() const {
  // A missing Subject and an empty one both give an empty string.
  const char* subject = g_mime_message_get_subject(impl_->message);
  return std::string(subject ? subject : "");
}

// Names match without regard to case, and a repeated header gives one entry for each occurrence,
// in the mail's order. Values are raw: encoded words are not decoded.
std::vector<std::string> Mail::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(impl_->message));
  if (!headers) return out;
  const std::string want = lower(name);
  const int n = g_mime_header_list_get_count(headers);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* field = header ? g_mime_header_get_name(header) : nullptr;
    if (!field || lower(field) != want) continue;
    const char* value = g_mime_header_get_raw_value(header);
    out.emplace_back(value ? value : "");
  }
  return out;
}

Result<MailDate> Mail::Date() const {
  const char* raw = g_mime_object_get_header(GMIME_OBJECT(impl_->message), "Date");
  // Tested before the parsed date, so that a missing header and an unreadable one get different
  // errors.
  if (!raw) return Fail(ErrorSource::Mail, "the mail has no Date header");
  GDateTime* date = g_mime_message_get_date(impl_->message);
  if (!date) return Fail(ErrorSource::Mail, fmt::format("the Date header \"{}\" is not a date", shown(raw)));
  MailDate out;
  out.Instant = std::chrono::sys_seconds(std::chrono::seconds(g_date_time_to_unix(date)));
  // GLib gives the offset in microseconds: for +02:00, 7200000000 / 60000000 = 120 minutes.
  out.Offset = std::chrono::minutes(g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE);
  return out;
}

namespace {

// Depth-first over the parts that are not multipart. Returns false when the
// walk must end (error set).
bool walk(GMimeObject* object, MailText& found, int depth) {
  if (!object) return true;
  // Bounds the recursion, since the mail decides how deeply its multiparts nest.
  if (depth > 64) {
    found.WalkError = Error(ErrorSource::Mail, "the mail's parts are nested too deeply");
    return false;
  }
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    int n = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < n; ++i) {
      if (!walk(g_mime_multipart_get_part(multipart, i), found, depth + 1)) return false;
    }
    return true;
  }
  // Both checks come before the type is looked at, so an attachment or an HTML part with an
  // unsupported encoding or charset ends the walk too.
  if (auto bad = encodingError(object)) {
    found.WalkError = std::move(bad);
    return false;
  }
  if (auto bad = charsetError(object)) {
    found.WalkError = std::move(bad);
    return false;
  }
  if (!GMIME_IS_PART(object)) return true;  // message/rfc822 and the like
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!type || !g_mime_content_type_is_type(type, "text", "plain")) return true;
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  // Plain text marked as an attachment isn't body text; a part with no disposition goes on.
  if (disposition && g_mime_content_disposition_is_attachment(disposition)) return true;
  found.Text = decodedContent(GMIME_PART(object));
  return true;
}

}  // namespace

MailText Mail::PlainText() const {
  MailText found;
  // The result can be ignored because a walk that ends early has set WalkError. A mail without a
  // text/plain part is not an error.
  walk(g_mime_message_get_mime_part(impl_->message), found, 0);
  return found;
}

}  // namespace halcy::email
