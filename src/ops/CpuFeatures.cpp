/*
 * Detects the processor's highest instruction tier once, then caps it by the KORVANE_CPU
 * environment variable. Both results are held in function-local statics, so every later call
 * returns the same value. The file also reads and clears the shared bitmask of tiers that
 * dispatches have noted.
 */
#include "ops/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

namespace cpu_detail
{
// Bit k is set once a form for tier k has run; relaxed ordering, as the word orders no other data.
std::atomic<unsigned> g_tiersRun{0};
}

namespace
{

TCpuTier DetectMachineTier()
{
#if KORVANE_CPU_X86
    __builtin_cpu_init(); // may run before the library's own initialisers
    if (!__builtin_cpu_supports("ssse3"))
        return TCpuTier::Baseline;
    if (!__builtin_cpu_supports("avx2"))
        return TCpuTier::Ssse3;
    // Avx512 needs all four features together; lacking any one falls back to Avx2.
    if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi")))
        return TCpuTier::Avx2;
    return TCpuTier::Avx512;
#else
    return TCpuTier::Baseline;
#endif
}

// The limit KORVANE_CPU sets; an unknown word sets none.
TCpuTier RequestedTier()
{
    const char* v = std::getenv("KORVANE_CPU");
    // Unset means no limit: Avx512 is the top tier, so the minimum in CpuTier keeps the machine's
    // tier.
    if (!v)
        return TCpuTier::Avx512;
    if (!std::strcmp(v, "baseline"))
        return TCpuTier::Baseline;
    if (!std::strcmp(v, "ssse3"))
        return TCpuTier::Ssse3;
    if (!std::strcmp(v, "avx2"))
        return TCpuTier::Avx2;
    return TCpuTier::Avx512;
}

} // namespace

TCpuTier CpuMachineTier()
{
    static const TCpuTier tier = DetectMachineTier();
    return tier;
}

TCpuTier CpuTier()
{
    static const TCpuTier tier = [] {
        const TCpuTier machine = CpuMachineTier(), requested = RequestedTier();
        // Relies on the enum's ascending order, e.g. machine Avx2 with "ssse3" gives Ssse3, while
        // "avx2" on an Ssse3 machine stays Ssse3.
        return requested < machine ? requested : machine;
    }();
    return tier;
}

const char* CpuTierName(TCpuTier tier)
{
    switch (tier) {
    case TCpuTier::Baseline:
        return "baseline";
    case TCpuTier::Ssse3:
        return "ssse3";
    case TCpuTier::Avx2:
        return "avx2";
    case TCpuTier::Avx512:
        return "avx512";
    }
    // Reached only for a value outside the four enumerators.
    return "baseline";
}

unsigned CpuTiersRun()
{
    return cpu_detail::g_tiersRun.load(std::memory_order_relaxed);
}

void CpuResetTiersRun()
{
    cpu_detail::g_tiersRun.store(0, std::memory_order_relaxed);
}
