#include "serial/framework/Exception.h"

#include <utility>

#include "serial/platform/detail/CodePages.h"

namespace serial {

namespace {

// UTF-8 for what(); a message that does not convert (a lone surrogate) keeps its ASCII part.
std::string ToUtf8(const String& text) {
  if (text.empty()) return {};
  const int wide = static_cast<int>(text.size());
  const int needed =
      platform::WideCharToMultiByte(platform::CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (needed > 0) {
    std::string out(static_cast<std::size_t>(needed), '\0');
    if (platform::WideCharToMultiByte(platform::CP_UTF8, 0, text.data(), wide, out.data(), needed, nullptr, nullptr) ==
        needed) {
      return out;
    }
  }
  std::string out;
  for (Char c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

Exception::Exception(String message) : message_(std::move(message)), utf8_(ToUtf8(message_)) {}

}  // namespace serial
