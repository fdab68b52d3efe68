#pragma once
// A registry of the test's own: VANTIRO_REGISTRY_DIR set to a fresh folder (so no test touches
// the user's or the machine's store), and fixture stores that stand in for the machine root's
// views of devices.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "serial/platform/registry/Names.h"
#include "serial/platform/registry/Store.h"
#include "serial/platform/registry/ViewTree.h"
#include "tests/support/ScopedEnvironment.h"

namespace serial::platform::testing_support {

using ::serial::testing_support::ScopedEnvironment;

class TemporaryRegistry {
 public:
  TemporaryRegistry()
      : directory_(MakeDirectory()),
        store_("VANTIRO_REGISTRY_DIR", directory_),
        views_("VANTIRO_REGISTRY_VIEWS", std::nullopt) {}
  ~TemporaryRegistry() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  TemporaryRegistry(const TemporaryRegistry&) = delete;
  TemporaryRegistry& operator=(const TemporaryRegistry&) = delete;

  const std::string& Directory() const { return directory_; }
  std::string File(const std::string& name) const { return directory_ + "/" + name; }
  // Where the roots' stores are.
  std::string UserStore() const { return File("user.db"); }
  std::string MachineStore() const { return File("machine.db"); }
  // Serves the machine root's views from the fixture store file at path.
  void UseViews(const std::string& path) const { ::setenv("VANTIRO_REGISTRY_VIEWS", path.c_str(), 1); }

 private:
  static std::string MakeDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantiro-registry-XXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }

  std::string directory_;
  ScopedEnvironment store_;
  ScopedEnvironment views_;
};

// Builds a store file key by key, below its root, without the registry functions' rules: a
// fixture may hold what no caller could write (a name too long, a backslash in a name).
class FixtureStore {
 public:
  explicit FixtureStore(const std::string& path) : store_(registry::Store::Open(path, true)) {}

  registry::KeyId Key(const std::vector<std::u16string>& path) {
    registry::KeyId key = 0;
    bool created = false;
    store_->CreatePath(registry::kRootKey, path, key, created);
    return key;
  }
  FixtureStore& Value(const std::vector<std::u16string>& path, std::u16string_view name, DWORD type,
                      const std::vector<BYTE>& data) {
    store_->SetValue(Key(path), name, type, data.data(), static_cast<DWORD>(data.size()));
    return *this;
  }
  FixtureStore& Text(const std::vector<std::u16string>& path, std::u16string_view name, std::u16string_view text) {
    return Value(path, name, REG_SZ, registry::TextData(text));
  }

  // A port recorded under SYSTEM\CurrentControlSet\Enum\<enumerator>\<device>\<instance>;
  // the FriendlyName and the Device Parameters key with its PortName are left out when not given.
  FixtureStore& Port(std::u16string enumerator, std::u16string device, std::u16string instance,
                     std::optional<std::u16string> friendlyName, std::optional<std::u16string> portName) {
    const std::vector<std::u16string> key = {u"SYSTEM",         u"CurrentControlSet", u"Enum", std::move(enumerator),
                                             std::move(device), std::move(instance)};
    Key(key);
    if (friendlyName) Text(key, u"FriendlyName", *friendlyName);
    if (portName) {
      std::vector<std::u16string> parameters = key;
      parameters.push_back(u"Device Parameters");
      Text(parameters, u"PortName", *portName);
    }
    return *this;
  }

  static std::vector<BYTE> Dword(DWORD value) {
    return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
            static_cast<BYTE>(value >> 24)};
  }

 private:
  std::shared_ptr<registry::Store> store_;
};

}  // namespace serial::platform::testing_support
