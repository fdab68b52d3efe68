/*
 * Exercises TRegistry against a temporary store: opening keys by paths relative to the current key
 * or rooted, typed reads and writes, name listing, deletion, and read-only machine views. Each
 * test builds its own TemporaryRegistry. Failures surface as ERegistryException, and FailureText
 * turns them into the message to compare.
 */
#include "serial/framework/Registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/RegistryFixture.h"

namespace serial {
namespace {

using platform::testing_support::FixtureStore;
using platform::testing_support::TemporaryRegistry;

// Copies a TStrings into a vector so a whole list is checked in one assertion.
std::vector<String> Lines(const TStrings& list) {
  std::vector<String> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

template <class Call>
String FailureText(Call&& call) {
  try {
    call();
  } catch (const ERegistryException& failure) {
    return failure.Message();
  }
  return u"(no failure)";
}

TEST(TRegistryTest, OpenKeyTakesPathsFromTheRootOrTheCurrentKey) {
  TemporaryRegistry store;
  TRegistry registry;
  EXPECT_EQ(registry.RootKey(), HKEY_CURRENT_USER);
  EXPECT_EQ(registry.CurrentKey(), 0u);
  // Without the create flag a key that does not exist yet stays unopened.
  EXPECT_FALSE(registry.OpenKey(u"Software\\Demo", false));
  // A trailing backslash is accepted and dropped from CurrentPath.
  ASSERT_TRUE(registry.OpenKey(u"Software\\Demo\\", true));
  EXPECT_EQ(registry.CurrentPath(), u"Software\\Demo");
  ASSERT_TRUE(registry.OpenKey(u"ComPort1", true));
  EXPECT_EQ(registry.CurrentPath(), u"Software\\Demo\\ComPort1");
  registry.WriteString(u"Port", u"COM3");
  // A leading backslash starts the path at the root key instead of the current key.
  ASSERT_TRUE(registry.OpenKey(u"\\Software", false));
  EXPECT_EQ(registry.CurrentPath(), u"Software");
  TStringList names;
  names.Add(u"stale");
  // The stale line is gone, so GetKeyNames replaces the list's contents rather than appending.
  registry.GetKeyNames(names);
  EXPECT_EQ(Lines(names), std::vector<String>{u"Demo"});
  // Paths resolve from the current key, and names match regardless of case.
  EXPECT_TRUE(registry.KeyExists(u"demo\\comport1"));
  EXPECT_FALSE(registry.KeyExists(u"Demo\\ComPort2"));
  EXPECT_TRUE(registry.HasSubKeys());

  // A failed open leaves no key open: later writes fail.
  EXPECT_FALSE(registry.OpenKey(u"Software\\\\Bad", true));
  // The doubled backslash makes an empty name in the path, and the open fails.
  EXPECT_EQ(registry.CurrentKey(), 0u);
  EXPECT_EQ(FailureText([&] { registry.WriteString(u"Port", u"COM1"); }), u"Failed to set data for 'Port'");
  EXPECT_EQ(registry.ReadString(u"Port"), u"");
}

TEST(TRegistryTest, ValuesAreReadAndWrittenWithTheirTypesChecked) {
  TemporaryRegistry store;
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(u"Values", true));
  registry.WriteString(u"Text", u"Żółw");
  registry.WriteExpandString(u"Expand", u"%HOME%");
  registry.WriteInteger(u"Minus", -1);
  registry.WriteBool(u"Flag", true);
  EXPECT_EQ(registry.ReadString(u"text"), u"Żółw");
  EXPECT_EQ(registry.ReadString(u"Expand"), u"%HOME%");
  EXPECT_EQ(registry.ReadString(u"Missing"), u"");
  EXPECT_EQ(registry.ReadInteger(u"Minus"), -1);
  EXPECT_TRUE(registry.ReadBool(u"Flag"));
  EXPECT_TRUE(registry.ValueExists(u"MINUS"));
  EXPECT_FALSE(registry.ValueExists(u"Missing"));

  // -1 is kept with all 32 bits set.
  platform::BYTE data[4] = {};
  platform::DWORD size = 4;
  // Reads the stored bytes directly, bypassing TRegistry, so the check covers the stored form and
  // not just the read-back.
  ASSERT_EQ(platform::RegQueryValueExW(registry.CurrentKey(), u"Minus", nullptr, nullptr, data, &size), 0);
  EXPECT_EQ(std::vector<platform::BYTE>(data, data + 4), (std::vector<platform::BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));

  // Each read checks the stored type: an integer refuses ReadString and a string refuses
  // ReadInteger, while a missing value reports a failure to get data.
  EXPECT_EQ(FailureText([&] { registry.ReadString(u"Minus"); }), u"Invalid data type for 'Minus'");
  EXPECT_EQ(FailureText([&] { registry.ReadInteger(u"Text"); }), u"Invalid data type for 'Text'");
  EXPECT_EQ(FailureText([&] { registry.ReadInteger(u"Missing"); }), u"Failed to get data for 'Missing'");
  // A NUL would cut a name short: such names are refused, not truncated.
  const String withNull(u"Text\0x", 6);
  EXPECT_EQ(FailureText([&] { registry.WriteString(withNull, u"x"); }), u"Failed to set data for '" + withNull + u"'");
  EXPECT_FALSE(registry.ValueExists(withNull));
  // The same NUL rule applies to key paths.
  EXPECT_FALSE(registry.OpenKey(String(u"Values\0x", 8), true));

  TStringList names;
  ASSERT_TRUE(registry.OpenKey(u"\\Values", false));
  registry.GetValueNames(names);
  // Names come back in the order they were written and with the case they were written in.
  EXPECT_EQ(Lines(names), (std::vector<String>{u"Text", u"Expand", u"Minus", u"Flag"}));
  EXPECT_TRUE(registry.DeleteValue(u"Flag"));
  // The second delete finds nothing and returns false.
  EXPECT_FALSE(registry.DeleteValue(u"Flag"));
  // With no key open, the next path is taken from the root key, where Values sits.
  registry.CloseKey();
  EXPECT_TRUE(registry.DeleteKey(u"Values"));
  EXPECT_FALSE(registry.KeyExists(u"Values"));
}

TEST(TRegistryTest, TheMachineRootsViewsOpenForReadingOnly) {
  TemporaryRegistry store;
  // The port entry goes into a separate store file, which UseViews then presents under the machine
  // root.
  FixtureStore(store.File("views.db")).Port(u"ACPI", u"PNP0501", u"1", u"Communications Port (COM1)", u"COM1");
  store.UseViews(store.File("views.db"));
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(registry.RootKey(), HKEY_LOCAL_MACHINE);
  // Plain OpenKey fails even though the key exists, while OpenKeyReadOnly opens the deeper key.
  EXPECT_FALSE(registry.OpenKey(u"\\SYSTEM\\CurrentControlSet\\Enum\\ACPI", false));
  ASSERT_TRUE(registry.OpenKeyReadOnly(u"\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\1\\"));
  EXPECT_EQ(registry.ReadString(u"FriendlyName"), u"Communications Port (COM1)");
  EXPECT_TRUE(registry.KeyExists(u"Device Parameters"));
  // A key opened read-only refuses writes.
  EXPECT_EQ(FailureText([&] { registry.WriteString(u"FriendlyName", u"x"); }),
            u"Failed to set data for 'FriendlyName'");
  // Changing the root closes the key.
  registry.SetRootKey(HKEY_CURRENT_USER);
  EXPECT_EQ(registry.CurrentKey(), 0u);
}

}  // namespace
}  // namespace serial
