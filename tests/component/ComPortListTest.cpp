/*
 * Checks ListSerialPorts against temporary registry views built from fixture stores. The tests
 * cover which values under the serial device map become port names, in what order, and what
 * happens to the caller's list when the key is missing or empty. The last test uses the live
 * views, where the process's own port map supplies the names.
 */
#include "serial/ComPortList.h"

#include <gtest/gtest.h>

#include <vector>

#include "serial/ComPort.h"
#include "serial/platform/ports/PortMap.h"
#include "tests/platform/RegistryFixture.h"

namespace serial {
namespace {

using platform::testing_support::FixtureStore;
using platform::testing_support::TemporaryRegistry;

// Key path of the serial device map inside the registry views.
const std::vector<std::u16string> kSerialComm = {u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"};

std::vector<String> Lines(const TStrings& list) {
  std::vector<String> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

// A list pre-filled with one entry shows whether ListSerialPorts kept or replaced the caller's
// contents.
TStringList Stale() {
  TStringList list;
  list.Add(u"stale");
  return list;
}

TEST(ListSerialPorts, AMissingKeyLeavesTheListAndAnEmptyOneEmptiesIt) {
  TemporaryRegistry registry;
  FixtureStore fixture(registry.File("views.db"));
  fixture.Key({u"SYSTEM"});
  registry.UseViews(registry.File("views.db"));
  TStringList list = Stale();
  ListSerialPorts(list);
  // Only SYSTEM exists, so with the device map key missing the list is left as it was.
  EXPECT_EQ(Lines(list), std::vector<String>{u"stale"});

  fixture.Key(kSerialComm);
  ListSerialPorts(list);
  // An existing but empty key clears the list.
  EXPECT_EQ(list.Count(), 0);
}

TEST(ListSerialPorts, NamesAreSortedAsTextAndTheFirstValueTooLongEndsTheList) {
  TemporaryRegistry registry;
  FixtureStore fixture(registry.File("views.db"));
  fixture.Text(kSerialComm, u"/dev/pts/41", u"COM2")
      .Text(kSerialComm, u"/dev/pts/40", u"COM10")
      .Text(kSerialComm, u"virtual:loopback", u"COM1")
      .Value(kSerialComm, u"/dev/pts/49", platform::REG_SZ, {'C', 0, 'O', 0, 'M', 0, '9', 0})  // no terminating null
      .Text(kSerialComm, u"/dev/pts/50", String(128, u'X'))                                    // 258 bytes
      .Text(kSerialComm, u"/dev/pts/51", u"COM3");
  registry.UseViews(registry.File("views.db"));
  TStringList list = Stale();
  ListSerialPorts(list);
  // Sorted as text, COM10 comes before COM2, and the value without a terminating null still lists
  // as COM9. The 258-byte value ends the listing, so COM3, stored after it, is missing.
  EXPECT_EQ(Lines(list), (std::vector<String>{u"COM1", u"COM10", u"COM2", u"COM9"}));

  // A name longer than its buffer ends the list too.
  FixtureStore fresh(registry.File("names.db"));
  fresh.Text(kSerialComm, u"/dev/pts/30", u"COM1").Text(kSerialComm, std::u16string(256, u'n'), u"COM2");
  registry.UseViews(registry.File("names.db"));
  ListSerialPorts(list);
  // A value name of 256 characters ends the listing the same way, leaving only COM1 in place of
  // the previous contents.
  EXPECT_EQ(Lines(list), std::vector<String>{u"COM1"});
}

TEST(ListSerialPorts, ListsThePortsOfThisProcesssMap) {
  // The test presets map COM1 to the virtual loop-back port; the views are the live ones.
  TemporaryRegistry registry;
  const platform::testing_support::ScopedEnvironment ports("VANTIRO_PORTS", "COM1=virtual:loopback");
  // Reload makes the port map set in the environment take effect before listing.
  platform::PortMap::Reload();
  TStringList list;
  ListSerialPorts(list);
  EXPECT_EQ(Lines(list), std::vector<String>{u"COM1"});
}

}  // namespace
}  // namespace serial
