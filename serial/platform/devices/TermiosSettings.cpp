/*
 * Converts between the mirrored Termios2 record and the kernel's termios2 by copying bytes, and
 * builds raw or DCB-derived settings on top of a record read from the tty. A caller reads with
 * GetTermios2, transforms the record with MakeRaw or TermiosFromDcb, then writes it with
 * SetTermios2. TermiosFromDcb first rejects a DCB through Takeable, then clears and rebuilds only
 * the flags it owns, so every other field is kept. ModemLinesFromDcb handles DTR and RTS apart
 * from the record, and RateTaken checks afterwards whether the driver kept the rate asked for.
 */
#include "serial/platform/devices/TermiosSettings.h"

// The kernel's termios2 and its flags. Never together with <termios.h>: both define struct
// termios, differently.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace serial::platform {

// The memcpy in GetTermios2 and SetTermios2 relies on the mirror having the kernel's layout; these
// checks stop the build if the size or any field offset differs.
static_assert(sizeof(Termios2) == sizeof(termios2));
static_assert(offsetof(Termios2, c_line) == offsetof(termios2, c_line));
static_assert(offsetof(Termios2, c_cc) == offsetof(termios2, c_cc));
static_assert(sizeof(Termios2::c_cc) == sizeof(termios2::c_cc));
static_assert(offsetof(Termios2, c_ispeed) == offsetof(termios2, c_ispeed));
static_assert(offsetof(Termios2, c_ospeed) == offsetof(termios2, c_ospeed));

namespace {

// Pairs a rate in bits per second with the kernel's code for it.
struct RateCode {
  DWORD rate;
  std::uint32_t code;
};

// Drivers written before BOTHER understand only these codes; every other rate goes as BOTHER.
constexpr RateCode kRateCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Linear search: 115200 gives B115200, while 250000 matches no entry and gives BOTHER, so the
// exact rate must travel in c_ispeed and c_ospeed instead.
std::uint32_t RateCodeFor(DWORD rate) {
  for (const RateCode& entry : kRateCodes) {
    if (entry.rate == rate) return entry.code;
  }
  return BOTHER;
}

// Values outside 5-8 fall to CS8, but TermiosFromDcb only gets here after Takeable has limited
// ByteSize to 5-8.
std::uint32_t DataBitsFlag(BYTE byteSize) {
  switch (byteSize) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// NOPARITY gives no flags; codes above SPACEPARITY never arrive, because Takeable refuses them.
std::uint32_t ParityFlags(BYTE parity) {
  switch (parity) {
    case ODDPARITY: return PARENB | PARODD;
    case EVENPARITY: return PARENB;
    // With CMSPAR the parity bit is fixed: PARODD selects mark (1), its absence space (0).
    case MARKPARITY: return PARENB | CMSPAR | PARODD;
    case SPACEPARITY: return PARENB | CMSPAR;
    default: return 0;
  }
}

// Masks the control field out of Flags and shifts it down by 4 (DTR) or 12 (RTS), giving the code
// that is compared against DTR_CONTROL_* and RTS_CONTROL_*.
DWORD DtrControl(const DCB& dcb) { return (dcb.Flags & DCB_fDtrControlMask) >> 4; }
DWORD RtsControl(const DCB& dcb) { return (dcb.Flags & DCB_fRtsControlMask) >> 12; }

bool Takeable(const DCB& dcb) {
  // Equal XON and XOFF characters are refused only when software flow is on in either direction;
  // with both off the characters are never used.
  const bool xonXoff = (dcb.Flags & (DCB_fOutX | DCB_fInX)) != 0;
  return dcb.BaudRate != 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 && dcb.Parity <= SPACEPARITY &&
         dcb.StopBits <= TWOSTOPBITS && DtrControl(dcb) <= DTR_CONTROL_HANDSHAKE &&
         !(xonXoff && dcb.XonChar == dcb.XoffChar);
}

}  // namespace

bool GetTermios2(int fd, Termios2& settings) {
  termios2 kernel{};
  // On failure errno is the ioctl's and settings is left as it was.
  if (::ioctl(fd, TCGETS2, &kernel) != 0) return false;
  std::memcpy(&settings, &kernel, sizeof settings);
  return true;
}

bool SetTermios2(int fd, const Termios2& settings) {
  termios2 kernel{};
  std::memcpy(&kernel, &settings, sizeof kernel);
  return ::ioctl(fd, TCSETS2, &kernel) == 0;
}

Termios2 MakeRaw(Termios2 settings) {
  settings.c_iflag &= ~std::uint32_t{IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                                     IUCLC | IXON | IXANY | IXOFF | IMAXBEL};
  settings.c_oflag &= ~std::uint32_t{OPOST};
  settings.c_lflag &= ~std::uint32_t{ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | XCASE | ECHOCTL |
                                     ECHOPRT | ECHOKE | FLUSHO | PENDIN | TOSTOP};
  settings.c_cflag &= ~std::uint32_t{CSIZE | PARENB | PARODD | CMSPAR | CRTSCTS};
  // CREAD and CLOCAL are set again in TermiosFromDcb, so a later DCB cannot turn off the receiver
  // or make the modem lines matter.
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

std::optional<Termios2> TermiosFromDcb(const Termios2& current, const DCB& dcb) {
  if (!Takeable(dcb)) return std::nullopt;
  // Starting from current keeps c_oflag, c_lflag, c_line and the c_cc entries other than VSTART
  // and VSTOP.
  Termios2 settings = current;

  // CIBAUD left zero: the input rate follows the output rate.
  settings.c_cflag &= ~std::uint32_t{CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS};
  // For 9600 the code is B9600, so a driver without BOTHER still follows it; for 250000 it is
  // BOTHER and the kernel takes the rate from c_ospeed. Both speeds are set either way.
  settings.c_cflag |= RateCodeFor(dcb.BaudRate) | DataBitsFlag(dcb.ByteSize) | ParityFlags(dcb.Parity) | CREAD | CLOCAL;
  settings.c_ispeed = dcb.BaudRate;
  settings.c_ospeed = dcb.BaudRate;
  // ONE5STOPBITS and TWOSTOPBITS both become CSTOPB.
  if (dcb.StopBits != ONESTOPBIT) settings.c_cflag |= CSTOPB;
  // CRTSCTS is one flag for both directions, so either DCB setting turns on CTS-gated output and
  // RTS-driven input together.
  if ((dcb.Flags & DCB_fOutxCtsFlow) != 0 || RtsControl(dcb) == RTS_CONTROL_HANDSHAKE) {
    settings.c_cflag |= CRTSCTS;
  }

  // IMAXBEL is not in this list, so it stays as current has it.
  settings.c_iflag &= ~std::uint32_t{IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                                     IUCLC | IXON | IXANY | IXOFF};
  if ((dcb.Flags & DCB_fParity) != 0 && dcb.Parity != NOPARITY) settings.c_iflag |= INPCK;
  if ((dcb.Flags & DCB_fOutX) != 0) settings.c_iflag |= IXON;
  if ((dcb.Flags & DCB_fInX) != 0) settings.c_iflag |= IXOFF;
  // The characters are written even when fOutX and fInX are both off.
  settings.c_cc[VSTART] = static_cast<std::uint8_t>(dcb.XonChar);
  settings.c_cc[VSTOP] = static_cast<std::uint8_t>(dcb.XoffChar);
  return settings;
}

ModemLineChange ModemLinesFromDcb(const DCB& dcb) {
  ModemLineChange change;
  (DtrControl(dcb) == DTR_CONTROL_DISABLE ? change.drop : change.raise) |= TIOCM_DTR;
  const DWORD rts = RtsControl(dcb);
  (rts == RTS_CONTROL_DISABLE || rts == RTS_CONTROL_TOGGLE ? change.drop : change.raise) |= TIOCM_RTS;
  return change;
}

bool RateTaken(DWORD requested, std::uint32_t actual) {
  // The work is done in long long so that difference * 100 cannot overflow for any 32-bit rate.
  // For a request of 115200 the limit is 3456: a reported 114285 (difference 915) passes, while
  // 111111 (difference 4089) fails.
  const long long difference = std::llabs(static_cast<long long>(actual) - requested);
  return difference * 100 <= static_cast<long long>(requested) * 3;
}

}  // namespace serial::platform
