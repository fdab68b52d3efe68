/*
 * Checks TPersistent's copy protocol: Assign on the destination leads to the source's AssignTo.
 * TPoint copies into another TPoint and passes any other destination to the base. The base raises
 * EConvertError naming both classes, and does the same for a null source.
 */
#include "serial/framework/Persistent.h"

#include <gtest/gtest.h>

#include "serial/framework/Exception.h"

namespace serial {
namespace {

class TPoint : public TPersistent {
 public:
  int X = 0;
  String ClassName() const override { return u"TPoint"; }

 protected:
  // Only a TPoint destination gets X; any other class falls through to the base, which raises the
  // assignment error.
  void AssignTo(TPersistent* Dest) const override {
    if (auto* point = dynamic_cast<TPoint*>(Dest)) {
      point->X = X;
    } else {
      TPersistent::AssignTo(Dest);
    }
  }
};

class TOther : public TPersistent {
 public:
  String ClassName() const override { return u"TOther"; }
};

TEST(Persistent, AssignAsksTheSourceToCopyItself) {
  TPoint source;
  source.X = 7;
  TPoint dest;
  dest.Assign(&source);
  EXPECT_EQ(dest.X, 7);
}

TEST(Persistent, AssigningAnotherClassOrNothingFailsWithTheAssignmentError) {
  TPoint point;
  point.X = 3;
  TOther other;
  try {
    point.Assign(&other);
    FAIL() << "no failure";
  } catch (const EConvertError& failure) {
    EXPECT_EQ(failure.Message(), u"Cannot assign a TOther to a TPoint");
  }
  try {
    other.Assign(&point);
    FAIL() << "no failure";
  } catch (const EConvertError& failure) {
    EXPECT_EQ(failure.Message(), u"Cannot assign a TPoint to a TOther");
  }
  EXPECT_THROW(point.Assign(nullptr), EConvertError);
  // None of the refused assignments touched X.
  EXPECT_EQ(point.X, 3);
}

}  // namespace
}  // namespace serial
