/*
 * Tests the reading of udev database records held as plain strings: finding a property by its
 * whole key, undoing hex escapes, cleaning device text for display, and choosing a model name from
 * several keys in a fixed order.
 */
#include "serial/platform/ports/detail/UdevData.h"

#include <gtest/gtest.h>

#include <string>

namespace serial::platform {
namespace {

TEST(UdevDataTest, PropertyMatchesWholeKeysOnly) {
  // ID_MODEL_ENC comes before ID_MODEL, so a prefix match would return the wrong value for
  // ID_MODEL.
  const std::string record = "I:1234\nE:ID_MODEL_ENC=Uno\\x20R3\nE:ID_MODEL=Uno_R3\nE:ID_BUS=usb";
  EXPECT_EQ(UdevProperty(record, "ID_MODEL"), "Uno_R3");
  EXPECT_EQ(UdevProperty(record, "ID_MODEL_ENC"), "Uno\\x20R3");
  EXPECT_EQ(UdevProperty(record, "ID_BUS"), "usb");  // last line without a newline
  EXPECT_EQ(UdevProperty(record, "ID_MOD"), std::nullopt);
  EXPECT_EQ(UdevProperty(record, "1234"), std::nullopt);  // only E: lines hold properties
  // A key that is present with an empty value gives "", not nullopt.
  EXPECT_EQ(UdevProperty("E:ID_X=\n", "ID_X"), "");
}

TEST(UdevDataTest, DecodesHexEscapesOnly) {
  struct Case {
    const char* encoded;
    const char* decoded;
  };
  // Escapes that are malformed or cut short stay literal, and so does a lone backslash. A
  // backslash produced by decoding is not scanned again.
  const Case cases[] = {
      {"Uno\\x20R3", "Uno R3"},   {"\\x5cx41", "\\x41"},  // an escaped backslash is not decoded twice
      {"\\xZZ\\x4", "\\xZZ\\x4"}, {"a\\b\\", "a\\b\\"},  {"\\xc3\\xb3", "\xc3\xb3"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeUdevEscapes(c.encoded), c.decoded) << c.encoded;
}

TEST(UdevDataTest, DeviceTextMasksControlsAndRefusesBrokenUtf8) {
  struct Case {
    const char* raw;
    const char* shown;
  };
  // Surrounding space is trimmed and control characters become spaces. Any invalid UTF-8 empties
  // the whole text rather than being masked.
  const Case cases[] = {
      {"  FT232R USB UART \n", "FT232R USB UART"},
      {"Bad\x1b[2Jname\x7f", "Bad [2Jname"},
      {"Prze\xc5\xba\x6e\x69\x6b \xf0\x9f\x98\x80", "Prze\xc5\xbanik \xf0\x9f\x98\x80"},
      {"\xc0\x80", ""},      // overlong NUL
      {"\xed\xa0\x80", ""},  // a surrogate
      {"ok\xff", ""},
      {"\xe2\x82", ""},  // cut sequence
      {"\t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceText(c.raw), c.shown) << c.raw;
}

// The database name is used unless it is blank, then the USB model, then the plain model. A
// candidate that decodes to invalid text is skipped, and unencoded ID_MODEL or vendor keys are
// never used.
TEST(UdevDataTest, ModelNamePrefersTheHardwareDatabaseThenUsbThenPlainModel) {
  EXPECT_EQ(
      UdevModelName(
          "E:ID_MODEL_ENC=plain\nE:ID_USB_MODEL_ENC=usb\\x20model\nE:ID_MODEL_FROM_DATABASE=FT232 Serial (UART) IC\n"),
      "FT232 Serial (UART) IC");
  EXPECT_EQ(UdevModelName("E:ID_MODEL_ENC=plain\nE:ID_USB_MODEL_ENC=usb\\x20model\nE:ID_MODEL_FROM_DATABASE=  \n"),
            "usb model");
  EXPECT_EQ(UdevModelName("E:ID_MODEL_ENC=plain\\x20model\nE:ID_USB_MODEL_ENC=\\xff\n"), "plain model");
  EXPECT_EQ(UdevModelName("E:ID_MODEL=not_encoded\nE:ID_VENDOR_ENC=FTDI\n"), "");
}

}  // namespace
}  // namespace serial::platform
