// Linked into the tests that run under each SIMD choice. JSIMD_FORCEAVX2=1 on a processor
// without AVX2 would have libjpeg quietly fall back to no SIMD at all, and INTERLAYER_ISA=avx2
// our own kernels to plain code: those runs skip instead of passing without testing what they
// are named after. Every run says which of our instruction sets it tests and which it skips.

#include <jpeg/Isa.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool processorHasAvx2()
{
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

class SimdChoices : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string has, lacks;
        for (const jpeg::Isa isa : jpeg::allIsas()) {
            std::string& list = jpeg::processorHas(isa) ? has : lacks;
            list += (list.empty() ? "" : ", ") + std::string(jpeg::isaName(isa));
        }
        std::printf("instruction sets of our kernels: this run takes %s; the kernel tests take each of %s\n",
                    jpeg::isaName(jpeg::isa()), has.c_str());
        std::printf("skipped instruction sets, which this processor lacks: %s\n", lacks.empty() ? "none" : lacks.c_str());

        const char* forced = std::getenv("JSIMD_FORCEAVX2");
        if (forced && std::strcmp(forced, "1") == 0 && !processorHasAvx2())
            GTEST_SKIP() << "JSIMD_FORCEAVX2=1 asks for AVX2, which this processor does not have";
        const char* ours = std::getenv("INTERLAYER_ISA");
        if (ours && *ours && std::string(ours) != jpeg::isaName(jpeg::isa()))
            GTEST_SKIP() << "INTERLAYER_ISA=" << ours << " is not an instruction set this processor runs";
    }
};

const ::testing::Environment* const kSimdChoices = ::testing::AddGlobalTestEnvironment(new SimdChoices);

}  // namespace
