/*
 * Tests the port error codes. Each TComExceptions value's code is its position plus one.
 * ComErrorText gives a fixed text for codes 1 to 24 and an empty one outside them. EComPort joins
 * its text with an OS error when one is given.
 */
#include "serial/ComExceptions.h"

#include <gtest/gtest.h>

namespace serial {
namespace {

TEST(ComExceptions, CodesAreOrdinalsPlusOneWithTheirFixedTexts) {
  EXPECT_EQ(ComErrorCode(CE_OpenFailed), 1);
  EXPECT_EQ(ComErrorCode(CE_SetStateFailed), 7);
  EXPECT_EQ(ComErrorCode(CE_ConnChangeProp), 14);
  EXPECT_EQ(ComErrorCode(CE_RegFailed), 18);
  EXPECT_EQ(ComErrorCode(CEPortNotOpen), 24);
  EXPECT_EQ(ComErrorText(1), u"Unable to open com port");
  EXPECT_EQ(ComErrorText(8), u"SetCommTimeouts failed");
  EXPECT_EQ(ComErrorText(15), u"EnumPorts function failed");
  EXPECT_EQ(ComErrorText(19), u"Cannot change led state if ComPort is selected");
  EXPECT_EQ(ComErrorText(22), u"A component is linked to OnRxBuf event");
  EXPECT_EQ(ComErrorText(23), u"Registry error");
  EXPECT_EQ(ComErrorText(24), u"Port Not Open");
  EXPECT_EQ(ComErrorText(0), u"");
  EXPECT_EQ(ComErrorText(25), u"");
}

TEST(ComExceptions, EComPortCarriesCodeOsErrorAndItsMessage) {
  const EComPort withOsError = EComPort::Create(1, 5);
  EXPECT_EQ(withOsError.Code(), 1);
  EXPECT_EQ(withOsError.WinCode(), 5);
  EXPECT_EQ(withOsError.Message(), u"Unable to open com port (Error: 5)");
  EXPECT_STREQ(withOsError.what(), "Unable to open com port (Error: 5)");
  // Without an OS error, WinCode is -1 and the message has no Error suffix.
  const EComPort without = EComPort::CreateNoWinCode(14);
  EXPECT_EQ(without.Code(), 14);
  EXPECT_EQ(without.WinCode(), -1);
  EXPECT_EQ(without.Message(), u"Cannot set property while connected");
}

TEST(ComExceptions, WinErrorMessageFramesTheSystemTextWithoutItsTrailingFullStop) {
  EXPECT_EQ(WinErrorMessage(5), u"System Error.  Code: 5.\r\nAccess is denied");
  // A value wider than 32 bits is printed whole, while the text shown is the one for its low 32
  // bits, 0x57.
  EXPECT_EQ(WinErrorMessage(0x1'0000'0057), u"System Error.  Code: 4294967383.\r\nThe parameter is incorrect");
}

}  // namespace
}  // namespace serial
