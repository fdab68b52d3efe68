#pragma once
// An ini file: named sections of key=value lines, read and written as the profile functions do.
//
// The file. A name that holds a '/' is used as it is (relative to the working folder or
// absolute); a name without one is placed in the user's configuration folder,
// $XDG_CONFIG_HOME/vantiro/ (~/.config/vantiro/ when XDG_CONFIG_HOME is unset, empty or not
// absolute), which a write makes when it is missing. Nothing is opened until a read or write,
// and each one reads the file afresh, so changes made by others in between are seen and kept.
//
// Reading. A file that is missing or cannot be read (or is no regular file) reads as empty.
// - The text is UTF-8; a byte-order mark at its start is skipped; bytes that are no UTF-8 read
//   as U+FFFD. Lines end with LF, CR LF or a lone CR; the last may have no end.
// - Blanks (spaces and tabs) at both ends of a line, of a name and of a value are ignored.
// - A line that begins with '[' opens the section named by the text up to its last ']' (to the
//   end of the line when it has none), so "[a[1]]" names the section "a[1]".
// - A line that begins with ';' or '#' is a comment. Any other line that holds '=' is a key: its
//   name is the text before the first '=' and its value the rest. Lines before the first
//   section, and lines without '=', hold no key.
// - Section and key names are compared without regard to case (Unicode case folding).
// - When a name is given twice the first wins: the first section of a name is that section
//   (later ones of the same name are never read nor written), and in it the first line of a key.
//
// Writing changes one line and keeps every other byte of the file as it was: a key's line gets
// the new value after its '=' (the key as spelled there and the blanks before the value kept);
// a missing key is added after the last line of its section that is neither blank nor a
// comment; a missing section is added at the end of the file, after an empty line, with the
// key. New lines end as the file's first line does (LF in a file without line ends), except
// where that end would join a CR before it or an LF after it into one CR LF (a lone CR then LF)
// and so change a line of the file: there they end in CR LF. The new file replaces the old one atomically and keeps its
// mode (platform/detail/FileContent.h), so a crash leaves the old file or the new one, never a mix. Blanks at the ends
// of a value are not kept.
//
// Each write replaces the file at once, unless an update bracket is open: then writes are
// collected in memory (reads see them) and the file is replaced once, when the outermost
// bracket closes.
//
// A write throws EIniFileException "Unable to write to <FileName>" and leaves the file as it was
// when the file or its folder cannot be written, the file exists but cannot be read, or the
// entry would not read back as given: an empty section or key name, a name with blanks at its
// ends, a NUL, CR or LF anywhere, a key that holds '=' or begins with '[', ';' or '#', or text
// with a lone UTF-16 surrogate.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "serial/framework/Exception.h"
#include "serial/framework/Object.h"
#include "serial/framework/String.h"

namespace serial {

// A write to an ini file that failed.
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

class TIniFile : public TObject {
 public:
  explicit TIniFile(const String& FileName);

  // The name as given.
  const String& FileName() const { return FFileName; }

  // The value of Ident in Section; Default when the file holds no such key.
  String ReadString(const String& Section, const String& Ident, const String& Default) const;
  // The value read as TextToInteger reads it (framework/detail/TextValues.h): decimal with an optional
  // sign, or hexadecimal after "0x" or "0X"; Default when the key is missing or is no integer.
  std::int32_t ReadInteger(const String& Section, const String& Ident, std::int32_t Default) const;

  // Sets Ident in Section to Value (see the header's comment).
  void WriteString(const String& Section, const String& Ident, const String& Value);
  // Writes the number in decimal, with a leading '-' when negative.
  void WriteInteger(const String& Section, const String& Ident, std::int32_t Value);

  // Opens an update bracket: writes are collected until the outermost EndUpdate.
  void BeginUpdate();
  // Closes one bracket; the outermost writes what was collected, failing as a write does (the
  // collected writes are then dropped). Without an open bracket it does nothing. Destroying the
  // object with a bracket open drops what was collected.
  void EndUpdate();

 private:
  // The file's bytes as a write starts from them: empty for a file that is not there yet.
  std::string ContentToEdit() const;
  // The value of a key as reads see it (with what a bracket collected); nothing when missing.
  std::optional<String> Lookup(const String& Section, const String& Ident) const;
  // Replaces the file with the pieces, its folder made first when it is ours.
  void Replace(std::initializer_list<std::string_view> pieces) const;
  [[noreturn]] void WriteFailed() const;

  String FFileName;
  std::string path_;                      // the file's path in UTF-8
  bool inConfigFolder_;                   // the name had no folder
  int updates_ = 0;                       // open update brackets
  std::optional<std::string> collected_;  // the edited content inside a bracket, once written to
};

}  // namespace serial
