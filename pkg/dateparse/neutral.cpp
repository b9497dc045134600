#include "pkg/dateparse/rules.hpp"

namespace halcy::dateparse {

std::optional<RuleMatch> MatchNeutral(const std::vector<Token>&, std::size_t) { return std::nullopt; }

}  // namespace halcy::dateparse
