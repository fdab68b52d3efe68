#pragma once
// What a key handle names: a key of a root's store, a key inside one of the machine root's
// views, or a key above a view that exists whether or not the store holds it. Internal to the
// registry; handles live in the layer's handle table.

#include <atomic>
#include <memory>

#include "serial/platform/detail/KernelObject.h"
#include "serial/platform/registry/Hive.h"

namespace serial::platform::registry {

class KeyObject final : public KernelObject {
 public:
  std::shared_ptr<Hive> hive;
  KeyPath path;                           // the names from the root
  std::atomic<KeyId> stored{0};           // the stored key; 0 when the store holds none
  std::shared_ptr<const ViewNode> views;  // inside a view: the tree, kept while the key is open
  const ViewNode* node = nullptr;         // inside a view: the key
  REGSAM access = 0;
  // Where walks by index on this handle stand; a root's are its hive's.
  std::shared_ptr<Cursors> cursors = std::make_shared<Cursors>();

  bool InView() const { return node != nullptr; }
  // A key above a view: its subkeys include the view's keys.
  bool AboveView() const { return !InView() && hive->HasViews() && !ViewAncestorChildren(path).empty(); }
};

}  // namespace serial::platform::registry
