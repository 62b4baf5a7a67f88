// The layout of a keyring, shared by the keyring, its key file reader and the
// signed cookies.
#pragma once

#include "cookie_core.h"
#include "sha1.h"

#include <cstddef>

namespace qxsso::detail {

// One key string of a ring: its lookup key and its HMAC-SHA1 states after the
// inner and outer pads of the MAC key SHA-1("qxsso-mac-v1" || the 24 key bytes).
struct ring_key {
    cookie_key key;
    SHA1_ALG_INFO mac_inner;
    SHA1_ALG_INFO mac_outer;
};

// Fills k.mac_inner and k.mac_outer from k.key.bytes.
void prepare_mac(ring_key &k) noexcept;

} // namespace qxsso::detail

// Made once, never changed: any number of threads may read one.  keys[0] is
// the current key.  The whole block is wiped before it is released.
struct qxsso_keyring {
    std::size_t count;
    qxsso::detail::ring_key *keys;
};
