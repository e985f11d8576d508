/*
 * Checks TALVO_TRY and TALVO_RETURN_IF_ERROR: a failure returns at once with its text and later
 * steps are skipped, a value that can only be moved is moved out, arguments may hold commas
 * outside parentheses, and the error of a Status the caller still holds stays in it. parse_pair
 * records each step it reaches in `steps`, so a case can see where control stopped.
 */
#include <talvo/result.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The failing character is part of the text, so each case can tell which digit stopped the parse.
talvo::Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return talvo::err(std::string("not a digit: ") + c);
  return c - '0';
}

// Two digits as a number; every step after a failure must be skipped.
talvo::Result<int> parse_pair(const std::string& text, std::vector<std::string>& steps) {
  TALVO_TRY(tens, parse_digit(text.at(0)));
  steps.push_back("tens");
  TALVO_TRY(ones, parse_digit(text.at(1)));
  steps.push_back("ones");
  return tens * 10 + ones;
}

talvo::Status check_pair(const std::string& text, std::vector<std::string>& steps) {
  // Passes parse_pair's error on as this Status and drops its value on success.
  TALVO_RETURN_IF_ERROR(parse_pair(text, steps));
  steps.push_back("checked");
  return {};
}

TEST(PassingErrorsOn, StopsAtTheFirstFailureWithItsText) {
  struct Case {
    std::string text;
    std::string error;  // empty: succeeds
    std::vector<std::string> steps;
  };
  // A bad first digit leaves no step recorded; a bad second one leaves only "tens".
  const std::vector<Case> cases = {
      {"42", "", {"tens", "ones", "checked"}},
      {"x2", "not a digit: x", {}},
      {"4y", "not a digit: y", {"tens"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> steps;
    talvo::Status status = check_pair(c.text, steps);
    EXPECT_EQ(status.ok(), c.error.empty()) << c.text;
    if (!status) {
      EXPECT_EQ(status.error(), c.error) << c.text;
    }
    EXPECT_EQ(steps, c.steps) << c.text;
  }
  std::vector<std::string> steps;
  EXPECT_EQ(*parse_pair("42", steps), 42);
}

// A unique_ptr cannot be copied, so TALVO_TRY on this result has to move the value out.
talvo::Result<std::unique_ptr<int>> boxed(int value) { return std::make_unique<int>(value); }

talvo::Result<int> unbox(int value) {
  TALVO_TRY(box, boxed(value));  // a value that can only be moved out
  TALVO_TRY(again, boxed(value + 1));
  return *box + *again;
}

template <class A, class B>
talvo::Result<std::pair<A, B>> both(A a, B b) {
  return std::pair<A, B>(a, b);
}

talvo::Result<int> sum_of_both() {
  TALVO_TRY(pair, both<int, int>(1, 2));  // a comma outside any parentheses
  TALVO_RETURN_IF_ERROR(both<int, int>(3, 4));
  return pair.first + pair.second;
}

TEST(PassingErrorsOn, MovesTheValueOut) { EXPECT_EQ(*unbox(20), 41); }

TEST(PassingErrorsOn, TakesExpressionsWithCommas) { EXPECT_EQ(*sum_of_both(), 3); }

// A static Status that outlives every call: it must still hold its text after use_kept has
// returned its error.
const talvo::Status& kept_failure() {
  static const talvo::Status failure = talvo::err("backend unavailable");
  return failure;
}

talvo::Result<std::string> use_kept(const talvo::Status& kept) {
  TALVO_RETURN_IF_ERROR(kept);
  return std::string("ran");
}

TEST(PassingErrorsOn, CopiesTheErrorOfAResultThatLivesOn) {
  EXPECT_EQ(use_kept(kept_failure()).error(), "backend unavailable");
  EXPECT_EQ(kept_failure().error(), "backend unavailable");  // still there for the next caller
  EXPECT_EQ(*use_kept(talvo::Status()), "ran");
}

}  // namespace
