#include "engine/zek/quicklz.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zek::qlz {

namespace {

constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr uint32_t kSentinel = 0x80000000u;
// Level 1, no streaming buffer, bit 6 always set.
constexpr uint8_t kFlagBase = 0x44;
constexpr uint8_t kFlagCompressed = 0x01;
constexpr uint8_t kFlagLongHeader = 0x02;

inline uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
inline uint32_t load24(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}
inline uint32_t load32(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void store16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void store32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
        return;
    }
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint64_t load64(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

inline uint32_t hash24(uint32_t x) { return (x ^ (x >> 12)) & 0xFFFu; }

// Hash of the three output bytes at p; one 4-byte load when the fourth byte
// is written too (it is masked off).
inline uint32_t hash_at(const uint8_t* d, size_t p, size_t written) {
    if (p + 4 <= written) {
        uint32_t v;
        std::memcpy(&v, d + p, 4);
        if constexpr (std::endian::native == std::endian::little) return hash24(v & 0xFFFFFFu);
    }
    return hash24(load24(d + p));
}

inline size_t fail(error* err, error e) {
    if (err) *err = e;
    return 0;
}

// Parsed block header; ok is false when the bytes cannot hold one.
struct header {
    bool ok = false;
    bool compressed = false;
    size_t length = 0;  // 3 or 9
    size_t total = 0;
    size_t plain = 0;
};

header read_header(const uint8_t* s, size_t avail) {
    header h;
    if (avail < 3) return h;
    const uint8_t flags = s[0];
    if ((flags & 0xFC) != kFlagBase) return h;
    h.compressed = (flags & kFlagCompressed) != 0;
    if (flags & kFlagLongHeader) {
        if (avail < 9) return h;
        h.length = 9;
        h.total = load32(s + 1);
        h.plain = load32(s + 5);
    } else {
        h.length = 3;
        h.total = s[1];
        h.plain = s[2];
    }
    h.ok = true;
    return h;
}

// True when the 7 bytes from p on are all equal.
inline bool run_of_seven(const uint8_t* p) {
    for (int i = 1; i < 7; ++i)
        if (p[i] != p[0]) return false;
    return true;
}

// Length of the match between a (earlier) and b, known to agree on their
// first `known` bytes, counted up to limit.
inline size_t match_length(const uint8_t* a, const uint8_t* b, size_t limit, size_t known = 8) {
    size_t len = known;
    if (limit <= len) return limit;
#if defined(__SSE2__)
    while (len + 16 <= limit) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + len));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + len));
        const unsigned differ = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
        if (differ) return len + size_t(__builtin_ctz(differ));
        len += 16;
    }
#endif
    while (len + 8 <= limit) {
        const uint64_t diff = load64(a + len) ^ load64(b + len);
        if (diff) return len + size_t(__builtin_ctzll(diff) >> 3);
        len += 8;
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

// A reference to slot h of length len: two bytes up to 17, else three.
inline uint8_t* put_reference(uint8_t* w, uint32_t h, size_t len) {
    if (len <= 17) {
        store16(w, (h << 4) | uint32_t(len - 2));
        return w + 2;
    }
    store16(w, h << 4);
    w[2] = uint8_t(len);
    return w + 3;
}

size_t write_stored(const uint8_t* s, size_t n, uint8_t* d) {
    const bool long_header = n >= short_header_limit;
    const size_t hl = long_header ? 9 : 3;
    const size_t total = hl + n;
    d[0] = uint8_t(kFlagBase | (long_header ? kFlagLongHeader : 0));
    if (long_header) {
        store32(d + 1, uint32_t(total));
        store32(d + 5, uint32_t(n));
    } else {
        d[1] = uint8_t(total);
        d[2] = uint8_t(n);
    }
    std::memcpy(d + hl, s, n);
    return total;
}

template <class State>
State& thread_state() {
    thread_local std::unique_ptr<State> st;
    if (!st) st = std::make_unique<State>();
    return *st;
}

}  // namespace

const char* error_name(error e) {
    switch (e) {
    case error::ok: return "ok";
    case error::empty_input: return "empty input";
    case error::too_large: return "input too large";
    case error::no_room: return "target too small";
    case error::bad_header: return "bad header";
    case error::truncated: return "truncated block";
    case error::bad_reference: return "bad back reference";
    case error::body_ends_early: return "body ends early";
    }
    return "unknown";
}

namespace {

// Wide table: position plus base and the four bytes found there.
struct wide_table {
    compress_state::slot* slots;
    uint32_t base;

    // Stores pos in slot h and answers the position it held, or a value
    // >= pos when its three bytes differ from four's (or it is empty).
    inline size_t swap(uint32_t h, uint32_t four, size_t pos) const {
        compress_state::slot& sl = slots[h];
        const uint32_t stored = sl.pos;
        const uint32_t o_bytes = sl.bytes;
        sl.pos = uint32_t(pos) + base;
        sl.bytes = four;
        if ((o_bytes ^ four) & 0xFFFFFFu) return pos;
        return size_t(stored) - base;  // wraps to a huge value for a slot below base
    }

    // As swap, but answers the raw slot value (here the stored position
    // plus base); same tells whether the slot's three bytes equal four's.
    inline uint32_t swap_raw(uint32_t h, uint32_t four, uint32_t, size_t pos, bool& same) const {
        compress_state::slot& sl = slots[h];
        const uint32_t stored = sl.pos;
        same = ((sl.bytes ^ four) & 0xFFFFFFu) == 0;
        sl.pos = uint32_t(pos) + base;
        sl.bytes = four;
        return stored;
    }
    static uint32_t tag(uint32_t) { return 0; }
    static uint32_t position(uint32_t raw) { return raw; }
};

// Narrow table: bits 12..23 of the bytes << 20 | (position plus base).
struct narrow_table {
    uint32_t* slots;
    uint32_t base;

    inline size_t swap(uint32_t h, uint32_t four, size_t pos) const {
        const uint32_t check = (four >> 12) & 0xFFFu;
        const uint32_t stored = slots[h];
        slots[h] = (check << 20) | (uint32_t(pos) + base);
        if ((stored >> 20) != check) return pos;
        return size_t(stored & 0xFFFFFu) - base;
    }

    // As swap, answering the raw slot value; tag must be tag(four).
    inline uint32_t swap_raw(uint32_t h, uint32_t, uint32_t tag, size_t pos, bool& same) const {
        const uint32_t stored = slots[h];
        slots[h] = tag | (uint32_t(pos) + base);
        same = ((stored ^ tag) >> 20) == 0;
        return stored;
    }
    // What a raw slot value holds beside the position, when its bytes are four's.
    static uint32_t tag(uint32_t four) { return (four << 8) & 0xFFF00000u; }
    static uint32_t position(uint32_t raw) { return raw & 0xFFFFFu; }
};

template <class Table>
size_t compress_body(const uint8_t* s, size_t n, uint8_t* d, size_t hl, const Table table) {
    size_t cw_at = hl;        // place reserved for the control word being filled
    uint8_t* w = d + hl + 4;  // write position
    uint32_t c = kSentinel;
    size_t pos = 0;
    size_t ref_end = 0;  // where the last reference ended: pos - ref_end literals since

    if (n >= 11) {
        const size_t main_end = n - 11;  // last position a reference may start at
        const size_t half = n >> 1;
        if (n >= 32) {
            // The bulk of the input. One turn's chain of dependent steps is
            // slot, compared bytes, first difference, next slot: the next
            // position's bytes and hash are shifted out of words loaded
            // while the slot is read, and the compared bytes are addressed
            // from the stored value directly. Stops 18 bytes before the end,
            // so every load below stays inside the input and no reference
            // found by the 8-byte compare runs past its limit.
            const size_t fast_end = n - 18;
            const uintptr_t from_stored = uintptr_t(s) - uintptr_t(table.base) + 3;
            uint32_t four = load32(s);
            uint32_t h = hash24(four);
            while (pos <= fast_end) {
                if (c & 1) {
                    const size_t body = size_t(w - d) - hl;
                    if (pos > half && body > pos - (pos >> 5)) return write_stored(s, n, d);
                    store32(d + cw_at, (c >> 1) | kSentinel);
                    cw_at = size_t(w - d);
                    w += 4;
                    c = kSentinel;
                }
                // Where the raw slot value, added, addresses the bytes 3 past
                // its position (valid when the slot's bytes are four's).
                const uint32_t tag = Table::tag(four);
                uintptr_t at = from_stored - tag;
                // Kept whole: left to itself the compiler subtracts the tag
                // from the slot value after the slot read, a step more on
                // the chain.
                __asm__("" : "+r"(at));
                bool same;
                const uint32_t stored = table.swap_raw(h, four, tag, pos, same);
                // A slot below base wraps o to a huge value, which no rule takes.
                const size_t o = size_t(Table::position(stored)) - table.base;
                if (same && o != 0 && o < pos &&
                    (pos - o > 2 ||
                     (pos == o + 1 && pos - ref_end >= 3 && pos > 3 && run_of_seven(s + pos - 3)))) {
                    // The first three bytes agree (slot and check bits give
                    // all 24); compare the next eight.
                    const uint64_t mid = load64(s + pos + 3);
                    const uint64_t diff = load64(reinterpret_cast<const uint8_t*>(at + stored)) ^ mid;
                    c = (c >> 1) | kSentinel;
                    if (diff) [[likely]] {
                        const unsigned shift = unsigned(__builtin_ctzll(diff)) & 56u;
                        const size_t len = 3 + (shift >> 3);
                        store16(w, (h << 4) | uint32_t(len - 2));
                        w += 2;
                        pos += len;
                        ref_end = pos;
                        if (len <= 8) {
                            // The hash is linear in the bits, so it shifts
                            // along with the bytes.
                            four = uint32_t(mid >> shift);
                            h = uint32_t(((mid ^ (mid >> 12)) >> shift) & 0xFFFu);
                        } else {
                            four = load32(s + pos);
                            h = hash24(four);
                        }
                    } else {
                        const size_t len = match_length(s + o, s + pos, std::min<size_t>(255, n - 4 - pos), 11);
                        w = put_reference(w, h, len);
                        pos += len;
                        ref_end = pos;
                        four = load32(s + pos);
                        h = hash24(four);
                    }
                } else {
                    *w++ = uint8_t(four);
                    ++pos;
                    c >>= 1;
                    four = load32(s + pos);
                    h = hash24(four);
                }
            }
        }
        while (pos <= main_end) {
            if (c & 1) {
                const size_t body = size_t(w - d) - hl;
                if (pos > half && body > pos - (pos >> 5)) return write_stored(s, n, d);
                store32(d + cw_at, (c >> 1) | kSentinel);
                cw_at = size_t(w - d);
                w += 4;
                c = kSentinel;
            }
            const uint32_t four = load32(s + pos);
            const uint32_t h = hash24(four);  // the fourth byte falls outside the 12 bits kept
            // A slot below base, or one whose bytes differ, gives o >= pos,
            // which no rule takes.
            const size_t o = table.swap(h, four, pos);

            if (o != 0 && o < pos &&
                (pos - o > 2 || (pos == o + 1 && pos - ref_end >= 3 && pos > 3 && run_of_seven(s + pos - 3)))) {
                // pos <= n - 11, so eight bytes can be read at both places
                // and the limit is at least 7.
                // A first difference inside these eight bytes lies below
                // that limit, so only a longer match needs it.
                size_t len;
                if (const uint64_t diff = load64(s + o) ^ load64(s + pos)) [[likely]]
                    len = size_t(__builtin_ctzll(diff) >> 3);
                else
                    len = match_length(s + o, s + pos, std::min<size_t>(255, n - 4 - pos));
                c = (c >> 1) | kSentinel;
                w = put_reference(w, h, len);
                pos += len;
                ref_end = pos;
            } else {
                *w++ = uint8_t(four);
                ++pos;
                c >>= 1;
            }
        }
    }
    while (pos < n) {
        if (c & 1) {
            store32(d + cw_at, (c >> 1) | kSentinel);
            cw_at = size_t(w - d);
            w += 4;
            c = kSentinel;
        }
        *w++ = s[pos++];
        c >>= 1;
    }
    while (!(c & 1)) c >>= 1;
    store32(d + cw_at, (c >> 1) | kSentinel);

    const bool long_header = hl == 9;
    size_t end = size_t(w - d);
    if (end - hl < 9) {
        std::memset(d + end, 0, hl + 9 - end);
        end = hl + 9;
    }
    d[0] = uint8_t(kFlagBase | kFlagCompressed | (long_header ? kFlagLongHeader : 0));
    if (long_header) {
        store32(d + 1, uint32_t(end));
        store32(d + 5, uint32_t(n));
    } else {
        d[1] = uint8_t(end);
        d[2] = uint8_t(n);
    }
    return end;
}

}  // namespace

size_t compress(const void* srcv, size_t n, void* dstv, size_t capacity, compress_state& st, error* err) {
    if (n == 0) return fail(err, error::empty_input);
    if (n > max_source_size) return fail(err, error::too_large);
    if (capacity < compress_bound(n)) return fail(err, error::no_room);

    const uint8_t* s = static_cast<const uint8_t*>(srcv);
    uint8_t* d = static_cast<uint8_t*>(dstv);
    const size_t hl = n >= short_header_limit ? 9 : 3;
    size_t end;
    if (n <= compress_state::near_limit) {
        // Slots below near_base are empty; a cleared slot (0) reads as
        // position 0, which never starts a reference either.
        if (uint64_t(st.near_base) + n > compress_state::near_limit) {
            std::memset(st.near_slots, 0, sizeof st.near_slots);
            st.near_base = 0;
        }
        const narrow_table table{st.near_slots, st.near_base};
        st.near_base += uint32_t(n);
        end = compress_body(s, n, d, hl, table);
    } else {
        // Slots below base are empty; position 0 doubles as "empty" too.
        if (st.base + n + 1 > 0xFFFFFFFFull) {
            std::memset(st.slots, 0, sizeof st.slots);
            st.base = 1;
        }
        const wide_table table{st.slots, uint32_t(st.base)};
        st.base += n + 1;
        end = compress_body(s, n, d, hl, table);
    }
    if (err) *err = error::ok;
    return end;
}

size_t compress(const void* src, size_t n, void* dst, size_t capacity, error* err) {
    return compress(src, n, dst, capacity, thread_state<compress_state>(), err);
}

size_t block_size(const void* block, size_t avail) {
    const header h = read_header(static_cast<const uint8_t*>(block), avail);
    return h.ok && h.total >= h.length ? h.total : 0;
}

size_t plain_size(const void* block, size_t avail) {
    const header h = read_header(static_cast<const uint8_t*>(block), avail);
    return h.ok ? h.plain : 0;
}

size_t decompress(const void* srcv, size_t n, void* dstv, size_t capacity, decompress_state& st, error* err) {
    const uint8_t* s = static_cast<const uint8_t*>(srcv);
    uint8_t* d = static_cast<uint8_t*>(dstv);
    if (n == 0) return fail(err, error::empty_input);
    if (n < 3 || (s[0] & 0xFC) != kFlagBase) return fail(err, n < 3 ? error::truncated : error::bad_header);
    const header hd = read_header(s, n);
    if (!hd.ok) return fail(err, error::truncated);
    if (hd.total < hd.length) return fail(err, error::bad_header);
    if (hd.total > n) return fail(err, error::truncated);
    if (hd.plain == 0) return fail(err, error::bad_header);
    if (hd.plain > capacity) return fail(err, error::no_room);
    const size_t size = hd.plain;

    if (!hd.compressed) {
        if (hd.total != hd.length + size) return fail(err, error::bad_header);
        std::memcpy(d, s + hd.length, size);
        if (err) *err = error::ok;
        return size;
    }

    std::memset(st.pos, 0xFF, sizeof st.pos);
    const size_t end = hd.total;
    const size_t literal_end = size > 11 ? size - 11 : 0;  // from here on only literals follow
    const size_t ref_end = size > 4 ? size - 4 : 0;        // no reference runs past this
    size_t in = hd.length;
    size_t out = 0;
    size_t hashed = 0;  // positions below this are in the table
    uint32_t cw = 1;

    for (;;) {
        if (cw == 1) {
            if (end - in < 4) return fail(err, error::body_ends_early);
            cw = load32(s + in);
            in += 4;
        }
        if (cw & 1) {
            cw >>= 1;
            if (end - in < 2) return fail(err, error::body_ends_early);
            const uint32_t v = load16(s + in);
            const uint32_t h = v >> 4;
            size_t len;
            if (v & 0xF) {
                len = (v & 0xF) + 2;
                in += 2;
            } else {
                if (end - in < 3) return fail(err, error::body_ends_early);
                len = s[in + 2];
                if (len < 18) return fail(err, error::bad_reference);
                in += 3;
            }
            const uint32_t off = st.pos[h];
            if (off == kEmptySlot || size_t(off) + 3 > out || len > ref_end || out > ref_end - len)
                return fail(err, error::bad_reference);
            const size_t start = out;
            const uint8_t* from = d + off;
            uint8_t* to = d + out;
            const size_t rounded = (len + 7) & ~size_t(7);
            if (out - off >= 8 && out + rounded <= size) {
                // 8 bytes at a time never read what this copy writes; the
                // few bytes past the reference lie inside the output and
                // are rewritten later.
                for (size_t i = 0; i < rounded; i += 8) std::memcpy(to + i, from + i, 8);
            } else {
                for (size_t i = 0; i < len; ++i) to[i] = from[i];
            }
            out += len;
            for (; hashed <= start; ++hashed) st.pos[hash_at(d, hashed, out)] = uint32_t(hashed);
            hashed = out;
        } else if (out < literal_end) {
            // The run of literal bits, copied at once; what stops short of
            // the run is read next round. A control word without its
            // sentinel bit (0) makes every item after it a literal.
            size_t run = cw ? size_t(__builtin_ctz(cw)) : literal_end - out;
            run = std::min(run, literal_end - out);
            run = std::min(run, end - in);
            if (run == 0) return fail(err, error::body_ends_early);
            std::memcpy(d + out, s + in, run);
            out += run;
            in += run;
            if (cw) cw >>= run;
            for (; hashed + 3 <= out; ++hashed) st.pos[hash_at(d, hashed, out)] = uint32_t(hashed);
        } else {
            // The rest is literals; control words are only stepped over.
            while (out < size) {
                if (cw == 1) {
                    if (end - in < 4) return fail(err, error::body_ends_early);
                    in += 4;
                    cw = kSentinel;
                }
                if (in >= end) return fail(err, error::body_ends_early);
                d[out++] = s[in++];
                cw >>= 1;
            }
            if (err) *err = error::ok;
            return size;
        }
    }
}

size_t decompress(const void* src, size_t n, void* dst, size_t capacity, error* err) {
    return decompress(src, n, dst, capacity, thread_state<decompress_state>(), err);
}

}  // namespace zek::qlz
