// Errors as values. Every operation that can fail returns Result<T>: a value, or the user-facing
// error text ("Failed to write storage: No space left on device"). Nothing crosses a module
// boundary as an exception; the text reaches the pages unchanged.
//
// Passing an error on takes one line in any function that returns a Result or a Status:
//   TALVO_TRY(dir, get_log_dir());          // on failure returns its error, else `dir` is the value
//   TALVO_RETURN_IF_ERROR(check_key(key));  // a Status, or a Result whose value is not needed
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace talvo {

struct Error {
  std::string message;
};

// Builds the error alternative of any Result: `return talvo::err("Model not found");`
inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).message; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace talvo

#define TALVO_CONCAT_INNER_(a, b) a##b
#define TALVO_CONCAT_(a, b) TALVO_CONCAT_INNER_(a, b)

// TALVO_TRY(var, expr): declares `var` (with `auto`) holding the value of the Result `expr`, or
// returns its error from the enclosing function. The value is moved out of the result, never
// copied. `expr` may contain commas (template arguments).
#define TALVO_TRY(var, ...) TALVO_TRY_IMPL_(var, TALVO_CONCAT_(talvo_try_result_, __COUNTER__), __VA_ARGS__)
#define TALVO_TRY_IMPL_(var, result, ...)                   \
  auto result = (__VA_ARGS__);                             \
  if (!result.ok()) return std::move(result).take_error(); \
  auto var = std::move(result).value()

// TALVO_RETURN_IF_ERROR(expr): returns the error of the Status or Result `expr` from the enclosing
// function. `expr` may also name one that lives on, such as a process-wide Status: its error text
// is copied.
#define TALVO_RETURN_IF_ERROR(...)                                  \
  do {                                                              \
    if (auto&& talvo_checked_ = (__VA_ARGS__); !talvo_checked_.ok()) \
      return ::talvo::err(talvo_checked_.error());                  \
  } while (false)
