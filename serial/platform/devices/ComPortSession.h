#pragma once
// The client side of a network-to-serial converter's com-port option (Telnet option 44) over a
// Telnet stream: the option negotiation, the commands that line settings and line control
// become, and what the converter's notifications say about its modem lines and line errors.
// Pure: bytes come in through Decode and go out through the sender given at construction, so
// every peer behaviour can be played to it in a test. Its state has a fixed size.
//
// What a caller may rely on:
// - Start offers binary transmission both ways, suppress-go-ahead both ways and the com-port
//   option; the converter's answer to the last decides ComPort(). Every other option the peer
//   offers or asks for is refused, and no request that would not change an option's state is
//   ever answered, so two peers never loop.
// - Settings and line control go out only once the converter has accepted the com-port option,
//   and only the values that differ from those last sent (the first ApplySettings sends all).
//   Nothing waits for the converter's acknowledgement: a converter whose device cannot take a
//   value (a pty has no modem lines) simply does not confirm it.
// - NOTIFY-MODEMSTATE sets the lines ModemStatus reports (MS_* bits); NOTIFY-LINESTATE adds
//   overrun, parity, framing and break to what TakeLineErrors reports; FLOWCONTROL-SUSPEND and
//   -RESUME set Suspended. A notification whose value is not one byte, and any subnegotiation
//   cut short or too long to keep, changes nothing.

#include <array>
#include <functional>
#include <optional>
#include <span>

#include "serial/platform/CommTypes.h"
#include "serial/platform/devices/TelnetCodec.h"

namespace serial::platform {

class ComPortSession final : public telnet::Handler {
 public:
  using Sender = std::function<void(std::span<const BYTE>)>;
  enum class Acceptance : BYTE { Pending, Accepted, Refused };

  // The text this client gives when the converter asks for its signature.
  static constexpr char kClientSignature[] = "Vantiro";
  // The line states the converter is asked to report: overrun, parity, framing, break.
  static constexpr BYTE kLineStateMask = 0x1E;

  explicit ComPortSession(Sender sender);

  void Start();
  Acceptance ComPort() const;
  // Whether data goes out binary (else CR is sent as CR NUL).
  bool SendsBinary() const;

  // Decodes bytes from the converter in place (see telnet::Decoder::Decode). While lines are
  // watched it stops right after a notification that changed a modem line, so that the change is
  // seen before the next one; and it always stops right after the confirmation of a purge of the
  // receive buffer, so that the data before it can be told from the data after it.
  telnet::Decoder::Result Decode(std::span<BYTE> bytes);
  void WatchLines(bool watch) { watchLines_ = watch; }

  void ApplySettings(const DCB& dcb);
  // SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK and CLRBREAK as SET-CONTROL; other codes send
  // nothing.
  void Escape(DWORD function);
  // PURGE-DATA: the converter's receive buffer (what its line received), its transmit buffer.
  void PurgeReceived();
  void PurgeTransmit();

  // How many purges of its receive buffer the converter has confirmed so far.
  unsigned ReceivePurgesConfirmed() const { return receivePurges_; }

  DWORD ModemStatus() const { return modemLines_; }
  DWORD TakeLineErrors();
  bool Suspended() const { return suspended_; }

  void OnNegotiation(BYTE verb, BYTE option) override;
  bool OnSubnegotiation(BYTE option, std::span<const BYTE> payload, bool truncated) override;

 private:
  // One side of an option, after RFC 1143 without the queue bit: a client only ever asks for an
  // option once and never withdraws it.
  enum class Side : BYTE { No, Yes, WantYes };
  struct Option {
    Side us = Side::No;
    Side him = Side::No;
  };
  // Values as last sent, by com-port command (SET-CONTROL kept per group).
  struct Sent {
    std::optional<DWORD> baudRate;
    std::optional<BYTE> dataSize, parity, stopSize, outboundFlow, inboundFlow, dtr, rts;
  };

  static bool WeSupport(BYTE option);
  static bool HeMaySupport(BYTE option);
  void Send(std::span<const BYTE> bytes) { sender_(bytes); }
  void SendNegotiation(BYTE verb, BYTE option);
  // The peer asks for one side of an option on (`side` is ours for DO, his for WILL): agreed
  // with `agree` unless it already was or we asked first, refused with `refuse` if unsupported.
  void AnswerOn(Side& side, bool supported, BYTE agree, BYTE refuse, BYTE option);
  // The peer asks for it off: confirmed with `confirm` when it was on.
  void AnswerOff(Side& side, BYTE confirm, BYTE option);
  void SendComPort(BYTE command, std::span<const BYTE> value);
  // Sends a one-byte command when the value differs from what was last sent for it.
  void SendChanged(BYTE command, std::optional<BYTE>& last, BYTE value);
  bool ComPortOn() const { return options_[telnet::kOptionComPort].us == Side::Yes; }

  Sender sender_;
  telnet::Decoder decoder_;
  std::array<Option, 256> options_{};
  bool asked_ = false;
  Sent sent_;
  bool watchLines_ = false;
  DWORD modemLines_ = 0;
  DWORD lineErrors_ = 0;
  bool suspended_ = false;
  unsigned receivePurges_ = 0;
};

}  // namespace serial::platform
