#pragma once
// An environment variable set (or unset) for one scope, and restored after it.

#include <stdlib.h>

#include <optional>
#include <string>

namespace serial::testing_support {

class ScopedEnvironment {
 public:
  // Nothing (std::nullopt) unsets the variable.
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // nullptr unsets the variable.
  ScopedEnvironment(const char* name, const char* value)
      : ScopedEnvironment(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace serial::testing_support
