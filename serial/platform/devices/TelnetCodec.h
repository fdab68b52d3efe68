#pragma once
// The Telnet byte stream as a network-to-serial client speaks it: data with IAC escaping,
// option negotiation (WILL/WONT/DO/DONT) and subnegotiation (IAC SB ... IAC SE), with the
// binary, suppress-go-ahead and com-port options. Pure and bounded: no I/O, no allocation, and
// state of a fixed size whatever the peer sends.

#include <array>
#include <cstddef>
#include <span>

#include "serial/platform/Types.h"

namespace serial::platform::telnet {

inline constexpr BYTE IAC = 255;
inline constexpr BYTE DONT = 254;
inline constexpr BYTE DO = 253;
inline constexpr BYTE WONT = 252;
inline constexpr BYTE WILL = 251;
inline constexpr BYTE SB = 250;
inline constexpr BYTE SE = 240;

inline constexpr BYTE kOptionBinary = 0;
inline constexpr BYTE kOptionEcho = 1;
inline constexpr BYTE kOptionSuppressGoAhead = 3;
inline constexpr BYTE kOptionComPort = 44;

// Com-port commands as the client sends them; the server answers and notifies with the same
// number plus kServerReply.
enum ComPortCommand : BYTE {
  kSignature = 0,
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kFlowControlSuspend = 8,
  kFlowControlResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
inline constexpr BYTE kServerReply = 100;

// What the decoder found besides data. A handler that returns true from OnSubnegotiation stops
// the decoding right after that subnegotiation (the caller keeps the rest for later).
class Handler {
 public:
  virtual ~Handler() = default;
  // verb is WILL, WONT, DO or DONT.
  virtual void OnNegotiation(BYTE verb, BYTE option) = 0;
  // The payload after the option byte, unescaped; `truncated` when the peer sent more than the
  // decoder keeps (the excess is dropped).
  virtual bool OnSubnegotiation(BYTE option, std::span<const BYTE> payload, bool truncated) = 0;
};

class Decoder {
 public:
  // Payload bytes kept of one subnegotiation; the com-port option needs at most a few, a
  // signature text a few dozen.
  static constexpr std::size_t kMaxPayload = 64;

  struct Result {
    std::size_t data;      // data bytes now at the front of the buffer
    std::size_t consumed;  // input bytes used; less than the input only when the handler stopped
  };

  // Decodes `bytes` in place: the data bytes end up, in order, at its front. Sequences split
  // across calls are carried over. Commands other than negotiation and subnegotiation (NOP, GA,
  // a stray SE...) are dropped.
  Result Decode(std::span<BYTE> bytes, Handler& handler);

  // Whether the peer sends binary data. Until it does, CR NUL stands for CR as the protocol's
  // network virtual terminal sends it.
  void SetBinary(bool binary) { binary_ = binary; }

 private:
  enum class State : BYTE { Data, DataCr, Iac, Verb, SubOption, Sub, SubIac };
  State state_ = State::Data;
  bool binary_ = false;
  BYTE verb_ = 0;
  BYTE subOption_ = 0;
  std::size_t subSize_ = 0;
  bool subTruncated_ = false;
  std::array<BYTE, kMaxPayload> sub_{};
};

// Data ready for the wire: IAC doubled and, unless sending binary, CR followed by NUL.
struct Escaped {
  std::size_t consumed;  // input bytes encoded
  std::size_t produced;  // bytes written to the output
};
// Encodes as much of `data` as fits in `out` without splitting a byte's encoding.
Escaped EscapeData(std::span<const BYTE> data, std::span<BYTE> out, bool binary);

// One command for the wire, built in place.
class Command {
 public:
  // The longest command: a subnegotiation with kMaxValue value bytes, all of them escaped.
  static constexpr std::size_t kMaxValue = 32;

  // IAC verb option.
  static Command Negotiation(BYTE verb, BYTE option);
  // IAC SB 44 command value IAC SE, the value escaped; a value longer than kMaxValue is cut.
  static Command ComPort(BYTE command, std::span<const BYTE> value);
  static Command ComPort(BYTE command, BYTE value) { return ComPort(command, std::span(&value, 1)); }

  std::span<const BYTE> Bytes() const { return std::span(bytes_.data(), size_); }

 private:
  void Put(BYTE byte) { bytes_[size_++] = byte; }
  std::array<BYTE, 2 * kMaxValue + 6> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace serial::platform::telnet
