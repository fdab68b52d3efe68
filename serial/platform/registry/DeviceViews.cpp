/*
 * Builds the machine root's device views as one in-memory ViewNode tree, from the ports recorded
 * now or from a fixture store file. BuildDeviceViews picks the source by whether the store path is
 * empty. AddLiveViews lays records under the two paths from ViewMounts. AddFixtureViews rebuilds a
 * tree from a store's key and value rows.
 */
#include "serial/platform/registry/DeviceViews.h"

#include <algorithm>
#include <unordered_map>

#include "serial/platform/registry/DeviceRecord.h"
#include "serial/platform/registry/Hive.h"
#include "serial/platform/registry/Names.h"
#include "serial/platform/registry/Store.h"

namespace serial::platform::registry {

namespace {

void AddLiveViews(ViewNode& root) {
  const std::vector<DeviceRecord> records = CurrentDeviceRecords();
  // The first mount, SYSTEM\CurrentControlSet\Enum, receives one instance key per record.
  ViewNode& devices = root.Path(ViewMounts()[0]);
  for (const DeviceRecord& record : records) {
    const std::u16string portName = u"COM" + FromUtf8(std::to_string(record.number));
    const std::u16string name = FromUtf8(record.friendlyName);
    // Nests enumerator, device id and instance, e.g. USB\VID_0403&PID_6001\<instance>.
    ViewNode& instance =
        devices.Child(FromUtf8(record.enumerator)).Child(FromUtf8(record.deviceId)).Child(FromUtf8(record.instance));
    instance.SetText(u"DeviceDesc", name);
    // Example: number 3 and name "USB Serial" give FriendlyName "USB Serial (COM3)" and PortName
    // "COM3".
    instance.SetText(u"FriendlyName", name + u" (" + portName + u")");
    instance.SetText(u"Class", u"Ports");
    if (!record.service.empty()) instance.SetText(u"Service", FromUtf8(record.service));
    instance.Child(u"Device Parameters").SetText(u"PortName", portName);
  }
  // Only attached ports, those with a device path, reach the second mount, so with none attached
  // that mount is never visited here.
  for (const DeviceRecord& record : records) {
    if (record.devicePath.empty()) continue;
    root.Path(ViewMounts()[1]).SetText(FromUtf8(record.devicePath), u"COM" + FromUtf8(std::to_string(record.number)));
  }
}

void AddFixtureViews(const std::string& path, ViewNode& root) {
  std::vector<StoredKeyRow> keys;
  std::vector<StoredValueRow> values;
  // The fixture store is opened read-only; an unreadable one leaves root empty.
  if (Store::Open(path, false)->ReadAll(keys, values) != ERROR_SUCCESS) return;
  // Parents are always made before their children, so ids ascend down every branch.
  std::sort(keys.begin(), keys.end(), [](const StoredKeyRow& a, const StoredKeyRow& b) { return a.id < b.id; });
  // Maps each stored key id to the node built for it, so children can find their parent's node.
  std::unordered_map<KeyId, ViewNode*> nodes;
  for (const StoredKeyRow& key : keys) {
    // Parent 0 marks the root row (ReadAll reads a null parent as 0), which becomes root itself.
    if (key.parent == 0) {
      nodes[key.id] = &root;
    } else if (const auto parent = nodes.find(key.parent); parent != nodes.end()) {
      // A row whose parent was never mapped is dropped, and so is everything below it, since its
      // children find no parent either.
      nodes[key.id] = &parent->second->Child(key.name);
    }
  }
  // Values of dropped keys are skipped; the rest are moved in, in store row order.
  for (StoredValueRow& row : values) {
    if (const auto node = nodes.find(row.key); node != nodes.end()) {
      node->second->SetValue(row.value.name, row.value.type, std::move(row.value.data));
    }
  }
}

}  // namespace

std::shared_ptr<const ViewNode> BuildDeviceViews(const std::string& viewStore) {
  auto root = std::make_shared<ViewNode>();
  if (viewStore.empty()) {
    AddLiveViews(*root);
  } else {
    AddFixtureViews(viewStore, *root);
  }
  return root;
}

}  // namespace serial::platform::registry
