/*
 * Checks that an exception keeps its message as given and returns it from what() as UTF-8, also
 * when reached through a std::exception reference.
 */
#include "serial/framework/Exception.h"

#include <gtest/gtest.h>

#include <cstring>

namespace serial {
namespace {

TEST(Exception, CarriesItsMessageAsGivenAndInUtf8) {
  const Exception failure(u"Błąd portu");
  EXPECT_EQ(failure.Message(), u"Błąd portu");
  EXPECT_STREQ(failure.what(),
               "B\xC5\x82\xC4\x85"
               "d portu");
  const std::exception& base = EConvertError(u"plain");
  EXPECT_STREQ(base.what(), "plain");
}

}  // namespace
}  // namespace serial
