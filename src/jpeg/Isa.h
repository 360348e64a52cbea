#pragma once

#include <span>

/// The one choice of instruction set for our own vector kernels (the scan writer's stuffing,
/// the row transform, the sample loops, the layer block coder). Each kernel has a plain
/// version (x86-64's baseline, SSE2) and an AVX2 one in a file of its own built for AVX2; all
/// give the same results, and the tests hold each to libjpeg.
namespace jpeg {

enum class Isa { Plain, Avx2 };

/// Every instruction set the program has kernels for, the plainest first.
std::span<const Isa> allIsas();
/// "plain", "avx2": as INTERLAYER_ISA names them.
const char* isaName(Isa isa);
/// Whether this processor can run `isa`'s kernels.
bool processorHas(Isa isa);

/// The instruction set the kernels take, chosen at its first use: the one INTERLAYER_ISA names
/// ("plain" or "avx2") where the processor has it, otherwise the best one it has. A name it
/// does not know or a processor without it is said once on stderr.
Isa isa();

/// For tests and benchmarks: while it lives, isa() is `chosen`, which the processor must have
/// (std::invalid_argument otherwise). Not for use while other threads code.
class IsaOverride {
public:
    explicit IsaOverride(Isa chosen);
    ~IsaOverride();
    IsaOverride(const IsaOverride&) = delete;
    IsaOverride& operator=(const IsaOverride&) = delete;

private:
    Isa m_previous;
};

}  // namespace jpeg
