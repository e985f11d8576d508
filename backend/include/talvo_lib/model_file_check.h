// Structural checks of model files before a library loads them or a download takes a model's name.
// A damaged file can make whisper.cpp allocate whatever its length fields say (gigabytes for a
// file of megabytes); these walks follow every length field of the file's layout and refuse one
// that points past the end, reading at most a few bytes at a time (a GGUF vocabulary keeps 8 bytes
// a token, to find a text given twice). Files they accept can still end the process that loads
// them: model_admission.h tries those in a child process.
//
//   TALVO_RETURN_IF_ERROR(model_file_check::check_whisper_file(path));   // before whisper.cpp loads it
//   TALVO_RETURN_IF_ERROR(model_file_check::check_gguf_file(path));      // before a download takes its name
//
// Errors "Speech model file is damaged: " + reason and "Language model file is damaged: " + reason
// (a file that cannot be opened or read is reported the same way). Safe from any thread.
#pragma once

#include <filesystem>

#include <talvo/result.h>

namespace talvo_lib::model_file_check {

// whisper.cpp's binary model: magic, hyper-parameters within the known model sizes and consistent
// (heads divide the widths, one width for encoder and decoder), mel filter bank of n_mels x 201,
// vocabulary and tensors, each tensor's data within the file.
talvo::Status check_whisper_file(const std::filesystem::path& path);

// A GGUF file (llama.cpp): header, key-value pairs, tensor descriptions, each tensor's data
// within the file's data section; the vocabulary's texts (texts, not empty, none twice) and the
// hyper-parameters llama.cpp asserts on (experts used within the experts, at least one layer,
// key/value heads that divide the heads).
talvo::Status check_gguf_file(const std::filesystem::path& path);

}  // namespace talvo_lib::model_file_check
