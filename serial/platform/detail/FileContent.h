#pragma once
// Whole files read at once and replaced atomically: for the small text files that hold stored
// settings or the port map, and the attributes the port discovery reads. Failures return false and set the last error
// (2 for a missing file, 3 for a missing folder, 5 for a refusal, ...).

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

namespace serial::platform {

// Reads the regular file at Path whole into Content. Anything else (a folder, a FIFO, a device
// node) is refused with error 5 before it is opened, since opening one could block or disturb a
// port in use; a file larger than MaxBytes fails with ERROR_INSUFFICIENT_BUFFER (122). On
// failure Content is left as it was.
bool ReadFileContent(const std::string& Path, std::string& Content,
                     std::size_t MaxBytes = std::numeric_limits<std::size_t>::max());

// Replaces the file at Path with the pieces, written one after the other: into a new file
// beside it, flushed to disk, then renamed over it, so a crash leaves either the old file or
// the new one whole. A file that exists keeps its permission bits (and its owner and group
// where the caller may set them); a new one gets 0666 less the umask. When Path is a symbolic
// link the file it points to is replaced. On failure the file is as it was and nothing is left
// beside it.
bool ReplaceFileContent(const std::string& Path, std::initializer_list<std::string_view> Pieces);

}  // namespace serial::platform
