/*
 * Opens named in-process virtual ports and gives tests a control handle on the same ports. A name
 * is parsed into a wire key, a count of ends and which end it is. The process-wide Registry
 * creates one VirtualWire per key on first use and keeps it until RemoveAll finds it unused, so
 * openers of "pair/x/a" and "pair/x/b" share one wire. OpenVirtualDevice wraps an end in a
 * VirtualUart with its own timerfd. VirtualPortControl changes an end's simulated state inside a
 * Session and calls the resulting sinks only after that session has ended.
 */
#include "serial/platform/devices/VirtualPorts.h"

#include <sys/timerfd.h>

#include <map>
#include <mutex>
#include <string_view>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/UniqueFd.h"
#include "serial/platform/devices/VirtualUart.h"
#include "serial/platform/devices/VirtualWire.h"

namespace serial::platform {

namespace {

// Longest NAME accepted in "pair/NAME/a" or "pair/NAME/b".
constexpr std::size_t kMaxPairName = 64;

struct PortName {
  std::string wire;  // "loopback" or "pair/NAME"
  // ends is 1 for loopback and 2 for a pair; end is the index of this side, 0 or 1.
  int ends;
  int end;
};

// For example, "pair/modem_1/b" has its last slash at index 12, so pair is "modem_1", side is "b",
// and the result is {"pair/modem_1", 2, 1}.
std::optional<PortName> ParsePortName(std::string_view name) {
  if (name == "loopback") return PortName{std::string(name), 1, 0};
  if (!name.starts_with("pair/")) return std::nullopt;
  const auto slash = name.rfind('/');
  // With no slash after the prefix, rfind finds the one at index 4, so a name like "pair/a" is
  // refused here.
  if (slash < 5) return std::nullopt;
  const auto pair = name.substr(5, slash - 5);
  const auto side = name.substr(slash + 1);
  // A name such as "pair/x/y/a" gets this far with pair "x/y"; the character check below refuses
  // it for its slash.
  if (pair.empty() || pair.size() > kMaxPairName || (side != "a" && side != "b")) return std::nullopt;
  for (const char c : pair) {
    const bool allowed =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    if (!allowed) return std::nullopt;
  }
  return PortName{std::string(name.substr(0, slash)), 2, side == "a" ? 0 : 1};
}

class Registry {
 public:
  static Registry& Instance() {
    // A function-local static is initialised once, even when first reached from several threads.
    static Registry registry;
    return registry;
  }

  // Runs use(wire) with the registry locked, so that no RemoveAll comes between.
  template <class Use>
  auto WithWire(const PortName& name, Use use) {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty pointer the first time a key is seen, and the next line fills
    // it. The key fixes the count of ends, since "loopback" always asks for 1 and "pair/..."
    // always for 2.
    auto& wire = wires_[name.wire];
    if (!wire) wire = std::make_shared<VirtualWire>(name.ends);
    return use(wire);
  }

  void RemoveUnused() {
    std::lock_guard lock(mutex_);
    std::erase_if(wires_, [](const auto& entry) { return !entry.second->InUse(); });
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VirtualWire>> wires_;
};

}  // namespace

std::unique_ptr<CommBackend> OpenVirtualDevice(const std::string& name) {
  const auto port = ParsePortName(name);
  if (!port) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // If the timerfd cannot be made, the registry is never touched and errno becomes the last error.
  UniqueFd wake(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!wake.Valid()) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  // The wire is created under the lock even when Open fails, and stays in the map until RemoveAll.
  return Registry::Instance().WithWire(*port, [&](const std::shared_ptr<VirtualWire>& wire) {
    auto uart = std::make_unique<VirtualUart>(wire, port->end, std::move(wake));
    // The timerfd has already moved into uart, so on failure it closes with uart.
    if (const DWORD error = uart->Open(); error != ERROR_SUCCESS) {
      SetLastError(error);
      return std::unique_ptr<CommBackend>();
    }
    return std::unique_ptr<CommBackend>(std::move(uart));
  });
}

std::optional<VirtualPortControl> VirtualPorts::Control(const std::string& name) {
  const auto port = ParsePortName(name);
  if (!port) return std::nullopt;
  // A name that was never opened still gets its wire here, so the control acts on the same wire
  // that a later OpenVirtualDevice of that name receives, unless RemoveAll runs in between.
  return Registry::Instance().WithWire(
      *port, [&](const std::shared_ptr<VirtualWire>& wire) { return VirtualPortControl(wire, port->end); });
}

void VirtualPorts::RemoveAll() { Registry::Instance().RemoveUnused(); }

namespace {

// Runs change(session, end) on the port, then calls the sinks of the ends it changed.
template <class Change>
void Apply(VirtualWire& wire, Change change) {
  VirtualWire::Sinks sinks;
  {
    VirtualWire::Session session(wire);
    change(session);
    // The sinks are called only after the Session is destroyed at the end of this block, so they
    // run outside it.
    sinks = session.Finish();
  }
  CallSinks(sinks);
}

}  // namespace

void VirtualPortControl::SetInstant(bool instant) {
  Apply(*wire_, [&](VirtualWire::Session& session) { session.SetInstant(instant); });
}

void VirtualPortControl::RaiseRing(bool raised) {
  Apply(*wire_, [&](VirtualWire::Session& session) { session.At(end_).ring = raised; });
}

void VirtualPortControl::SetDcd(bool forced) {
  Apply(*wire_, [&](VirtualWire::Session& session) { session.At(end_).dcd = forced; });
}

void VirtualPortControl::InjectError(DWORD error) {
  Apply(*wire_, [&](VirtualWire::Session& session) {
    // OR-ing lets several injected errors pile up on the end.
    session.At(end_).injected |= error;
    session.Notice(end_, VirtualWire::kAlways);
  });
}

void VirtualPortControl::InjectFramingError() { InjectError(CE_FRAME); }
void VirtualPortControl::InjectParityError() { InjectError(CE_RXPARITY); }
void VirtualPortControl::InjectOverrun() { InjectError(CE_OVERRUN); }
void VirtualPortControl::InjectBreak() { InjectError(CE_BREAK); }

void VirtualPortControl::InjectReceived(std::span<const BYTE> bytes) {
  Apply(*wire_, [&](VirtualWire::Session& session) {
    session.Deliver(end_, end_, bytes);
    session.Notice(end_, VirtualWire::kInput);
  });
}

void VirtualPortControl::Unplug() {
  Apply(*wire_, [&](VirtualWire::Session& session) {
    session.At(end_).unplugged = true;
    session.Disconnect(end_);
  });
}

void VirtualPortControl::Replug() {
  // Only the flag is cleared; an end disconnected by Unplug is not reconnected here.
  Apply(*wire_, [&](VirtualWire::Session& session) { session.At(end_).unplugged = false; });
}

bool VirtualPortControl::IsOpen() const {
  // No Finish is called here, so these read-only and log-clearing calls never run sinks.
  VirtualWire::Session session(*wire_);
  return session.At(end_).open;
}

std::vector<std::string> VirtualPortControl::CallLog() const {
  VirtualWire::Session session(*wire_);
  const auto& log = session.At(end_).log;
  // The copy lets the result outlive the session.
  return {log.begin(), log.end()};
}

void VirtualPortControl::ClearCallLog() {
  VirtualWire::Session session(*wire_);
  session.At(end_).log.clear();
}

}  // namespace serial::platform
