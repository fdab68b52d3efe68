/*
 * Tests the pure mapping between a Windows-style DCB and Linux termios2 settings, with no device
 * involved: making a tty raw, laying a DCB over existing settings, refusing blocks no tty can
 * take, choosing which modem lines to change, and judging how close an actual rate is to the
 * requested one. The tests start from a cooked tty that has translation, echo, flow control, 7
 * bits and parity on, so any bit the mapping forgets to clear shows up. Mapping results are
 * compared under masks, so each case checks only the bits a DCB governs.
 */
#include "serial/platform/devices/TermiosSettings.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <string>

#include "tests/platform/LineSettings.h"

namespace serial::platform {
namespace {

// A tty as a shell leaves it: cooked, echoing, with flow control on.
Termios2 Cooked() {
  // Zero-initialised, so every field and c_cc entry not set below starts at 0.
  Termios2 settings{};
  settings.c_iflag = ICRNL | IXON | IXANY | BRKINT | IMAXBEL;
  settings.c_oflag = OPOST | ONLCR;
  settings.c_cflag = B38400 | CS7 | PARENB | CREAD | HUPCL;
  settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | IEXTEN;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  settings.c_cc[VSTART] = 0x11;
  settings.c_cc[VSTOP] = 0x13;
  // Both speed fields agree with the B38400 rate bits, so a check can see that the rate was kept.
  settings.c_ispeed = settings.c_ospeed = 38400;
  return settings;
}

TEST(TermiosSettings, MakeRawTurnsOffEveryTranslationAndReadsWhatHasArrived) {
  const Termios2 raw = MakeRaw(Cooked());
  // MakeRaw must clear input, output and local processing, force 8 bits with no parity or hardware
  // flow, and turn the receiver on with modem control ignored.
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | IXANY | IXOFF | BRKINT | INPCK | PARMRK | ISTRIP), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_lflag & (ISIG | ICANON | ECHO | IEXTEN), 0u);
  // Masking size, parity and hardware flow together and comparing with CS8 checks in one step that
  // the size is 8 bits and the other two are clear.
  EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | CRTSCTS), static_cast<unsigned>(CS8));
  EXPECT_EQ(raw.c_cflag & (CREAD | CLOCAL), static_cast<unsigned>(CREAD | CLOCAL));
  EXPECT_EQ(raw.c_cflag & CBAUD, static_cast<unsigned>(B38400)) << "rate kept";
  // With VMIN 1 and VTIME 0, a read returns as soon as one byte is there.
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
}

struct MappingCase {
  std::string name;
  DCB dcb;
  // Only bits under kCflagMask are compared, so the expected value lists just those bits.
  unsigned cflag;  // under kCflagMask
  unsigned iflag;  // under kIflagMask
  unsigned speed;
  unsigned char start;
  unsigned char stop;
};

// Flags outside these masks, such as HUPCL, are not compared here; KeepsWhatTheBlockDoesNotName
// checks that they pass through unchanged.
constexpr unsigned kCflagMask = CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CREAD | CLOCAL;
constexpr unsigned kIflagMask = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | ICRNL | IXON | IXOFF | IXANY;
// Every mapping case expects the receiver on and modem control ignored, so each expected cflag
// includes kOn.
constexpr unsigned kOn = CREAD | CLOCAL;

class TermiosFromDcbTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(TermiosFromDcbTest, SetsTheLineAsTheBlockSays) {
  const MappingCase& c = GetParam();
  // Starting from a raw tty means any iflag bit found in the result was set by the DCB, not left
  // over from the cooked settings.
  const std::optional<Termios2> settings = TermiosFromDcb(MakeRaw(Cooked()), c.dcb);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->c_cflag & kCflagMask, c.cflag);
  EXPECT_EQ(settings->c_iflag & kIflagMask, c.iflag);
  EXPECT_EQ(settings->c_ospeed, c.speed);
  EXPECT_EQ(settings->c_ispeed, c.speed);
  EXPECT_EQ(settings->c_cc[VSTART], c.start);
  EXPECT_EQ(settings->c_cc[VSTOP], c.stop);
}

// Rates with a B constant map to it; 250000 and 12345 have none and go through BOTHER with the
// number kept in both speed fields. Mark parity expects CMSPAR with PARODD, space parity CMSPAR
// alone. INPCK is set only when both fParity and a parity mode are given. One and a half stop bits
// map to CSTOPB, like two. Cases without XON/XOFF expect both flow characters to be 0. Each
// instance is named after its case's name, so the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, TermiosFromDcbTest,
    ::testing::Values(
        MappingCase{"Tester9600_8N1", MakeDcb(9600, 8, NOPARITY, ONESTOPBIT), B9600 | CS8 | kOn, 0, 9600, 0, 0},
        MappingCase{"SlowStandard110", MakeDcb(110, 8, NOPARITY, ONESTOPBIT), B110 | CS8 | kOn, 0, 110, 0, 0},
        MappingCase{"FastStandard4M", MakeDcb(4000000, 8, NOPARITY, ONESTOPBIT), B4000000 | CS8 | kOn, 0, 4000000, 0,
                    0},
        MappingCase{"AnyRateThroughBother", MakeDcb(250000, 8, NOPARITY, ONESTOPBIT), BOTHER | CS8 | kOn, 0, 250000, 0,
                    0},
        MappingCase{"OddRateThroughBother", MakeDcb(12345, 8, NOPARITY, ONESTOPBIT), BOTHER | CS8 | kOn, 0, 12345, 0,
                    0},
        MappingCase{"SevenEvenChecked", MakeDcb(19200, 7, EVENPARITY, ONESTOPBIT, DCB_fBinary | DCB_fParity),
                    B19200 | CS7 | PARENB | kOn, INPCK, 19200, 0, 0},
        MappingCase{"SevenOddUnchecked", MakeDcb(19200, 7, ODDPARITY, ONESTOPBIT), B19200 | CS7 | PARENB | PARODD | kOn,
                    0, 19200, 0, 0},
        MappingCase{"MarkParity", MakeDcb(9600, 8, MARKPARITY, ONESTOPBIT),
                    B9600 | CS8 | PARENB | CMSPAR | PARODD | kOn, 0, 9600, 0, 0},
        MappingCase{"SpaceParity", MakeDcb(9600, 8, SPACEPARITY, ONESTOPBIT), B9600 | CS8 | PARENB | CMSPAR | kOn, 0,
                    9600, 0, 0},
        MappingCase{"ParityCheckWithoutParityChecksNothing",
                    MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | DCB_fParity), B9600 | CS8 | kOn, 0, 9600, 0,
                    0},
        MappingCase{"FiveBitsOneAndAHalfStop", MakeDcb(9600, 5, NOPARITY, ONE5STOPBITS), B9600 | CS5 | CSTOPB | kOn, 0,
                    9600, 0, 0},
        MappingCase{"SixBitsTwoStop", MakeDcb(9600, 6, NOPARITY, TWOSTOPBITS), B9600 | CS6 | CSTOPB | kOn, 0, 9600, 0,
                    0},
        MappingCase{"CtsFlow", MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, 0x0005), B9600 | CS8 | CRTSCTS | kOn, 0, 9600, 0,
                    0},
        MappingCase{"RtsHandshake", MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, 0x2001), B9600 | CS8 | CRTSCTS | kOn, 0,
                    9600, 0, 0},
        MappingCase{"HardwareFlowWithDtrHandshake", MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, 0x2025),
                    B9600 | CS8 | CRTSCTS | kOn, 0, 9600, 0, 0},
        MappingCase{"SoftwareFlow", MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, 0x0301, 0x11, 0x13), B9600 | CS8 | kOn,
                    IXON | IXOFF, 9600, 0x11, 0x13},
        MappingCase{"OutputXonXoffOwnCharacters",
                    MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | DCB_fOutX, 'A', 'B'), B9600 | CS8 | kOn, IXON,
                    9600, 'A', 'B'},
        MappingCase{"EngineFlagsLeaveTheTtyAlone",
                    MakeDcb(9600, 8, NOPARITY, ONESTOPBIT,
                            DCB_fBinary | DCB_fOutxDsrFlow | DCB_fDsrSensitivity | DCB_fTXContinueOnXoff |
                                DCB_fErrorChar | DCB_fNull | 0x3000),
                    B9600 | CS8 | kOn, 0, 9600, 0, 0}),
    [](const ::testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

// Output and local flags, HUPCL and VMIN are outside what a DCB names, so they must come through
// the mapping unchanged.
TEST(TermiosSettings, KeepsWhatTheBlockDoesNotName) {
  Termios2 current = MakeRaw(Cooked());
  current.c_oflag = ONLCR;
  current.c_lflag = NOFLSH;
  current.c_cflag |= HUPCL;
  current.c_cc[VMIN] = 1;
  current.c_line = 0;
  const std::optional<Termios2> settings = TermiosFromDcb(current, MakeDcb(57600, 8, EVENPARITY, TWOSTOPBITS));
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->c_oflag, current.c_oflag);
  EXPECT_EQ(settings->c_lflag, current.c_lflag);
  EXPECT_NE(settings->c_cflag & HUPCL, 0u);
  EXPECT_EQ(settings->c_cc[VMIN], 1);
}

// Byte sizes 4 and 9 are refused while 5 through 8 map in the table above. XON/XOFF with two equal
// characters, or with both left NUL, is refused because the two characters could not be told
// apart.
TEST(TermiosSettings, RefusesBlocksNoTtyCanTake) {
  const struct {
    const char* name;
    DCB dcb;
  } cases[] = {
      {"rate 0", MakeDcb(0, 8, NOPARITY, ONESTOPBIT)},
      {"4 data bits", MakeDcb(9600, 4, NOPARITY, ONESTOPBIT)},
      {"9 data bits", MakeDcb(9600, 9, NOPARITY, ONESTOPBIT)},
      {"parity 5", MakeDcb(9600, 8, 5, ONESTOPBIT)},
      {"stop bits 3", MakeDcb(9600, 8, NOPARITY, 3)},
      {"DTR control 3", MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | 0x0030)},
      {"XON/XOFF out, equal characters", MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | DCB_fOutX, 0x11, 0x11)},
      {"XON/XOFF in, both NUL", MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | DCB_fInX)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(TermiosFromDcb(MakeRaw(Cooked()), c.dcb).has_value()) << c.name;
  }
}

TEST(TermiosSettings, ModemLinesFollowDtrAndRtsControl) {
  const struct {
    DWORD flags;
    ModemLineChange change;
  } cases[] = {
      {0x0000, {0, TIOCM_DTR | TIOCM_RTS}}, {0x0010, {TIOCM_DTR, TIOCM_RTS}}, {0x0020, {TIOCM_DTR, TIOCM_RTS}},
      {0x1000, {TIOCM_RTS, TIOCM_DTR}},     {0x2000, {TIOCM_RTS, TIOCM_DTR}}, {0x3010, {TIOCM_DTR, TIOCM_RTS}},
      {0x2025, {TIOCM_DTR | TIOCM_RTS, 0}},
  };
  for (const auto& c : cases) {
    // The cases are keyed by raw flag values, so a failure prints them in hex.
    EXPECT_EQ(ModemLinesFromDcb(MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | c.flags)), c.change)
        << std::hex << c.flags;
  }
}

// At 3% of 115200 the window is 111744 to 118656, so 111800 and 118600 pass and 111700 fails.
// 230400 is about 7.8% below 250000, and an actual rate of 0 is never taken.
TEST(TermiosSettings, RateTakenWithinThreePercent) {
  const struct {
    DWORD requested;
    unsigned actual;
    bool taken;
  } cases[] = {
      {250000, 250000, true},  {115200, 111800, true},   {115200, 118600, true}, {115200, 111700, false},
      {250000, 230400, false}, {3000000, 115200, false}, {9600, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RateTaken(c.requested, c.actual), c.taken) << c.requested << " " << c.actual;
  }
}

}  // namespace
}  // namespace serial::platform
