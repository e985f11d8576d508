/*
 * Counts physical cores once per process and clamps the count to 1 to 8, falling back to 4.
 */
#include "inference_threads.h"

#include <algorithm>

#include <talvo_platform/cpu.h>

namespace talvo_lib {

int inference_threads() {
  static const int threads = [] {
    const auto cores = talvo_platform::physical_core_count();
    return cores ? std::clamp(static_cast<int>(*cores), 1, 8) : 4;
  }();
  return threads;
}

}  // namespace talvo_lib
