/*
 * Tests the Telnet codec. Decoder splits a byte stream into data and commands and reports
 * negotiations and subnegotiations to a Handler. EscapeData prepares outgoing data, and Command
 * builds negotiation and COM-port option frames. Decode compacts the data bytes in place at the
 * front of the span it is given and returns how many are data and how many input bytes it
 * consumed. Decoder keeps its state between calls, so each case is replayed whole and split into
 * pieces, and every split must give the same result.
 */
#include "serial/platform/devices/TelnetCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace serial::platform::telnet {
namespace {

using Bytes = std::vector<BYTE>;

// What the decoder reported, in order, as text: "WILL 3", "SB 44 [6b 00]", "SB 44 [..] cut".
class Recorder : public Handler {
 public:
  // Indexing by verb - WILL relies on WILL, WONT, DO and DONT being consecutive codes in that
  // order.
  void OnNegotiation(BYTE verb, BYTE option) override {
    const char* names[] = {"WILL", "WONT", "DO", "DONT"};
    seen.push_back(std::string(names[verb - WILL]) + " " + std::to_string(option));
  }
  // The return value asks the decoder to stop right after this subnegotiation when stopOnSub is
  // set.
  bool OnSubnegotiation(BYTE option, std::span<const BYTE> payload, bool truncated) override {
    std::string text = "SB " + std::to_string(option) + " [";
    for (const BYTE b : payload) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", b);
      // No space goes right after '[', so an empty payload prints as "[]".
      text += (text.back() == '[' ? "" : " ") + std::string(hex);
    }
    seen.push_back(text + "]" + (truncated ? " cut" : ""));
    return stopOnSub;
  }
  std::vector<std::string> seen;
  bool stopOnSub = false;
};

// Decodes the input in pieces of `piece` bytes; returns the data.
Bytes DecodeInPieces(Decoder& decoder, Recorder& recorder, Bytes input, std::size_t piece) {
  Bytes data;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    // The last piece may be shorter than `piece`.
    std::span<BYTE> part(input.data() + at, std::min(piece, input.size() - at));
    const auto result = decoder.Decode(part, recorder);
    // The recorder here never asks to stop, so every byte of each piece must be consumed.
    EXPECT_EQ(result.consumed, part.size());
    // The data was compacted to the front of the piece, so only its first result.data bytes are
    // kept.
    data.insert(data.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(result.data));
  }
  return data;
}

struct DecodeCase {
  const char* what;
  Bytes input;
  bool binary;
  Bytes data;
  std::vector<std::string> seen;
};

TEST(TelnetDecoder, SeparatesDataFromCommandsWhereverTheInputIsSplit) {
  // Option 44 is the COM-port option, as the Command test shows. Each IAC IAC pair yields one
  // 0xFF, and 107 prints as "6b" because payloads are shown in hex.
  const DecodeCase cases[] = {
      {"plain data", {'a', 'b', 0, 0xFE}, true, {'a', 'b', 0, 0xFE}, {}},
      {"doubled IAC is one data byte", {'x', IAC, IAC, IAC, IAC, 'y'}, true, {'x', 0xFF, 0xFF, 'y'}, {}},
      {"negotiations",
       {IAC, WILL, 3, 'a', IAC, DONT, 1, IAC, DO, 44, IAC, WONT, 0},
       true,
       {'a'},
       {"WILL 3", "DONT 1", "DO 44", "WONT 0"}},
      {"modem state notification", {'a', IAC, SB, 44, 107, 0x30, IAC, SE, 'b'}, true, {'a', 'b'}, {"SB 44 [6b 30]"}},
      {"IAC inside a subnegotiation is doubled",
       {IAC, SB, 44, 101, 0, 0, IAC, IAC, IAC, IAC, IAC, SE},
       true,
       {},
       {"SB 44 [65 00 00 ff ff]"}},
      {"other commands are dropped", {'a', IAC, 241, IAC, 249, IAC, SE, IAC, 246, 'b'}, true, {'a', 'b'}, {}},
      {"a subnegotiation cut by a command is dropped and the command read",
       {IAC, SB, 44, 7, IAC, WILL, 0, 'z'},
       true,
       {'z'},
       {"WILL 0"}},
      {"empty subnegotiation", {IAC, SB, 44, IAC, SE}, true, {}, {"SB 44 []"}},
      {"CR NUL is CR until binary",
       {'\r', 0, 'a', '\r', '\n', '\r', IAC, IAC},
       false,
       {'\r', 'a', '\r', '\n', '\r', 0xFF},
       {}},
      {"CR NUL stays in binary", {'\r', 0}, true, {'\r', 0}, {}},
  };
  for (const DecodeCase& c : cases) {
    // A piece as long as the input means one call; pieces of 1, 2 and 3 bytes make IAC sequences
    // straddle calls.
    for (const std::size_t piece : {c.input.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      Decoder decoder;
      decoder.SetBinary(c.binary);
      Recorder recorder;
      EXPECT_EQ(DecodeInPieces(decoder, recorder, c.input, piece), c.data);
      EXPECT_EQ(recorder.seen, c.seen);
    }
  }
}

TEST(TelnetDecoder, KeepsABoundedPartOfAnEndlessSubnegotiationAndGoesOnAfterIt) {
  Decoder decoder;
  decoder.SetBinary(true);
  Recorder recorder;
  Bytes flood = {IAC, SB, 44, 100};
  // A million 'x' bytes follow with no IAC SE, so the subnegotiation never ends inside the flood.
  flood.resize(flood.size() + 1'000'000, 'x');
  // The decoder reports nothing until SE arrives and yields no data meanwhile.
  EXPECT_TRUE(DecodeInPieces(decoder, recorder, flood, 4096).empty());
  EXPECT_TRUE(recorder.seen.empty());
  EXPECT_EQ(DecodeInPieces(decoder, recorder, {IAC, SE, 'o', 'k'}, 4), (Bytes{'o', 'k'}));
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_TRUE(recorder.seen[0].ends_with("] cut"));
  // Each kept payload byte prints two hex digits plus a separating space, less one space for the
  // first byte. That gives 12 + 3 * kMaxPayload - 1, so exactly kMaxPayload bytes are kept, the
  // leading 100 included.
  EXPECT_EQ(recorder.seen[0].size(), std::string("SB 44 [] cut").size() + 3 * Decoder::kMaxPayload - 1);
}

TEST(TelnetDecoder, StopsRightAfterASubnegotiationWhenTheHandlerAsks) {
  Decoder decoder;
  decoder.SetBinary(true);
  Recorder recorder;
  recorder.stopOnSub = true;
  Bytes input = {'a', IAC, SB, 44, 107, 0x10, IAC, SE, 'b', IAC, SB, 44, 107, 0, IAC, SE};
  auto result = decoder.Decode(input, recorder);
  EXPECT_EQ(result.data, 1u);
  // 8 covers 'a' and the seven bytes of the first frame; decoding stops there.
  EXPECT_EQ(result.consumed, 8u);
  EXPECT_EQ(input[0], 'a');
  std::span<BYTE> rest(input.data() + result.consumed, input.size() - result.consumed);
  // The resumed call starts at 'b', which stays at rest[0] as the one data byte.
  result = decoder.Decode(rest, recorder);
  EXPECT_EQ(result.data, 1u);
  EXPECT_EQ(result.consumed, rest.size());
  EXPECT_EQ(rest[0], 'b');
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"SB 44 [6b 10]", "SB 44 [6b 00]"}));
}

TEST(TelnetEscape, DoublesIacAndPadsCrOnlyOutsideBinaryNeverSplittingAByte) {
  const Bytes data = {'a', 0xFF, '\r', 'b', 0xFF};
  Bytes out(16);
  auto escaped = EscapeData(data, out, true);
  EXPECT_EQ(escaped.consumed, data.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(escaped.produced)),
            (Bytes{'a', 0xFF, 0xFF, '\r', 'b', 0xFF, 0xFF}));
  // Outside binary, a CR is padded with a NUL, as the decoder's CR NUL case expects.
  escaped = EscapeData(data, out, false);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(escaped.produced)),
            (Bytes{'a', 0xFF, 0xFF, '\r', 0, 'b', 0xFF, 0xFF}));
  // Room for "a" and one half of the escaped 0xFF: the 0xFF waits whole.
  escaped = EscapeData(data, std::span(out.data(), 2), true);
  // Two bytes of room take 'a' but not the doubled 0xFF, so nothing of it is written.
  EXPECT_EQ(escaped.consumed, 1u);
  EXPECT_EQ(escaped.produced, 1u);
  escaped = EscapeData(data, std::span(out.data(), 3), true);
  EXPECT_EQ(escaped.consumed, 2u);
  EXPECT_EQ(escaped.produced, 3u);
}

TEST(TelnetEscape, RoundTripsEveryByteValueThroughTheDecoder) {
  Bytes data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<BYTE>(i));
  for (const bool binary : {true, false}) {
    // Each byte escapes to at most two, so twice the input always fits.
    Bytes wire(2 * data.size());
    const auto escaped = EscapeData(data, wire, binary);
    ASSERT_EQ(escaped.consumed, data.size());
    wire.resize(escaped.produced);
    Decoder decoder;
    decoder.SetBinary(binary);
    Recorder recorder;
    // Pieces of 7 place escapes across call boundaries; all 256 bytes must come back and no
    // command may be reported.
    EXPECT_EQ(DecodeInPieces(decoder, recorder, wire, 7), data);
    EXPECT_TRUE(recorder.seen.empty());
  }
}

TEST(TelnetCommand, BuildsNegotiationsAndEscapedComPortCommands) {
  const auto negotiation = Command::Negotiation(WILL, kOptionComPort);
  EXPECT_EQ(Bytes(negotiation.Bytes().begin(), negotiation.Bytes().end()), (Bytes{IAC, WILL, 44}));
  const BYTE rate[] = {0x00, 0x00, 0xFF, 0x00};
  const auto command = Command::ComPort(kSetBaudRate, rate);
  // The frame is IAC SB 44, then 1 for kSetBaudRate, the value with its 0xFF doubled, and then IAC
  // SE.
  EXPECT_EQ(Bytes(command.Bytes().begin(), command.Bytes().end()), (Bytes{IAC, SB, 44, 1, 0, 0, IAC, IAC, 0, IAC, SE}));
  const Bytes tooLong(100, IAC);
  const auto cut = Command::ComPort(kSignature, tooLong);
  // The value is cut to kMaxValue bytes, each IAC then doubled, between the 4-byte head IAC SB 44
  // command and the 2-byte IAC SE.
  EXPECT_EQ(cut.Bytes().size(), 4 + 2 * Command::kMaxValue + 2);
}

}  // namespace
}  // namespace serial::platform::telnet
