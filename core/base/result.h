#pragma once
// Failures travel as values: a Result holds either a value or an Error, and handlers turn the
// Error into the error envelope in one place. Exceptions never cross a module's boundary.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pos {

// Why something failed. `http_status` and `code` are the answer's where the failure already knows
// them (a refused id is 400 "invalid_tenant_id"); 0 and empty leave the answer to the caller, which
// turns an Error into the error envelope with error_response(const Error&).
struct Error {
  uint16_t http_status = 0;
  std::string code;
  std::string message;
};

inline Error fail(std::string message) { return Error{0, {}, std::move(message)}; }
inline Error fail(uint16_t http_status, std::string code, std::string message) {
  return Error{http_status, std::move(code), std::move(message)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace pos
