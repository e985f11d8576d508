/*
 * Checks that ArgReader words every fault in a command's JSON arguments as one text, "invalid args
 * `key` for command `name`: cause", and that json_error_cause keeps an exception's own text. Each
 * read is wrapped as a Read that turns its value into Json, so a single table of cases can compare
 * text, flag, optional, count and record reads alike. Transcription and its from_json give
 * value<T> a user type, so the cause of a bad record comes from that type's own lookups.
 */
#include <talvo/args.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using talvo::ArgReader;
using talvo::Json;

// A record read through ArgReader::value; from_json looks up both fields with at(), so a record
// without "timestamp" is expected to fail with that lookup's text as the cause.
struct Transcription {
  std::string id;
  std::int64_t timestamp = 0;
};
void from_json(const talvo::Json& json, Transcription& record) {
  json.at("id").get_to(record.id);
  json.at("timestamp").get_to(record.timestamp);
}

// One read through a reader: its value as JSON, or its error text.
using Read = std::function<talvo::Result<Json>(const ArgReader&)>;

// Turns any reader result into Result<Json>: an error passes on unchanged, an optional-like value
// (one with has_value) becomes its content or JSON null so an absent one equals the table's
// nullptr, and any other value is wrapped as it is.
template <class T>
talvo::Result<Json> as_json(talvo::Result<T> result) {
  if (!result) return std::move(result).take_error();
  if constexpr (requires { result->has_value(); }) {
    return result->has_value() ? Json(**result) : Json(nullptr);
  } else {
    return Json(*result);
  }
}

// Each of these binds a key to one ArgReader method, so a table can hold reads whose result types
// differ.
Read text(const char* key) {
  return [key](const ArgReader& r) { return as_json(r.text(key)); };
}
Read flag(const char* key) {
  return [key](const ArgReader& r) { return as_json(r.flag(key)); };
}
Read optional_text(const char* key) {
  return [key](const ArgReader& r) { return as_json(r.optional_text(key)); };
}
Read optional_count(const char* key) {
  return [key](const ArgReader& r) { return as_json(r.optional_count(key)); };
}
// Rebuilds the read record as a JSON object so it can be compared with the table's expected value.
Read record(const char* key) {
  return [key](const ArgReader& r) -> talvo::Result<Json> {
    TALVO_TRY(read, r.value<Transcription>(key));
    return Json{{"id", read.id}, {"timestamp", read.timestamp}};
  };
}

TEST(ArgReader, ReadsTypedArgumentsAndWordsEveryFaultTheSameWay) {
  // `value` is checked only when `error` is empty; failing cases hold nullptr there.
  struct Case {
    const char* args;
    Read read;
    Json value;        // when `error` is empty
    std::string error;
  };
  // Every failure must start with this prefix naming key `k` and command `cmd`, whatever its
  // cause.
  const std::string prefix = "invalid args `k` for command `cmd`: ";
  // A non-object args value reads as a missing key; null counts as absent for optional reads but
  // is a type error for required ones; optional_count words a negative number with its value, and
  // a fraction or string as a wrong type.
  const std::vector<Case> cases = {
      {R"({"k": "Alt+Space"})", text("k"), "Alt+Space", ""},
      {R"({})", text("k"), nullptr, prefix + "command cmd missing required key k"},
      {R"([1, 2])", text("k"), nullptr, prefix + "command cmd missing required key k"},  // not an object
      {R"({"k": null})", text("k"), nullptr, prefix + "type must be string, but is null"},
      {R"({"k": 5})", text("k"), nullptr, prefix + "type must be string, but is number"},
      {R"({"k": true})", flag("k"), true, ""},
      {R"({"k": "yes"})", flag("k"), nullptr, prefix + "type must be boolean, but is string"},
      {R"({})", flag("k"), nullptr, prefix + "command cmd missing required key k"},
      {R"({})", optional_text("k"), nullptr, ""},
      {R"({"k": null})", optional_text("k"), nullptr, ""},
      {R"({"k": "x"})", optional_text("k"), "x", ""},
      {R"({"k": []})", optional_text("k"), nullptr, prefix + "type must be string, but is array"},
      {R"({"k": 20})", optional_count("k"), 20, ""},
      {R"({"k": null})", optional_count("k"), nullptr, ""},
      {R"({"k": -1})", optional_count("k"), nullptr,
       prefix + "invalid value: integer -1, expected a non-negative integer"},
      {R"({"k": 1.5})", optional_count("k"), nullptr, prefix + "type must be a non-negative integer, but is number"},
      {R"({"k": "3"})", optional_count("k"), nullptr, prefix + "type must be a non-negative integer, but is string"},
      {R"({"k": {"id": "a", "timestamp": 7}})", record("k"), {{"id", "a"}, {"timestamp", 7}}, ""},
      {R"({"k": {"id": "a"}})", record("k"), nullptr, prefix + "key 'timestamp' not found"},
      {R"({"k": []})", record("k"), nullptr, prefix + "cannot use at() with array"},
      {R"({})", record("k"), nullptr, prefix + "command cmd missing required key k"},
  };
  for (const Case& c : cases) {
    const Json args = Json::parse(c.args);
    auto result = c.read(ArgReader(args, "cmd"));
    if (c.error.empty()) {
      // ASSERT ends the test on an unexpected failure, so *result is never read from an error.
      ASSERT_TRUE(result.ok()) << c.args << ": " << result.error();
      EXPECT_EQ(*result, c.value) << c.args;
    } else {
      ASSERT_FALSE(result.ok()) << c.args;
      EXPECT_EQ(result.error(), c.error) << c.args;
    }
  }
}

// find gives a pointer to the value or nullptr, and invalid and missing build errors with the same
// prefix as the typed reads; the command name's colon and pipe are expected back as they are.
TEST(ArgReader, BuildingBlocksForOtherArguments) {
  const Json args = Json::parse(R"({"x": 3})");
  ArgReader reader(args, "plugin:window|set_position");
  ASSERT_NE(reader.find("x"), nullptr);
  EXPECT_EQ(*reader.find("x"), 3);
  EXPECT_EQ(reader.find("y"), nullptr);
  EXPECT_EQ(reader.invalid("y", "expected a number").message,
            "invalid args `y` for command `plugin:window|set_position`: expected a number");
  EXPECT_EQ(reader.missing("y").message, "invalid args `y` for command `plugin:window|set_position`: command "
                                         "plugin:window|set_position missing required key y");
}

// Parsing "{" throws before get runs; the cause must begin with the parse position, and a
// runtime_error's text must come back unchanged.
TEST(JsonErrorCause, DropsOnlyTheReadersTag) {
  try {
    (void)Json::parse("{").get<std::string>();
    FAIL() << "the text is no JSON";
  } catch (const std::exception& e) {
    const std::string cause = talvo::json_error_cause(e);
    EXPECT_TRUE(cause.starts_with("parse error at line 1, column 2: syntax error")) << cause;
  }
  EXPECT_EQ(talvo::json_error_cause(std::runtime_error("disk full")), "disk full");
}

}  // namespace
