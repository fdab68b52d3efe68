#pragma once
// The serial component's enumerations and sets. Every enumeration is held in 8 bits with its
// members numbered from 0 in the order listed; a set holds member n as bit n.

#include <cstdint>

#include "serial/framework/Set.h"

namespace serial {

// Bit rate: the number in the name in bits per second; brCustom takes CustomBaudRate.
enum TBaudRate : std::uint8_t {
  brCustom,
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200,
  br128000,
  br256000
};
// One, one and a half, two stop bits.
enum TStopBits : std::uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
// Five to eight data bits per character.
enum TDataBits : std::uint8_t { dbFive, dbSix, dbSeven, dbEight };
enum TParityBits : std::uint8_t { prNone, prOdd, prEven, prMark, prSpace };
// How the device drives DTR: off, on, or as input handshake.
enum TDTRFlowControl : std::uint8_t { dtrDisable, dtrEnable, dtrHandshake };
// How the device drives RTS: off, on, as input handshake, or on while sending.
enum TRTSFlowControl : std::uint8_t { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
// The usual handshakes as one value over TComFlowControl's settings; fcCustom is any other mix.
enum TFlowControl : std::uint8_t { fcHardware, fcSoftware, fcNone, fcCustom };
// How line events reach the owner: a synchronised call on the main thread, messages to a hidden
// window of the main thread, or directly on the event thread.
enum TSyncMethod : std::uint8_t { smThreadSync, smWindowSync, smNone };
enum TStoreType : std::uint8_t { stRegistry, stIniFile };
// The groups of settings that are stored and loaded.
enum TStoredProp : std::uint8_t { spBasic, spFlowControl, spBuffer, spTimeouts, spParity, spOthers };
using TStoredProps = TSet<TStoredProp, std::uint8_t>;

// Line events; each has one bit of the device's event mask (ComEventsToMask).
enum TComEvent : std::uint8_t {
  evRxChar,
  evTxEmpty,
  evRxFlag,
  evRing,
  evBreak,
  evCTS,
  evDSR,
  evError,
  evRLSD,
  evRx80Full
};
using TComEvents = TSet<TComEvent, std::uint16_t>;

// Line signals that are on.
enum TComSignal : std::uint8_t { csCTS, csDSR, csRing, csRLSD };
using TComSignals = TSet<TComSignal, std::uint8_t>;

// Line errors.
enum TComError : std::uint8_t { ceFrame, ceRxParity, ceOverrun, ceBreak, ceIO, ceMode, ceRxOver, ceTxFull };
using TComErrors = TSet<TComError, std::uint8_t>;

}  // namespace serial
