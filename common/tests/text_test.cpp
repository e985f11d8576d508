/*
 * Tests the text helpers of talvo/text.h: trimming by a byte set, the White_Space check and the
 * trims built on it, UTF-8 validation and lossy repair, fixed-point formatting and errno texts.
 * Where a rule is large, a helper is checked against another judge: white space against every
 * encoded code point, and validity and repair against the JSON writer over every byte string of up
 * to four bytes from a chosen alphabet.
 */
#include <talvo/text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <talvo/json.h>

namespace {

// Every byte string of up to `max_length` bytes over `alphabet`, which holds each byte class that
// UTF-8 decoding tells apart (ASCII, each continuation range, each kind of lead byte, never-valid bytes).
void for_each_byte_string(std::size_t max_length, const std::function<void(const std::string&)>& visit) {
  // 24 bytes, among them the second-byte limits 8F, 90, 9F and A0 that F4, F0, ED and E0 narrow
  // to; strings of 1 to 4 bytes give 24 + 576 + 13824 + 331776 = 346200 visits.
  static const std::vector<unsigned char> alphabet = {0x00, 0x20, 0x41, 0x7F, 0x80, 0x85, 0x8F, 0x90, 0x9F, 0xA0,
                                                      0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0,
                                                      0xF3, 0xF4, 0xF5, 0xFF};
  // `level` holds every string of the previous length; each pass extends each one by every
  // alphabet byte, visits the results and keeps them for the next length.
  std::vector<std::string> level = {""};
  for (std::size_t length = 1; length <= max_length; ++length) {
    std::vector<std::string> next;
    for (const std::string& prefix : level) {
      for (unsigned char byte : alphabet) next.push_back(prefix + static_cast<char>(byte));
    }
    for (const std::string& text : next) visit(text);
    level = std::move(next);
  }
}

// Encodes a code point without checks, so callers skip surrogates. For U+00E9: 0xC0 | (0xE9 >> 6)
// = 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9.
std::string utf8(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// ---- trimming ---------------------------------------------------------------------------------------

TEST(Trim, RemovesOnlyTheGivenBytesAtTheEnds) {
  struct Case {
    std::string text;
    std::string characters;
    std::string trimmed;
  };
  // A newline stays when only spaces and tabs are trimmed, and a no-break space is two bytes
  // outside the ASCII set, so neither is removed.
  const std::vector<Case> cases = {
      {" \tinfo\t ", " \t", "info"},
      {"info\n", " \t", "info\n"},  // spaces and tabs only: a newline stays
      {"a b", " \t", "a b"},        // inside is kept
      {" \t ", " \t", ""},
      {"", " \t", ""},
      {"\v\f\r\n Ctrl \n", talvo::kAsciiWhiteSpace.data(), "Ctrl"},
      {"\xC2\xA0K", std::string(talvo::kAsciiWhiteSpace), "\xC2\xA0K"},  // no-break space is no ASCII space
  };
  for (const Case& c : cases) EXPECT_EQ(talvo::trim(c.text, c.characters), c.trimmed) << c.text;
}

TEST(WhiteSpace, IsExactlyTheUnicodeWhiteSpacePropertyInWellFormedUtf8) {
  const std::vector<char32_t> white_space = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                             0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                             0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                             0x2029, 0x202F, 0x205F, 0x3000};
  // Every code point but the 2048 surrogates is tried; the trailing "x" means a match must end
  // exactly at the character, so the length expected is text.size() - 1 for white space and 0
  // otherwise. ASSERT stops at the first mismatch.
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    const std::string text = utf8(code) + "x";
    const bool expected = std::find(white_space.begin(), white_space.end(), code) != white_space.end();
    ASSERT_EQ(talvo::white_space_length(text), expected ? text.size() - 1 : 0)
        << std::hex << static_cast<std::uint32_t>(code);
  }
}

TEST(WhiteSpace, MalformedBytesAndPositionsPastTheEndAreNone) {
  struct Case {
    std::string text;
    std::size_t at;
    std::size_t length;
  };
  // The length is read only from `at` onward, so a stray byte before it does not hide the U+3000
  // at offset 1, and an offset at the end gives 0.
  const std::vector<Case> cases = {
      {"\xC0\xA0", 0, 0},          // overlong space
      {"\xE2\x80", 0, 0},          // U+2000 cut short
      {"\xE2\x80\x8B", 0, 0},      // zero-width space
      {"a\xC2\xA0", 1, 2},         // at an offset
      {"a ", 2, 0},                // past the end
      {"\x80\xE3\x80\x80", 1, 3},  // after a stray continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(talvo::white_space_length(c.text, c.at), c.length) << c.text;
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::string start_trimmed;
  };
  // In "a\xE2\xE2\x80\x80" only the full three bytes of U+2000 are cut from the end: the lone E2
  // before them is kept, not read as the start of a longer character.
  const std::vector<Case> cases = {
      {"\u2028 a b \u0085\t", "a b", "a b \u0085\t"},
      {"\u200B a", "\u200B a", "\u200B a"},  // zero-width space is no white space
      {"é", "é", "é"},
      {"\xff ", "\xff", "\xff "},  // a stray byte is kept, not misread
      {" \n ", "", ""},
      {"", "", ""},
      {"\u3000\u00A0Alt\u202F\u205F", "Alt", "Alt\u202F\u205F"},
      {"a\xE2\xE2\x80\x80", "a\xE2", "a\xE2\xE2\x80\x80"},  // a cut-short lead before U+2000
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // overlong spaces are none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(talvo::trim_white_space(c.text), c.trimmed) << c.text;
    EXPECT_EQ(talvo::trim_white_space_start(c.text), c.start_trimmed) << c.text;
  }
}

// ---- UTF-8 ------------------------------------------------------------------------------------------

TEST(Utf8, FirstInvalidOffset) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> offset;
  };
  // The offset is where the ill-formed sequence starts, not where it broke: in "a\xE2\x82z" the
  // "z" breaks it, yet 1 is expected.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"é€😀\U0010FFFF", std::nullopt},
      {"ab\xff", 2},
      {"ab\x80", 2},                // stray continuation byte
      {"a\xC3", 1},                 // cut short at the end
      {"a\xE2\x82z", 1},            // cut short before another character
      {"\xC0\xAF", 0},              // overlong "/"
      {"x\xE0\x80\xAF", 1},         // overlong, three bytes
      {"xy\xED\xA0\x80", 2},        // surrogate U+D800
      {"\xF4\x90\x80\x80", 0},      // U+110000
      {"é\xF5\x80\x80\x80", 2},     // no lead byte past F4
      {"\xF0\x9F\x98\x80\xC1\x81", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(talvo::first_invalid_utf8(c.bytes), c.offset) << c.bytes;
    EXPECT_EQ(talvo::is_valid_utf8(c.bytes), !c.offset.has_value()) << c.bytes;
  }
}

// With its default handler the writer throws type_error on ill-formed UTF-8, which gives a
// separate verdict to compare; the failure message uses the replace handler with ASCII escaping so
// the bytes print legibly.
TEST(Utf8, ValidExactlyWhenTheJsonWriterAcceptsTheText) {
  for_each_byte_string(4, [](const std::string& bytes) {
    bool accepted = true;
    try {
      (void)talvo::Json(bytes).dump();
    } catch (const talvo::Json::type_error&) {
      accepted = false;
    }
    ASSERT_EQ(talvo::is_valid_utf8(bytes), accepted)
        << talvo::Json(bytes).dump(-1, ' ', true, talvo::Json::error_handler_t::replace);
  });
}

TEST(Utf8Lossy, ReplacesEachIllFormedPartWithOneReplacementCharacter) {
  struct Case {
    std::string bytes;
    std::string repaired;
  };
  // "\xF0\x9F\x98" is one part: 9F fits F0's range of 90 to BF, 98 fits 80 to BF, and the text
  // ends before the fourth byte.
  const std::vector<Case> cases = {
      {"/home/é", "/home/é"},
      {"a\xffz", "a\uFFFDz"},
      {"\xff\xfe", "\uFFFD\uFFFD"},       // one per byte that starts nothing
      {"\xE2\x82z", "\uFFFDz"},           // a sequence cut short is one part
      {"\xE2\x82", "\uFFFD"},             // also at the end
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate's lead can start no valid sequence with A0
      {"\xC3\xC3\xA9", "\uFFFDé"},        // the byte that broke a sequence starts the next one
      {"", ""},
  };
  // "\xED\xA0\x80" gives three parts: ED takes only 80 to 9F next, so ED alone is one, then A0 and
  // 80 each start nothing.
  for (const Case& c : cases) EXPECT_EQ(talvo::utf8_lossy(c.bytes), c.repaired) << c.bytes;
}

// Written with the replace handler and no ASCII escaping, each ill-formed part becomes U+FFFD;
// parsing that back gives the string to compare, so both must split bad bytes into the same parts.
TEST(Utf8Lossy, MatchesTheJsonWritersReplacement) {
  for_each_byte_string(4, [](const std::string& bytes) {
    const std::string written = talvo::Json(bytes).dump(-1, ' ', false, talvo::Json::error_handler_t::replace);
    ASSERT_EQ(talvo::utf8_lossy(bytes), talvo::Json::parse(written).get<std::string>()) << written;
  });
}

// ---- numbers ----------------------------------------------------------------------------------------

TEST(FixedDecimals, RoundsToTheGivenDigitsAsPrintfDoes) {
  struct Case {
    double value;
    int decimals;
    std::string text;
  };
  // Exact binary ties go to the even digit, 0.125 to 0.12 and 0.375 to 0.38; -0.004 keeps its
  // sign; 1.0 / 3 at 17 decimals shows the double's own digits.
  const std::vector<Case> cases = {
      {141.557, 2, "141.56"}, {2, 1, "2.0"},       {0.125, 2, "0.12"},     {0.375, 2, "0.38"},
      {99.95, 1, "100.0"},    {-0.004, 2, "-0.00"}, {1.6, 0, "2"},          {0, 2, "0.00"},
      {1e20, 1, "100000000000000000000.0"},         {1.0 / 3, 17, "0.33333333333333331"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(talvo::fixed_decimals(c.value, c.decimals), c.text) << c.value;
    // The same precision through snprintf must give the same text, so the table and the C library
    // agree.
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.*f", c.decimals, c.value);
    EXPECT_EQ(talvo::fixed_decimals(c.value, c.decimals), printed) << c.value;
  }
}

// ---- system errors ----------------------------------------------------------------------------------

TEST(ErrnoText, IsTheCLibrarysText) {
  struct Case {
    int code;
    std::string text;
  };
  // 9999 has no message of its own, so the number is part of the text; comparing with strerror
  // checks that both strerror_r variants lead to the C library's text.
  const std::vector<Case> cases = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {ENOSPC, "No space left on device"},
      {EISDIR, "Is a directory"},
      {9999, "Unknown error 9999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(talvo::errno_text(c.code), c.text);
    EXPECT_EQ(talvo::errno_text(c.code), std::strerror(c.code));
  }
}

}  // namespace
