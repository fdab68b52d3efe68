// The ini parser and editor on any bytes: reading never fails, and a write changes only the
// written line, reads back as written and leaves every other key as it read before.

#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/stringoptions.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "serial/framework/detail/IniText.h"
#include "serial/framework/detail/TextValues.h"

namespace {

using serial::String;

String Trimmed(String text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.erase(0, 1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.pop_back();
  return text;
}

bool SameName(const String& a, const String& b) {
  UErrorCode status = U_ZERO_ERROR;
  return u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()),
                          U_FOLD_CASE_DEFAULT, &status) == 0;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const String section = serial::FromUtf8(input.ConsumeRandomLengthString(64));
  const String key = serial::FromUtf8(input.ConsumeRandomLengthString(64));
  const String value = serial::FromUtf8(input.ConsumeRandomLengthString(64));
  const String otherSection = serial::FromUtf8(input.ConsumeRandomLengthString(64));
  const String otherKey = serial::FromUtf8(input.ConsumeRandomLengthString(64));
  const std::string content = input.ConsumeRemainingBytesAsString();

  const auto otherBefore = serial::ini::ReadValue(content, otherSection, otherKey);
  (void)serial::ini::ReadValue(content, section, key);
  if (!serial::ini::CanWrite(section, key, value)) return 0;

  const serial::ini::Edit edit = serial::ini::WriteValue(content, section, key, value);
  Check(edit.Offset <= content.size() && edit.Remove <= content.size() - edit.Offset);
  // Only the bytes of one line's value are removed; the line ends stay.
  Check(content.substr(edit.Offset, edit.Remove).find_first_of("\r\n") == std::string::npos);
  std::string after = content;
  after.replace(edit.Offset, edit.Remove, edit.Insert);

  Check(serial::ini::ReadValue(after, section, key) == Trimmed(value));
  if (!(SameName(section, otherSection) && SameName(key, otherKey))) {
    Check(serial::ini::ReadValue(after, otherSection, otherKey) == otherBefore);
  }
  return 0;
}
