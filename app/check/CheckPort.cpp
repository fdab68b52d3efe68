/*
 * Helpers that prepare the port under test through the component. They convert names between UTF-8
 * and the component's UTF-16, resolve a name to the device it maps to, and refuse, using stat
 * alone, a path that is not a character device. Configure sets rate, format, flow, queues and
 * time-outs before opening. Reconfigure applies the same settings to an open port inside one
 * BeginUpdate/EndUpdate pair and turns any exception into the one-line text from FailureText.
 */
#include "app/check/CheckPort.h"

#include <sys/stat.h>

#include <cmath>
#include <utility>

#include "serial/platform/detail/CodePages.h"
#include "serial/platform/ports/PortMap.h"

namespace app::check {

namespace {

namespace sp = serial::platform;

// These are the rates the component has names for. SetRate looks a rate up here, and any rate
// missing from the table is set as a custom rate.
constexpr std::pair<std::int32_t, serial::TBaudRate> kNamedRates[] = {
    {110, serial::br110},       {300, serial::br300},       {600, serial::br600},      {1200, serial::br1200},
    {2400, serial::br2400},     {4800, serial::br4800},     {9600, serial::br9600},    {14400, serial::br14400},
    {19200, serial::br19200},   {38400, serial::br38400},   {56000, serial::br56000},  {57600, serial::br57600},
    {115200, serial::br115200}, {128000, serial::br128000}, {256000, serial::br256000}};

}  // namespace

double BitsPerCharacter(const LineSettings& line) {
  // Any stop-bit setting other than one or one and a half counts as two. For example, 8N1 gives 1
  // + 8 + 0 + 1 = 10 bits and 8E2 gives 1 + 8 + 1 + 2 = 12 bits.
  const double stop = line.stopBits == serial::sbOneStopBit ? 1.0 : line.stopBits == serial::sbOne5StopBits ? 1.5 : 2.0;
  return 1.0 + line.dataBits + (line.parity == serial::prNone ? 0.0 : 1.0) + stop;
}

// For example, 115200 bps at 8N1 (10 bits per character) gives 11520 bytes per second.
double LineBytesPerSecond(const LineSettings& line) { return line.rate / BitsPerCharacter(line); }

std::string Utf8(const serial::String& text) {
  if (text.empty()) return {};
  const auto* wide = reinterpret_cast<const sp::WCHAR*>(text.data());
  // This is a two-pass conversion: the first call with no buffer measures the output, and the
  // second fills it. A negative size is clamped to zero, which gives an empty result.
  const int size =
      sp::WideCharToMultiByte(sp::CP_UTF8, 0, wide, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
  sp::WideCharToMultiByte(sp::CP_UTF8, 0, wide, static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

serial::String PortName(const std::string& name) {
  if (name.empty()) return {};
  const int size = sp::MultiByteToWideChar(sp::CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  serial::String text(static_cast<std::size_t>(std::max(size, 0)), u'\0');
  sp::MultiByteToWideChar(sp::CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                          reinterpret_cast<sp::WCHAR*>(text.data()), size);
  return text;
}

std::optional<sp::PortTarget> TargetOf(const std::string& name) {
  sp::PortTarget target;
  // The name gets the device prefix in front of it before it is resolved, so that bare names like
  // COM3 resolve the same way the component opens them.
  if (!sp::ResolveDeviceName(u"\\\\.\\" + PortName(name), target)) return std::nullopt;
  return target;
}

std::string TtyPath(const std::string& name) {
  const std::optional<sp::PortTarget> target = TargetOf(name);
  // Only a target of kind Path yields a tty path. Every other kind gives an empty string, and then
  // RefusedTarget refuses nothing.
  return target && target->kind == sp::PortTarget::Kind::Path ? target->name : std::string();
}

std::optional<std::string> RefusedTarget(const std::string& name) {
  const std::string path = TtyPath(name);
  if (path.empty()) return std::nullopt;
  struct stat status {};
  // A path that stat cannot read, or one that is a character device, is not refused here.
  if (::stat(path.c_str(), &status) != 0 || S_ISCHR(status.st_mode)) return std::nullopt;
  const char* what = S_ISDIR(status.st_mode)    ? "a directory"
                     : S_ISREG(status.st_mode)  ? "a regular file"
                     : S_ISFIFO(status.st_mode) ? "a pipe"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                                                : "not a character device";
  // For example: "/tmp/x is a regular file, not a serial device".
  return path + " is " + what + ", not a serial device";
}

void SetRate(serial::TComPort& port, std::int32_t rate) {
  for (const auto& [bps, named] : kNamedRates) {
    if (bps == rate) {
      port.SetBaudRate(named);
      return;
    }
  }
  // The custom value is set before brCustom inside one update, so the port never runs with
  // brCustom and a stale custom value.
  port.BeginUpdate();
  port.SetCustomBaudRate(rate);
  port.SetBaudRate(serial::brCustom);
  port.EndUpdate();
}

void Configure(serial::TComPort& port, const LineSettings& line, std::int32_t queueSize, std::int32_t writeSlackMs) {
  SetRate(port, line.rate);
  // This maps 5 to 8 data bits onto TDataBits by offset from dbFive, so 7 becomes dbFive + 2. It
  // relies on the enum's values following dbFive in order.
  port.SetDataBits(static_cast<serial::TDataBits>(serial::dbFive + (line.dataBits - 5)));
  port.SetStopBits(line.stopBits);
  port.Parity().SetBits(line.parity);
  // Checked always: a peer that sends with another parity shows up as parity errors wherever
  // the device can tell.
  port.Parity().SetCheck(true);
  serial::TComFlowControl& flow = port.FlowControl();
  flow.SetControlDTR(serial::dtrEnable);
  // With hardware flow, RTS becomes the handshake line and output waits on CTS. Otherwise RTS is
  // simply on. XON/XOFF is used in both directions only for software flow.
  flow.SetControlRTS(line.flow == FlowKind::Hardware ? serial::rtsHandshake : serial::rtsEnable);
  flow.SetOutCTSFlow(line.flow == FlowKind::Hardware);
  flow.SetXonXoffIn(line.flow == FlowKind::Software);
  flow.SetXonXoffOut(line.flow == FlowKind::Software);
  port.Buffer().SetInputSize(queueSize);
  port.Buffer().SetOutputSize(queueSize);
  // A read ends as soon as any byte is queued (MAXDWORD, MAXDWORD, constant), or after 10 s
  // with none; the test keeps one read pending and keeps its own time.
  serial::TComTimeouts& timeouts = port.Timeouts();
  timeouts.SetReadInterval(-1);
  timeouts.SetReadTotalMultiplier(-1);
  timeouts.SetReadTotalConstant(10000);
  // The per-byte write allowance is twice the character time, rounded up. At 9600 bps 8N1 one
  // character takes about 1.042 ms, so the multiplier is ceil(2.083) = 3 ms.
  const double characterMs = 1000.0 * BitsPerCharacter(line) / line.rate;
  timeouts.SetWriteTotalMultiplier(static_cast<std::int32_t>(std::ceil(2 * characterMs)));
  timeouts.SetWriteTotalConstant(writeSlackMs);
  port.SetEvents({});
}

std::string Reconfigure(serial::TComPort& port, const LineSettings& line, std::int32_t queueSize,
                        std::int32_t writeSlackMs) {
  try {
    port.BeginUpdate();
    Configure(port, line, queueSize, writeSlackMs);
    port.EndUpdate();
  } catch (const std::exception& failure) {
    // An empty return means success, so callers test the text with empty().
    return FailureText(failure);
  }
  return {};
}

std::string FailureText(const std::exception& failure) {
  const auto* comFailure = dynamic_cast<const serial::EComPort*>(&failure);
  std::string text = failure.what();
  // Only an EComPort with a positive system code gets the system's text added. Any other exception
  // gives just what().
  if (comFailure == nullptr || comFailure->WinCode() <= 0) return text;
  const std::string system = Utf8(serial::WinErrorMessage(comFailure->WinCode()));
  const std::size_t lineEnd = system.find("\r\n");
  // Only the system text after its first CRLF is appended. With no CRLF, or nothing after it, the
  // component's text stands alone.
  if (lineEnd != std::string::npos && lineEnd + 2 < system.size()) text += ": " + system.substr(lineEnd + 2);
  return text;
}

}  // namespace app::check
