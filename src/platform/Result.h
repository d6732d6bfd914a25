#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "platform/DomainError.h"

namespace wendril {

// The outcome of a call that can fail: a value or a DomainError.
template <typename T>
class Result {
 public:
  Result(T value) : storage(std::in_place_index<0>, std::move(value)) {}
  Result(DomainError error) : storage(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return storage.index() == 0; }
  const T& value() const { return std::get<0>(storage); }
  T& value() { return std::get<0>(storage); }
  const DomainError& error() const { return std::get<1>(storage); }

 private:
  std::variant<T, DomainError> storage;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(DomainError error) : failure(std::move(error)) {}

  bool ok() const { return !failure.has_value(); }
  const DomainError& error() const { return *failure; }

 private:
  std::optional<DomainError> failure;
};

// Reports the completed fraction (0.0 to 1.0) of a long operation. Who calls it, and on which
// thread, is said by the interface that takes it.
using ProgressHandler = std::function<void(double fraction)>;

}  // namespace wendril
