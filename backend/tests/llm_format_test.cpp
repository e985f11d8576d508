// Prompt construction and answer clean-up, without a model.
#include <gtest/gtest.h>

#include <string>

#include "talvo_lib/llm/format.h"
#include "llm/prefix_cache.h"

namespace format = talvo_lib::llm::format;
using std::optional;
using std::string;

namespace {

// Each row pairs a style and language with the byte length and opening of the instruction they
// should produce, so a change anywhere in a text shows up, not only a change to its opening.
struct InstructionCase {
  string style;
  optional<string> language;
  std::size_t bytes;   // UTF-8 length of the expected instruction
  string starts_with;  // tells the six texts apart
};

// The first six rows are the six texts: professional and basic, each for "es-ES", "es" and
// English. The other rows show that style and language are matched exactly. An unknown style such
// as "raw" gets the basic text in the language it names, so "raw" with "es" is the Spanish basic
// text. "ES", "es-es", "es-MX", "fr" and no language at all get English.
TEST(InstructionChoice, StyleAndLanguagePickOneOfSixTexts) {
  const InstructionCase cases[] = {
      {"professional", "es-ES", 273, "Reescribe esta transcripción para comunicación profesional: elimina muletillas (vale, tío"},
      {"basic", "es-ES", 205, "Elimina muletillas (vale, eh,"},
      {"professional", "es", 264, "Reescribe esta transcripción para comunicación profesional: elimina muletillas (um,"},
      {"basic", "es", 195, "Elimina muletillas (um, eh,"},
      {"professional", "en", 307, "Rewrite this transcription for professional workplace communication:"},
      {"basic", "en", 170, "Remove filler words (um, uh, like, you know, so)"},
      // Exact, case-sensitive comparisons: everything else is the basic text, in English.
      {"Professional", "en", 170, "Remove filler words"},
      {"raw", "es", 195, "Elimina muletillas (um,"},
      {"my-custom-style", "es-ES", 205, "Elimina muletillas (vale,"},
      {"professional", "ES", 307, "Rewrite this"},
      {"professional", "es-es", 307, "Rewrite this"},
      {"basic", "es-MX", 170, "Remove filler"},
      {"basic", "fr", 170, "Remove filler"},
      {"professional", std::nullopt, 307, "Rewrite this"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style + " / " + c.language.value_or("(none)"));
    // No custom prompt is passed here, so the style alone decides; the next test shows a custom
    // prompt overriding it.
    const string instruction = format::choose_instruction(c.style, std::nullopt, c.language);
    // The length is counted in bytes, so each accented letter such as "ó" adds two.
    EXPECT_EQ(instruction.size(), c.bytes);
    EXPECT_TRUE(instruction.starts_with(c.starts_with)) << instruction;
  }
}

// A custom prompt replaces the style text whatever the style is, so "professional" and "basic"
// must give identical results. Trimming also removes Unicode spaces, such as the no-break space
// and the ideographic space around "corto". Only "es" and "es-ES" select the Spanish template.
TEST(InstructionChoice, CustomPromptUsesItsTemplateTrimmedAndIgnoresStyle) {
  const string english_after =
      ". Always remove filler words (um, uh, like, you know). Keep the original meaning. Output ONLY the "
      "transformed text, nothing else.";
  const string spanish_after =
      ". Siempre elimina las muletillas (um, eh, este, pues, bueno). Mantén el significado original. Devuelve "
      "SOLO el texto transformado, nada más.";
  struct Case {
    optional<string> language;
    string prompt;
    string expected;
  } cases[] = {
      {"en", "  Write like a pirate\n", "Transform this transcription according to these instructions: Write like a pirate" + english_after},
      {"es-ES", "Más formal", "Transforma esta transcripción según estas instrucciones: Más formal" + spanish_after},
      {"es", "\u00A0corto\u3000", "Transforma esta transcripción según estas instrucciones: corto" + spanish_after},
      {"es-MX", "x", "Transform this transcription according to these instructions: x" + english_after},
      {std::nullopt, "x", "Transform this transcription according to these instructions: x" + english_after},
      // Blank and empty prompts still choose the template; nothing stands between its two halves.
      {"en", "   ", "Transform this transcription according to these instructions: " + english_after},
      {"en", "", "Transform this transcription according to these instructions: " + english_after},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    // Both styles are checked against one expectation, which proves the style is ignored once a
    // prompt is given.
    EXPECT_EQ(format::choose_instruction("professional", c.prompt, c.language), c.expected);
    EXPECT_EQ(format::choose_instruction("basic", c.prompt, c.language), c.expected);
  }
}

// Known ids get their own chat markers. Any other id, including a differently cased one such as
// "Gemma-2-2b", gets the same "<|system|>" form as phi-3-mini-q5. The dictated text goes in
// untouched, with its leading spaces and trailing newline.
TEST(PromptTemplate, EachModelWrapsInstructionAndUntrimmedText) {
  const string text = "  so um\nhello \n";
  struct Case {
    string model_id;
    string expected;
  } cases[] = {
      {"gemma-2-2b", "<start_of_turn>user\nINSTR\n\n" + text + "<end_of_turn>\n<start_of_turn>model\n"},
      {"qwen-2.5-3b", "<|im_start|>system\nINSTR<|im_end|>\n<|im_start|>user\n" + text + "<|im_end|>\n<|im_start|>assistant\n"},
      {"llama-3.2-3b",
       "<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\nINSTR<|eot_id|><|start_header_id|>user<|end_header_id|>\n\n" +
           text + "<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n"},
      {"mistral-7b", "[INST] INSTR\n\n" + text + " [/INST]"},
      {"phi-3-mini-q5", "<|system|>\nINSTR<|end|>\n<|user|>\n" + text + "<|end|>\n<|assistant|>\n"},
      {"my-model", "<|system|>\nINSTR<|end|>\n<|user|>\n" + text + "<|end|>\n<|assistant|>\n"},
      {"Gemma-2-2b", "<|system|>\nINSTR<|end|>\n<|user|>\n" + text + "<|end|>\n<|assistant|>\n"},
  };
  // The fixed part before the text is checked as everything before the text's first occurrence in
  // the built prompt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model_id);
    EXPECT_EQ(format::build_prompt(text, "INSTR", c.model_id), c.expected);
    // The fixed beginning that rewrites share ends exactly where the dictated text starts.
    EXPECT_EQ(format::prompt_template("INSTR", c.model_id).before_text, c.expected.substr(0, c.expected.find(text)));
  }
}

// One whole prompt, pinning the professional English wording and the gemma turn markers together.
// It shows the blank line between instruction and dictation.
TEST(PromptTemplate, ProfessionalEnglishGemmaPromptWholeText) {
  const string prompt =
      format::build_prompt("so um hello", format::choose_instruction("professional", std::nullopt, "en"), "gemma-2-2b");
  EXPECT_EQ(prompt,
            "<start_of_turn>user\nRewrite this transcription for professional workplace communication: remove fillers "
            "(um, uh, like, you know, so, I mean), fix grammar, and rephrase casual speech into clear professional "
            "language (e.g., 'gonna' to 'going to', 'kinda' to 'somewhat'). Keep the original meaning. Output ONLY "
            "the rewritten text.\n\nso um hello<end_of_turn>\n<start_of_turn>model\n");
}

// Ids are matched exactly. An unknown or differently cased id gets stop tokens {0, 2} and a
// 4096-token context, so "Mistral-7b" loses mistral-7b's 8192.
TEST(ModelTables, StopTokensAndContextSizeByModel) {
  struct Case {
    string model_id;
    std::vector<std::int32_t> stops;
    std::uint32_t context;
  } cases[] = {
      {"gemma-2-2b", {1, 107}, 4096},         {"mistral-7b", {2}, 8192},
      {"qwen-2.5-3b", {151643, 151645}, 4096}, {"llama-3.2-3b", {128001, 128009}, 4096},
      {"phi-3-mini-q5", {32000, 32007}, 4096}, {"my-model", {0, 2}, 4096},
      {"Mistral-7b", {0, 2}, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model_id);
    EXPECT_EQ(format::stop_tokens(c.model_id), c.stops);
    EXPECT_EQ(format::context_size(c.model_id), c.context);
  }
}

// The limit is the context minus 1024 tokens kept for the answer: 4096 gives 3072 and 1025 gives
// 1. A context of 1024 or less gives 0 rather than wrapping around below zero.
TEST(PromptLimit, RoomForTheLongestAnswerIsKeptAndTheLargerPartIsNamed) {
  EXPECT_EQ(format::prompt_token_limit(4096), 3072u);
  EXPECT_EQ(format::prompt_token_limit(8192), 7168u);
  EXPECT_EQ(format::prompt_token_limit(1025), 1u);
  EXPECT_EQ(format::prompt_token_limit(1024), 0u);
  EXPECT_EQ(format::prompt_token_limit(100), 0u);

  // The message blames the style when its instructions make up at least half of the prompt. With
  // 4000 prompt tokens, 2000 instruction tokens names the style and 1999 names the dictation.
  struct Case {
    std::size_t prompt, instruction;
    string text;
  } cases[] = {
      {13600, 13590, "The style's instructions are too long for the language model: 13600 tokens, at most 3072"},
      {5040, 40, "The dictation is too long for the language model: 5040 tokens, at most 3072"},
      {4000, 2000, "The style's instructions are too long for the language model: 4000 tokens, at most 3072"},
      {4000, 1999, "The dictation is too long for the language model: 4000 tokens, at most 3072"},
  };
  // The third argument is the limit, and it appears unchanged at the end of each message.
  for (const auto& c : cases) EXPECT_EQ(format::prompt_too_long_text(c.prompt, c.instruction, 3072), c.text);
}

// Rows are grouped by the clean-up step they exercise, in the order the step applies. For example,
// "Output: Result: x" loses only its first lead-in, and a quoted answer is unquoted before
// explanation lines are looked for.
TEST(AnswerCleanUp, TableOfAnswers) {
  struct Case {
    string answer;
    string expected;
  } cases[] = {
      // markers, then trimming
      {"<|assistant|>Hello<|end|>", "Hello"},
      {"  Hi<|endoftext|>  \n", "Hi"},
      {"=====", "=="},
      {"=== Title ===", "Title"},
      {"-------x", "-x"},
      {"\u00A0\u3000Hola\u2003", "Hola"},
      // lead-ins: matched lower-cased, at most one, then trimmed again
      {"Here is the cleaned text: \"Hello, world.\"", "Hello, world."},
      {"RESPONSE: Fine.", "Fine."},
      {"Responses: fine", "Responses: fine"},
      {"AQUÍ ESTÁ EL TEXTO: Hola.", "Hola."},
      {"Texto limpio:  bien", "bien"},
      {"Output: Result: x", "Result: x"},
      {"Result:", ""},
      {"<|end|>", ""},
      // one pair of enclosing quotes, from 3 bytes on
      {"\"a\"", "a"},
      {"\"\"", "\"\""},
      {"'quoted'", "quoted"},
      {"\"\"twice\"\"", "\"twice\""},
      {"\"mixed'", "\"mixed'"},
      {"\" padded \"", "padded"},
      // several lines: explanations and the first paragraph
      {"Hello there.\n\nNote: I removed the fillers.", "Hello there."},
      {"Line one\nLine two", "Line one\nLine two"},
      {"Line one\r\nLine two\r\n", "Line one\nLine two"},
      {"- item one\n- item two", "- item one\n- item two"},
      {"First paragraph.\n\nSecond paragraph.", "First paragraph."},
      {"Text.\n  * changed this", "Text."},
      {"Texto.\nExplicación: quité muletillas", "Texto."},
      {"Texto.\nCAMBIOS: nada", "Texto."},
      {"Hi.\n• one", "Hi."},
      {"Hi.\n-no space", "Hi.\n-no space"},
      {"Hi.\nNotes are fine here", "Hi.\nNotes are fine here"},
      // quotes are only taken off a whole answer; a list inside them falls back to the whole text
      {"\"Quoted\nanswer\"\nNote: x", "\"Quoted\nanswer\""},
      {"\"- a\n- b\"", "- a\n- b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(format::clean_response(c.answer), c.expected);
  }
}

// A line is an explanation when, after leading whitespace, it starts with "-", "*" or "•" plus a
// space, or with a label word and colon such as "Note:", "NOTAS:" or "Changes:", in any case.
// "-a", a lone "-", "Noted." and "A note: x" are not explanations, and neither are blank lines.
TEST(AnswerCleanUp, ExplanationLines) {
  struct Case {
    string line;
    bool explanation;
  } cases[] = {
      {"- a", true},        {"  * a", true},         {"\t• a", true},       {"Note: x", true},
      {"NOTAS: x", true},   {"explicación: x", true}, {"EXPLICACIÓN: x", true}, {"Changes:", true},
      {"-", false},         {"-a", false},           {"Noted.", false},      {"", false},
      {"   ", false},       {"A note: x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(format::is_explanation(c.line), c.explanation);
  }
}

TEST(AnswerCleanUp, BlankLineBeforeExplanationEndsTheKeptLines) {
  // The blank line before "- why" ends what is kept, and that whitespace-only line is not returned
  // with "One\ntwo".
  EXPECT_EQ(format::strip_explanations("One\ntwo\n \n- why"), "One\ntwo");
  // Only explanations: nothing is kept, so the whole text comes back trimmed.
  EXPECT_EQ(format::strip_explanations("\nNote: a\nb\n"), "Note: a\nb");
}

// The prefix counts only when every one of its tokens opens the prompt and at least one token
// follows. Otherwise the result is 0 and the beginning is decoded again. When the dictation merges
// with the prefix's last token (40 where 11 was stored), the match fails.
TEST(PromptPrefix, ReusedOnlyWhenItsTokensBeginThePromptAndSomethingFollows) {
  using Tokens = std::vector<std::int32_t>;
  struct Case {
    const char* name;
    Tokens prompt;
    Tokens prefix;
    std::size_t reusable;
  } cases[] = {
      {"prefix then dictation", {2, 10, 11, 12, 13}, {2, 10, 11}, 3},
      {"the dictation merged with the last prefix token", {2, 10, 40, 12}, {2, 10, 11}, 0},
      {"nothing after the prefix", {2, 10, 11}, {2, 10, 11}, 0},
      {"prefix longer than the prompt", {2, 10}, {2, 10, 11}, 0},
      {"no prefix tokens", {2, 10}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(talvo_lib::llm::reusable_prefix_length(c.prompt, c.prefix), c.reusable);
  }
}

// Each entry costs its state bytes plus 5, within a limit of 4 entries and 100 bytes. Three
// entries of 40 cost 45 each, 135 in all, so the oldest goes and 90 remains. An entry costing 101
// is refused without evicting anything. Re-storing "a" at 80 bytes makes it cost 85, and with "b"
// at 25 the total of 110 drops "b".
TEST(PromptPrefix, KeptStatesAreBoundedByCountAndByBytes) {
  using talvo_lib::llm::PrefixCache;
  // Each stored beginning is one letter with one token, 5 bytes besides its state.
  struct Stored {
    const char* text;
    std::size_t state_bytes;
  };
  // `kept` lists in order the letters that find still returns, and `bytes` is the cache's total
  // afterwards.
  struct Case {
    const char* name;
    std::vector<Stored> stored;
    std::string kept;  // the letters still kept
    std::size_t bytes;
  } cases[] = {
      {"four small ones", {{"a", 10}, {"b", 10}, {"c", 10}, {"d", 10}}, "abcd", 60},
      {"a fifth drops the oldest", {{"a", 10}, {"b", 10}, {"c", 10}, {"d", 10}, {"e", 10}}, "bcde", 60},
      {"bytes beyond the bound drop the oldest", {{"a", 40}, {"b", 40}, {"c", 40}}, "bc", 90},
      {"exactly the bound", {{"a", 95}}, "a", 100},
      {"one larger than the bound is not kept", {{"a", 10}, {"b", 96}}, "a", 15},
      {"a replaced one counts once", {{"a", 40}, {"a", 40}, {"b", 40}}, "ab", 90},
      {"a replacement that grows drops others", {{"a", 20}, {"b", 20}, {"a", 80}}, "a", 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new cache, so rows cannot affect one another.
    PrefixCache cache(4, 100);
    // Every entry has the same single token; only its text and the size of its zero-filled state
    // differ.
    for (const Stored& s : c.stored) cache.store({s.text, {1}, std::vector<std::uint8_t>(s.state_bytes)});
    EXPECT_EQ(cache.bytes(), c.bytes);
    std::string kept;
    // All five letters are probed in order, so an evicted letter is simply missing from `kept`.
    for (const char* text : {"a", "b", "c", "d", "e"}) {
      if (cache.find(text)) kept += text;
    }
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
