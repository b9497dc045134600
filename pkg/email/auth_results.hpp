#pragma once
// Authentication-Results header fields (RFC 8601): the checks a receiving
// server ran on a mail (DKIM, SPF, DMARC and others) and their results, each
// field named by the server that wrote it (its authserv-id). Anyone can write
// such a field into a mail, so only the fields of the operator's own
// receiving server count.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halcy::email {

// One result: "dkim=pass header.d=example.com".
struct AuthMethodResult {
  std::string Method;  // lower case, without a version ("dkim", "dmarc")
  std::string Result;  // lower case ("pass", "fail", "none")
  // ptype.property (lower case) and the value as written, unquoted.
  std::vector<std::pair<std::string, std::string>> Properties;

  // The value of the first property of that name ("header.d"); nothing when
  // the result has none.
  std::optional<std::string> Property(std::string_view name) const;
};

struct AuthResults {
  std::string AuthservId;                 // as written
  std::vector<AuthMethodResult> Results;  // none for "; none"
};

// Reads one field's value (folded or not, comments allowed). Nothing when
// the value has no authserv-id or its comments or quotes are not closed; a
// result that can't be read is left out.
std::optional<AuthResults> ParseAuthResults(std::string_view value);

// Whether the fields (the values of every Authentication-Results field of a
// mail) show the domain authenticated by the server named authserv_id:
// dmarc=pass with header.from the domain, or dkim=pass with header.d the
// domain, in a field of that server, and no dmarc=fail for the domain in any
// field of that server. Fields of other servers are ignored. Domains and
// authserv-ids compare without regard to case.
bool SenderAuthenticated(const std::vector<std::string>& fields, std::string_view authserv_id, std::string_view domain);

}  // namespace halcy::email
