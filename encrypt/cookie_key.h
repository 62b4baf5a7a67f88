// The cookie key string of GetQXCookieValue: the library's one mutable state,
// set with SetQXCookieKey or built in, read by any number of lookups at once.
#pragma once

#include "cookie_core.h"

namespace qxsso::detail {

// Copies the cookie key in place, with its schedule, into key; false (key
// wiped) when none is set or it cannot be scheduled.  The caller wipes key.
bool load_cookie_key(cookie_key &key) noexcept;

} // namespace qxsso::detail
