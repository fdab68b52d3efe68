/*
 * Reads and edits an ini file through the ini text helpers. Each read loads the file afresh,
 * unless an update bracket already holds collected content. Each write computes one Edit (offset,
 * bytes removed, text inserted) against the current bytes. Outside a bracket the edit is spliced
 * into the file and the file is replaced. Inside one, the edit is applied to collected_, which
 * EndUpdate writes once the last bracket closes.
 */
#include "serial/framework/IniFile.h"

#include "serial/framework/detail/IniText.h"
#include "serial/framework/detail/TextValues.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/ConfigFolder.h"
#include "serial/platform/detail/FileContent.h"

namespace serial {

TIniFile::TIniFile(const String& FileName)
    : FFileName(FileName), path_(ToUtf8(FileName)), inConfigFolder_(FileName.find(u'/') == String::npos) {
  if (inConfigFolder_) {
    // Without a configuration folder there is no file: reads give defaults, writes fail.
    const std::string folder = platform::UserConfigFolder();
    path_ = folder.empty() ? std::string() : folder + "/" + path_;
  }
}

std::optional<String> TIniFile::Lookup(const String& Section, const String& Ident) const {
  // Once a bracket has written, reads come from the collected text, so they see writes not yet
  // saved.
  if (collected_) return ini::ReadValue(*collected_, Section, Ident);
  std::string content;
  if (!platform::ReadFileContent(path_, content)) return std::nullopt;
  return ini::ReadValue(content, Section, Ident);
}

String TIniFile::ReadString(const String& Section, const String& Ident, const String& Default) const {
  return Lookup(Section, Ident).value_or(Default);
}

std::int32_t TIniFile::ReadInteger(const String& Section, const String& Ident, std::int32_t Default) const {
  const std::optional<String> text = Lookup(Section, Ident);
  return text ? TextToInteger(*text).value_or(Default) : Default;
}

void TIniFile::WriteFailed() const { throw EIniFileException(u"Unable to write to " + FFileName); }

std::string TIniFile::ContentToEdit() const {
  std::string content;
  if (path_.empty()) WriteFailed();
  // Only a file that is not there yet may be written without reading it first.
  if (!platform::ReadFileContent(path_, content) && platform::GetLastError() != platform::ERROR_FILE_NOT_FOUND) {
    WriteFailed();
  }
  return content;
}

void TIniFile::Replace(std::initializer_list<std::string_view> pieces) const {
  if ((inConfigFolder_ && !platform::MakeUserConfigFolder()) || !platform::ReplaceFileContent(path_, pieces)) {
    WriteFailed();
  }
}

void TIniFile::WriteString(const String& Section, const String& Ident, const String& Value) {
  if (!ini::CanWrite(Section, Ident, Value)) WriteFailed();
  if (updates_ > 0) {
    // The file is read only on the bracket's first write; later writes edit the collected text.
    if (!collected_) collected_ = ContentToEdit();
    const ini::Edit edit = ini::WriteValue(*collected_, Section, Ident, Value);
    collected_->replace(edit.Offset, edit.Remove, edit.Insert);
    return;
  }
  const std::string content = ContentToEdit();
  const ini::Edit edit = ini::WriteValue(content, Section, Ident, Value);
  const std::string_view all(content);
  // Splices the edit without copying: the bytes before Offset, the inserted text, then everything
  // after the Remove bytes. For example, Offset 10 with Remove 3 keeps bytes 0 to 9 and from 13
  // on.
  Replace({all.substr(0, edit.Offset), edit.Insert, all.substr(edit.Offset + edit.Remove)});
}

void TIniFile::WriteInteger(const String& Section, const String& Ident, std::int32_t Value) {
  WriteString(Section, Ident, IntegerText(Value));
}

void TIniFile::BeginUpdate() { ++updates_; }

void TIniFile::EndUpdate() {
  // Returns early with no open bracket, while an outer bracket is still open, or when nothing was
  // written inside the bracket.
  if (updates_ == 0 || --updates_ > 0 || !collected_) return;
  const std::string content = std::move(*collected_);
  // collected_ is emptied before Replace, so a failed write drops the collected edits instead of
  // keeping them for a later EndUpdate.
  collected_.reset();
  Replace({content});
}

}  // namespace serial
