// Linked into the tests that run under JSIMD_FORCEAVX2=1: on a processor without AVX2 the
// library would quietly fall back to no SIMD at all, so those runs skip instead of passing
// without testing what they are named after.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

class NeedsAvx2 : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* forced = std::getenv("JSIMD_FORCEAVX2");
        if (!forced || std::strcmp(forced, "1") != 0)
            return;
#if defined(__x86_64__) && defined(__GNUC__)
        if (__builtin_cpu_supports("avx2"))
            return;
#endif
        GTEST_SKIP() << "JSIMD_FORCEAVX2=1 asks for AVX2, which this processor does not have";
    }
};

const ::testing::Environment* const kNeedsAvx2 = ::testing::AddGlobalTestEnvironment(new NeedsAvx2);

}  // namespace
