#pragma once
// Lists of text: TStrings, the abstract list that routines fill for their callers, and
// TStringList, the list that keeps its lines itself and sorts them by the user's collation.

#include <vector>

#include "serial/framework/Exception.h"
#include "serial/framework/Persistent.h"
#include "serial/framework/String.h"

namespace serial {

// An index outside a list: "List index out of bounds (<index>)".
class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

class TStrings : public TPersistent {
 public:
  virtual int Count() const = 0;
  // The line at Index, 0 to Count() - 1; EStringListError for any other index.
  virtual const String& Strings(int Index) const = 0;
  // Appends S as the last line.
  virtual void Add(const String& S) = 0;
  // Inserts S before the line at Index (Count() appends); EStringListError for any other index.
  virtual void Insert(int Index, const String& S) = 0;
  // Removes the line at Index; EStringListError for an index outside the list.
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;

  // Replaces the whole content with Source's lines (Source may be this list).
  void Assign(const TStrings& Source);
  // As above for a TStrings source; EConvertError for any other class.
  void Assign(const TPersistent* Source) override;

  // The position of the first line that CompareText finds equal to S; -1 when none is.
  int IndexOf(const String& S) const;
  // The lines, each followed by CR LF.
  String Text() const;

  String ClassName() const override { return u"TStrings"; }

 protected:
  [[noreturn]] static void IndexError(int Index);
};

class TStringList : public TStrings {
 public:
  int Count() const override { return static_cast<int>(lines_.size()); }
  const String& Strings(int Index) const override;
  void Add(const String& S) override { lines_.push_back(S); }
  void Insert(int Index, const String& S) override;
  void Delete(int Index) override;
  void Clear() override { lines_.clear(); }

  // Puts the lines in ascending order by CompareText. A quicksort: lines that compare equal keep
  // no particular order, and duplicates stay.
  void Sort();

  String ClassName() const override { return u"TStringList"; }

 private:
  std::vector<String> lines_;
};

// Compares two texts as the user's locale orders them, ignoring letter case (accents still
// count); negative, 0 or positive. The locale is the first set of LC_ALL, LC_COLLATE and LANG
// ("pl_PL.UTF-8"; "C", "POSIX" and an unset one give the root order), read when first needed.
// Blanks and punctuation take part as characters, a blank before the digits and the digits
// before the letters, so "COM1 x" < "COM10" < "COM2". Collation by ICU.
int CompareText(const String& A, const String& B);

}  // namespace serial
