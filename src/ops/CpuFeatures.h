// The one place that knows the processor.  Every kernel with a form for a
// particular instruction set asks CpuTier() which form to run; nothing else
// probes the processor.
//
// Tiers, each including the ones below it:
//   Baseline  x86-64 (SSE2), or any other processor: the plain loops
//   Ssse3     byte shuffles (16 pixels a step over 3-byte pixels)
//   Avx2      256-bit integer vectors; the compiler's AVX2 builds of the row loops
//   Avx512    AVX-512 F/BW/VL/VBMI (64-byte byte permutes)
// The tier is the highest the processor has, lowered by the environment
// variable KORVANE_CPU=baseline|ssse3|avx2|native (native: no limit), read
// once, at the first question.  A tier above the processor's is not taken.
// The tests run once per tier this way, so no form ships untested.
//
// Row loops that only the compiler vectorises are built once per tier through
// CpuDispatch: the loop is written plainly and the call wrapped.
//
// Thread-safe: the tier is fixed at the first call, from any thread.
#pragma once

#include <atomic>

enum class TCpuTier { Baseline = 0, Ssse3 = 1, Avx2 = 2, Avx512 = 3 };

// The tier the kernels run.
TCpuTier CpuTier();
// The highest tier this processor supports, whatever KORVANE_CPU says.
TCpuTier CpuMachineTier();
// "baseline", "ssse3", "avx2", "avx512".
const char* CpuTierName(TCpuTier tier);

inline bool CpuHas(TCpuTier tier)
{
    return CpuTier() >= tier;
}

// For tests: every dispatch notes the tier of the form it runs, so a test can
// tell that a forced tier really ran its own code and nothing above it.
// Bit k of CpuTiersRun() stands for tier k.
namespace cpu_detail
{
extern std::atomic<unsigned> g_tiersRun;
}
inline void CpuNoteTier(TCpuTier tier)
{
    const unsigned bit = 1u << unsigned(tier);
    // a load first: after the first call the shared word is only read
    if (!(cpu_detail::g_tiersRun.load(std::memory_order_relaxed) & bit))
        cpu_detail::g_tiersRun.fetch_or(bit, std::memory_order_relaxed);
}
unsigned CpuTiersRun();
// Whether a kernel's form for `tier` runs (noting it when it does).
inline bool CpuUse(TCpuTier tier)
{
    if (CpuTier() < tier)
        return false;
    CpuNoteTier(tier);
    return true;
}
void CpuResetTiersRun();

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVANE_CPU_X86 1
#else
#define KORVANE_CPU_X86 0
#endif

// Hand-written vector forms beside the plain loops.  A build with
// KORVANE_PLAIN_KERNELS leaves them out, so the plain loops (through
// CpuDispatch, the compiler's builds for each tier) can be measured against
// them with the same benchmarks.
#if KORVANE_CPU_X86 && !defined(KORVANE_PLAIN_KERNELS)
#define KORVANE_INTRINSICS 1
#else
#define KORVANE_INTRINSICS 0
#endif

#if KORVANE_CPU_X86
#define KORVANE_TARGET_SSSE3 __attribute__((target("ssse3")))
#define KORVANE_TARGET_AVX2 __attribute__((target("avx2")))
// The 64-byte byte permutes (vpermi2b) of the reduced-row and table kernels.
#define KORVANE_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))
#endif

namespace cpu_detail
{
// f() with its body and every visible call under it inlined (flatten) into a
// function built for the tier: the compiler vectorises the plain loops for
// that tier's instructions.  The plain code is shared, so every build gives
// the same bytes.
template <class F> __attribute__((flatten)) inline decltype(auto) RunBaseline(F& f)
{
    return f();
}
#if KORVANE_CPU_X86
template <class F> KORVANE_TARGET_AVX2 __attribute__((flatten)) inline decltype(auto) RunAvx2(F& f)
{
    return f();
}
#endif
} // namespace cpu_detail

// Runs f() built for the current tier: the AVX2 build from Avx2 up (3-byte
// pixel loops only vectorise with the byte shuffles the x86-64 baseline
// lacks), the plain build below.  Wrap whole loops over a row or a band, not
// single pixels.  The callee must be visible here (a lambda, or a function of
// this file) for the build to be the tier's own.
template <class F> inline decltype(auto) CpuDispatch(F&& f)
{
#if KORVANE_CPU_X86
    if (CpuTier() >= TCpuTier::Avx2) {
        CpuNoteTier(TCpuTier::Avx2);
        return cpu_detail::RunAvx2(f);
    }
#endif
    CpuNoteTier(TCpuTier::Baseline);
    return cpu_detail::RunBaseline(f);
}
