// The cookie key store.
//
// The key lives in two slots of lock-free atomic machine words and a
// generation count whose low bit names the slot in use.  A setter writes the idle slot,
// advances the generation to it and wipes the slot it left.  A lookup notes
// the generation, copies that slot to its stack and keeps the copy only if
// the generation has not moved: then no setter touched the slot meanwhile.
// So a setter preempted halfway never holds lookups up, setters wait only
// for each other, and no lookup can use half of one key and half of another.
//
// A slot holds the 24 key bytes and their Triple DES schedule, so a lookup
// does not schedule the same key again.  A setter schedules before it
// publishes; the built-in key, in place before any code runs, is scheduled
// by the first lookup that finds it without a schedule.  Wiping the slot
// left behind wipes the schedule too.
#include "qxsso.h"

#include "main.h"
#include "qxsso_config.h"

#include "cookie_key.h"
#include "internal/wipe.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include <sched.h>

namespace qxsso::detail {

namespace {

// The slots hold machine words, so that a lookup copies a key in half as
// many loads on a 64-bit host as in 32-bit words.
using word = std::uintptr_t;
constexpr std::size_t word_bytes = sizeof(word);
constexpr std::size_t byte_words = sizeof(cookie_key::bytes) / word_bytes;
constexpr std::size_t schedule_words = sizeof(cookie_key::round_keys) / word_bytes;
constexpr std::size_t keys_per_word = word_bytes / 4;

static_assert(sizeof(cookie_key::bytes) % word_bytes == 0 &&
              sizeof(cookie_key::round_keys) % word_bytes == 0);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<word>::is_always_lock_free,
              "the cookie key must be published without a lock");

// Key bytes and round keys in and out of words, the first in the low bits.
constexpr word bytes_word(const std::uint8_t *p) noexcept
{
    word w = 0;
    for (std::size_t i = 0; i < word_bytes; ++i)
        w |= word{p[i]} << (8 * i);
    return w;
}

constexpr void word_bytes_out(word w, std::uint8_t *p) noexcept
{
    for (std::size_t i = 0; i < word_bytes; ++i)
        p[i] = static_cast<std::uint8_t>(w >> (8 * i));
}

constexpr word keys_word(const std::uint32_t *k) noexcept
{
    word w = 0;
    for (std::size_t i = 0; i < keys_per_word; ++i)
        w |= word{k[i]} << (32 * i);
    return w;
}

constexpr void word_keys_out(word w, std::uint32_t *k) noexcept
{
    // One store on a little-endian host.
    if constexpr (std::endian::native == std::endian::little) {
        if (!std::is_constant_evaluated()) {
            __builtin_memcpy(k, &w, sizeof w);
            return;
        }
    }
    for (std::size_t i = 0; i < keys_per_word; ++i)
        k[i] = static_cast<std::uint32_t>(w >> (32 * i));
}

// What a slot holds.
enum slot_state : std::uint32_t {
    no_key = 0,  // nothing
    unscheduled, // the key bytes alone (the built-in key before its first lookup)
    scheduled,   // the key bytes and their schedule
    weak_key,    // key bytes with a weak DES key, in any parity (only a built-in key)
};

struct key_slot {
    std::atomic<std::uint32_t> state;
    std::atomic<word> bytes[byte_words];
    std::atomic<word> round_keys[schedule_words];
};

struct key_cell {
    std::atomic<std::uint32_t> generation; // low bit: the slot lookups read
    std::atomic<std::uint32_t> setting;    // 1 while a setter works
    key_slot slot[2];
};

struct byte_words_of {
    word w[byte_words];
};

// The 24 key bytes of the built-in key string as GetKeyIV makes them (the
// first 24 characters, space-filled), packed into words.
constexpr byte_words_of built_in_bytes() noexcept
{
    std::uint8_t b[sizeof(cookie_key::bytes)] = {};
    const auto *s = qxsso::config::default_cookie_key;
    bool ended = false;
    for (std::size_t i = 0; i < sizeof b; ++i) {
        ended = ended || s[i] == 0;
        b[i] = static_cast<std::uint8_t>(ended ? ' ' : s[i]);
    }
    byte_words_of k{};
    for (std::size_t i = 0; i < byte_words; ++i)
        k.w[i] = bytes_word(b + word_bytes * i);
    return k;
}

template <std::size_t... I>
constexpr key_cell make_cell(std::index_sequence<I...>) noexcept
{
    // An empty build setting means no key until SetQXCookieKey.
    const std::uint32_t state = qxsso::config::default_cookie_key[0] != 0 ? unscheduled : no_key;
    const byte_words_of k = state != no_key ? built_in_bytes() : byte_words_of{};
    return key_cell{{0}, {0}, {key_slot{{state}, {k.w[I]...}, {}}, key_slot{}}};
}

// Constant-initialised, so the built-in key is in place before any code runs.
constinit key_cell store = make_cell(std::make_index_sequence<byte_words>{});

// Spins briefly, then gives the time slice away in case the thread being
// waited for was preempted.
void back_off(unsigned attempt) noexcept
{
    if (attempt >= 16)
        sched_yield();
}

void lock_setting() noexcept
{
    for (unsigned attempt = 0; store.setting.exchange(1, std::memory_order_acquire) != 0; ++attempt)
        back_off(attempt);
}

// Release stores: a lookup that reads any of these words also sees every
// generation advanced before them, so it notices that its slot was reused.
void write_schedule(key_slot &slot, const cookie_key &key) noexcept
{
    for (std::size_t i = 0; i < schedule_words; ++i)
        slot.round_keys[i].store(keys_word(key.round_keys + keys_per_word * i),
                                 std::memory_order_release);
}

void write_slot(key_slot &slot, std::uint32_t state, const cookie_key &key) noexcept
{
    slot.state.store(no_key, std::memory_order_release);
    for (std::size_t i = 0; i < byte_words; ++i)
        slot.bytes[i].store(bytes_word(key.bytes + word_bytes * i), std::memory_order_release);
    write_schedule(slot, key);
    // Last: a lookup that sees the state sees what was written before it.
    slot.state.store(state, std::memory_order_release);
}

// Publishes key (state scheduled) or, for no_key, clears the key.
void publish(std::uint32_t state, const cookie_key &key) noexcept
{
    lock_setting();
    const std::uint32_t g = store.generation.load(std::memory_order_relaxed);
    write_slot(store.slot[(g + 1) & 1], state, key);
    store.generation.store(g + 1, std::memory_order_release);
    // Overwriting the slot left behind is what wipes the old key and its schedule.
    write_slot(store.slot[g & 1], no_key, cookie_key{});
    store.setting.store(0, std::memory_order_release);
}

// Gives the slot of generation g the schedule a lookup has made of its key
// bytes, unless a setter is at work or has moved on; another lookup will try
// again.
void offer_schedule(std::uint32_t g, bool usable, const cookie_key &key) noexcept
{
    if (store.setting.exchange(1, std::memory_order_acquire) != 0)
        return;
    key_slot &slot = store.slot[g & 1];
    if (store.generation.load(std::memory_order_relaxed) == g &&
        slot.state.load(std::memory_order_relaxed) == unscheduled) {
        if (usable)
            write_schedule(slot, key);
        slot.state.store(usable ? scheduled : weak_key, std::memory_order_release);
    }
    store.setting.store(0, std::memory_order_release);
}

// A copy is retried only when a setter switched slots during it; this bound
// is never reached unless setters run back to back for the whole of it.
constexpr unsigned max_read_attempts = 1u << 16;

} // namespace

bool load_cookie_key(cookie_key &key) noexcept
{
    for (unsigned attempt = 0; attempt < max_read_attempts; ++attempt) {
        const std::uint32_t g = store.generation.load(std::memory_order_acquire);
        const key_slot &slot = store.slot[g & 1];
        // Acquire loads keep the second look at the generation after the
        // copy (no fences: ThreadSanitizer does not model them).
        const std::uint32_t state = slot.state.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < byte_words; ++i)
            word_bytes_out(slot.bytes[i].load(std::memory_order_acquire),
                           key.bytes + word_bytes * i);
        if (state == scheduled)
            for (std::size_t i = 0; i < schedule_words; ++i)
                word_keys_out(slot.round_keys[i].load(std::memory_order_acquire),
                              key.round_keys + keys_per_word * i);
        if (store.generation.load(std::memory_order_relaxed) != g) {
            back_off(attempt);
            continue;
        }
        if (state == unscheduled) {
            // The key bytes are already space-filled: as a key string they
            // give themselves back.
            char key_string[sizeof key.bytes + 1];
            std::memcpy(key_string, key.bytes, sizeof key.bytes);
            key_string[sizeof key.bytes] = '\0';
            const bool usable = make_cookie_key(key_string, key) == CTR_OK;
            wipe(key_string, sizeof key_string);
            offer_schedule(g, usable, key);
            return usable;
        }
        if (state == scheduled)
            return true;
        break;
    }
    wipe(&key, sizeof key);
    return false;
}

} // namespace qxsso::detail

extern "C" int SetQXCookieKey(const char *szKeyString)
{
    using namespace qxsso::detail;
    if (szKeyString == nullptr) {
        publish(no_key, cookie_key{});
        return 0;
    }
    // The empty key string would make every key eight blanks, which anyone
    // can compute, and a weak one would make every lookup fail: both are
    // refused, and the key in place stays.
    if (szKeyString[0] == '\0')
        return 0;
    cookie_key key;
    if (make_cookie_key(szKeyString, key) != CTR_OK)
        return 0;
    publish(scheduled, key);
    wipe(&key, sizeof key);
    return 1;
}
