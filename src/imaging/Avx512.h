#pragma once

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
