/*
 * Turns a serial port's settings and line control into com-port option commands for a converter,
 * and turns the converter's notifications back into modem-line and line-error state. The decoder
 * feeds negotiations and subnegotiations back into OnNegotiation and OnSubnegotiation, which also
 * send the replies. Settings go out only while our side of the com-port option is Yes. Each value
 * is cached in sent_ so that only changes are sent, and the cache is cleared whenever the option
 * turns off.
 */
#include "serial/platform/devices/ComPortSession.h"

namespace serial::platform {

namespace {

using namespace telnet;

// SET-CONTROL values.
constexpr BYTE kOutboundNone = 1;
// Flow, break, DTR and RTS all use one SET-CONTROL command, so Sent keeps a separate last value
// for each group, or one group's value would hide another's change.
constexpr BYTE kOutboundXonXoff = 2;
constexpr BYTE kOutboundHardware = 3;
constexpr BYTE kBreakOn = 5;
constexpr BYTE kBreakOff = 6;
constexpr BYTE kDtrOn = 8;
constexpr BYTE kDtrOff = 9;
constexpr BYTE kRtsOn = 11;
constexpr BYTE kRtsOff = 12;
constexpr BYTE kInboundNone = 14;
constexpr BYTE kInboundXonXoff = 15;
constexpr BYTE kInboundHardware = 16;
constexpr BYTE kInboundDtr = 18;
constexpr BYTE kOutboundDsr = 19;

// PURGE-DATA values.
constexpr BYTE kPurgeReceive = 1;
constexpr BYTE kPurgeTransmit = 2;

// NOTIFY-LINESTATE bits.
constexpr BYTE kLineOverrun = 0x02;
constexpr BYTE kLineParity = 0x04;
constexpr BYTE kLineFraming = 0x08;
constexpr BYTE kLineBreak = 0x10;

// NOTIFY-MODEMSTATE puts CTS, DSR, RI and CD in the bits the MS_* values use.
constexpr BYTE kModemLevels = 0xF0;
// Masking the notification byte with kModemLevels therefore gives MS_* bits directly, and
// ModemStatus returns them unchanged.
static_assert(MS_CTS_ON == 0x10 && MS_DSR_ON == 0x20 && MS_RING_ON == 0x40 && MS_RLSD_ON == 0x80);

BYTE DataSizeValue(const DCB& dcb) { return dcb.ByteSize; }
// NONE 1, ODD 2, EVEN 3, MARK 4, SPACE 5.
BYTE ParityValue(const DCB& dcb) { return static_cast<BYTE>(dcb.Parity + 1); }
// 1 bit: 1, 2 bits: 2, 1.5 bits: 3.
BYTE StopSizeValue(const DCB& dcb) { return dcb.StopBits == ONE5STOPBITS ? 3 : dcb.StopBits == TWOSTOPBITS ? 2 : 1; }

// The shifted field is compared with DTR_CONTROL_* and RTS_CONTROL_* values, so each shift must
// match its mask's position.
DWORD DtrControl(const DCB& dcb) { return (dcb.Flags & DCB_fDtrControlMask) >> 4; }
DWORD RtsControl(const DCB& dcb) { return (dcb.Flags & DCB_fRtsControlMask) >> 12; }

// Only one outbound mode can be sent, so the flags are checked in order: CTS, then DSR, then
// XON/XOFF. With both CTS flow and fOutX set, hardware is sent.
BYTE OutboundFlowValue(const DCB& dcb) {
  if (dcb.Flags & DCB_fOutxCtsFlow) return kOutboundHardware;
  if (dcb.Flags & DCB_fOutxDsrFlow) return kOutboundDsr;
  if (dcb.Flags & DCB_fOutX) return kOutboundXonXoff;
  return kOutboundNone;
}

// The inbound order is RTS handshake, then XON/XOFF, then DTR handshake.
BYTE InboundFlowValue(const DCB& dcb) {
  if (RtsControl(dcb) == RTS_CONTROL_HANDSHAKE) return kInboundHardware;
  if (dcb.Flags & DCB_fInX) return kInboundXonXoff;
  if (DtrControl(dcb) == DTR_CONTROL_HANDSHAKE) return kInboundDtr;
  return kInboundNone;
}

}  // namespace

ComPortSession::ComPortSession(Sender sender) : sender_(std::move(sender)) {}

bool ComPortSession::WeSupport(BYTE option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}

bool ComPortSession::HeMaySupport(BYTE option) { return option == kOptionBinary || option == kOptionSuppressGoAhead; }

// The option state is set to WantYes before each request goes out, so the peer's agreement reaches
// AnswerOn as an answer and is not answered again.
void ComPortSession::Start() {
  if (asked_) return;
  asked_ = true;
  for (const BYTE option : {kOptionBinary, kOptionSuppressGoAhead, kOptionComPort}) {
    options_[option].us = Side::WantYes;
    SendNegotiation(WILL, option);
  }
  for (const BYTE option : {kOptionBinary, kOptionSuppressGoAhead}) {
    options_[option].him = Side::WantYes;
    SendNegotiation(DO, option);
  }
}

// No means Pending before Start, because nothing was asked yet, and Refused after it.
ComPortSession::Acceptance ComPortSession::ComPort() const {
  switch (options_[kOptionComPort].us) {
    case Side::Yes: return Acceptance::Accepted;
    case Side::WantYes: return Acceptance::Pending;
    case Side::No: break;
  }
  return asked_ ? Acceptance::Refused : Acceptance::Pending;
}

bool ComPortSession::SendsBinary() const { return options_[kOptionBinary].us == Side::Yes; }

telnet::Decoder::Result ComPortSession::Decode(std::span<BYTE> bytes) { return decoder_.Decode(bytes, *this); }

void ComPortSession::SendNegotiation(BYTE verb, BYTE option) { Send(Command::Negotiation(verb, option).Bytes()); }

void ComPortSession::SendComPort(BYTE command, std::span<const BYTE> value) {
  Send(Command::ComPort(command, value).Bytes());
}

// An empty cache never equals a value, so the first call for each command always sends.
void ComPortSession::SendChanged(BYTE command, std::optional<BYTE>& last, BYTE value) {
  if (last == value) return;
  last = value;
  SendComPort(command, std::span(&value, 1));
}

// WantYes means this is the peer's answer to our own request, and Yes means the option is already
// on. Neither gets a reply, which keeps two peers from looping.
void ComPortSession::AnswerOn(Side& side, bool supported, BYTE agree, BYTE refuse, BYTE option) {
  if (!supported) {
    SendNegotiation(refuse, option);
    return;
  }
  const Side was = side;
  side = Side::Yes;
  if (was == Side::No) SendNegotiation(agree, option);
}

// A refusal of our own request (WantYes) becomes No without a reply.
void ComPortSession::AnswerOff(Side& side, BYTE confirm, BYTE option) {
  if (side == Side::Yes) SendNegotiation(confirm, option);
  side = Side::No;
}

void ComPortSession::OnNegotiation(BYTE verb, BYTE option) {
  Option& state = options_[option];
  // The com-port state is taken before the switch so that the changes to on and to off below can
  // be detected.
  const bool wasComPortOn = ComPortOn();
  switch (verb) {
    case DO: AnswerOn(state.us, WeSupport(option), WILL, WONT, option); break;
    case DONT: AnswerOff(state.us, WONT, option); break;
    case WILL: AnswerOn(state.him, HeMaySupport(option), DO, DONT, option); break;
    case WONT: AnswerOff(state.him, DONT, option); break;
    default: break;
  }
  // Incoming data is decoded as binary only while the peer's side of BINARY is on.
  decoder_.SetBinary(options_[kOptionBinary].him == Side::Yes);
  if (!wasComPortOn && ComPortOn()) {
    // Whatever the converter did for a former client, it reports all lines and the errors.
    const BYTE all = 0xFF;
    SendComPort(kSetModemStateMask, std::span(&all, 1));
    SendComPort(kSetLineStateMask, std::span(&kLineStateMask, 1));
  }
  // Clearing the cache makes the first ApplySettings after a later acceptance send every value
  // again.
  if (wasComPortOn && !ComPortOn()) sent_ = {};
}

bool ComPortSession::OnSubnegotiation(BYTE option, std::span<const BYTE> payload, bool truncated) {
  // A cut subnegotiation's value is not the peer's: it is dropped whole.
  if (option != kOptionComPort || payload.empty() || truncated) return false;
  const BYTE command = payload[0];
  const std::span<const BYTE> value = payload.subspan(1);
  switch (command) {
    case kServerReply + telnet::kSignature:
      // An empty signature is the converter asking for ours; a text is its own.
      if (value.empty()) {
        SendComPort(kSignature,
                    std::span(reinterpret_cast<const BYTE*>(kClientSignature), sizeof kClientSignature - 1));
      }
      return false;
    case kServerReply + kNotifyLineState:
      if (value.size() != 1) return false;
      if (value[0] & kLineOverrun) lineErrors_ |= CE_OVERRUN;
      if (value[0] & kLineParity) lineErrors_ |= CE_RXPARITY;
      if (value[0] & kLineFraming) lineErrors_ |= CE_FRAME;
      if (value[0] & kLineBreak) lineErrors_ |= CE_BREAK;
      return false;
    case kServerReply + kNotifyModemState: {
      if (value.size() != 1) return false;
      // The mask keeps the line levels and drops the low bits, so the change check compares levels
      // only.
      const DWORD lines = value[0] & kModemLevels;
      const bool changed = lines != modemLines_;
      modemLines_ = lines;
      // This is true only for a real change while lines are watched.
      return changed && watchLines_;
    }
    case kServerReply + kPurgeData:
      // Only a confirmation whose value is one byte with the receive bit set is counted, so
      // ReceivePurgesConfirmed can match it to a PurgeReceived.
      if (value.size() != 1 || !(value[0] & kPurgeReceive)) return false;
      ++receivePurges_;
      return true;
    case kServerReply + kFlowControlSuspend: suspended_ = true; return false;
    case kServerReply + kFlowControlResume: suspended_ = false; return false;
    default:
      // Acknowledgements of what was set: the values were sent, and nothing waits for them.
      return false;
  }
}

void ComPortSession::ApplySettings(const DCB& dcb) {
  if (!ComPortOn()) return;
  if (sent_.baudRate != dcb.BaudRate) {
    sent_.baudRate = dcb.BaudRate;
    // The rate is sent most significant byte first. For example, 9600 is 0x2580 and goes out as 00
    // 00 25 80.
    const BYTE rate[4] = {static_cast<BYTE>(dcb.BaudRate >> 24), static_cast<BYTE>(dcb.BaudRate >> 16),
                          static_cast<BYTE>(dcb.BaudRate >> 8), static_cast<BYTE>(dcb.BaudRate)};
    SendComPort(kSetBaudRate, rate);
  }
  SendChanged(kSetDataSize, sent_.dataSize, DataSizeValue(dcb));
  SendChanged(kSetParity, sent_.parity, ParityValue(dcb));
  SendChanged(kSetStopSize, sent_.stopSize, StopSizeValue(dcb));
  SendChanged(kSetControl, sent_.outboundFlow, OutboundFlowValue(dcb));
  SendChanged(kSetControl, sent_.inboundFlow, InboundFlowValue(dcb));
  // Lines under handshake are the converter's to drive; the others follow the settings.
  if (DtrControl(dcb) != DTR_CONTROL_HANDSHAKE) {
    SendChanged(kSetControl, sent_.dtr, DtrControl(dcb) == DTR_CONTROL_DISABLE ? kDtrOff : kDtrOn);
  }
  if (RtsControl(dcb) != RTS_CONTROL_HANDSHAKE) {
    SendChanged(kSetControl, sent_.rts, RtsControl(dcb) == RTS_CONTROL_DISABLE ? kRtsOff : kRtsOn);
  }
}

void ComPortSession::Escape(DWORD function) {
  if (!ComPortOn()) return;
  // Line control by hand is always sent: the converter's line may have moved since.
  const auto set = [this](std::optional<BYTE>& last, BYTE value) {
    last = value;
    SendComPort(kSetControl, std::span(&value, 1));
  };
  switch (function) {
    case SETDTR: set(sent_.dtr, kDtrOn); break;
    case CLRDTR: set(sent_.dtr, kDtrOff); break;
    case SETRTS: set(sent_.rts, kRtsOn); break;
    case CLRRTS: set(sent_.rts, kRtsOff); break;
    // Break state is not cached, so ApplySettings never sends it or resends it.
    case SETBREAK: SendComPort(kSetControl, std::span(&kBreakOn, 1)); break;
    case CLRBREAK: SendComPort(kSetControl, std::span(&kBreakOff, 1)); break;
    default: break;
  }
}

void ComPortSession::PurgeReceived() {
  if (ComPortOn()) SendComPort(kPurgeData, std::span(&kPurgeReceive, 1));
}

void ComPortSession::PurgeTransmit() {
  if (ComPortOn()) SendComPort(kPurgeData, std::span(&kPurgeTransmit, 1));
}

// Errors accumulate across notifications until they are taken. Each call returns them and clears
// them.
DWORD ComPortSession::TakeLineErrors() {
  const DWORD errors = lineErrors_;
  lineErrors_ = 0;
  return errors;
}

}  // namespace serial::platform
