// What a later start hands to the running instance: one message that carries every link as one
// opaque value, whatever bytes it holds, and the check that refuses links which are not plain text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/handover.h"
#include "../src/link_check.h"

using talvo_shell::decode_handover;
using talvo_shell::encode_handover;
using talvo_shell::Handover;

namespace {

TEST(Handover, EveryValueComesBackExactlyWhateverItHolds) {
  // The length argument keeps the NUL and the byte after it, so the value is 11 bytes; built from
  // a bare char pointer it would end at the NUL.
  const std::string nul_inside("talvo://a\0b", 11);
  const struct {
    const char* name;
    Handover handover;
  } cases[] = {
      {"a plain start", {}},
      {"a quit", {{}, "", true}},
      {"links that look like requests",
       {{"talvo://settings\n--quit", "talvo://x\nDESKTOP_STARTUP_ID=evil", "link 3:abc\n", "--quit", ""}, "", false}},
      {"bytes that are not text", {{"talvo://email-confirmed#x=\xc3\x28", nul_inside, "\r\n\n"}, "id\nquit 0:", false}},
      {"a startup id", {{"talvo://settings"}, "launcher-1_TIME42", false}},
  };
  for (const auto& c : cases) {
    // Each case must survive a full encode and decode, so links, startup id and quit flag are
    // compared field by field against the input.
    auto decoded = decode_handover(encode_handover(c.handover));
    // ASSERT inside the loop ends the whole test at the first case that fails to decode, so the
    // dereferences below never touch an empty result.
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->links, c.handover.links) << c.name;
    EXPECT_EQ(decoded->startup_id, c.handover.startup_id) << c.name;
    EXPECT_EQ(decoded->quit, c.handover.quit) << c.name;
  }
}

TEST(Handover, AMessageThatIsNotExactlyOneIsRefusedWhole) {
  // A known good message that asks to quit; dropping its last byte or adding one after it must
  // both be refused.
  const std::string valid = encode_handover({{"talvo://settings"}, "", true});
  // Each entry breaks one rule: a missing header, lengths that are negative, zero-padded, empty or
  // too large for any integer, or a length that does not land on the record's closing newline.
  const std::vector<std::string> refused = {
      "",                                            // a connection that sent nothing
      "talvo://settings\n--quit\n",                  // lines without the header
      valid.substr(0, valid.size() - 1),             // cut short
      valid + "x",                                   // trailing bytes
      "TALVO-HANDOVER/1\nlink 99:talvo://settings\n",   // a length past the end
      "TALVO-HANDOVER/1\nlink 3:talvo://settings\n",    // a length short of the value
      "TALVO-HANDOVER/1\nlink -1:x\n",
      "TALVO-HANDOVER/1\nlink 01:x\n",
      "TALVO-HANDOVER/1\nlink :\n",
      "TALVO-HANDOVER/1\nopen 1:x\n",               // an unknown record
      "TALVO-HANDOVER/1\nquit 1:x\n",               // a quit with a value
      "TALVO-HANDOVER/1\nlink 99999999999999999999:x\n",
  };
  // Decoding gives an empty result for each of these, not a partial handover.
  for (const auto& message : refused) EXPECT_FALSE(decode_handover(message)) << message;
}

TEST(Handover, OneTooLargeForAMessageIsNamedWithItsSizeAndTheLimit) {
  // A link of L bytes takes L + 29 bytes with the header and its record: 65507 fill the message.
  const std::string prefix = "talvo://settings?";
  // Builds a link of exactly size bytes, so size must be at least the prefix's 17 bytes.
  auto link = [&](size_t size) { return prefix + std::string(size - prefix.size(), 'a'); };
  const struct {
    const char* name;
    Handover handover;
    const char* refusal;  // null: it fits
  } cases[] = {
      {"a link that fills the message", {{link(65507)}, "", false}, nullptr},
      {"one byte more", {{link(65508)}, "", false},
       "The link is too long to hand over to the running Talvo: 65508 bytes, the limit is 65507 bytes"},
      {"a startup id takes its share", {{link(65000)}, std::string(600, 'i'), false},
       "The link is too long to hand over to the running Talvo: 65000 bytes, the limit is 64891 bytes"},
      {"several links", {{link(40000), link(40000)}, "", false},
       "The links are too long to hand over to the running Talvo: 80000 bytes together, the limit is 65495 bytes"},
      {"no link at all", {{}, std::string(70000, 'i'), false},
       "The hand-over to the running Talvo is too large: 70035 bytes, the limit is 65536 bytes"},
  };
  // The startup id's 600 bytes plus its 16-byte record take 616, so a single link may hold 65507 −
  // 616 = 64891; a second link's record adds 12 bytes of its own, leaving 65495 for both.
  for (const auto& c : cases) {
    auto refusal = talvo_shell::handover_too_large(c.handover);
    // The refusal must agree with the real encoded size, so the named limits cannot drift from
    // kMaxHandoverBytes.
    EXPECT_EQ(encode_handover(c.handover).size() > talvo_shell::kMaxHandoverBytes, c.refusal != nullptr) << c.name;
    if (c.refusal) EXPECT_EQ(refusal.value_or("(fits)"), c.refusal) << c.name;
    else EXPECT_FALSE(refusal) << c.name << ": " << *refusal;
  }
}

TEST(LinkCheck, OnlyPlainTextPassesAndTheRefusalNamesTheLengthNotTheContents) {
  const struct {
    std::string link;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"talvo://email-confirmed#access_token=a&refresh_token=b", nullptr},
      {"talvo://settings?name=J\xc3\xb6rg", nullptr},  // text beyond ASCII
      {"talvo://email-confirmed#x=\xc3\x28", "Refused a link of 28 bytes: it is not valid UTF-8"},
      {"talvo://secret\xff", "Refused a link of 15 bytes: it is not valid UTF-8"},
      {"talvo://settings\n--quit", "Refused a link of 23 bytes: it holds control characters"},
      {"talvo://secret\t", "Refused a link of 15 bytes: it holds control characters"},
      {std::string("talvo://secret\0", 15), "Refused a link of 15 bytes: it holds control characters"},
      {"talvo://secret\x7f", "Refused a link of 15 bytes: it holds control characters"},
      {"talvo://secret\xc2\x85", "Refused a link of 16 bytes: it holds control characters"},  // U+0085
  };
  // Each byte count is the link's length in bytes, e.g. 8 for the scheme, 6 for "secret" and 2 for
  // the last case's two bytes give 16.
  for (const auto& c : cases) {
    auto refusal = talvo_shell::link_refusal(c.link);
    // The streamed dereference runs only when the expectation fails, that is, only when a refusal
    // is present.
    if (!c.refusal) {
      EXPECT_FALSE(refusal) << c.link << ": " << *refusal;
      continue;
    }
    ASSERT_TRUE(refusal) << c.link;
    EXPECT_EQ(*refusal, c.refusal);
    // The refusal names only the length; a link holding "secret" must not show up in the text,
    // where it could reach a log.
    EXPECT_EQ(refusal->find("secret"), std::string::npos);
  }
}

}  // namespace
