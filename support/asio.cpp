// Compiled once: the separately compiled parts of Boost.Asio (with SSL) and
// Boost.Beast. Everything else includes only their headers.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
