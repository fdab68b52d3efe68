/*
 * Checks how the serial component turns its properties into calls on the virtual loop-back device,
 * whose call log the tests read back with TakeLog and take apart with LoggedField. Most tests open
 * the device in the OpenComPort fixture, change a property, and compare the logged SetupComm,
 * SetCommState and SetCommTimeouts calls with what the device should get. The closed-port test
 * checks that values stored while closed reach the device on the next ApplyAllSettings.
 * ComPortFailures adds a hook that records each report, to check when a failure is thrown as
 * EComPort and when it goes to the hook instead.
 */
#include "serial/CustomComPort.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestComPort.h"

namespace serial {
namespace {

using testing_support::LoggedField;
using testing_support::TakeLog;
using testing_support::TTestComPort;
using Log = std::vector<std::string>;

// Both queue sizes at their default of 1024, as ApplyAllSettings sends them first.
const std::string kSetupComm = "SetupComm(1024, 1024)";
// The default timeouts as logged: a read interval of -1 goes out as 4294967295, the 32-bit pattern
// of -1.
const std::string kTimeouts =
    "SetCommTimeouts(ReadIntervalTimeout=4294967295, ReadTotalTimeoutMultiplier=0, ReadTotalTimeoutConstant=0, "
    "WriteTotalTimeoutMultiplier=100, WriteTotalTimeoutConstant=1000)";

class OpenComPort : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERT stops the test if the loop-back port did not open; TakeLog then drops the
    // opening's own calls, so each test sees only what it makes.
    ASSERT_TRUE(port.OpenDevice());
    TakeLog();
  }

  // The block of the last SetCommState since the last TakeLog; fails the test if there was none.
  std::string LastState() {
    const Log log = TakeLog();
    // Walking backwards picks the latest SetCommState when several were logged; with none, the
    // empty result also makes any LoggedField check on it read "<no ...>" and fail.
    for (auto call = log.rbegin(); call != log.rend(); ++call) {
      if (call->starts_with("SetCommState(")) return *call;
    }
    ADD_FAILURE() << "no SetCommState";
    return {};
  }

  // The class's destructor drops the exception hook and then closes the port.
  TTestComPort port{nullptr};
};

// A plain TComPort that is never opened, so these are the stored defaults; the input size of 1024
// is what kSetupComm carries.
TEST(CustomComPort, StartsWithItsInitialValues) {
  const TComPort port(nullptr);
  EXPECT_EQ(port.Handle(), platform::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(port.BaudRate(), br9600);
  EXPECT_EQ(port.CustomBaudRate(), 9600);
  EXPECT_EQ(port.Port(), u"COM1");
  EXPECT_EQ(port.StopBits(), sbOneStopBit);
  EXPECT_EQ(port.DataBits(), dbEight);
  EXPECT_EQ(port.Events().RawBits(), 0x03FF);
  EXPECT_EQ(port.StoredProps(), TStoredProps{spBasic});
  EXPECT_TRUE(port.TriggersOnRxChar());
  EXPECT_EQ(port.EventThreadPriority(), tpNormal);
  EXPECT_EQ(port.SyncMethod(), smThreadSync);
  EXPECT_EQ(port.CodePage(), 0u);
  EXPECT_EQ(port.EventChar(), 0);
  EXPECT_EQ(port.FlowControl().XonChar(), 17);
  EXPECT_EQ(port.FlowControl().FlowControl(), fcNone);
  EXPECT_EQ(port.Timeouts().ReadInterval(), -1);
  EXPECT_EQ(port.Buffer().InputSize(), 1024);
  EXPECT_FALSE(port.OnException());
}

TEST_F(OpenComPort, TheTestersSettingsReachTheDeviceInThreeCalls) {
  port.FlowControl().SetXonChar(0);
  port.FlowControl().SetXoffChar(0);
  // On an open port each character setter applies at once, one call apiece.
  EXPECT_EQ(TakeLog().size(), 2u);
  port.ApplyAllSettings();
  // ApplyAllSettings sends buffers, then line state, then timeouts; XonLim and XoffLim of 256 are
  // a quarter of the 1024-byte input queue.
  EXPECT_EQ(TakeLog(),
            (Log{kSetupComm,
                 "SetCommState(DCBlength=28, BaudRate=9600, Flags=0x00000001, XonLim=256, XoffLim=256, "
                 "ByteSize=8, Parity=0, StopBits=0, XonChar=0, XoffChar=0, ErrorChar=0, EofChar=0, EvtChar=0)",
                 kTimeouts}));
}

TEST_F(OpenComPort, ANewComponentSendsTheXonAndXoffCharacters) {
  port.ApplyAllSettings();
  const Log log = TakeLog();
  // log[1] is the SetCommState between SetupComm and SetCommTimeouts.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(LoggedField(log[1], "XonChar"), "17");
  EXPECT_EQ(LoggedField(log[1], "XoffChar"), "19");
}

// Each row names a setup, the Flags word its last SetCommState must carry, and what FlowControl()
// must read back: fcCustom when the settings match none of the named modes, as with RTS on alone.
TEST_F(OpenComPort, FlagsWordAndCompositeReadingOfEachFlowControlCase) {
  struct Case {
    const char* name;
    std::function<void(TComFlowControl&)> change;
    const char* flags;
    TFlowControl reads;
  };
  const Case cases[] = {
      {"hardware", [](auto& f) { f.SetFlowControl(fcHardware); }, "0x00002005", fcHardware},
      {"hardware, DTR handshake",
       [](auto& f) {
         f.SetFlowControl(fcHardware);
         f.SetControlDTR(dtrHandshake);
       },
       "0x00002025", fcHardware},
      {"software", [](auto& f) { f.SetFlowControl(fcSoftware); }, "0x00000301", fcSoftware},
      {"RTS on", [](auto& f) { f.SetControlRTS(rtsEnable); }, "0x00001001", fcCustom},
      {"RTS toggle, DSR flow and sensitivity, continue on XOFF",
       [](auto& f) {
         f.SetControlRTS(rtsToggle);
         f.SetOutDSRFlow(true);
         f.SetDSRSensitivity(true);
         f.SetTxContinueOnXoff(true);
       },
       "0x000030C9", fcCustom},
      {"none after hardware keeps DTR",
       [](auto& f) {
         // Going back to none keeps the DTR choice, so Flags differ from the 0x00000001 of a fresh
         // port.
         f.SetFlowControl(fcHardware);
         f.SetControlDTR(dtrEnable);
         f.SetFlowControl(fcNone);
       },
       "0x00000011", fcNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh TComFlowControl gives every row the same starting flags; the TakeLog after it keeps
    // the reset's own SetCommState out of LastState.
    port.SetFlowControl(TComFlowControl());
    TakeLog();
    c.change(port.FlowControl());
    EXPECT_EQ(LoggedField(LastState(), "Flags"), c.flags);
    EXPECT_EQ(port.FlowControl().FlowControl(), c.reads);
  }
}

TEST_F(OpenComPort, WritingCustomChangesNoFieldButStillApplies) {
  port.FlowControl().SetControlRTS(rtsEnable);
  TakeLog();
  // fcCustom sets no field, yet still sends one SetCommState carrying the flags made by RTS on.
  port.FlowControl().SetFlowControl(fcCustom);
  const Log log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(LoggedField(log[0], "Flags"), "0x00001001");
}

TEST_F(OpenComPort, LineSettingsTakeParityCharactersAndRatesAsTheDeviceNeedsThem) {
  port.Parity().SetReplace(true);
  port.Parity().SetReplaceChar(u'?');
  std::string state = LastState();
  // Replacement shows in neither the flags nor ErrorChar while parity checking is off.
  EXPECT_EQ(LoggedField(state, "Flags"), "0x00000001");
  EXPECT_EQ(LoggedField(state, "ErrorChar"), "0");
  port.Parity().SetCheck(true);
  port.Parity().SetBits(prMark);
  state = LastState();
  // With checking on, the '?' goes out as ErrorChar 63 and prMark as Parity 3.
  EXPECT_EQ(LoggedField(state, "Flags"), "0x00000403");
  EXPECT_EQ(LoggedField(state, "ErrorChar"), "63");
  EXPECT_EQ(LoggedField(state, "Parity"), "3");

  port.SetDiscardNull(true);
  port.SetDataBits(dbSeven);
  port.SetStopBits(sbTwoStopBits);
  port.SetEventChar(u'\u0141');
  state = LastState();
  EXPECT_EQ(LoggedField(state, "Flags"), "0x00000C03");
  EXPECT_EQ(LoggedField(state, "ByteSize"), "7");
  EXPECT_EQ(LoggedField(state, "StopBits"), "2");
  // EventChar keeps only the low byte of the UTF-16 character: 0x0141 becomes 0x41, logged as 65.
  EXPECT_EQ(LoggedField(state, "EvtChar"), "65");

  port.SetCustomBaudRate(250000);
  // The custom rate reaches the device only while BaudRate is brCustom; once br115200 is chosen,
  // the later 250001 is stored but 115200 goes out.
  EXPECT_EQ(LoggedField(LastState(), "BaudRate"), "9600");
  port.SetBaudRate(brCustom);
  EXPECT_EQ(LoggedField(LastState(), "BaudRate"), "250000");
  port.SetBaudRate(br115200);
  port.SetCustomBaudRate(250001);
  EXPECT_EQ(LoggedField(LastState(), "BaudRate"), "115200");
}

TEST_F(OpenComPort, XonAndXoffLimitsAreAQuarterOfTheInputQueueInSixteenBits) {
  port.Buffer().SetInputSize(100);
  // An input size set on an open port sends SetupComm at once, but the limits follow only with the
  // next line settings.
  EXPECT_EQ(TakeLog(), Log{"SetupComm(100, 1024)"});
  port.ApplyLineSettings();
  std::string state = LastState();
  EXPECT_EQ(LoggedField(state, "XonLim"), "25");
  EXPECT_EQ(LoggedField(state, "XoffLim"), "25");
  port.Buffer().SetInputSize(300000);
  port.ApplyLineSettings();
  state = LastState();
  // 300000 / 4 = 75000, which does not fit 16 bits; 75000 - 65536 = 9464 is what goes out.
  EXPECT_EQ(LoggedField(state, "XonLim"), "9464");
  EXPECT_EQ(LoggedField(state, "XoffLim"), "9464");
}

TEST_F(OpenComPort, PositiveOddBufferSizesAreEvenedDownwardAndStillApplied) {
  port.Buffer().SetInputSize(1025);
  // 1025 is evened down to 1024 and still sent, so the log equals kSetupComm.
  EXPECT_EQ(port.Buffer().InputSize(), 1024);
  EXPECT_EQ(TakeLog(), Log{kSetupComm});
  // A stand-alone buffer shows the rule without a device: 1 becomes 0, while the negative -3 is
  // kept as it is.
  TComBuffer buffer;
  buffer.SetOutputSize(1);
  EXPECT_EQ(buffer.OutputSize(), 0);
  buffer.SetOutputSize(-3);
  EXPECT_EQ(buffer.OutputSize(), -3);
}

TEST_F(OpenComPort, TimeoutsMinusOneIsMaxdwordOtherNegativesKeepTheirBits) {
  port.Timeouts().SetReadInterval(-2);
  port.Timeouts().SetWriteTotalConstant(-1);
  const Log log = TakeLog();
  ASSERT_EQ(log.size(), 2u);
  // Each setter sends the whole timeouts, so log[1] holds both values: -2 as 4294967294 and -1 as
  // 4294967295.
  EXPECT_EQ(LoggedField(log[1], "ReadIntervalTimeout"), "4294967294");
  EXPECT_EQ(LoggedField(log[1], "WriteTotalTimeoutConstant"), "4294967295");
}

TEST_F(OpenComPort, UpdateBracketsApplyEverythingOnceWhenTheOutermostCloses) {
  // Two brackets deep, nothing reaches the device until the outer EndUpdate, which then makes the
  // three ApplyAllSettings calls once.
  port.BeginUpdate();
  port.BeginUpdate();
  port.SetBaudRate(br19200);
  port.Timeouts().SetReadInterval(5);
  port.SetParity(TComParity());
  EXPECT_EQ(TakeLog(), Log{});
  port.EndUpdate();
  EXPECT_EQ(TakeLog(), Log{});
  port.EndUpdate();
  const Log log = TakeLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], kSetupComm);
  EXPECT_EQ(LoggedField(log[1], "BaudRate"), "19200");
  EXPECT_EQ(LoggedField(log[2], "ReadIntervalTimeout"), "5");
  port.EndUpdate();
  port.SetDataBits(dbSix);
  EXPECT_EQ(TakeLog().size(), 1u) << "a closing bracket too many must not block later changes";
}

TEST_F(OpenComPort, AssigningCurrentValuesReachesTheDeviceOnlyForTheObjectProperties) {
  // Scalar setters given the value they already hold send nothing.
  port.SetBaudRate(port.BaudRate());
  port.SetCustomBaudRate(port.CustomBaudRate());
  port.SetDataBits(port.DataBits());
  port.SetStopBits(port.StopBits());
  port.SetDiscardNull(port.DiscardNull());
  port.SetEventChar(port.EventChar());
  port.Parity().SetBits(port.Parity().Bits());
  port.FlowControl().SetXonChar(port.FlowControl().XonChar());
  port.Timeouts().SetReadInterval(port.Timeouts().ReadInterval());
  port.Buffer().SetInputSize(port.Buffer().InputSize());
  EXPECT_EQ(TakeLog(), Log{});

  // Assigning an object property, or setting the flow mode to its current value, always applies:
  // three SetCommState, then timeouts, then buffers, in the order of the assignments.
  port.SetParity(port.Parity());
  port.SetFlowControl(port.FlowControl());
  port.FlowControl().SetFlowControl(port.FlowControl().FlowControl());
  port.SetTimeouts(port.Timeouts());
  port.SetBuffer(port.Buffer());
  const Log log = TakeLog();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_TRUE(log[0].starts_with("SetCommState(") && log[1].starts_with("SetCommState(") &&
              log[2].starts_with("SetCommState("));
  EXPECT_EQ(log[3], kTimeouts);
  EXPECT_EQ(log[4], kSetupComm);
}

TEST_F(OpenComPort, AStandAloneObjectOnlyStoresAndIsCopiedInWhenAssigned) {
  // Not attached to a port, so its setters log nothing.
  TComTimeouts timeouts;
  timeouts.SetReadInterval(1);
  timeouts.SetReadTotalMultiplier(2);
  timeouts.SetReadTotalConstant(3);
  timeouts.SetWriteTotalMultiplier(4);
  timeouts.SetWriteTotalConstant(5);
  EXPECT_EQ(TakeLog(), Log{});
  port.SetTimeouts(timeouts);
  EXPECT_EQ(TakeLog(), Log{"SetCommTimeouts(ReadIntervalTimeout=1, ReadTotalTimeoutMultiplier=2, "
                           "ReadTotalTimeoutConstant=3, WriteTotalTimeoutMultiplier=4, WriteTotalTimeoutConstant=5)"});
  // SetTimeouts copied the values, so later changes to the stand-alone object leave the port's
  // read interval at 1.
  timeouts.SetReadInterval(9);
  EXPECT_EQ(port.Timeouts().ReadInterval(), 1);
}

TEST_F(OpenComPort, AssignOnTheComponentsOwnObjectCopiesWithoutApplying) {
  TComParity parity;
  parity.SetBits(prEven);
  // Assign into the port's own object copies the values without a device call; ApplyLineSettings
  // then sends prEven as Parity 2.
  port.Parity().Assign(&parity);
  EXPECT_EQ(TakeLog(), Log{});
  EXPECT_EQ(port.Parity().Bits(), prEven);
  port.ApplyLineSettings();
  EXPECT_EQ(LoggedField(LastState(), "Parity"), "2");
}

TEST_F(OpenComPort, NothingIsAppliedWhileLoadingOrDesigning) {
  // While loading, even ApplyAllSettings sends nothing; while designing, setters only store.
  port.BeginLoading();
  port.SetBaudRate(br300);
  port.ApplyAllSettings();
  EXPECT_EQ(TakeLog(), Log{});
  port.EndLoading();
  port.SetDesigning(true);
  port.SetBaudRate(br600);
  EXPECT_EQ(TakeLog(), Log{});
  port.SetDesigning(false);
  port.SetBaudRate(br1200);
  EXPECT_EQ(LoggedField(LastState(), "BaudRate"), "1200");
}

TEST(ClosedComPort, SettersOnlyStoreAndOpeningAppliesTheStoredValues) {
  TTestComPort port(nullptr);
  // Opening and then closing leaves a closed port on a fresh loop-back device, so the setters
  // below, and the update bracket, can only store.
  ASSERT_TRUE(port.OpenDevice());
  port.CloseDevice();
  TakeLog();
  port.SetBaudRate(br57600);
  port.Buffer().SetInputSize(2048);
  port.Timeouts().SetReadInterval(7);
  port.SetFlowControl(TComFlowControl());
  port.BeginUpdate();
  port.EndUpdate();
  EXPECT_EQ(TakeLog(), Log{});
  // OpenDevice makes a fresh device again; the TakeLog after it drops the opening's calls, so the
  // check sees only ApplyAllSettings.
  ASSERT_TRUE(port.OpenDevice());
  TakeLog();
  port.ApplyAllSettings();
  const Log log = TakeLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "SetupComm(2048, 1024)");
  EXPECT_EQ(LoggedField(log[1], "BaudRate"), "57600");
  // XonLim follows the stored input size: 2048 / 4 = 512.
  EXPECT_EQ(LoggedField(log[1], "XonLim"), "512");
  EXPECT_EQ(LoggedField(log[2], "ReadIntervalTimeout"), "7");
}

}  // namespace
}  // namespace serial

namespace serial {
namespace {

// One call of the exception hook, argument by argument.
struct Report {
  TObject* sender;
  TComExceptions failure;
  String comportMessage;
  std::int64_t winError;
  String winMessage;
};

class ComPortFailures : public OpenComPort {
 protected:
  void TakeReports() {
    // The hook captures this; the port's destructor drops the hook before closing.
    port.SetOnException([this](TObject* Sender, TComExceptions failure, const String& comportMessage,
                               std::int64_t winError, const String& winMessage) {
      reports.push_back({Sender, failure, comportMessage, winError, winMessage});
    });
  }
  std::vector<Report> reports;
};

TEST_F(ComPortFailures, WithoutAHookAFailureIsThrown) {
  try {
    // Code 1 with OS error 5; the thrown message adds the OS code in brackets.
    port.RaiseComError(1, 5);
    FAIL() << "nothing thrown";
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), 1);
    EXPECT_EQ(failure.WinCode(), 5);
    EXPECT_EQ(failure.Message(), u"Unable to open com port (Error: 5)");
  }
  // Zero and negative OS codes, including one below the 32-bit range, all come out as WinCode -1
  // with no bracketed code in the message.
  for (std::int64_t none : {std::int64_t{0}, std::int64_t{-24}, std::int64_t{-0x1'0000'0000}}) {
    try {
      port.RaiseComError(ComErrorCode(CEPortNotOpen), none);
      FAIL() << "nothing thrown";
    } catch (const EComPort& failure) {
      EXPECT_EQ(failure.WinCode(), -1) << none;
      EXPECT_EQ(failure.Message(), u"Port Not Open");
    }
  }
}

TEST_F(ComPortFailures, AHookTakesTheFailureAndTheOperationGoesOn) {
  TakeReports();
  // With a hook nothing is thrown and each call returns; the hook gets the raw OS code, so -24
  // arrives as -24 with an empty OS message.
  port.RaiseComError(1, 5);
  port.RaiseComError(ComErrorCode(CEPortNotOpen), -24);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].sender, &port);
  EXPECT_EQ(reports[0].failure, CE_OpenFailed);
  EXPECT_EQ(reports[0].comportMessage, u"Unable to open com port");
  EXPECT_EQ(reports[0].winError, 5);
  EXPECT_TRUE(reports[0].winMessage.starts_with(u"System Error.  Code: 5.\r\n"));
  EXPECT_EQ(reports[1].failure, CEPortNotOpen);
  EXPECT_EQ(reports[1].winError, -24);
  EXPECT_EQ(reports[1].winMessage, u"");
}

TEST_F(ComPortFailures, AHookMayReplaceItselfWhileItRuns) {
  int calls = 0;
  port.SetOnException([&](TObject*, TComExceptions, const String&, std::int64_t, const String&) {
    ++calls;
    // Clearing the hook from inside it takes effect for the next failure, which throws again.
    port.SetOnException(nullptr);
  });
  port.RaiseComError(18, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(port.RaiseComError(18, 0), EComPort);
}

TEST_F(ComPortFailures, ARefusedValueIsReportedWithTheOsErrorAndStaysStored) {
  try {
    // The device refuses an output size of 0 with OS error 87, and code 9 is thrown, yet the
    // refused value stays stored.
    port.Buffer().SetOutputSize(0);
    FAIL() << "nothing thrown";
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), 9);
    EXPECT_EQ(failure.WinCode(), 87);
  }
  EXPECT_EQ(port.Buffer().OutputSize(), 0);
  port.Buffer().SetOutputSize(1024);
  port.SetBaudRate(brCustom);
  try {
    // Under brCustom a zero custom rate goes to the device at once and is refused with code 7; the
    // 0 still stays stored.
    port.SetCustomBaudRate(0);
    FAIL() << "nothing thrown";
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), 7);
    EXPECT_EQ(failure.WinCode(), 87);
  }
  EXPECT_EQ(port.CustomBaudRate(), 0);
}

TEST_F(ComPortFailures, ApplyAllStopsAtTheFirstFailureUnlessAHookTakesThem) {
  // Unplugging makes the device calls fail with OS error 1167; without a hook, SetupComm's
  // failure, code 9, ends ApplyAllSettings.
  platform::VirtualPorts::Control("loopback")->Unplug();
  try {
    port.ApplyAllSettings();
    FAIL() << "nothing thrown";
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), 9);
    EXPECT_EQ(failure.WinCode(), 1167);
  }
  TakeReports();
  // With a hook each failure is reported and the next step still runs, so all three steps report,
  // in order.
  port.ApplyAllSettings();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].failure, CE_SetupComFailed);
  EXPECT_EQ(reports[1].failure, CE_SetStateFailed);
  EXPECT_EQ(reports[2].failure, CE_TimeoutsFailed);
  EXPECT_EQ(reports[2].comportMessage, u"SetCommTimeouts failed");
  EXPECT_EQ(reports[2].winError, 1167);
  EXPECT_EQ(reports[2].winMessage, u"System Error.  Code: 1167.\r\nThe device is not connected");
}

TEST_F(ComPortFailures, FixedPropertiesAreRefusedWhileConnected) {
  try {
    // Refused with no OS error: thrown it reads WinCode -1, while a hook sees 0.
    port.SetSyncMethod(smNone);
    FAIL() << "nothing thrown";
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), 14);
    EXPECT_EQ(failure.WinCode(), -1);
    EXPECT_EQ(failure.Message(), u"Cannot set property while connected");
  }
  // Setting the value it already holds is not refused.
  port.SetSyncMethod(smThreadSync);
  TakeReports();
  // Under a hook the refused priority is reported and not stored.
  port.SetEventThreadPriority(tpHigher);
  EXPECT_EQ(port.EventThreadPriority(), tpNormal);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].failure, CE_ConnChangeProp);
  EXPECT_EQ(reports[0].winError, 0);
  port.CloseDevice();
  // Once the port is closed, both properties store.
  port.SetSyncMethod(smWindowSync);
  port.SetEventThreadPriority(tpHigher);
  EXPECT_EQ(port.SyncMethod(), smWindowSync);
  EXPECT_EQ(port.EventThreadPriority(), tpHigher);
}

}  // namespace
}  // namespace serial
