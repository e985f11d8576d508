// make-whisper-model: writes a random-weight speech model that whisper.cpp loads and runs.
//   make-whisper-model OUTPUT [--dims small|base] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "whisper_model_writer.h"

namespace {

// Prints the usage; its 2 is main's exit status for any argument it cannot use.
int usage() {
  std::fprintf(stderr,
               "usage: make-whisper-model OUTPUT [--dims small|base] [--seed N]\n"
               "  small (default): a quick model of about 16 MB\n"
               "  base: the dimensions of the published base model, about 148 MB\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::string dims_name = "small";
  std::uint64_t seed = 1;
  // Each flag takes the next argument as its value. A flag with no value after it, an unknown flag
  // or a second output path ends in usage.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--dims" && i + 1 < argc) {
      dims_name = argv[++i];
    } else if (arg == "--seed" && i + 1 < argc) {
      // A non-numeric seed parses as 0 rather than failing.
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
      output = arg;
    } else {
      return usage();
    }
  }
  if (output.empty()) return usage();
  // Names other than "small" and "base" give no dimensions, and so the usage.
  auto dims = talvo_tools::whisper_dims_named(dims_name);
  if (!dims) return usage();

  auto written = talvo_tools::write_whisper_model(output, *dims, seed);
  if (!written) {
    std::fprintf(stderr, "make-whisper-model: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("%s: %llu bytes (%s dimensions, seed %llu)\n", output.c_str(),
              static_cast<unsigned long long>(*written), dims_name.c_str(), static_cast<unsigned long long>(seed));
  return 0;
}
