/*
 * Walks the machine root's record of enumerated devices three levels deep with a single registry
 * accessor, and collects one line per COM port. The list of names at each level comes from
 * GetKeyNames while the accessor stands on that level's key. Every key is reopened by its full
 * path from base.
 */
#include "app/ports/RegisteredPorts.h"

#include "serial/framework/Registry.h"

namespace app {

using serial::String;
using serial::TRegistry;
using serial::TStringList;

std::unique_ptr<TStringList> CollectRegisteredPorts() {
  const String base = u"\\SYSTEM\\CurrentControlSet\\Enum\\";
  auto result = std::make_unique<TStringList>();
  TStringList enumerators;
  TStringList devices;
  TStringList instances;
  {
    // Every open starts from the root, whatever key is current; the accessor closes its key
    // when it goes, also when a read throws.
    TRegistry registry;
    registry.SetRootKey(serial::HKEY_LOCAL_MACHINE);
    if (registry.OpenKeyReadOnly(base)) {
      registry.GetKeyNames(enumerators);
      for (int e = 0; e < enumerators.Count(); ++e) {
        const String enumerator = enumerators.Strings(e);
        // The open moves the accessor off base. That is why every later open spells out the whole
        // path rather than a name relative to the current key.
        if (!registry.OpenKeyReadOnly(base + enumerator + u"\\")) continue;
        registry.GetKeyNames(devices);
        for (int d = 0; d < devices.Count(); ++d) {
          const String device = base + enumerator + u"\\" + devices.Strings(d) + u"\\";
          if (!registry.OpenKeyReadOnly(device)) continue;
          registry.GetKeyNames(instances);
          for (int i = 0; i < instances.Count(); ++i) {
            const String instance = device + instances.Strings(i) + u"\\";
            if (!registry.OpenKeyReadOnly(instance)) continue;
            // FriendlyName belongs to the instance key itself, so it is read before the accessor
            // moves down into Device Parameters.
            if (!registry.KeyExists(u"Device Parameters")) continue;
            const String friendlyName = registry.ReadString(u"FriendlyName");
            if (!registry.OpenKeyReadOnly(instance + u"Device Parameters\\")) continue;
            if (!registry.ValueExists(u"PortName")) continue;
            const String line = registry.ReadString(u"PortName") + u"  |  " + friendlyName;
            // The test is on PortName, since the line starts with it. For example, PortName "COM3"
            // under enumerator "USB" gives "COM3  |  <friendly name>   |   USB", while a name such
            // as "LPT1" is dropped.
            if (line.starts_with(u"COM")) result->Add(line + u"   |   " + enumerator);
          }
        }
      }
    }
    registry.CloseKey();
  }
  result->Sort();
  return result;
}

}  // namespace app
