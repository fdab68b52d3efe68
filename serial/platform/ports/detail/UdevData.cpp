/*
 * Reads values from a udev database record and turns them into names fit for display. UdevProperty
 * finds an "E:KEY=value" line. DecodeUdevEscapes undoes \xHH escapes, and DeviceText rejects
 * invalid UTF-8, blanks control characters and trims the ends. UdevModelName tries three model
 * keys in order and returns the first that yields non-empty text.
 */
#include "serial/platform/ports/detail/UdevData.h"

#include <array>
#include <cstdint>

namespace serial::platform {

namespace {

// Returns -1 for a character that is not a hex digit, which cancels the escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 sequence at text[i], or 0 when it is not a valid, shortest-form one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  // The lead byte's high bits give the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives
  // 4. A continuation byte or a lead from 0xF8 up is rejected.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // The smallest code point for each length rejects overlong forms: C0 80 decodes to 0, which is
  // below 0x80.
  static constexpr std::array<std::uint32_t, 5> kShortest{0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::optional<std::string> UdevProperty(std::string_view record, std::string_view key) {
  // Lines are read one at a time; the last line may lack a newline.
  while (!record.empty()) {
    const auto end = record.find('\n');
    const auto line = record.substr(0, end);
    record = end == std::string_view::npos ? std::string_view{} : record.substr(end + 1);
    // The line must be exactly "E:", then the key, then '=', so key "ID_MODEL" does not match
    // "E:ID_MODEL_ENC=...". The value may be empty, and the first match wins.
    if (line.size() > key.size() + 2 && line.starts_with("E:") && line.substr(2, key.size()) == key &&
        line[2 + key.size()] == '=') {
      return std::string(line.substr(key.size() + 3));
    }
  }
  return std::nullopt;
}

std::string DecodeUdevEscapes(std::string_view encoded) {
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // Needs all four characters: "\x41" becomes 'A', while "\xZZ" or a trailing "\x4" is copied
    // unchanged. A decoded byte may be any value; DeviceText validates the result.
    if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x') {
      const int high = HexValue(encoded[i + 2]);
      const int low = HexValue(encoded[i + 3]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    decoded += encoded[i];
  }
  return decoded;
}

std::string DeviceText(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t length = Utf8SequenceLength(raw, i);
    // One invalid sequence anywhere discards the whole text, so UdevModelName moves on to its next
    // key.
    if (length == 0) return {};
    const auto c = static_cast<std::uint8_t>(raw[i]);
    // Control characters and DEL become spaces and are then trimmed at the ends, so a tab and a
    // newline around a name leave just the name; spaces inside are kept.
    if (length == 1 && (c < 0x20 || c == 0x7F)) {
      text += ' ';
    } else {
      text.append(raw.substr(i, length));
    }
    i += length;
  }
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string UdevModelName(std::string_view record) {
  // The database model is used as it stands, while the two _ENC keys are unescaped first.
  static constexpr std::array<std::pair<std::string_view, bool>, 3> kKeys{{
      {"ID_MODEL_FROM_DATABASE", false},
      {"ID_USB_MODEL_ENC", true},
      {"ID_MODEL_ENC", true},
  }};
  for (const auto& [key, encoded] : kKeys) {
    const auto value = UdevProperty(record, key);
    if (!value) continue;
    std::string text = DeviceText(encoded ? DecodeUdevEscapes(*value) : *value);
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace serial::platform
