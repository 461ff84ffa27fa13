// What wqhost's fallible functions return: the value, or the problem that
// kept it from being made. A problem is its own type, never a string that
// could be taken for a value, and a result cannot be dropped unread.
#pragma once
#include <string>
#include <utility>
#include <variant>

namespace wqhost {

// What went wrong, as the one line wqhost reports for it.
struct Problem {
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Problem problem) : state_(std::in_place_index<1>, std::move(problem)) {}

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  const Problem& problem() const { return std::get<1>(state_); }

 private:
  std::variant<T, Problem> state_;
};

// Done, or the problem that stopped it.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Problem problem) : problem_(std::move(problem)), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  const Problem& problem() const { return problem_; }

 private:
  Problem problem_;
  bool failed_ = false;
};

using Done = Result<void>;

}  // namespace wqhost
