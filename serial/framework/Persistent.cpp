/*
 * Assign works as a double dispatch: the target hands itself to the source's AssignTo, whose base
 * version always throws.
 */
#include "serial/framework/Persistent.h"

#include "serial/framework/Exception.h"

namespace serial {

void TPersistent::Assign(const TPersistent* Source) {
  if (Source == nullptr) throw EConvertError(u"Cannot assign a nil to a " + ClassName());
  Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) const {
  throw EConvertError(u"Cannot assign a " + ClassName() + u" to a " + Dest->ClassName());
}

}  // namespace serial
