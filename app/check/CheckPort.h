#pragma once
// Setting up the port under test through the component: names, line settings, queues,
// time-outs, and the one-line text of a failure.

#include <exception>
#include <optional>
#include <string>

#include "app/check/Options.h"
#include "serial/ComPort.h"
#include "serial/platform/ports/PortMap.h"

namespace app::check {

// Bits on the line per character: start, data, parity and stop bits.
double BitsPerCharacter(const LineSettings& line);
// The most bytes per second the line can carry in one direction.
double LineBytesPerSecond(const LineSettings& line);

// The port name as the component takes it (UTF-8 in, UTF-16 out), and the component's text as
// UTF-8.
serial::String PortName(const std::string& name);
std::string Utf8(const serial::String& text);

// The device a port name maps to, as the component will open it; nothing for a name that maps
// to none.
std::optional<serial::platform::PortTarget> TargetOf(const std::string& name);
// The tty path a name maps to; empty for a device of another kind (virtual, network).
std::string TtyPath(const std::string& name);

// Why the port cannot be the device under test without opening anything: a path (given, or
// what a COM name maps to) that exists but is not a character device. Nothing when it may be.
std::optional<std::string> RefusedTarget(const std::string& name);

// Sets the rate (a named rate where the component has one, else a custom rate); applied at once
// while the port is open.
void SetRate(serial::TComPort& port, std::int32_t rate);

// Everything a test sets before opening: line settings, queues of queueSize bytes, DTR on, RTS
// on or as handshake, parity checked, time-outs for the byte test (a read ends as soon as any
// byte is there; a write may take twice its line time plus writeSlackMs), no event thread.
void Configure(serial::TComPort& port, const LineSettings& line, std::int32_t queueSize, std::int32_t writeSlackMs);

// Configure on an open port, as one update: empty when the device took every setting, else the
// failure text of the one it refused.
std::string Reconfigure(serial::TComPort& port, const LineSettings& line, std::int32_t queueSize,
                        std::int32_t writeSlackMs);

// A failure as one line: the component's text, and the system's text of its error where it has
// one ("Unable to open com port (Error: 2): The system cannot find the file specified").
std::string FailureText(const std::exception& failure);

}  // namespace app::check
