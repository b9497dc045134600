#pragma once
// Whether a text is JSON as boost::json::parse reads it, without building
// anything: the same grammar, limits and errors (UTF-8 in strings, a nesting
// depth of at most 32, nothing but whitespace after the value), at no memory
// beyond the parser's own stack. Readers that take only some fields out of a
// document (simdjson's On-Demand reads what is asked for and skips the rest
// without looking inside) check the whole text first, so that they refuse
// exactly what a tree reader refuses.
#include <cstddef>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace halcy::discord {

// Success (an empty code), or the error boost::json::parse gives the text.
boost::system::error_code CheckJson(std::string_view text, std::size_t max_depth = 32);

// Whether the text handed to such a reader was checked already (the gateway
// shard checks a large message whole before it hands on its "d"): then the
// reader does not check it again.
enum class JsonChecked { No, Yes };

}  // namespace halcy::discord
