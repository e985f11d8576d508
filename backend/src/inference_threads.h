// How many threads a transcription (whisper.cpp) or a rewrite (llama.cpp) computes with: the
// machine's physical cores, at most 8, and 4 when the cores cannot be counted. Hardware threads
// that share a core add no arithmetic, and beyond 8 the models here wait on memory, not on cores.
// Counted once per process. Thread safe.
#pragma once

namespace talvo_lib {

int inference_threads();

}  // namespace talvo_lib
