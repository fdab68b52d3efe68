/*
 * Tests the registry functions against stores kept in a TemporaryRegistry folder. They cover key
 * creation, case-insensitive lookup, enumeration order and walks by index, and value bytes and
 * types. They also cover buffer sizes, argument and handle checks, access rights, deleted keys,
 * rereading after the store is opened again, and the machine root's read-only views. Create,
 * SubkeyNames, ValueNames and Set wrap the calls the tests repeat. The two enumeration helpers
 * step index by index until ERROR_NO_MORE_ITEMS and turn any other error into a test failure.
 */
#include "serial/platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "tests/platform/RegistryFixture.h"

namespace serial::platform {
namespace {

using testing_support::FixtureStore;
using testing_support::TemporaryRegistry;

using Key = ScopedKey;

LONG Create(HKEY base, const std::u16string& path, Key& key, DWORD* disposition = nullptr,
            REGSAM access = KEY_ALL_ACCESS) {
  // Creates or opens path below base with the given rights. When disposition is passed, it tells a
  // created key from an opened one.
  return RegCreateKeyExW(base, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.Out(),
                         disposition);
}

std::vector<std::u16string> SubkeyNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    // 300 characters is more than the 255-character longest key name that BadNamesAndArguments
    // accepts.
    WCHAR name[300];
    DWORD length = 300;
    const LONG result = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return names;
    EXPECT_EQ(result, ERROR_SUCCESS);
    // Ends the list early on an unexpected error, so a caller comparing the list also fails.
    if (result != ERROR_SUCCESS) return names;
    names.emplace_back(name, length);
  }
}

std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    // 16384 characters leave room for a 16383-character name, the longest value name accepted,
    // plus its null.
    std::u16string name(16384, u'\0');
    auto length = static_cast<DWORD>(name.size());
    const LONG result = RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (result == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return names;
    EXPECT_EQ(result, ERROR_SUCCESS);
    if (result != ERROR_SUCCESS) return names;
    names.push_back(name.substr(0, length));
  }
}

LONG Set(HKEY key, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
  // An empty vector gives size 0 and a data pointer that may be null. The Empty case in
  // ValuesKeepTheBytes relies on that being accepted.
  return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// A key is found whatever the case of each part of its path and despite a trailing backslash.
// Enumeration still shows the case it was created with.
TEST(Registry, KeysAreCreatedOnceAndFoundInAnyCaseKeepingTheirOwn) {
  TemporaryRegistry registry;
  Key created;
  DWORD disposition = 0;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Demo\\ComPort1", created, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  Key again;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"SOFTWARE\\demo\\COMPORT1\\", again, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  Key demo;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\DEMO", 0, KEY_READ, demo.Out()), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(demo), std::vector<std::u16string>{u"ComPort1"});
  Key relative;
  EXPECT_EQ(RegOpenKeyExW(demo, u"comport1", 0, KEY_READ, relative.Out()), ERROR_SUCCESS);
  Key missing;
  EXPECT_EQ(RegOpenKeyExW(demo, u"ComPort2", 0, KEY_READ, missing.Out()), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // A root with no path is the root itself.
  HKEY root = 0;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(root, HKEY_CURRENT_USER);
}

TEST(Registry, SubkeysEnumerateByNameIgnoringCaseAndValuesInCreationOrder) {
  TemporaryRegistry registry;
  Key key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Order", key), ERROR_SUCCESS);
  for (const char16_t* name : {u"b", u"C", u"a", u"Ä", u"B2"}) {
    Key child;
    ASSERT_EQ(Create(key, name, child), ERROR_SUCCESS);
  }
  // Subkeys sort without regard to case: a, b, B2, C, then Ä after the ASCII letters.
  EXPECT_EQ(SubkeyNames(key), (std::vector<std::u16string>{u"a", u"b", u"B2", u"C", u"Ä"}));

  const std::vector<BYTE> one = {1};
  for (const char16_t* name : {u"Zeta", u"alpha", u"Mid"}) ASSERT_EQ(Set(key, name, REG_BINARY, one), ERROR_SUCCESS);
  // Writing an existing value in another case keeps its place and its name.
  ASSERT_EQ(Set(key, u"ZETA", REG_BINARY, {2}), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, u"ALPHA"), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, u"", REG_BINARY, one), ERROR_SUCCESS);
  // ZETA rewrote Zeta in its place, ALPHA removed alpha, and the empty-named value set last comes
  // last.
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"Zeta", u"Mid", u""}));
  EXPECT_EQ(RegDeleteValueW(key, u"alpha"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));

  DWORD subkeys = 0, longestKey = 0, values = 0, longestName = 0, longestData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestKey, nullptr, &values, &longestName,
                             &longestData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 5u);
  // B2 is the longest subkey name. Ä is one UTF-16 unit, so it counts as 1.
  EXPECT_EQ(longestKey, 2u);
  EXPECT_EQ(values, 3u);
  // Zeta is the longest value name at 4. Data is 1 byte long, since every value here holds one
  // byte.
  EXPECT_EQ(longestName, 4u);
  EXPECT_EQ(longestData, 1u);
}

// A walk by index goes on from where the handle stood, and counts afresh once the key changed.
TEST(Registry, AWalkByIndexServesEachIndexOfTheKeyAsItIsThen) {
  struct Kind {
    const char* what;
    std::function<LONG(HKEY, const std::u16string&)> make;
    std::function<LONG(HKEY, const std::u16string&)> remove;
    std::function<LONG(HKEY, DWORD, WCHAR*, DWORD*)> at;
  };
  const std::vector<Kind> kinds = {
      {"values", [](HKEY key, const std::u16string& name) { return Set(key, name.c_str(), REG_BINARY, {1}); },
       [](HKEY key, const std::u16string& name) { return RegDeleteValueW(key, name.c_str()); },
       [](HKEY key, DWORD index, WCHAR* name, DWORD* length) {
         return RegEnumValueW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
       }},
      {"subkeys",
       [](HKEY key, const std::u16string& name) {
         Key child;
         return Create(key, name, child);
       },
       [](HKEY key, const std::u16string& name) { return RegDeleteKeyW(key, name.c_str()); },
       [](HKEY key, DWORD index, WCHAR* name, DWORD* length) {
         return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
       }},
  };
  // The same walk runs once for values and once for subkeys, with a table of create, delete and
  // indexed-lookup functions.
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    TemporaryRegistry registry;
    Key walked;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Walk", walked), ERROR_SUCCESS);
    for (const char16_t* name : {u"e0", u"e1", u"e2", u"e3", u"e4"}) ASSERT_EQ(kind.make(walked, name), ERROR_SUCCESS);
    const auto at = [&](DWORD index) {
      WCHAR name[16];
      DWORD length = 16;
      const LONG result = kind.at(walked, index, name, &length);
      const std::string error = "error " + std::to_string(result);
      // Errors come back as text of the form error N, so a single EXPECT_EQ shows either the name
      // or the code.
      return result == ERROR_SUCCESS ? std::u16string(name, length) : std::u16string(error.begin(), error.end());
    };
    EXPECT_EQ(at(1), u"e1");
    // Asking for the same index twice gives the same entry.
    EXPECT_EQ(at(1), u"e1");
    EXPECT_EQ(at(2), u"e2");
    // A caller whose buffer was too small asks for the same index again.
    WCHAR small[1];
    DWORD length = 1;
    // A one-character buffer cannot hold e3 and its null.
    EXPECT_EQ(kind.at(walked, 3, small, &length), ERROR_MORE_DATA);
    EXPECT_EQ(at(3), u"e3");
    // Changed through another handle: the next index is counted in the key as it is now.
    Key other;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Walk", 0, KEY_ALL_ACCESS, other.Out()), ERROR_SUCCESS);
    ASSERT_EQ(kind.remove(other, u"e0"), ERROR_SUCCESS);
    // Removing e0 through the other handle leaves e1 to e4. Index 4 is now past the end, and index
    // 3 is e4. The walk counts in the key's present contents rather than going on from the
    // handle's earlier position.
    EXPECT_EQ(at(4), u"error 259");  // e1..e4 are left
    EXPECT_EQ(at(3), u"e4");
    EXPECT_EQ(at(0), u"e1");
    EXPECT_EQ(at(1), u"e2");
  }
}

// Each case's bytes must come back unchanged with its type. The cases include zero and 255 bytes,
// an empty value, an all-ones DWORD, a multi-string, a QWORD, and REG_SZ data that does not end
// with a null character.
TEST(Registry, ValuesKeepTheBytesAndTypeTheyWereGiven) {
  TemporaryRegistry registry;
  Key key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Values", key), ERROR_SUCCESS);
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  const std::vector<Case> cases = {
      {u"Text", REG_SZ, registry::TextData(u"COM1 ż")},
      {u"Expand", REG_EXPAND_SZ, registry::TextData(u"%HOME%")},
      {u"Binary", REG_BINARY, {0, 255, 0, 7}},
      {u"Empty", REG_BINARY, {}},
      {u"Dword", REG_DWORD, FixtureStore::Dword(0xFFFFFFFF)},
      {u"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"No terminator", REG_SZ, {'x', 0}},
  };
  for (const Case& value : cases) ASSERT_EQ(Set(key, value.name, value.type, value.data), ERROR_SUCCESS);
  for (const Case& value : cases) {
    SCOPED_TRACE(std::string(value.name, value.name + std::char_traits<char16_t>::length(value.name)));
    DWORD type = REG_NONE;
    DWORD size = 0;
    // With a null data pointer the call reports only the type and the size.
    ASSERT_EQ(RegQueryValueExW(key, value.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, value.type);
    ASSERT_EQ(size, value.data.size());
    // The buffer is 4 bytes larger and filled with 0xEE. room must shrink to the stored size, so
    // nothing such as an added terminator is counted.
    std::vector<BYTE> data(size + 4, 0xEE);
    DWORD room = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegQueryValueExW(key, value.name, nullptr, nullptr, data.data(), &room), ERROR_SUCCESS);
    EXPECT_EQ(room, value.data.size());
    data.resize(room);
    EXPECT_EQ(data, value.data);
  }
  // The default value answers to a null name as to the empty one.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_DWORD, FixtureStore::Dword(7).data(), 4), ERROR_SUCCESS);
  DWORD type = REG_NONE;
  // Querying by the empty name finds the value that was set with a null name.
  EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
}

TEST(Registry, BuffersTooSmallGiveMoreDataAndTheSizeNeeded) {
  TemporaryRegistry registry;
  Key key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Buffers", key), ERROR_SUCCESS);
  const std::vector<BYTE> data = registry::TextData(u"COM10");  // 12 bytes
  ASSERT_EQ(Set(key, u"PortName", REG_SZ, data), ERROR_SUCCESS);
  Key child;
  ASSERT_EQ(Create(key, u"Device Parameters", child), ERROR_SUCCESS);

  BYTE small[4] = {};
  DWORD size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"PortName", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  WCHAR name[32];
  DWORD length = 32;
  size = sizeof small;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  length = 8;  // "PortName" and its null need 9
  size = 64;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, &size), ERROR_MORE_DATA);
  length = 17;  // "Device Parameters" needs 18
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = 64;
  // The key has one subkey and one value, so index 1 is past the end of both.
  EXPECT_EQ(RegEnumKeyExW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
            static_cast<LONG>(ERROR_NO_MORE_ITEMS));
  length = 64;
  EXPECT_EQ(RegEnumValueW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
            static_cast<LONG>(ERROR_NO_MORE_ITEMS));
}

TEST(Registry, BadNamesAndArgumentsFailWithInvalidParameterAndChangeNothing) {
  TemporaryRegistry registry;
  Key base;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Base", base), ERROR_SUCCESS);
  // 255 characters is the longest key name accepted; the case with one more k fails.
  const std::u16string longest(255, u'k');
  std::u16string deep;
  for (int level = 2; level < 512; ++level) deep += u"d\\";  // Base is level 1; deep + "d" is level 512
  struct Case {
    std::u16string path;
    LONG expected;
  };
  // Empty path parts, a 256-character name and an unpaired surrogate fail with 87. A 255-character
  // name and a path ending at level 512 succeed; one more level fails.
  const std::vector<Case> cases = {
      {u"\\", 87},         {u"\\Leading", 87}, {u"Double\\\\Slash", 87}, {u"Trailing\\\\", 87}, {longest + u"k", 87},
      {u"Lone\xD800", 87}, {longest, 0},       {deep + u"d", 0},         {deep + u"d\\e", 87},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path.size());
    Key key;
    EXPECT_EQ(Create(base, test.path, key), test.expected);
  }
  // Only the successful cases left keys: d, the head of the deep path, and the 255-character name.
  EXPECT_EQ(SubkeyNames(base), (std::vector<std::u16string>{u"d", longest}));

  const std::vector<BYTE> one = {1};
  const std::u16string valueName(16384, u'v');
  // 16384 characters are refused and 16383 accepted.
  EXPECT_EQ(Set(base, valueName.c_str(), REG_BINARY, one), 87);
  EXPECT_EQ(Set(base, valueName.substr(1).c_str(), REG_BINARY, one), ERROR_SUCCESS);
  // A type number outside those accepted is refused.
  EXPECT_EQ(RegSetValueExW(base, u"Type", 0, 12, one.data(), 1), 87);
  // A null data pointer with a size of 1 is refused.
  EXPECT_EQ(RegSetValueExW(base, u"Null", 0, REG_BINARY, nullptr, 1), 87);
  // 1048577 bytes, one byte over 1 MiB, are refused.
  const std::vector<BYTE> huge(1024 * 1024 + 1);
  EXPECT_EQ(Set(base, u"Huge", REG_BINARY, huge), 87);
  // The 16383-character value is the only one stored; none of the refused writes left anything.
  EXPECT_EQ(ValueNames(base).size(), 1u);

  // A null out pointer, a null subkey on create, and data given without a size pointer are each
  // refused with 87.
  EXPECT_EQ(RegOpenKeyExW(base, u"d", 0, KEY_READ, nullptr), 87);
  EXPECT_EQ(RegCreateKeyExW(base, nullptr, 0, nullptr, 0, KEY_READ, nullptr, base.Out(), nullptr), 87);
  BYTE buffer[4];
  EXPECT_EQ(RegQueryValueExW(base, u"Type", nullptr, nullptr, buffer, nullptr), 87);
}

TEST(Registry, HandlesThatNameNoKeyFailWithInvalidHandle) {
  TemporaryRegistry registry;
  Key key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Handles", key), ERROR_SUCCESS);
  HKEY closed = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Handles", 0, KEY_READ, &closed), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A closed key handle, a zero handle, a number that names no open key, and an event handle must
  // all fail with 6 on open, query and close.
  for (const HKEY handle : {closed, HKEY{0}, HKEY{0x80000003u}, event}) {
    SCOPED_TRACE(handle);
    HKEY out = 0;
    EXPECT_EQ(RegOpenKeyExW(handle, u"x", 0, KEY_READ, &out), 6);
    EXPECT_EQ(RegQueryValueExW(handle, u"x", nullptr, nullptr, nullptr, nullptr), 6);
    EXPECT_EQ(RegCloseKey(handle), 6);
  }
  EXPECT_TRUE(CloseHandle(event));
  // Closing a predefined root handle succeeds.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST(Registry, RightsAreCheckedAndDeletedKeysFailWithKeyDeleted) {
  TemporaryRegistry registry;
  Key writable;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Rights\\Child", writable), ERROR_SUCCESS);
  Key reading;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Rights", 0, KEY_READ, reading.Out()), ERROR_SUCCESS);
  // A KEY_READ handle may neither set nor delete a value; both calls are refused with 5.
  EXPECT_EQ(Set(reading, u"Value", REG_BINARY, {1}), 5);
  EXPECT_EQ(RegDeleteValueW(reading, u"Value"), 5);
  Key querying;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Rights", 0, KEY_QUERY_VALUE, querying.Out()), ERROR_SUCCESS);
  WCHAR name[16];
  DWORD length = 16;
  // KEY_QUERY_VALUE alone does not allow enumerating subkeys.
  EXPECT_EQ(RegEnumKeyExW(querying, 0, name, &length, nullptr, nullptr, nullptr, nullptr), 5);

  // A key with subkeys, and a root, stay.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Rights"), 5);
  // An empty path names the root itself, and a root cannot be deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), 5);
  ASSERT_EQ(Set(writable, u"Value", REG_BINARY, {1}), ERROR_SUCCESS);
  // Deleting a subkey succeeds through the parent's KEY_READ handle, and CHILD matches Child
  // without regard to case.
  ASSERT_EQ(RegDeleteKeyW(reading, u"CHILD"), ERROR_SUCCESS);
  // writable still names the deleted key, so every call through it, even opening it by an empty
  // path, fails with ERROR_KEY_DELETED.
  EXPECT_EQ(Set(writable, u"Value", REG_BINARY, {1}), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(writable, u"Value", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  Key child;
  EXPECT_EQ(RegOpenKeyExW(writable, u"", 0, KEY_READ, child.Out()), ERROR_KEY_DELETED);
  // Made again, it is a new key without the old one's values.
  Key again;
  ASSERT_EQ(Create(reading, u"Child", again), ERROR_SUCCESS);
  EXPECT_TRUE(ValueNames(again).empty());
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Rights\\Child"), ERROR_SUCCESS);
  // The second delete finds nothing at that path.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Rights\\Child"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

// After Gone is deleted, each case makes keys afresh: another key, Gone again, or keys made after
// the store is reopened. Each of those keys is given a value Old. Every call through the stale
// handle must fail with ERROR_KEY_DELETED, and no key may end up with Stale or a Below subkey.
TEST(Registry, ADeletedKeysHandlesFailForEverWhateverIsMadeAfterIt) {
  const std::vector<std::u16string> made = {u"Gone", u"Other", u"Other\\Deeper"};
  struct Case {
    const char* what;
    std::function<void()> makeAfter;
  };
  const std::vector<Case> cases = {
      {"another key",
       [] {
         Key other;
         ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Other", other), 0);
       }},
      {"the same path again",
       [] {
         Key again;
         ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Gone", again), 0);
       }},
      {"keys made after the store was opened again",
       [] {
         {
           // A second TemporaryRegistry moves the store folder elsewhere, and one call there makes
           // the library leave the first store. Once it is destroyed, the next call opens the
           // first store from its file again.
           TemporaryRegistry away;
           Key none;
           RegOpenKeyExW(HKEY_CURRENT_USER, u"x", 0, KEY_READ, none.Out());
         }
         Key other;
         ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Other\\Deeper", other), 0);
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TemporaryRegistry registry;
    Key gone;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Gone", gone), ERROR_SUCCESS);
    ASSERT_EQ(Set(gone, u"Old", REG_BINARY, {1}), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Gone"), ERROR_SUCCESS);
    test.makeAfter();
    // Every key made since holds a value of the old name, so a stale read would meet it.
    for (const std::u16string& path : made) {
      Key key;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, key.Out()) == ERROR_SUCCESS) {
        ASSERT_EQ(Set(key, u"Old", REG_BINARY, {2}), ERROR_SUCCESS);
      }
    }

    EXPECT_EQ(Set(gone, u"Stale", REG_BINARY, {3}), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExW(gone, u"Old", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteValueW(gone, u"Old"), ERROR_KEY_DELETED);
    WCHAR name[16];
    DWORD length = 16;
    EXPECT_EQ(RegEnumValueW(gone, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    length = 16;
    EXPECT_EQ(RegEnumKeyExW(gone, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyW(gone, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_KEY_DELETED);
    Key below;
    EXPECT_EQ(Create(gone, u"Below", below), ERROR_KEY_DELETED);
    for (const std::u16string& path : made) {
      Key key;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.Out()) != ERROR_SUCCESS) continue;
      SCOPED_TRACE(std::string(path.begin(), path.end()));
      EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"Old"});
      const std::vector<std::u16string> subkeys = SubkeyNames(key);
      EXPECT_EQ(std::count(subkeys.begin(), subkeys.end(), u"Below"), 0);
    }
  }
}

// The machine's own store (no store folder set): everyone reads, only root writes. Run in a child
// that is not root (root's test run drops to nobody there), so the machine's store is never changed.
TEST(Registry, OnlyRootWritesTheMachinesOwnStore) {
  // The fork keeps the child's environment changes and dropped privileges out of the test process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("VANTIRO_REGISTRY_DIR");
    ::unsetenv("VANTIRO_REGISTRY_VIEWS");
    // The user's root goes where nothing can be created, so the child never writes a real one.
    ::setenv("XDG_CONFIG_HOME", "/proc/vantiro-none", 1);
    // Exit codes 10 to 14 name the step that failed. The parent prints the code minus 10.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    Key created;
    // Creating a key under the machine root is refused with 5, and the key handle is left 0.
    if (Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vantiro test", created) != 5) ::_exit(11);
    if (created.Get() != 0) ::_exit(12);
    Key writing;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_SET_VALUE, writing.Out()) != 5) ::_exit(13);
    Key reading;
    // Reading a machine key is still allowed to a user that is not root.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, reading.Out()) !=
        ERROR_SUCCESS) {
      ::_exit(14);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed: " << WEXITSTATUS(status) - 10;
}

TEST(Registry, WhatIsWrittenIsReadBackByANewOpeningOfTheStore) {
  TemporaryRegistry registry;
  {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Kept", key), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, u"Port", REG_SZ, registry::TextData(u"COM3")), ERROR_SUCCESS);
    // Flushes the key before the scope ends and its handle goes.
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  }
  {
    // Elsewhere and back: the store is opened afresh from its file.
    TemporaryRegistry other;
    Key key;
    // The other folder's store has no such key, which shows the registry really moved away.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kept", 0, KEY_READ, key.Out()),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  }
  Key key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kept", 0, KEY_READ, key.Out()), ERROR_SUCCESS);
  BYTE data[16];
  DWORD size = sizeof data;
  // The lowercase name port finds the value written as Port.
  ASSERT_EQ(RegQueryValueExW(key, u"port", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<BYTE>(data, data + size), registry::TextData(u"COM3"));
}

TEST(Registry, TheMachineRootServesViewsReadOnlyBesideItsStore) {
  TemporaryRegistry registry;
  // The views file holds one USB port with its FriendlyName and PortName, plus a SERIALCOMM entry.
  // UseViews points the machine root at it.
  FixtureStore(registry.File("views.db"))
      .Port(u"USB", u"VID_0403&PID_6001", u"A50285BI", u"USB Serial Port (COM5)", u"COM5")
      .Text({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"}, u"/dev/pts/40", u"COM5");
  registry.UseViews(registry.File("views.db"));
  Key stored;
  // SYSTEM\Setup is written to the machine root's own store, beside the views.
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Setup", stored), ERROR_SUCCESS);

  Key system;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"system", 0, KEY_READ, system.Out()), ERROR_SUCCESS);
  // SYSTEM lists CurrentControlSet from the views together with Setup from the store, sorted as
  // one list.
  EXPECT_EQ(SubkeyNames(system), (std::vector<std::u16string>{u"CurrentControlSet", u"Setup"}));
  Key root;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_READ, root.Out()), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE), (std::vector<std::u16string>{u"HARDWARE", u"SYSTEM"}));

  Key instance;
  ASSERT_EQ(
      RegOpenKeyExW(system, u"CurrentControlSet\\Enum\\usb\\VID_0403&PID_6001\\A50285BI", 0, KEY_READ, instance.Out()),
      ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(instance), std::vector<std::u16string>{u"Device Parameters"});
  // The instance key holds only FriendlyName; its PortName sits under Device Parameters.
  EXPECT_EQ(ValueNames(instance), std::vector<std::u16string>{u"FriendlyName"});
  Key parameters;
  ASSERT_EQ(RegOpenKeyExW(instance, u"Device Parameters", 0, KEY_QUERY_VALUE, parameters.Out()), ERROR_SUCCESS);
  BYTE data[16];
  DWORD size = sizeof data;
  DWORD type = REG_NONE;
  ASSERT_EQ(RegQueryValueExW(parameters, u"PortName", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::vector<BYTE>(data, data + size), registry::TextData(u"COM5"));

  // Views are read-only: no write right, no new key, no write, no delete.
  Key refused;
  EXPECT_EQ(RegOpenKeyExW(instance, u"", 0, KEY_ALL_ACCESS, refused.Out()), 5);
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\ROOT", refused), 5);
  EXPECT_EQ(Set(instance, u"FriendlyName", REG_SZ, registry::TextData(u"x")), 5);
  EXPECT_EQ(RegDeleteKeyW(instance, u"Device Parameters"), 5);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM"), 5);
  Key maximum;
  // MAXIMUM_ALLOWED opens a view, but a write through that handle is still refused.
  ASSERT_EQ(RegOpenKeyExW(instance, u"", 0, MAXIMUM_ALLOWED, maximum.Out()), ERROR_SUCCESS);
  EXPECT_EQ(Set(maximum, u"FriendlyName", REG_SZ, registry::TextData(u"x")), 5);
  // A key above a view is stored when written.
  ASSERT_EQ(Set(system, u"Note", REG_BINARY, {1}), 5);  // opened for reading
  Key writableSystem;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE", 0, KEY_ALL_ACCESS, writableSystem.Out()), ERROR_SUCCESS);
  EXPECT_EQ(Set(writableSystem, u"Note", REG_BINARY, {1}), ERROR_SUCCESS);
  // Note is stored on HARDWARE, and it is that key's only value.
  EXPECT_EQ(ValueNames(writableSystem), std::vector<std::u16string>{u"Note"});
}

}  // namespace
}  // namespace serial::platform
