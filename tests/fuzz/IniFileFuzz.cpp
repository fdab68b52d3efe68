// The ini parser and editor on any bytes: reading never fails, and a write reads back as
// written, leaves every other key as it read before and every line it does not write byte for
// byte (its end included), and puts a new section after an empty line.

#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/stringoptions.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct Line {
  std::string_view text;
  std::string_view end;  // LF, CR LF, a lone CR, or nothing for a last line without one
  bool operator==(const Line&) const = default;
};

// The lines as the editor reads them, after a byte-order mark.
std::vector<Line> LinesOf(std::string_view content) {
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  std::vector<Line> lines;
  while (!content.empty()) {
    const std::size_t cut = std::min(content.find_first_of("\r\n"), content.size());
    std::size_t next = cut;
    if (cut < content.size()) next += content.substr(cut, 2) == "\r\n" ? 2 : 1;
    lines.push_back({content.substr(0, cut), content.substr(cut, next - cut)});
    content.remove_prefix(next);
  }
  return lines;
}

bool Blank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

// The write left every line but the one it wrote as it was, and added whole lines only: the
// lines before and after the change are the same, at most one line of the old file differs (the
// written one, or a last line that had no end and got one), and that line keeps its end and
// its text up to where the edit begins.
void CheckUntouchedLines(const std::string& before, const std::string& after, const serial::ini::Edit& edit,
                         const std::string& sectionLine) {
  Check(before.starts_with(kByteOrderMark) == after.starts_with(kByteOrderMark));
  const std::vector<Line> old = LinesOf(before);
  const std::vector<Line> now = LinesOf(after);
  std::size_t head = 0;
  while (head < old.size() && head < now.size() && old[head] == now[head]) ++head;
  std::size_t tail = 0;
  while (tail < old.size() - head && tail < now.size() - head &&
         old[old.size() - 1 - tail] == now[now.size() - 1 - tail]) {
    ++tail;
  }
  const std::size_t changed = old.size() - head - tail;
  const std::size_t made = now.size() - head - tail;
  Check(changed <= 1 && made >= changed && made - changed <= 3);
  if (changed == 1) {
    const Line& was = old[head];
    const Line& is = now[head];
    Check(was.end == is.end || (was.end.empty() && head + 1 == old.size()));
    const std::size_t lineBegin = static_cast<std::size_t>(was.text.data() - before.data());
    Check(edit.Offset >= lineBegin && is.text.starts_with(before.substr(lineBegin, edit.Offset - lineBegin)));
  }
  // The lines the write added.
  for (std::size_t i = head + changed; i < head + made; ++i) {
    if (now[i].text != sectionLine) continue;
    Check(i == 0 || Blank(now[i - 1].text));
  }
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
  CheckUntouchedLines(content, after, edit, "[" + serial::ToUtf8(section) + "]");
  if (!(SameName(section, otherSection) && SameName(key, otherKey))) {
    Check(serial::ini::ReadValue(after, otherSection, otherKey) == otherBefore);
  }
  return 0;
}
