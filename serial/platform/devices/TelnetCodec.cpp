/*
 * Implements the Telnet stream codec. Decoder walks its input one byte at a time through a small
 * state machine that is kept between calls, so a command split across reads is finished on the
 * next call. Data is compacted in place, while negotiations and subnegotiations go to the handler.
 * EscapeData and Command build outgoing bytes into fixed buffers and never allocate.
 */
#include "serial/platform/devices/TelnetCodec.h"

#include <algorithm>
#include <cstring>

namespace serial::platform::telnet {

namespace {

constexpr BYTE kCr = '\r';
constexpr BYTE kNul = 0;

}  // namespace

Decoder::Result Decoder::Decode(std::span<BYTE> bytes, Handler& handler) {
  // Every input byte gives at most one data byte, so the output never overtakes the input.
  std::size_t out = 0;
  for (std::size_t in = 0; in < bytes.size(); ++in) {
    const BYTE byte = bytes[in];
    switch (state_) {
      // After a CR in non-binary mode a following NUL is dropped, and any other byte is read as
      // ordinary data: CR NUL A gives CR A, while CR A gives CR A.
      case State::DataCr:
        state_ = State::Data;
        if (byte == kNul) break;
        [[fallthrough]];
      case State::Data:
        if (binary_ && byte != IAC) {
          // Binary data up to the next IAC is moved whole.
          const BYTE* run = bytes.data() + in;
          const void* iac = std::memchr(run, IAC, bytes.size() - in);
          const std::size_t length = iac != nullptr ? static_cast<const BYTE*>(iac) - run : bytes.size() - in;
          if (out != in) std::memmove(bytes.data() + out, run, length);
          out += length;
          in += length - 1;
          break;
        }
        if (byte == IAC) {
          state_ = State::Iac;
        } else {
          bytes[out++] = byte;
          if (byte == kCr && !binary_) state_ = State::DataCr;
        }
        break;
      case State::Iac:
        if (byte == IAC) {
          bytes[out++] = IAC;
          state_ = State::Data;
        } else if (byte >= WILL && byte <= DONT) {
          verb_ = byte;
          state_ = State::Verb;
        } else if (byte == SB) {
          state_ = State::SubOption;
        } else {
          // Other commands (NOP, GA, a stray SE...) are dropped with nothing emitted.
          state_ = State::Data;
        }
        break;
      case State::Verb:
        state_ = State::Data;
        handler.OnNegotiation(verb_, byte);
        break;
      case State::SubOption:
        subOption_ = byte;
        subSize_ = 0;
        subTruncated_ = false;
        state_ = State::Sub;
        break;
      case State::Sub:
      case State::SubIac:
        if (state_ == State::Sub && byte == IAC) {
          state_ = State::SubIac;
          break;
        }
        if (state_ == State::SubIac && byte == SE) {
          state_ = State::Data;
          if (handler.OnSubnegotiation(subOption_, std::span(sub_.data(), subSize_), subTruncated_)) {
            // Stopped right after IAC SE: consumed counts that SE, and the caller keeps the rest
            // of the buffer.
            return {out, in + 1};
          }
          break;
        }
        if (state_ == State::SubIac && byte != IAC) {
          // IAC and anything but SE or IAC ends the subnegotiation unfinished: it is dropped,
          // and the byte is read as the command it is.
          state_ = State::Iac;
          --in;
          break;
        }
        // Reached for a plain payload byte or for IAC IAC, which stores a single 255.
        state_ = State::Sub;
        if (subSize_ < sub_.size()) {
          sub_[subSize_++] = byte;
        } else {
          // Excess payload is dropped, but the state machine still waits for IAC SE, so the
          // framing stays intact.
          subTruncated_ = true;
        }
        break;
    }
  }
  return {out, bytes.size()};
}

Escaped EscapeData(std::span<const BYTE> data, std::span<BYTE> out, bool binary) {
  std::size_t in = 0;
  std::size_t produced = 0;
  while (in < data.size()) {
    // Runs without a byte to escape are copied whole.
    const BYTE* start = data.data() + in;
    const std::size_t left = data.size() - in;
    const BYTE* special = binary ? std::find(start, start + left, IAC)
                                 : std::find_if(start, start + left, [](BYTE b) { return b == IAC || b == kCr; });
    // The copy stops early when out runs short; special then lies beyond the copied part.
    const std::size_t plain = std::min<std::size_t>(special - start, out.size() - produced);
    std::copy_n(start, plain, out.data() + produced);
    produced += plain;
    in += plain;
    // Stops when all input is used, out is full, or the plain run did not fit, so no special byte
    // is escaped past a cut.
    if (in == data.size() || produced == out.size() || special != start + plain) break;
    // Escaped pairs are never split: one byte of room left ends the encoding.
    if (out.size() - produced < 2) break;
    const BYTE byte = data[in++];
    out[produced++] = byte;
    // IAC becomes IAC IAC and CR becomes CR NUL; for example "A\rB" into four bytes gives A CR NUL
    // B, with consumed 3 and produced 4.
    out[produced++] = byte == IAC ? IAC : kNul;
  }
  return {in, produced};
}

Command Command::Negotiation(BYTE verb, BYTE option) {
  Command command;
  command.Put(IAC);
  command.Put(verb);
  command.Put(option);
  return command;
}

Command Command::ComPort(BYTE commandCode, std::span<const BYTE> value) {
  Command command;
  command.Put(IAC);
  command.Put(SB);
  command.Put(kOptionComPort);
  command.Put(commandCode);
  // At most kMaxValue bytes go out, and each IAC among them is doubled.
  for (const BYTE byte : value.first(std::min(value.size(), kMaxValue))) {
    command.Put(byte);
    if (byte == IAC) command.Put(IAC);
  }
  command.Put(IAC);
  // The longest command is four header bytes, 32 value bytes doubled, and IAC SE: 70 bytes, which
  // is exactly the size of bytes_.
  command.Put(SE);
  return command;
}

}  // namespace serial::platform::telnet
