#pragma once

#include <jpeg/Isa.h>

#include <gtest/gtest.h>

/// Runs `body` once under each instruction set of our kernels that the processor has, with a
/// trace naming it; SimdEnvironment.cpp says which ones a test program skips.
template <typename Body>
void forEachIsa(Body body)
{
    for (const jpeg::Isa isa : jpeg::allIsas()) {
        if (!jpeg::processorHas(isa))
            continue;
        const jpeg::IsaOverride chosen(isa);
        SCOPED_TRACE(std::string("instruction set ") + jpeg::isaName(isa));
        body();
    }
}
