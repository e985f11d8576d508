// What a rewrite says to the language model and how its answer is tidied up. Pure text functions:
// no model, no locks, no I/O, so every rule here can be tested on its own.
//
//   std::string prompt = format::build_prompt(text, format::choose_instruction(style, custom, language), model_id);
//   ... generate ...
//   std::string answer = format::clean_response(generated_text);
//
// All comparisons of style, language and model ids are exact and case-sensitive. Thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo_lib::llm::format {

// The instruction for a rewrite: the custom template around the trimmed custom prompt when one is
// given (even a blank one), else the basic or professional text in the language's wording.
std::string choose_instruction(const std::string& style, const std::optional<std::string>& custom_prompt,
                               const std::optional<std::string>& language);

// The chat template of `model_id` around the dictated text: everything before the text (which
// holds the instruction and is the same for every dictation in a style and language) and after it.
struct PromptTemplate {
  std::string before_text;
  std::string after_text;
};
PromptTemplate prompt_template(const std::string& instruction, const std::string& model_id);

// Wraps instruction and dictated text in the chat template of `model_id` (unknown ids get the
// template of "phi-3-mini-q5"). `text` goes in exactly as received, untrimmed and unescaped.
std::string build_prompt(const std::string& text, const std::string& instruction, const std::string& model_id);

// Token ids that end generation for `model_id`; the stop token itself is never kept.
std::vector<std::int32_t> stop_tokens(const std::string& model_id);

// Context size in tokens for `model_id`.
std::uint32_t context_size(const std::string& model_id);

// The longest answer a rewrite generates, in tokens.
inline constexpr std::size_t kMaxAnswerTokens = 1024;

// The most tokens a prompt may have in a context of `context` tokens: the rest is the room of the
// longest answer.
std::size_t prompt_token_limit(std::uint32_t context);

// Why a prompt of `prompt_tokens` tokens cannot run under `limit`, naming the larger of its two
// parts: "The style's instructions are too long for the language model: N tokens, at most M" when
// the prompt without the dictation (`instruction_tokens`: instruction and chat template) is at
// least as long as the dictation, else "The dictation is too long for the language model: …".
std::string prompt_too_long_text(std::size_t prompt_tokens, std::size_t instruction_tokens, std::size_t limit);

// Removes markers, a lead-in, one pair of enclosing quotes and trailing explanations from a
// model's answer, leaving the rewritten text alone. May return an empty text.
std::string clean_response(std::string_view answer);

// A line that starts a list item or a note ("- ", "Note:", "Cambios:", …) after leading white space.
bool is_explanation(std::string_view line);

// Keeps the lines before the first explanation (or a blank line just before one), then the first
// paragraph of those; falls back to the whole text, trimmed, when nothing would remain.
std::string strip_explanations(std::string_view text);

}  // namespace talvo_lib::llm::format
