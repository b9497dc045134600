#include "halcy/user.hpp"

namespace halcy {

// Defined here so that the interface's virtual table lives in one object file.
UserService::~UserService() = default;

}  // namespace halcy
