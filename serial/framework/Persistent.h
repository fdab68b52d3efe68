#pragma once
// Objects whose values can be copied from one to another of a kind with Assign.

#include "serial/framework/Object.h"
#include "serial/framework/String.h"

namespace serial {

class TPersistent : public TObject {
 public:
  // Copies Source's values into this object by asking Source to AssignTo it. Throws
  // EConvertError when Source is null or cannot copy itself into this object's class; then
  // nothing is copied.
  virtual void Assign(const TPersistent* Source);

  // The class's name, for failure messages.
  virtual String ClassName() const { return u"TPersistent"; }

 protected:
  // Copies this object's values into Dest. The default copies nothing and throws EConvertError
  // ("Cannot assign a <source class> to a <dest class>").
  virtual void AssignTo(TPersistent* Dest) const;
};

}  // namespace serial
