// Failures as values, one convention for every layer: an operation that can
// fail gives a Result, which holds either its value or an error that names
// what failed in words a maker can read (the system's own where it has some).
// Nothing is thrown across a layer.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace sorvek {

struct Error {
  std::string text;
  // Lost a race with another process (a name it took first): the same call,
  // made again, may well succeed. Said by the operations that can lose one.
  bool tryAgain = false;
};

inline Error failure(std::string text) { return Error{std::move(text)}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T value_or(T other) const& { return ok() ? std::get<0>(v_) : std::move(other); }
  T value_or(T other) && { return ok() ? std::get<0>(std::move(v_)) : std::move(other); }

  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// The outcome of an operation that gives nothing but success or failure.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace sorvek
