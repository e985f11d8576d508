/*
 * Turns a dictation into a prompt for a language model, and turns the model's answer back into
 * plain text. choose_instruction picks the wording from a custom prompt, the style and the
 * language. build_prompt wraps that wording and the text in the chosen model's chat template, and
 * stop_tokens, context_size and prompt_token_limit give that model's limits. clean_response then
 * removes template markers, a leading label, wrapping quotes and any trailing explanation. Nothing
 * is kept between calls: each function works only on its arguments and constant tables.
 */
#include "talvo_lib/llm/format.h"

#include <array>

#include <talvo/text.h>

namespace talvo_lib::llm::format {
namespace {

using talvo::trim_white_space;
using talvo::trim_white_space_start;

// ---- instruction texts --------------------------------------------------------------------

struct Instructions {
  const char* basic;
  const char* professional;
};

// Used when no language is given and for every code other than "es" and "es-ES".
constexpr Instructions kEnglish{
    "Remove filler words (um, uh, like, you know, so) and add punctuation. Keep all other words exactly as "
    "spoken. Do not rephrase or reorganize. Output ONLY the cleaned text.",
    "Rewrite this transcription for professional workplace communication: remove fillers (um, uh, like, you "
    "know, so, I mean), fix grammar, and rephrase casual speech into clear professional language (e.g., "
    "'gonna' to 'going to', 'kinda' to 'somewhat'). Keep the original meaning. Output ONLY the rewritten text.",
};

constexpr Instructions kSpanish{
    "Elimina muletillas (um, eh, este, pues, bueno) y añade puntuación. Mantén todas las demás palabras "
    "exactamente como fueron dichas. No reformules ni reorganices. Devuelve SOLO el texto limpio.",
    "Reescribe esta transcripción para comunicación profesional: elimina muletillas (um, eh, este, pues, "
    "bueno, o sea), corrige gramática y reformula el lenguaje casual en lenguaje profesional claro. Mantén el "
    "significado original. Devuelve SOLO el texto reescrito.",
};

constexpr Instructions kSpanishSpain{
    "Elimina muletillas (vale, eh, o sea, bueno, pues, venga) y añade puntuación. Mantén todas las demás "
    "palabras exactamente como fueron dichas. No reformules ni reorganices. Devuelve SOLO el texto limpio.",
    "Reescribe esta transcripción para comunicación profesional: elimina muletillas (vale, tío, o sea, bueno, "
    "pues, eh, venga), corrige gramática y reformula el lenguaje casual en lenguaje profesional claro. Mantén "
    "el significado original. Devuelve SOLO el texto reescrito.",
};

// Wrapped around the trimmed custom prompt: " be brief " yields "...these instructions: be brief.
// Always remove filler words...".
constexpr const char* kCustomEnglishBefore = "Transform this transcription according to these instructions: ";
constexpr const char* kCustomEnglishAfter =
    ". Always remove filler words (um, uh, like, you know). Keep the original meaning. Output ONLY the "
    "transformed text, nothing else.";
constexpr const char* kCustomSpanishBefore = "Transforma esta transcripción según estas instrucciones: ";
constexpr const char* kCustomSpanishAfter =
    ". Siempre elimina las muletillas (um, eh, este, pues, bueno). Mantén el significado original. Devuelve "
    "SOLO el texto transformado, nada más.";

// ---- clean-up vocabulary ------------------------------------------------------------------

// Removed in this order, so the longer runs of signs go before the shorter ones.
constexpr std::array<std::string_view, 12> kMarkers{
    "<|end|>", "<|endoftext|>", "<|assistant|>", "<|user|>", "<|system|>", "============",
    "========", "======",       "===",           "------------", "------", "---",
};

// Compared with the start of the case-folded answer, so all are written in lower case; at most one
// is removed, the first that matches in this order.
constexpr std::array<std::string_view, 15> kLeadIns{
    "here is the cleaned text:", "here's the cleaned text:", "the cleaned text is:", "cleaned version:",
    "cleaned text:",             "cleaned:",                 "response:",            "output:",
    "result:",                   "respuesta:",               "resultado:",           "texto limpio:",
    "texto:",                    "aqui esta el texto:",      "aquí está el texto:",
};

// A line whose folded start matches one of these, the bullets included, begins the explanation
// that strip_explanations cuts off.
constexpr std::array<std::string_view, 11> kExplanationStarts{
    "- ",     "* ",     "• ",       "explanation:", "note:",    "notes:",
    "nota:",  "notas:", "changes:", "explicación:", "cambios:",
};

bool is_blank(std::string_view line) { return trim_white_space_start(line).empty(); }

// Lower-cases ASCII and Latin-1 capitals, keeping every byte length. The lead-ins and explanation
// starts are written in ASCII plus á, í and ó, and no other capital lower-cases to one of those, so
// a prefix test on this form answers as one on the fully lower-cased text would.
std::string fold_case(std::string_view text) {
  std::string folded(text);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    auto byte = static_cast<unsigned char>(folded[i]);
    if (byte >= 'A' && byte <= 'Z') {
      folded[i] = static_cast<char>(byte + 0x20);
    } else if (byte == 0xC3 && i + 1 < folded.size()) {
      auto next = static_cast<unsigned char>(folded[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) folded[i + 1] = static_cast<char>(next + 0x20);  // À-Þ, not ×
      ++i;
    }
  }
  return folded;
}

// Drops every non-overlapping occurrence in one left-to-right pass. The marker must not be empty,
// since an empty one is found at `from` every time and the loop never advances.
void remove_all(std::string& text, std::string_view marker) {
  std::string result;
  result.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(marker, from)) != std::string::npos; from = at + marker.size()) {
    result.append(text, from, at - from);
  }
  result.append(text, from);
  text = std::move(result);
}

// Lines end at a line feed (a carriage return right before it belongs to the ending); a final line
// feed opens no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", an empty line and "b"; an empty text gives
  // no lines.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Only these two exact codes count; any other Spanish code gets the English texts.
bool is_spanish(const std::optional<std::string>& language) {
  return language && (*language == "es" || *language == "es-ES");
}

}  // namespace

// A custom prompt, even an empty one, wins over the style, and the language only chooses the text
// around it.
std::string choose_instruction(const std::string& style, const std::optional<std::string>& custom_prompt,
                               const std::optional<std::string>& language) {
  if (custom_prompt) {
    const bool spanish = is_spanish(language);
    std::string instruction = spanish ? kCustomSpanishBefore : kCustomEnglishBefore;
    instruction += trim_white_space(*custom_prompt);
    instruction += spanish ? kCustomSpanishAfter : kCustomEnglishAfter;
    return instruction;
  }
  const Instructions& wording = !language                ? kEnglish
                                : *language == "es-ES"   ? kSpanishSpain
                                : *language == "es"      ? kSpanish
                                                         : kEnglish;
  // Any style other than "professional" gets the basic wording.
  return style == "professional" ? wording.professional : wording.basic;
}

// Returns the text that goes before and after the dictation, with the instruction placed inside
// the first part in that model's turn markup.
PromptTemplate prompt_template(const std::string& instruction, const std::string& model_id) {
  if (model_id == "qwen-2.5-3b") {
    return {"<|im_start|>system\n" + instruction + "<|im_end|>\n<|im_start|>user\n", "<|im_end|>\n<|im_start|>assistant\n"};
  }
  if (model_id == "llama-3.2-3b") {
    return {"<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\n" + instruction +
                "<|eot_id|><|start_header_id|>user<|end_header_id|>\n\n",
            "<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n"};
  }
  if (model_id == "gemma-2-2b") {
    return {"<start_of_turn>user\n" + instruction + "\n\n", "<end_of_turn>\n<start_of_turn>model\n"};
  }
  if (model_id == "mistral-7b") {
    return {"[INST] " + instruction + "\n\n", " [/INST]"};
  }
  // "phi-3-mini-q5" and every id without a template of its own.
  return {"<|system|>\n" + instruction + "<|end|>\n<|user|>\n", "<|end|>\n<|assistant|>\n"};
}

std::string build_prompt(const std::string& text, const std::string& instruction, const std::string& model_id) {
  const PromptTemplate parts = prompt_template(instruction, model_id);
  return parts.before_text + text + parts.after_text;
}

// Token ids that end generation, per model id; an unlisted id gets {0, 2}, so it shares the last
// template but not these ids.
std::vector<std::int32_t> stop_tokens(const std::string& model_id) {
  if (model_id == "gemma-2-2b") return {1, 107};
  if (model_id == "mistral-7b") return {2};
  if (model_id == "qwen-2.5-3b") return {151643, 151645};
  if (model_id == "llama-3.2-3b") return {128001, 128009};
  if (model_id == "phi-3-mini-q5") return {32000, 32007};
  return {0, 2};
}

std::uint32_t context_size(const std::string& model_id) { return model_id == "mistral-7b" ? 8192 : 4096; }

// Room left for the prompt after the answer's reserve: were the reserve 1024, a 4096 context would
// leave 3072. The result is zero, not a wrapped value, when the reserve is at least the context.
std::size_t prompt_token_limit(std::uint32_t context) {
  return context > kMaxAnswerTokens ? context - kMaxAnswerTokens : 0;
}

// Blames the larger part: 5000 prompt tokens of which 3000 are instruction leave 2000 for the
// dictation, so the instructions are named; a tie also names them.
std::string prompt_too_long_text(std::size_t prompt_tokens, std::size_t instruction_tokens, std::size_t limit) {
  const std::size_t dictation_tokens = prompt_tokens > instruction_tokens ? prompt_tokens - instruction_tokens : 0;
  const char* part = instruction_tokens >= dictation_tokens ? "The style's instructions are" : "The dictation is";
  return std::string(part) + " too long for the language model: " + std::to_string(prompt_tokens) + " tokens, at most " +
         std::to_string(limit);
}

// Leading white space is skipped and the case folded, so "  NOTE: ..." counts.
bool is_explanation(std::string_view line) {
  const std::string folded = fold_case(trim_white_space_start(line));
  if (folded.size() <= 1) return false;
  for (std::string_view start : kExplanationStarts) {
    if (folded.starts_with(start)) return true;
  }
  return false;
}

// Keeps the lines before the first explanation line, or before a blank line directly above one,
// and then only the first paragraph of those: "Hi.\n\nNote: fixed" gives "Hi.", since the blank
// line at index 1 ends the kept part.
std::string strip_explanations(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::size_t kept = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool blank_before_explanation = is_blank(lines[i]) && i + 1 < lines.size() && is_explanation(lines[i + 1]);
    if (is_explanation(lines[i]) || blank_before_explanation) {
      kept = i;
      break;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < kept; ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  std::string_view result = trim_white_space(joined);
  if (std::size_t pair = result.find("\n\n"); pair != std::string_view::npos) {
    result = trim_white_space(result.substr(0, pair));
  }
  // When the answer opens with an explanation, nothing is kept and the whole text, trimmed, is
  // returned instead.
  return std::string(result.empty() ? trim_white_space(text) : result);
}

// Markers go before trimming, so white space beside a removed marker is trimmed too, and the
// lead-in test then sees the trimmed start.
std::string clean_response(std::string_view answer) {
  std::string text(answer);
  for (std::string_view marker : kMarkers) remove_all(text, marker);
  text = std::string(trim_white_space(text));

  const std::string folded = fold_case(text);
  for (std::string_view lead_in : kLeadIns) {
    if (folded.starts_with(lead_in)) {
      // fold_case keeps byte lengths, so the lead-in's length cuts the original text at the same
      // place: "Output: Hi" becomes "Hi".
      text = std::string(trim_white_space(std::string_view(text).substr(lead_in.size())));
      break;
    }
  }
  if (text.empty()) return text;

  // One matching pair of double or single quotes is removed when at least one byte lies between
  // them.
  if (text.size() >= 3 && ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\''))) {
    text = text.substr(1, text.size() - 2);
  }
  // A single line is trimmed again, because the removed quotes may have held spaces.
  if (text.find('\n') == std::string::npos) return std::string(trim_white_space(text));
  return strip_explanations(text);
}

}  // namespace talvo_lib::llm::format
