/*
 * Implements the shared TStrings operations on top of the pure virtual Count, Strings, Add and
 * Clear, so every list class gets assignment, case-insensitive lookup and joining into text. It
 * also gives TStringList a vector-backed store with bounds-checked access and an in-place sort
 * ordered by CompareText. Every out-of-range index goes through IndexError, which throws
 * EStringListError.
 */
#include "serial/framework/Strings.h"

#include <string>
#include <utility>

namespace serial {

void TStrings::IndexError(int Index) {
  // The message is built as narrow text and widened byte by byte, which works because it holds
  // only ASCII letters, digits and a minus sign.
  const std::string text = "List index out of bounds (" + std::to_string(Index) + ")";
  throw EStringListError(String(text.begin(), text.end()));
}

void TStrings::Assign(const TStrings& Source) {
  // Without this check, Clear would empty the source before its lines were copied, leaving the
  // list empty.
  if (&Source == this) return;
  Clear();
  for (int i = 0; i < Source.Count(); ++i) Add(Source.Strings(i));
}

void TStrings::Assign(const TPersistent* Source) {
  if (const auto* strings = dynamic_cast<const TStrings*>(Source)) {
    Assign(*strings);
    return;
  }
  TPersistent::Assign(Source);
}

int TStrings::IndexOf(const String& S) const {
  for (int i = 0; i < Count(); ++i) {
    if (CompareText(Strings(i), S) == 0) return i;
  }
  return -1;
}

String TStrings::Text() const {
  String text;
  for (int i = 0; i < Count(); ++i) text += Strings(i) + u"\r\n";
  return text;
}

const String& TStringList::Strings(int Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  return lines_[static_cast<std::size_t>(Index)];
}

void TStringList::Insert(int Index, const String& S) {
  // Index may equal Count(), which appends: with 3 lines, Insert(3, S) puts S last.
  if (Index < 0 || Index > Count()) IndexError(Index);
  lines_.insert(lines_.begin() + Index, S);
}

void TStringList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  lines_.erase(lines_.begin() + Index);
}

void TStringList::Sort() {
  // The classic quicksort on the middle element, recursing into the smaller part so the depth
  // stays logarithmic.
  auto quickSort = [this](auto& self, int low, int high) -> void {
    while (low < high) {
      int i = low;
      int j = high;
      const String pivot = lines_[static_cast<std::size_t>((low + high) / 2)];
      do {
        while (CompareText(lines_[static_cast<std::size_t>(i)], pivot) < 0) ++i;
        while (CompareText(lines_[static_cast<std::size_t>(j)], pivot) > 0) --j;
        if (i <= j) {
          if (i != j) std::swap(lines_[static_cast<std::size_t>(i)], lines_[static_cast<std::size_t>(j)]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (j - low < high - i) {
        self(self, low, j);
        low = i;
      } else {
        self(self, i, high);
        high = j;
      }
    }
  };
  quickSort(quickSort, 0, Count() - 1);
}

}  // namespace serial
