/*
 * Maps a registry root handle to its Hive: where its store file lives, whether it may be written,
 * and whether device views are mounted in it. LocationOf reads the environment at every call.
 * HiveOf keeps one Hive per root and reuses it only while the location is unchanged and its store
 * opened without error. Hive::Views hands out one views tree shared for as long as anyone holds
 * it. The mount helpers compare paths case-insensitively through Folded names.
 */
#include "serial/platform/registry/Hive.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "serial/platform/registry/DeviceViews.h"
#include "serial/platform/registry/Names.h"

namespace serial::platform::registry {

namespace {

// True when path begins with the mount's names; the mount is given folded.
bool StartsWith(const KeyPath& path, const KeyPath& foldedPrefix) {
  // A path shorter than the mount cannot lie in it; an equal-length match counts as at the mount.
  if (path.size() < foldedPrefix.size()) return false;
  for (std::size_t i = 0; i < foldedPrefix.size(); ++i) {
    if (Folded(path[i]) != foldedPrefix[i]) return false;
  }
  return true;
}

// Folded once on first use and index-aligned with ViewMounts, which ViewAncestorChildren relies
// on.
const std::vector<KeyPath>& FoldedMounts() {
  static const std::vector<KeyPath> mounts = [] {
    std::vector<KeyPath> folded;
    for (const KeyPath& mount : ViewMounts()) {
      KeyPath names;
      for (const std::u16string& name : mount) names.push_back(Folded(name));
      folded.push_back(std::move(names));
    }
    return folded;
  }();
  return mounts;
}

// An unset variable reads as empty, the same as one set to nothing.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Compared whole by HiveOf, so a change in any field, such as the view store, opens a new Hive.
struct Location {
  std::string store;
  bool writable = false;
  bool hasViews = false;
  std::string viewStore;
  friend bool operator==(const Location&, const Location&) = default;
};

Location LocationOf(HKEY root) {
  Location location;
  const std::string directory = Environment("VANTIRO_REGISTRY_DIR");
  const bool machine = root == HKEY_LOCAL_MACHINE;
  if (!directory.empty()) {
    // With a directory set, both roots live in it, as machine.db and user.db, and both are
    // writable.
    location.store = directory + (machine ? "/machine.db" : "/user.db");
    location.writable = true;
  } else if (machine) {
    location.store = "/var/lib/vantiro/registry.db";
    // The machine's default store is writable only for effective user id 0.
    location.writable = ::geteuid() == 0;
  } else {
    const std::string config = Environment("XDG_CONFIG_HOME");
    const std::string home = Environment("HOME");
    // XDG_CONFIG_HOME counts only when absolute; unset, with HOME=/home/a, the store lies under
    // /home/a/.config.
    location.store = (config.starts_with('/') ? config : home + "/.config") + "/vantiro/registry.db";
    location.writable = true;
  }
  if (machine) {
    // Only the machine root carries views; an empty viewStore means the devices present.
    location.hasViews = true;
    location.viewStore = Environment("VANTIRO_REGISTRY_VIEWS");
  }
  return location;
}

}  // namespace

// Order matters: index 0 is the Enum mount and index 1 is SERIALCOMM, as AddLiveViews uses them.
const std::vector<KeyPath>& ViewMounts() {
  static const std::vector<KeyPath> mounts = {{u"SYSTEM", u"CurrentControlSet", u"Enum"},
                                              {u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"}};
  return mounts;
}

bool InView(const KeyPath& path) {
  for (const KeyPath& mount : FoldedMounts()) {
    if (StartsWith(path, mount)) return true;
  }
  return false;
}

// Example: for path {system, currentcontrolset}, the first mount's first two folded names match
// and the path is shorter, so "Enum" is returned in its own case. The empty path gives "SYSTEM"
// and "HARDWARE". A path as long as a mount or longer gives nothing for it.
std::vector<std::u16string> ViewAncestorChildren(const KeyPath& path) {
  std::vector<std::u16string> children;
  for (std::size_t m = 0; m < ViewMounts().size(); ++m) {
    const KeyPath& mount = ViewMounts()[m];
    KeyPath above(FoldedMounts()[m].begin(),
                  FoldedMounts()[m].begin() + static_cast<std::ptrdiff_t>(std::min(path.size(), mount.size())));
    if (path.size() < mount.size() && StartsWith(path, above)) children.push_back(mount[path.size()]);
  }
  return children;
}

std::shared_ptr<const ViewNode> Hive::Views() {
  {
    const std::lock_guard lock(mutex_);
    if (auto views = cached_.lock()) return views;
  }
  // Built without the lock: building reads the devices, and may write the user's root.
  std::shared_ptr<const ViewNode> views = BuildDeviceViews(viewStore_);
  const std::lock_guard lock(mutex_);
  // Another thread may have built and cached a tree meanwhile; that one wins, so concurrent
  // callers share one tree.
  if (auto other = cached_.lock()) return other;
  cached_ = views;
  return views;
}

std::shared_ptr<Hive> HiveOf(HKEY root) {
  if (root != HKEY_CURRENT_USER && root != HKEY_LOCAL_MACHINE) return nullptr;
  struct Current {
    Location location;
    std::shared_ptr<Hive> hive;
  };
  static std::mutex mutex;
  static std::map<HKEY, Current> current;
  // Computed on each call, so a changed environment takes effect at the next call.
  const Location location = LocationOf(root);
  {
    const std::lock_guard lock(mutex);
    const auto found = current.find(root);
    if (found != current.end() && found->second.location == location &&
        found->second.hive->Stored().Status() == ERROR_SUCCESS) {
      return found->second.hive;
    }
  }
  // Opening may take the store's busy time-out; other roots are not held up meanwhile.
  auto hive =
      std::make_shared<Hive>(Store::Open(location.store, location.writable), location.hasViews, location.viewStore);
  const std::lock_guard lock(mutex);
  Current& slot = current[root];
  // Checked again after opening, since another thread may have filled the slot meanwhile; the hive
  // just opened is then dropped.
  if (slot.hive && slot.location == location && slot.hive->Stored().Status() == ERROR_SUCCESS) return slot.hive;
  // Hives handed out earlier stay alive with their holders; only the slot moves on.
  slot = {location, hive};
  return hive;
}

}  // namespace serial::platform::registry
