#include "serial/framework/detail/IniText.h"

#include <unicode/stringoptions.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "serial/framework/detail/TextValues.h"

namespace serial::ini {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Names are equal under Unicode case folding, so "Port" is "PORT" and "Łącze" is "ŁĄCZE".
bool SameName(std::string_view bytes, std::u16string_view name) {
  const String decoded = FromUtf8(bytes);
  if (decoded.size() > INT_MAX || name.size() > INT_MAX) return false;
  UErrorCode status = U_ZERO_ERROR;
  const int order = u_strCaseCompare(decoded.data(), static_cast<int32_t>(decoded.size()), name.data(),
                                     static_cast<int32_t>(name.size()), U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && order == 0;
}

// One line: its text [Begin, End) and where the next begins (after CR LF, LF or a lone CR).
struct Line {
  std::size_t Begin = 0;
  std::size_t End = 0;
  std::size_t Next = 0;
  bool Terminated() const { return Next > End; }
};

// Where a byte next occurs at or after a position, found with memchr and kept until the scan
// passes it, so that a walk over the lines stays linear however the line ends are mixed.
class NextByte {
 public:
  NextByte(std::string_view text, char byte) : text_(text), byte_(byte) {}

  std::size_t From(std::size_t position) {
    if (!known_ || at_ < position) {
      const void* hit =
          position < text_.size() ? std::memchr(text_.data() + position, byte_, text_.size() - position) : nullptr;
      at_ = hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data()) : text_.size();
      known_ = true;
    }
    return at_;
  }

 private:
  std::string_view text_;
  char byte_;
  bool known_ = false;
  std::size_t at_ = 0;
};

class Lines {
 public:
  explicit Lines(std::string_view content)
      : content_(content),
        position_(content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0),
        cr_(content, '\r'),
        lf_(content, '\n') {}

  bool Next(Line& line) {
    if (position_ >= content_.size()) return false;
    line.Begin = position_;
    line.End = std::min(cr_.From(position_), lf_.From(position_));
    line.Next = line.End;
    if (line.Next < content_.size()) {
      const bool crlf =
          content_[line.Next] == '\r' && line.Next + 1 < content_.size() && content_[line.Next + 1] == '\n';
      line.Next += crlf ? 2 : 1;
    }
    position_ = line.Next;
    return true;
  }

 private:
  std::string_view content_;
  std::size_t position_;
  NextByte cr_;
  NextByte lf_;
};

enum class Kind { Blank, Comment, Section, Key, Other };

// What a line holds: for a section its name, for a key its name and where its value lies.
struct Parsed {
  Kind kind = Kind::Other;
  std::string_view name;
  std::size_t valueBegin = 0;  // offsets in the content; the value without blanks around it
  std::size_t valueEnd = 0;
};

Parsed Parse(std::string_view content, const Line& line) {
  const std::string_view text = Trim(content.substr(line.Begin, line.End - line.Begin));
  Parsed parsed;
  if (text.empty()) {
    parsed.kind = Kind::Blank;
  } else if (text.front() == ';' || text.front() == '#') {
    parsed.kind = Kind::Comment;
  } else if (text.front() == '[') {
    parsed.kind = Kind::Section;
    // Up to the last ']', so that a name may hold brackets.
    const std::size_t close = text.rfind(']');
    parsed.name = Trim(text.substr(1, close == std::string_view::npos ? close : close - 1));
  } else if (const std::size_t equals = text.find('='); equals != std::string_view::npos) {
    parsed.kind = Kind::Key;
    parsed.name = Trim(text.substr(0, equals));
    const std::string_view value = Trim(text.substr(equals + 1));
    parsed.valueBegin = static_cast<std::size_t>(value.data() - content.data());
    parsed.valueEnd = parsed.valueBegin + value.size();
  }
  return parsed;
}

// Where a key is, or would go.
struct Place {
  bool sectionFound = false;
  bool keyFound = false;
  Line keyLine;  // the key's line
  std::size_t valueBegin = 0;
  std::size_t valueEnd = 0;
  Line lastContent;                 // the section's last line that is neither blank nor a comment
  Line lastLine;                    // the file's last line, when the section was not found
  bool anyLine = false;             // the file has a line (past a byte-order mark)
  std::string_view lineEnd = "\n";  // the file's first line end; new lines end the same way
};

Place Find(std::string_view content, std::u16string_view section, std::u16string_view key) {
  Place place;
  Lines lines(content);
  Line line;
  bool inSection = false;
  while (lines.Next(line)) {
    if (!place.anyLine && line.Terminated()) place.lineEnd = content.substr(line.End, line.Next - line.End);
    place.anyLine = true;
    place.lastLine = line;
    const Parsed parsed = Parse(content, line);
    if (parsed.kind == Kind::Section) {
      // Later sections of the same name are never used: the first one wins.
      if (inSection) return place;
      inSection = SameName(parsed.name, section);
      if (inSection) {
        place.sectionFound = true;
        place.lastContent = line;
      }
      continue;
    }
    if (!inSection || parsed.kind == Kind::Blank || parsed.kind == Kind::Comment) continue;
    place.lastContent = line;
    if (parsed.kind == Kind::Key && SameName(parsed.name, key)) {
      place.keyFound = true;
      place.keyLine = line;
      place.valueBegin = parsed.valueBegin;
      place.valueEnd = parsed.valueEnd;
      return place;
    }
  }
  return place;
}

// The end of a line added at `offset`: an empty line (which a CR just before it touches) or a
// line whose end comes right before `offset` (which an LF there touches). It is `eol`, unless
// that CR or LF would join it into one CR LF and so swallow a line end; then CR LF, which joins
// neither.
std::string_view LineEnd(std::string_view eol, std::string_view content, std::size_t offset, bool empty) {
  const bool crBefore = empty && offset > 0 && content[offset - 1] == '\r';
  const bool lfAfter = !empty && offset < content.size() && content[offset] == '\n';
  return (crBefore && eol.front() == '\n') || (lfAfter && eol.back() == '\r') ? "\r\n" : eol;
}

bool IsLoneSurrogateAt(std::u16string_view text, std::size_t i) {
  const Char c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF) return i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF;
  if (c >= 0xDC00 && c <= 0xDFFF) return i == 0 || text[i - 1] < 0xD800 || text[i - 1] > 0xDBFF;
  return false;
}

bool PlainText(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\0' || text[i] == u'\r' || text[i] == u'\n' || IsLoneSurrogateAt(text, i)) return false;
  }
  return true;
}

bool PlainName(std::u16string_view name) {
  return !name.empty() && name.front() != u' ' && name.front() != u'\t' && name.back() != u' ' &&
         name.back() != u'\t' && PlainText(name);
}

}  // namespace

std::optional<String> ReadValue(std::string_view Content, std::u16string_view Section, std::u16string_view Key) {
  if (Section.empty() || Key.empty()) return std::nullopt;
  const Place place = Find(Content, Section, Key);
  if (!place.keyFound) return std::nullopt;
  return FromUtf8(Content.substr(place.valueBegin, place.valueEnd - place.valueBegin));
}

bool CanWrite(std::u16string_view Section, std::u16string_view Key, std::u16string_view Value) {
  return PlainName(Section) && PlainName(Key) && Key.find(u'=') == std::u16string_view::npos && Key.front() != u'[' &&
         Key.front() != u';' && Key.front() != u'#' && PlainText(Value);
}

Edit WriteValue(std::string_view Content, std::u16string_view Section, std::u16string_view Key,
                std::u16string_view Value) {
  const Place place = Find(Content, Section, Key);
  Edit edit;
  if (place.keyFound) {
    // The line keeps its text up to the value (the key as spelled, the blanks around '=').
    edit.Offset = place.valueBegin;
    edit.Remove = place.keyLine.End - place.valueBegin;
    edit.Insert = ToUtf8(Value);
    return edit;
  }
  const std::string_view eol = place.lineEnd;
  const std::string entry = ToUtf8(Key) + "=" + ToUtf8(Value);
  if (place.sectionFound) {
    const Line& after = place.lastContent;
    edit.Offset = after.Next;
    edit.Insert =
        after.Terminated() ? entry + std::string(LineEnd(eol, Content, edit.Offset, false)) : std::string(eol) + entry;
    return edit;
  }
  edit.Offset = Content.size();
  if (place.anyLine) {
    if (!place.lastLine.Terminated()) edit.Insert += eol;
    if (Parse(Content, place.lastLine).kind != Kind::Blank) {
      edit.Insert += place.lastLine.Terminated() ? LineEnd(eol, Content, edit.Offset, true) : eol;
    }
  }
  edit.Insert += "[" + ToUtf8(Section) + "]" + std::string(eol) + entry + std::string(eol);
  return edit;
}

}  // namespace serial::ini
