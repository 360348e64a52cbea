# The codec and merge tests again under each of libjpeg-turbo's SIMD choices, so that "the same
# as libjpeg" holds for the plain C code and every instruction set, not only the one this
# processor picks; and under each instruction set of our own kernels (INTERLAYER_ISA). Label
# "simd"; a run asking for what the processor lacks skips, saying so (SimdEnvironment.cpp).
function(add_simd_variants target filter)
  foreach(variant NONE SSE2 AVX2)
    string(TOLOWER ${variant} suffix)
    gtest_discover_tests(${target}
      TEST_FILTER "${filter}"
      TEST_SUFFIX ".simd-${suffix}"
      PROPERTIES ENVIRONMENT "JSIMD_FORCE${variant}=1" LABELS simd
      DISCOVERY_TIMEOUT 60)
  endforeach()
  foreach(isa plain avx2)
    gtest_discover_tests(${target}
      TEST_FILTER "${filter}"
      TEST_SUFFIX ".isa-${isa}"
      PROPERTIES ENVIRONMENT "INTERLAYER_ISA=${isa}" LABELS simd
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
