// Text helpers shared by every layer: trimming (a set of ASCII bytes, or Unicode white space),
// UTF-8 checks and repair, fixed-decimal numbers and the system's texts for errno values.
//
//   std::string_view name = talvo::trim_white_space("\u00A0 Alt ");   // "Alt"
//   if (!talvo::is_valid_utf8(bytes)) return talvo::err("stream did not contain valid UTF-8");
//   field("size_mb", talvo::fixed_decimals(megabytes, 2));              // "141.56"
//
// Every function is pure (errno_text reads only the C library's message table) and may be called
// from any thread. Views returned point into the caller's text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

// ---- trimming -------------------------------------------------------------------------------------

// The bytes that C's isspace() accepts in the "C" locale.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

// `text` without any of the single bytes in `characters` at either end (" \t": spaces and tabs).
std::string_view trim(std::string_view text, std::string_view characters);

// The length in bytes (1 to 3) of the Unicode White_Space character that starts at `at`, or 0 when
// none does (also past the end). Only well-formed UTF-8 counts: a stray or overlong byte sequence
// is never white space, and zero-width characters (U+200B) are none either.
std::size_t white_space_length(std::string_view text, std::size_t at = 0);

// `text` without Unicode white space at its start / at both ends.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// ---- UTF-8 ------------------------------------------------------------------------------------------

// The byte offset at which the first ill-formed UTF-8 sequence starts (a stray continuation byte,
// a sequence cut short, an overlong form, a surrogate or a value past U+10FFFF), or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// `bytes` as valid UTF-8: well-formed sequences are kept and each maximal ill-formed part (as
// Unicode defines it: the longest start of a sequence that could still have become valid, or one
// byte) becomes one U+FFFD, as JSON writers and most decoders replace them.
std::string utf8_lossy(std::string_view bytes);

// ---- numbers ----------------------------------------------------------------------------------------

// `value` rounded to exactly `decimals` (0 to 17) digits after a '.', whatever the process's locale:
// fixed_decimals(141.557, 2) is "141.56", fixed_decimals(2, 1) is "2.0".
std::string fixed_decimals(double value, int decimals);

// ---- system errors ----------------------------------------------------------------------------------

// The C library's text for an errno value: errno_text(ENOENT) is "No such file or directory".
std::string errno_text(int code);

}  // namespace talvo
