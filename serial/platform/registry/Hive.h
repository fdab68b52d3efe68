#pragma once
// A root of the registry as a process sees it: its store, and for the machine root the views
// mounted in it. Internal to the registry.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/platform/Registry.h"
#include "serial/platform/registry/Store.h"
#include "serial/platform/registry/ViewTree.h"

namespace serial::platform::registry {

using KeyPath = std::vector<std::u16string>;

// Where the views sit below the machine root.
const std::vector<KeyPath>& ViewMounts();
// True when path lies at or below a mount.
bool InView(const KeyPath& path);
// The names of the mounts' keys directly below path when path lies above a mount, which
// makes path a key that exists whether or not the store holds it.
std::vector<std::u16string> ViewAncestorChildren(const KeyPath& path);

class Hive {
 public:
  // viewStore: the fixture store file that serves the views; empty for the devices present.
  Hive(std::shared_ptr<Store> store, bool hasViews, std::string viewStore)
      : store_(std::move(store)), hasViews_(hasViews), viewStore_(std::move(viewStore)) {}

  Store& Stored() const { return *store_; }
  bool Writable() const { return store_->Writable(); }
  bool HasViews() const { return hasViews_; }
  // Where walks by index on the root's own handle stand, for every caller in the process.
  const std::shared_ptr<Cursors>& RootCursors() const { return rootCursors_; }

  // The views' tree, rooted where the hive is. Built afresh, unless a key opened into the
  // last one is still open: so one walk sees one moment, and the next walk sees what was
  // plugged in or out since.
  std::shared_ptr<const ViewNode> Views();

 private:
  const std::shared_ptr<Store> store_;
  const bool hasViews_;
  const std::string viewStore_;
  const std::shared_ptr<Cursors> rootCursors_ = std::make_shared<Cursors>();
  std::mutex mutex_;
  std::weak_ptr<const ViewNode> cached_;
};

// The hive of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE at the places the environment names now
// (see Registry.h); null for any other handle. A store that could not be used is opened again
// at the next call, so a passing failure does not last.
std::shared_ptr<Hive> HiveOf(HKEY root);

}  // namespace serial::platform::registry
