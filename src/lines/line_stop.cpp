#include "lines/line_stop.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
// What the C library found the processor and the kernel to support, when it
// started: asking the processor again costs a trap to the hypervisor per
// question on a virtual machine, which is tens of microseconds at every start.
// The header is written in C, whose boolean type C++ spells otherwise.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#endif

namespace {

const uint8_t* FindByteByByte(const uint8_t* from, const uint8_t* to) {
    while (from < to && *from != kCR && *from != kCtrlZ) ++from;
    return from;
}

#if defined(__x86_64__)

// Each finder crosses a long line in wide strides that only ask whether a stop
// is there, then finds it in the one vector that holds it.

const uint8_t* FindSse2(const uint8_t* from, const uint8_t* to) {
    const __m128i cr = _mm_set1_epi8(static_cast<char>(kCR)), ctrl_z = _mm_set1_epi8(static_cast<char>(kCtrlZ));
    auto stops = [&](const uint8_t* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, ctrl_z));
    };
    for (; to - from >= 64; from += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(stops(from), stops(from + 16)),
                                         _mm_or_si128(stops(from + 32), stops(from + 48)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; to - from >= 16; from += 16) {
        const int hits = _mm_movemask_epi8(stops(from));
        if (hits != 0) return from + __builtin_ctz(static_cast<unsigned>(hits));
    }
    return FindByteByByte(from, to);
}

// A function built for a wider instruction set inlines no lambda built for the
// plain one, so these helpers are functions with the same target.
[[gnu::target("avx2")]] __m256i StopsAvx2(const uint8_t* at) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(kCR))),
                           _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(kCtrlZ))));
}

[[gnu::target("avx2")]] const uint8_t* FindAvx2(const uint8_t* from, const uint8_t* to) {
    for (; to - from >= 128; from += 128) {
        const __m256i any = _mm256_or_si256(_mm256_or_si256(StopsAvx2(from), StopsAvx2(from + 32)),
                                            _mm256_or_si256(StopsAvx2(from + 64), StopsAvx2(from + 96)));
        if (!_mm256_testz_si256(any, any)) break;
    }
    for (; to - from >= 32; from += 32) {
        const auto hits = static_cast<unsigned>(_mm256_movemask_epi8(StopsAvx2(from)));
        if (hits != 0) return from + __builtin_ctz(hits);
    }
    return FindByteByByte(from, to);
}

[[gnu::target("avx512bw")]] __mmask64 StopsAvx512(__m512i bytes) {
    return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(kCR))) |
           _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(kCtrlZ)));
}

[[gnu::target("avx512bw")]] const uint8_t* FindAvx512(const uint8_t* from, const uint8_t* to) {
    for (; to - from >= 128; from += 128) {
        if ((StopsAvx512(_mm512_loadu_si512(from)) | StopsAvx512(_mm512_loadu_si512(from + 64))) != 0) break;
    }
    for (; to - from >= 64; from += 64) {
        const __mmask64 hits = StopsAvx512(_mm512_loadu_si512(from));
        if (hits != 0) return from + __builtin_ctzll(hits);
    }
    if (from == to) return to;
    // The last bytes go through one masked load, which touches none past `to`.
    const __mmask64 inside = (uint64_t{1} << (to - from)) - 1;
    const __mmask64 hits = StopsAvx512(_mm512_maskz_loadu_epi8(inside, from)) & inside;
    return hits != 0 ? from + __builtin_ctzll(hits) : to;
}

#endif

bool Always() { return true; }

struct Candidate {
    NamedLineStopFinder finder;
    bool (*runs_here)();
};

// The plainest first, the widest last.
const Candidate kCandidates[] = {
    {{"byte_by_byte", FindByteByByte}, Always},
#if defined(__x86_64__)
    {{"sse2", FindSse2}, Always},  // every x86-64 has it
    {{"avx2", FindAvx2}, [] { return CPU_FEATURE_ACTIVE(AVX2); }},
    {{"avx512bw", FindAvx512}, [] { return CPU_FEATURE_ACTIVE(AVX512BW); }},
#endif
};

}  // namespace

std::vector<NamedLineStopFinder> LineStopFinders() {
    std::vector<NamedLineStopFinder> finders;
    for (const Candidate& candidate : kCandidates) {
        if (candidate.runs_here()) finders.push_back(candidate.finder);
    }
    return finders;
}

LineStopFinder BestLineStopFinder() {
    LineStopFinder best = FindByteByByte;
    for (const Candidate& candidate : kCandidates) {
        if (candidate.runs_here()) best = candidate.finder.find;
    }
    return best;
}
