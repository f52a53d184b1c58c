// A value or an error text: how failures travel between modules.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace wexly {

struct Error {
  std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : state_(std::in_place_index<1>, std::move(err)) {}  // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Error> state_;
};

// Result of an operation that has no value on success.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace wexly

// Propagates a failure in one line: evaluates `expr` (a Result), returns its
// error from the enclosing function, or yields its value. A GCC/Clang
// statement expression; __extension__ keeps -Wpedantic quiet.
#define WEXLY_TRY(expr)                                                            \
  (__extension__({                                                                 \
    auto&& wexly_try_result = (expr);                                              \
    if (!wexly_try_result) return ::wexly::Error{wexly_try_result.error()};        \
    std::move(wexly_try_result).value();                                           \
  }))
