#pragma once
// What the receipt-printer plug-in's steps hand back: a value, or the one error text the page's
// promise rejects with. Kept local so the plug-in depends on nothing above the platform layer.
#include <string>
#include <utility>
#include <variant>

namespace pos::platform::thermal_printer {

struct Refusal {
  std::string text;
};

inline Refusal refuse(std::string text) { return Refusal{std::move(text)}; }

template <typename T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Outcome(Refusal refusal) : state_(std::in_place_index<1>, std::move(refusal)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Refusal> state_;
};

struct Done {};
using Sent = Outcome<Done>;  // a step without a value

}  // namespace pos::platform::thermal_printer
