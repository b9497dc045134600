#include "pkg/dateparse/dateparse.hpp"

#include "pkg/dateparse/scan.hpp"

namespace halcy::dateparse {

halcy::Result<std::optional<Match>> Parse(std::string_view text, std::chrono::system_clock::time_point base) {
  Scanned scanned = Scan(text, base);
  if (!scanned.error.empty()) return Fail(ErrorSource::Parse, std::move(scanned.error));
  if (!scanned.found) return std::optional<Match>();
  const Found& f = *scanned.found;
  return std::optional<Match>(Match{std::string(text.substr(f.offset, f.length)), f.offset, f.time});
}

}  // namespace halcy::dateparse
