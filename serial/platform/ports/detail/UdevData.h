#pragma once
// Reading the udev database's record of a device (/run/udev/data/c<major>:<minor>), and making
// text that a device supplied (USB strings, udev values) fit to show in a port list.

#include <optional>
#include <string>
#include <string_view>

namespace serial::platform {

// The value of property `key` in a record's text (its lines "E:KEY=value"); nullopt when absent.
std::optional<std::string> UdevProperty(std::string_view record, std::string_view key);

// Decodes the "\xNN" escapes of udev's *_ENC values; any other backslash is kept as it is.
std::string DecodeUdevEscapes(std::string_view encoded);

// Device-supplied text made safe to display: control characters become blanks and outer blanks
// are trimmed. Empty when the text is not valid UTF-8 (the caller then falls back to another name).
std::string DeviceText(std::string_view raw);

// The model name a record gives for display: ID_MODEL_FROM_DATABASE, else ID_USB_MODEL_ENC, else
// ID_MODEL_ENC (decoded); the first of them that yields non-empty DeviceText. Empty when none does.
std::string UdevModelName(std::string_view record);

}  // namespace serial::platform
