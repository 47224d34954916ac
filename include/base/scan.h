#pragma once
// Byte scans over a range [s, e): the first byte that is, or is not, one of a few given
// bytes, many at a time where the range goes on that far; and a comparison of n bytes a block
// at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>

// The vector forms where the target has SSE2. ENGINE_NO_VECTOR (the build option
// ENGINE_VECTOR_PATHS=off) keeps every scan to its plain form, so that a build can test it.
#if defined(__SSE2__) && !defined(ENGINE_NO_VECTOR)
#define ENGINE_SSE2 1
#include <emmintrin.h>
#endif

namespace base {

namespace detail {
#if defined(ENGINE_SSE2)
// Bit i set where the byte at s + i is one of C.
template <char... C>
inline unsigned hits16(const char* s) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(C)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif
} // namespace detail

// The first byte in [s, e) that is one of C, or e; 32 bytes a step while the range goes on
// that far.
template <char... C>
inline const char* firstOf(const char* s, const char* e) {
#if defined(ENGINE_SSE2)
    constexpr long wide = 32, half = 16;
    for (; e - s >= wide; s += wide) {
        const unsigned mask = detail::hits16<C...>(s) | detail::hits16<C...>(s + half) << half;
        if (mask) return s + __builtin_ctz(mask);
    }
    if (e - s >= half) {
        if (const unsigned mask = detail::hits16<C...>(s)) return s + __builtin_ctz(mask);
        s += half;
    }
#endif
    for (; s < e; ++s)
        if (((*s == C) || ...)) return s;
    return e;
}

// The first byte in [s, e) that is none of C, or e.
template <char... C>
inline const char* firstNotOf(const char* s, const char* e) {
#if defined(ENGINE_SSE2)
    constexpr unsigned all = 0xffff;
    for (; e - s >= 16; s += 16)
        if (const unsigned other = ~detail::hits16<C...>(s) & all) return s + __builtin_ctz(other);
#endif
    for (; s < e; ++s)
        if (!((*s == C) || ...)) return s;
    return e;
}

// Whether the n bytes at a and b are the same, read in 16-byte blocks or whole words where n
// allows (the last overlapping the one before), never past either's n bytes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds" // the bounds on n keep the reads inside both
#endif
inline bool sameBytes(const char* a, const char* b, size_t n) {
#if defined(ENGINE_SSE2)
    if (n >= 16) {
        const auto same = [a, b](size_t i) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
        };
        for (size_t i = 0; i + 16 < n; i += 16)
            if (!same(i)) return false;
        return same(n - 16);
    }
#endif
    if (n >= 8) {
        uint64_t x, y;
        for (size_t i = 0; i + 8 < n; i += 8) {
            memcpy(&x, a + i, 8);
            memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        memcpy(&x, a + n - 8, 8);
        memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        uint32_t x, y, u, v;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        memcpy(&u, a + n - 4, 4);
        memcpy(&v, b + n - 4, 4);
        return x == y && u == v;
    }
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace base
