#pragma once
// The framework's base exception: a std::exception that carries a UTF-16 message, and the
// assignment error of persistent objects.

#include <exception>
#include <string>

#include "serial/framework/String.h"

namespace serial {

class Exception : public std::exception {
 public:
  explicit Exception(String message);

  // The message as given.
  const String& Message() const noexcept { return message_; }
  // The message in UTF-8.
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  String message_;
  std::string utf8_;
};

// A value that cannot be converted or assigned to the destination asked for.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace serial
