// The structural checks of speech and language model files: generated models pass; a table of
// damaged copies of them (the header kept and the rest random, wholly random, cut short, a length
// or a hyper-parameter out of bounds) is refused with a reason. llama.cpp's own reader refuses the
// same damaged language models within bounded memory (in a child process with a memory limit).
#include "talvo_lib/model_file_check.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "support/data_home.h"
#include "support/generated_models.h"
#include "support/model_variants.h"
#include "talvo_lib/llm/llm.h"

namespace {

namespace fs = std::filesystem;
namespace check = talvo_lib::model_file_check;
using talvo_test::read_file;
using talvo_test::write_file;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

// What a damaged download or disk leaves: the first 4 KiB of the model and random bytes after them.
std::string header_kept_rest_random(const std::string& model) {
  return model.substr(0, 4096) + random_bytes(model.size() - 4096, 7);
}

template <class T>
std::string with_value_at(std::string bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  return bytes;
}

// The first extent of the tensor named `name` (after its name: uint32 n_dims, then the extents).
std::string with_extent(const std::string& model, const std::string& name, std::int64_t extent) {
  return with_value_at<std::int64_t>(model, model.find(name) + name.size() + 4, extent);
}

// The crafted language model of that name (support/model_variants.h).
std::function<std::string(const std::string&)> variant(const std::string& name) {
  for (auto& crafted : talvo_test::language_model_variants()) {
    if (crafted.name == name) return crafted.make;
  }
  throw std::runtime_error("no variant " + name);
}

struct Damage {
  const char* name;
  std::function<std::string(const std::string&)> apply;
  const char* reason;  // a part of the error text after the kind's prefix
};

class ModelFileCheckTest : public ::testing::Test {
 protected:
  // Each damage of `model` is refused with `prefix` and its reason; the model itself passes.
  void expect_refused(const std::string& model, const std::vector<Damage>& damages,
                      const std::function<talvo::Status(const fs::path&)>& check_file, const std::string& prefix) {
    const fs::path file = data_.root() / "model";
    write_file(file, model);
    auto intact = check_file(file);
    EXPECT_TRUE(intact.ok()) << intact.error();
    for (const auto& damage : damages) {
      SCOPED_TRACE(damage.name);
      write_file(file, damage.apply(model));
      auto checked = check_file(file);
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().rfind(prefix, 0), 0u) << checked.error();
      EXPECT_NE(checked.error().find(damage.reason), std::string::npos) << checked.error();
    }
    auto missing = check_file(data_.root() / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), prefix + "cannot open the file: No such file or directory");
  }

  talvo_test::DataHome data_;
};

// Offsets in whisper.cpp's layout: eleven hyper-parameters from byte 4, the mel filter bank of
// 80 x 201 floats from byte 48, the token count at byte 64,376, the first token's length after it.
TEST_F(ModelFileCheckTest, SpeechModelWalkRefusesEveryDamagedCopy) {
  const std::string model = talvo_test::generated_speech_model(data_.root() / "speech.bin");
  const std::vector<Damage> damages = {
      {"header kept, rest random", header_kept_rest_random, ""},
      {"wholly random", [](const std::string& m) { return random_bytes(m.size(), 3); }, "bad magic number"},
      {"ten bytes", [](const std::string& m) { return m.substr(0, 10); },
       "n_audio_ctx at byte 8 needs 4 bytes, but only 2 are left in the file"},
      {"more layers than the largest model", [](const std::string& m) { return with_value_at<std::int32_t>(m, 20, 1000); },
       "n_audio_layer is 1000, outside 1 to 32"},
      {"unknown weight type", [](const std::string& m) { return with_value_at<std::int32_t>(m, 44, 99); },
       "unknown weight type 99"},
      {"token count beyond the vocabulary", [](const std::string& m) { return with_value_at<std::int32_t>(m, 64376, 1 << 30); },
       "token count 1073741824, outside 0 to n_vocab 51865"},
      {"token length past the end", [](const std::string& m) { return with_value_at<std::uint32_t>(m, 64380, 0x7fffffffu); },
       "a token's text at byte 64384 needs 2147483647 bytes"},
      {"cut in the tensors", [](const std::string& m) { return m.substr(0, m.size() / 2); }, "a tensor's"},
      {"vocabulary only", [](const std::string& m) { return m.substr(0, 64380); }, "a token's length at byte 64380"},
      // Consistent fields whisper.cpp relies on: it aborts, or writes past its buffers, otherwise.
      {"audio heads that do not divide the width", [](const std::string& m) { return with_value_at<std::int32_t>(m, 16, 3); },
       "n_audio_head 3 does not divide n_audio_state 16"},
      {"text heads that do not divide the width", [](const std::string& m) { return with_value_at<std::int32_t>(m, 32, 5); },
       "n_text_head 5 does not divide n_text_state 16"},
      {"decoder narrower than the encoder", [](const std::string& m) { return with_value_at<std::int32_t>(m, 28, 8); },
       "n_audio_state 16 differs from n_text_state 8"},
      {"mel filter bank of fewer bands than the input", [](const std::string& m) { return with_value_at<std::int32_t>(m, 48, 79); },
       "mel filter bank of 79 x 201, not n_mels 80 x 201"},
      {"mel filter bank of more bins", [](const std::string& m) { return with_value_at<std::int32_t>(m, 52, 202); },
       "mel filter bank of 80 x 202, not n_mels 80 x 201"},
  };
  expect_refused(model, damages, check::check_whisper_file, "Speech model file is damaged: ");
}

// Offsets in GGUF: the tensor count at byte 8, the key-value count at 16, the first key's length at 24.
TEST_F(ModelFileCheckTest, LanguageModelWalkRefusesEveryDamagedCopy) {
  const std::string model = talvo_test::generated_language_model(data_.root() / "language.gguf");
  const std::vector<Damage> damages = {
      {"header kept, rest random", header_kept_rest_random, ""},
      {"wholly random", [](const std::string& m) { return random_bytes(m.size(), 3); }, "bad magic number"},
      {"ten bytes", [](const std::string& m) { return m.substr(0, 10); },
       "the tensor count at byte 8 needs 8 bytes, but only 2 are left in the file"},
      {"unsupported version", [](const std::string& m) { return with_value_at<std::uint32_t>(m, 4, 1); },
       "unsupported GGUF version 1"},
      {"key length past the end", [](const std::string& m) { return with_value_at<std::uint64_t>(m, 24, 1ull << 40); },
       "a key at byte 32 needs 1099511627776 bytes"},
      {"last byte missing", [](const std::string& m) { return m.substr(0, m.size() - 1); }, "the tensor data needs"},
      // 2^62 floats are 2^64 bytes: a product that wraps to 0 must not pass as an empty tensor.
      {"tensor size that wraps around 2^64", [](const std::string& m) { return with_extent(m, "output_norm.weight", 1ll << 62); },
       "tensor larger than the file"},
      // Fields llama.cpp asserts on (ending the process) where it could refuse the file.
      {"experts used without experts", variant("experts used without experts"), "2 experts used of 0 experts"},
      {"more experts used than there are", variant("more experts used than there are"), "4 experts used of 2 experts"},
      {"no layers", variant("no layers"), "no layers"},
      {"a token text given twice", variant("a token text given twice"), "holds a token text twice"},
      {"an empty vocabulary", variant("an empty vocabulary"), "is empty"},
      {"token texts that are numbers", variant("token texts that are numbers"), "are values of type 5, not texts"},
      {"key/value heads that do not divide the heads",
       [](const std::string& m) {
         return talvo_test::edited_gguf(m, [](gguf_context* g) { gguf_set_val_u32(g, "llama.attention.head_count_kv", 3); });
       },
       "3 key/value heads do not divide 4 attention heads"},
  };
  expect_refused(model, damages, check::check_gguf_file, "Language model file is damaged: ");
  // Texts left empty are named after their index by llama.cpp: many of them are no duplicate.
  write_file(data_.root() / "model", talvo_test::with_token_texts(model, [](std::vector<std::string>& texts) {
               for (std::size_t i = 300; i < 400; ++i) texts[i].clear();
             }));
  EXPECT_TRUE(check::check_gguf_file(data_.root() / "model").ok());
}

// llama.cpp's reader bounds every length by the bytes left in the file and checks the tensor data
// against the file's size, so a damaged language model fails its load without a walk of our own.
// Each load runs in a child process limited to 2 GiB of address space: exit code 0 means the load
// was refused with an error, 1 that it succeeded (the intact model), a signal that it failed otherwise.
TEST_F(ModelFileCheckTest, LlamaCppRefusesDamagedLanguageModelsWithinBoundedMemory) {
  const std::string model = talvo_test::generated_language_model(data_.root() / "language.gguf");
  const struct {
    const char* name;
    std::string bytes;
    int exit_code;
  } cases[] = {
      {"intact", model, 1},
      {"header kept, rest random", header_kept_rest_random(model), 0},
      {"last byte missing", model.substr(0, model.size() - 1), 0},
      {"key length past the end", with_value_at<std::uint64_t>(model, 24, 1ull << 40), 0},
  };
  const fs::path target = data_.app_dir() / "models" / "my-model.gguf";
  for (const auto& [name, bytes, exit_code] : cases) {
    SCOPED_TRACE(name);
    write_file(target, bytes);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{2ull << 30, 2ull << 30};
      setrlimit(RLIMIT_AS, &limit);
      _exit(talvo_lib::llm::init_llm("my-model").ok() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == exit_code) << "status " << status;
  }
}

}  // namespace
