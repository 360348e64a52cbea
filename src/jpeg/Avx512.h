#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
namespace jpeg {

/// AVX-512 with its byte instructions (VBMI, VBMI2), as the scan writer and reader take it.
inline bool hasAvx512Bytes()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                            __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
    return has;
}

/// AVX-512 with its word instructions (BW), as the row transform takes it.
inline bool hasAvx512Words()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}

}  // namespace jpeg
#endif

// GCC 12 takes the AVX-512 intrinsics' deliberately undefined start values for uninitialised
// ones and warns inside its own headers; code between these two lines is spared that.
#if defined(__GNUC__) && !defined(__clang__)
#define INTERLAYER_AVX512_BEGIN                                                                 \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")      \
        _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define INTERLAYER_AVX512_END _Pragma("GCC diagnostic pop")
#else
#define INTERLAYER_AVX512_BEGIN
#define INTERLAYER_AVX512_END
#endif
