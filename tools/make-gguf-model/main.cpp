// make-gguf-model: writes a random-weight language model that llama.cpp loads and runs.
//   make-gguf-model OUTPUT [--dims tiny|gemma-2b] [--reply "Hello world. <end_of_turn>"] [--seed N]
//                   [--words-of FILE]...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gguf_model_writer.h"

namespace {

// Prints the usage and returns 2, which main passes on as the exit status for any argument it does
// not accept.
int usage() {
  std::fprintf(stderr,
               "usage: make-gguf-model OUTPUT [--dims tiny|gemma-2b] [--reply TOKENS] [--seed N] [--words-of FILE]...\n"
               "  tiny (default): a model of a few hundred kilobytes\n"
               "  gemma-2b: the dimensions of the default catalog model, 5-bit, about 2.3 GB\n"
               "  --reply: what the model says after a prompt, space-separated words or markers such\n"
               "           as <end_of_turn>; the last one repeats (default: Hello world. <end_of_turn> <eos> <bos>)\n"
               "  --words-of: a text file whose words become whole tokens, so that such text costs about\n"
               "              as many tokens as with a trained vocabulary (gemma-2b has room for them)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::string dims_name = "tiny";
  std::string reply;
  std::uint64_t seed = 1;
  std::vector<std::string> word_texts;
  // Each flag takes the next argument as its value; a flag at the end with no value after it falls
  // through to usage.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--dims" && i + 1 < argc) {
      dims_name = argv[++i];
    } else if (arg == "--reply" && i + 1 < argc) {
      reply = argv[++i];
    } else if (arg == "--seed" && i + 1 < argc) {
      // strtoull gives 0 for a value that is not a number, so "--seed x" writes the seed-0 model.
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--words-of" && i + 1 < argc) {
      // Read in binary mode, so the text reaches add_word_pieces byte for byte.
      std::ifstream file(argv[++i], std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "make-gguf-model: cannot read %s\n", argv[i]);
        return 1;
      }
      // Each --words-of file becomes one whole text in word_texts, and the flag may repeat.
      word_texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
      output = arg;
    } else {
      return usage();
    }
  }
  if (output.empty()) return usage();
  auto spec = talvo_tools::gguf_spec_named(dims_name);
  if (!spec) return usage();
  // An empty --reply keeps the spec's default reply. Otherwise whitespace splits it into words
  // that replace the default entirely, and a reply of only spaces leaves none, which
  // write_gguf_model rejects.
  if (!reply.empty()) {
    spec->reply.clear();
    std::istringstream words(reply);
    for (std::string word; words >> word;) spec->reply.push_back(word);
  }
  spec->word_texts = std::move(word_texts);
  auto written = talvo_tools::write_gguf_model(output, *spec, seed);
  if (!written) {
    std::fprintf(stderr, "make-gguf-model: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("wrote %s (%llu bytes)\n", output.c_str(), static_cast<unsigned long long>(*written));
  return 0;
}
