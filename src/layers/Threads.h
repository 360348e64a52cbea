#pragma once

namespace layers {

/// Threads the split and merge commands spread their ten layers over: INTERLAYER_THREADS when
/// it holds a whole number from 1 to 10, otherwise the machine's cores, at most one per layer.
int defaultThreadCount();

/// A requested count brought into 1..10; 0 or less means defaultThreadCount().
int effectiveThreadCount(int requested);

}  // namespace layers
