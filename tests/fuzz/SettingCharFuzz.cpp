// The character-setting and integer readers on any text: a code from the reader survives a
// write and read, and an integer that reads back is written as it was read.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial/ComSettingTexts.h"
#include "serial/framework/detail/TextValues.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input's bytes as UTF-16 code units, so that any unit (surrogates, NUL) can appear.
  serial::String text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);

  const serial::Char code = serial::TextToSettingChar(text);
  if (text.size() >= 2 && text[0] == u'#') Check(code <= 255);
  if (code <= 255) Check(serial::TextToSettingChar(serial::SettingCharText(code)) == code);

  if (const auto value = serial::TextToInteger(text)) {
    Check(serial::TextToInteger(serial::IntegerText(*value)) == value);
  }
  return 0;
}
