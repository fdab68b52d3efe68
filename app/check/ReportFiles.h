#pragma once
// The report files of --json=FILE and --junit=FILE: checked before any port is opened, so a
// file that cannot be written ends the run before it starts, and written whole or not at all.

#include <optional>
#include <string>

namespace app::check {

// Why `path` cannot take a report: its folder is missing or not writable, or it is a folder
// itself. Nothing when it can. `option` names the option in the text.
std::optional<std::string> ReportFileRefused(const std::string& option, const std::string& path);

// Replaces the file with `text` (a new file beside it, renamed over it). The one-line reason on
// failure, with the file as it was.
std::optional<std::string> WriteReportFile(const std::string& option, const std::string& path, const std::string& text);

}  // namespace app::check
