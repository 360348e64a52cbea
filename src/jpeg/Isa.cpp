/*
 * Chooses one instruction set for the vector kernels and keeps it in an atomic that isa() and
 * IsaOverride share. The first call to isa() reads INTERLAYER_ISA once, falls back to the best set
 * the processor has, and stores the result. Later calls only load it. IsaOverride stores another
 * value and puts back the one it found.
 */
#include "Isa.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace jpeg {

namespace {

constexpr std::array<Isa, 2> kIsas = {Isa::Plain, Isa::Avx2};
// Neither Isa value converts to -1, so it marks that no choice is stored yet.
constexpr int kUnchosen = -1;
std::atomic<int> g_isa{kUnchosen};

Isa bestOfProcessor()
{
    return processorHas(Isa::Avx2) ? Isa::Avx2 : Isa::Plain;
}

Isa fromEnvironment()
{
    const char* text = std::getenv("INTERLAYER_ISA");
    if (!text || !*text)
        return bestOfProcessor();
    for (Isa candidate : kIsas) {
        // The match is exact and case-sensitive: "AVX2" falls through to the unknown-name message.
        if (std::string(text) == isaName(candidate)) {
            if (processorHas(candidate))
                return candidate;
            std::fprintf(stderr, "interlayer: INTERLAYER_ISA=%s, which this processor does not have; using %s\n", text,
                         isaName(bestOfProcessor()));
            return bestOfProcessor();
        }
    }
    std::fprintf(stderr, "interlayer: INTERLAYER_ISA=%s is none of plain, avx2; using %s\n", text,
                 isaName(bestOfProcessor()));
    return bestOfProcessor();
}

}  // namespace

std::span<const Isa> allIsas() { return kIsas; }

const char* isaName(Isa isa)
{
    switch (isa) {
    case Isa::Plain: return "plain";
    case Isa::Avx2: return "avx2";
    }
    return "?";
}

bool processorHas(Isa isa)
{
    switch (isa) {
    case Isa::Plain: return true;
    case Isa::Avx2:
#if defined(__x86_64__) && defined(__GNUC__)
        // The AVX2 files are built with -mavx2 -mpopcnt.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
        return false;
#endif
    }
    return false;
}

Isa isa()
{
    int chosen = g_isa.load(std::memory_order_relaxed);
    if (chosen == kUnchosen) {
        // Worked out once, so that what INTERLAYER_ISA gets wrong is said once.
        static const Isa fromStart = fromEnvironment();
        chosen = int(fromStart);
        int expected = kUnchosen;
        // This succeeds only if the value is still unchosen, so a value stored meanwhile is kept.
        // The reload returns whichever value won.
        g_isa.compare_exchange_strong(expected, chosen);
        chosen = g_isa.load(std::memory_order_relaxed);
    }
    return Isa(chosen);
}

// m_previous comes through isa(), so the destructor restores a chosen value, never kUnchosen.
IsaOverride::IsaOverride(Isa chosen) : m_previous(isa())
{
    if (!processorHas(chosen))
        throw std::invalid_argument(std::string("this processor does not have ") + isaName(chosen));
    g_isa.store(int(chosen), std::memory_order_relaxed);
}

IsaOverride::~IsaOverride() { g_isa.store(int(m_previous), std::memory_order_relaxed); }

}  // namespace jpeg
