/*
 * Drives a ComPortSession as a network converter would: bytes the test builds go through Decode,
 * and every byte the session writes lands in `sent` through the callback given at construction,
 * where TakeSent collects and clears it. Sub frames a com-port subnegotiation so expectations read
 * as commands. Accept brings the session to the accepted state before tests that need commands on
 * the wire. The tests cover option negotiation, which settings and line controls go out, how
 * notifications change the session's state, and where Decode stops early so its caller can react
 * between pieces.
 */
#include "serial/platform/devices/ComPortSession.h"

#include <gtest/gtest.h>

#include <vector>

#include "LineSettings.h"

namespace serial::platform {
namespace {

using namespace telnet;
using Bytes = std::vector<BYTE>;

// What a converter of the kind tests run against says first: it will suppress go-ahead and echo,
// wants binary both ways and asks for the com-port option.
const Bytes kGreeting = {IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, DONT, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44};

// Builds IAC SB 44 command value IAC SE and doubles each IAC inside the value as the wire needs
// it: Sub(kSetDataSize, {7}) gives IAC SB 44 kSetDataSize 7 IAC SE, while a value byte 0xFF goes
// out as 0xFF 0xFF.
Bytes Sub(BYTE command, Bytes value) {
  Bytes bytes = {IAC, SB, 44, command};
  for (const BYTE b : value) {
    bytes.push_back(b);
    if (b == IAC) bytes.push_back(IAC);
  }
  bytes.push_back(IAC);
  bytes.push_back(SE);
  return bytes;
}

class ComPortSessionTest : public ::testing::Test {
 protected:
  // Feeds bytes from the converter; returns the data among them.
  Bytes Feed(Bytes bytes) {
    Bytes data;
    std::span<BYTE> rest(bytes);
    // Decode may stop before the end of its input, so the loop resumes from the first unconsumed
    // byte until everything is taken. Decode leaves the data it found at the front of the span,
    // result.data bytes long, so those bytes are copied out before the span moves on.
    while (!rest.empty()) {
      const auto result = session.Decode(rest);
      data.insert(data.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(result.data));
      rest = rest.subspan(result.consumed);
    }
    return data;
  }
  Bytes TakeSent() { return std::exchange(sent, {}); }
  void Accept() {
    session.Start();
    Feed(kGreeting);
    ASSERT_EQ(session.ComPort(), ComPortSession::Acceptance::Accepted);
    // The negotiation replies are dropped, so each test sees only what its own calls send.
    TakeSent();
  }

  // Declared before session so it is constructed first; the session's send callback appends to it.
  Bytes sent;
  ComPortSession session{[this](std::span<const BYTE> bytes) { sent.insert(sent.end(), bytes.begin(), bytes.end()); }};
};

TEST_F(ComPortSessionTest, OffersItsOptionsAndAnswersOnlyWhatChangesAState) {
  // Start offers binary, suppress-go-ahead and the com-port option and asks for binary and
  // suppress-go-ahead in return; binary sending stays off until the converter's DO arrives.
  session.Start();
  EXPECT_EQ(TakeSent(), (Bytes{IAC, WILL, 0, IAC, WILL, 3, IAC, WILL, 44, IAC, DO, 0, IAC, DO, 3}));
  EXPECT_EQ(session.ComPort(), ComPortSession::Acceptance::Pending);
  EXPECT_FALSE(session.SendsBinary());

  // The greeting crosses the offers: its DO and WILL answer them, its echo is refused, and the
  // accepted com-port option asks for every modem line and the line errors.
  EXPECT_TRUE(Feed(kGreeting).empty());
  EXPECT_EQ(session.ComPort(), ComPortSession::Acceptance::Accepted);
  EXPECT_TRUE(session.SendsBinary());
  // Only the echo offer gets a reply, because the greeting's other options match the session's own
  // offers and close those negotiations without an answer.
  Bytes expected = {IAC, DONT, 1};
  for (const Bytes& mask : {Sub(kSetModemStateMask, {0xFF}), Sub(kSetLineStateMask, {0x1E})}) {
    expected.insert(expected.end(), mask.begin(), mask.end());
  }
  EXPECT_EQ(TakeSent(), expected);

  // The same again changes nothing and is not answered; an option nobody offered is refused.
  Feed(kGreeting);
  // The echo offer is refused again each time it arrives.
  EXPECT_EQ(TakeSent(), (Bytes{IAC, DONT, 1}));
  // The session offered neither option, so the DO is refused with WONT and the WILL with DONT.
  Feed({IAC, DO, 24, IAC, WILL, 31});
  EXPECT_EQ(TakeSent(), (Bytes{IAC, WONT, 24, IAC, DONT, 31}));
  // Binary withdrawn by the converter is acknowledged once; its data then reads CR NUL as CR.
  Feed({IAC, WONT, 0, IAC, WONT, 0});
  // The second WONT finds binary already off and changes nothing, so a single DONT goes out.
  EXPECT_EQ(TakeSent(), (Bytes{IAC, DONT, 0}));
  EXPECT_EQ(Feed({'\r', 0, 'x'}), (Bytes{'\r', 'x'}));
}

TEST_F(ComPortSessionTest, AConverterThatRefusesTheComPortOptionGetsNoCommands) {
  session.Start();
  Feed({IAC, DONT, 44});
  EXPECT_EQ(session.ComPort(), ComPortSession::Acceptance::Refused);
  // Negotiation replies are dropped; after this, settings, escapes and purges must all stay off
  // the wire.
  TakeSent();
  session.ApplySettings(MakeDcb(9600));
  session.Escape(SETDTR);
  session.PurgeReceived();
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ComPortSessionTest, SendsTheSettingsThatChangedAndEveryLineControl) {
  Accept();
  // 8 data bits, no parity, one stop bit at 115200, with DTR enabled and RTS left disabled.
  session.ApplySettings(MakeDcb(115200, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | (DTR_CONTROL_ENABLE << 4)));
  Bytes expected;
  // 115200 is 0x0001C200 and goes out as four big-endian bytes; data size, parity and stop size
  // follow, then four control commands in the order outbound flow, inbound flow, DTR, RTS.
  for (const Bytes& command : {Sub(kSetBaudRate, {0x00, 0x01, 0xC2, 0x00}), Sub(kSetDataSize, {8}),
                               Sub(kSetParity, {1}), Sub(kSetStopSize, {1}), Sub(kSetControl, {1}),
                               Sub(kSetControl, {14}), Sub(kSetControl, {8}), Sub(kSetControl, {12})}) {
    expected.insert(expected.end(), command.begin(), command.end());
  }
  EXPECT_EQ(TakeSent(), expected);
  // The same settings again send nothing: only differences from the last applied state go out.
  session.ApplySettings(MakeDcb(115200, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | (DTR_CONTROL_ENABLE << 4)));
  EXPECT_TRUE(TakeSent().empty());

  struct Case {
    const char* what;
    DCB dcb;
    Bytes commands;
  };
  const DWORD dtrOn = DTR_CONTROL_ENABLE << 4;
  // The cases run in order and each changes only some fields of the one before, so each expects
  // only the commands for what changed. A rate of 0xFF00 puts an IAC byte in the value, which Sub
  // doubles.
  const Case cases[] = {
      {"rate with an IAC byte", MakeDcb(0xFF00, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | dtrOn),
       Sub(kSetBaudRate, {0x00, 0x00, 0xFF, 0x00})},
      {"odd parity, 7 bits", MakeDcb(0xFF00, 7, ODDPARITY, ONESTOPBIT, DCB_fBinary | dtrOn),
       [] {
         Bytes b = Sub(kSetDataSize, {7});
         const Bytes p = Sub(kSetParity, {2});
         b.insert(b.end(), p.begin(), p.end());
         return b;
       }()},
      {"space parity, 2 stop bits", MakeDcb(0xFF00, 7, SPACEPARITY, TWOSTOPBITS, DCB_fBinary | dtrOn),
       [] {
         Bytes b = Sub(kSetParity, {5});
         const Bytes s = Sub(kSetStopSize, {2});
         b.insert(b.end(), s.begin(), s.end());
         return b;
       }()},
      {"RTS/CTS handshake",
       MakeDcb(0xFF00, 7, SPACEPARITY, TWOSTOPBITS,
               DCB_fBinary | dtrOn | DCB_fOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << 12)),
       [] {
         Bytes b = Sub(kSetControl, {3});
         const Bytes s = Sub(kSetControl, {16});
         b.insert(b.end(), s.begin(), s.end());
         return b;
       }()},
      {"XON/XOFF both ways, DTR off, RTS on",
       MakeDcb(0xFF00, 7, SPACEPARITY, TWOSTOPBITS, DCB_fBinary | DCB_fOutX | DCB_fInX | (RTS_CONTROL_ENABLE << 12)),
       [] {
         // One command for each of the four changes in the label, in the same order as the first
         // ApplySettings.
         Bytes b;
         for (const BYTE v : {2, 15, 9, 11}) {
           const Bytes s = Sub(kSetControl, {v});
           b.insert(b.end(), s.begin(), s.end());
         }
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.ApplySettings(c.dcb);
    EXPECT_EQ(TakeSent(), c.commands);
  }

  // By hand, always sent; a following ApplySettings restores what the settings say.
  session.Escape(SETRTS);
  session.Escape(CLRDTR);
  session.Escape(SETBREAK);
  session.Escape(CLRBREAK);
  // SETXOFF adds no command here; the six expected commands come from the other six calls.
  session.Escape(SETXOFF);
  session.PurgeReceived();
  session.PurgeTransmit();
  Bytes byHand;
  // SETRTS goes out although RTS was already on from the last case: changes made by hand are not
  // compared with the current state.
  for (const Bytes& command : {Sub(kSetControl, {11}), Sub(kSetControl, {9}), Sub(kSetControl, {5}),
                               Sub(kSetControl, {6}), Sub(kPurgeData, {1}), Sub(kPurgeData, {2})}) {
    byHand.insert(byHand.end(), command.begin(), command.end());
  }
  EXPECT_EQ(TakeSent(), byHand);
  session.Escape(SETDTR);
  session.Escape(CLRRTS);
  TakeSent();
  // DTR was set and RTS cleared by hand, so reapplying the last case's settings sends DTR off and
  // then RTS on, although the settings themselves did not change.
  session.ApplySettings(cases[4].dcb);
  Bytes restored = Sub(kSetControl, {9});
  const Bytes rts = Sub(kSetControl, {11});
  restored.insert(restored.end(), rts.begin(), rts.end());
  EXPECT_EQ(TakeSent(), restored);
}

TEST_F(ComPortSessionTest, NotificationsSetLinesErrorsAndSuspensionAndASignatureIsAnswered) {
  Accept();
  // Decode yields no data for a notification; ModemStatus then reports the notified lines as MS_
  // flags.
  EXPECT_EQ(Feed(Sub(107, {0xB3})), Bytes{});
  EXPECT_EQ(session.ModemStatus(), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
  Feed(Sub(106, {0x1F}));
  // Line errors from the two notifications accumulate until TakeLineErrors returns them and clears
  // them, so the next call yields zero.
  Feed(Sub(106, {0x61}));
  EXPECT_EQ(session.TakeLineErrors(), CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK);
  EXPECT_EQ(session.TakeLineErrors(), 0u);
  // The suspend and resume notifications switch Suspended on and off.
  Feed(Sub(108, {}));
  EXPECT_TRUE(session.Suspended());
  Feed(Sub(109, {}));
  EXPECT_FALSE(session.Suspended());

  // Malformed or unknown notifications change nothing.
  Feed(Sub(107, {}));
  Feed(Sub(107, {0x00, 0x00}));
  Feed(Sub(106, {}));
  Feed(Sub(107, Bytes(200, 0x00)));
  Feed(Sub(250, {1, 2, 3}));
  Feed({IAC, SB, 44, IAC, SE, IAC, SB, 5, 107, 0, IAC, SE});
  EXPECT_EQ(session.ModemStatus(), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
  EXPECT_TRUE(TakeSent().empty());

  // An empty signature notification is taken as a request and answered with the session's own
  // signature; one that carries text is only information and gets no answer.
  Feed(Sub(100, {}));
  EXPECT_EQ(TakeSent(), Sub(kSignature, {'V', 'a', 'n', 't', 'i', 'r', 'o'}));
  Feed(Sub(100, {'s', '2', 'n'}));
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ComPortSessionTest, WhileLinesAreWatchedDecodingStopsAfterEachLineChange) {
  Accept();
  Bytes input = {'a'};
  // CTS on, CTS on again, then all lines off, placed between two data bytes.
  for (const BYTE lines : {0x10, 0x10, 0x00}) {
    const Bytes n = Sub(107, {lines});
    input.insert(input.end(), n.begin(), n.end());
  }
  input.push_back('b');
  Bytes copy = input;
  // Without watching, one call takes everything and only the final all-off state remains.
  EXPECT_EQ(session.Decode(copy).consumed, copy.size());
  EXPECT_EQ(session.ModemStatus(), 0u);

  session.WatchLines(true);
  std::span<BYTE> rest(input);
  std::vector<DWORD> seen;
  while (!rest.empty()) {
    const std::size_t consumed = session.Decode(rest).consumed;
    // Decode consuming less than it was given marks a stop; the modem status at each stop is
    // recorded.
    if (consumed < rest.size()) seen.push_back(session.ModemStatus());
    rest = rest.subspan(consumed);
  }
  // The repeated state does not stop the decoding: it changed nothing.
  EXPECT_EQ(seen, (std::vector<DWORD>{MS_CTS_ON, 0}));
}

TEST_F(ComPortSessionTest, DecodingStopsRightAfterEachConfirmationOfAReceivePurge) {
  Accept();
  Bytes input = {'a'};
  // Confirmations of a transmit purge, a receive purge and a purge of both, each followed by one
  // data byte.
  for (const Bytes& part : {Sub(kServerReply + kPurgeData, {2}), Bytes{'b'}, Sub(kServerReply + kPurgeData, {1}),
                            Bytes{'c'}, Sub(kServerReply + kPurgeData, {3}), Bytes{'d'}}) {
    input.insert(input.end(), part.begin(), part.end());
  }
  std::span<BYTE> rest(input);
  std::vector<Bytes> pieces;
  // Each stop closes a piece, so data decoded before a receive-purge confirmation stays apart from
  // data after it.
  while (!rest.empty()) {
    const auto result = session.Decode(rest);
    pieces.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(result.data));
    rest = rest.subspan(result.consumed);
  }
  // A purge of the transmit buffer alone is no purge of what was received.
  EXPECT_EQ(pieces, (std::vector<Bytes>{{'a', 'b'}, {'c'}, {'d'}}));
  // The purge of both buffers counts as a receive purge, which gives two confirmations.
  EXPECT_EQ(session.ReceivePurgesConfirmed(), 2u);
}

}  // namespace
}  // namespace serial::platform
