/*
 * Checks Assign on the settings classes. Copying between two objects of the same class takes every
 * value. Any other source, null included, throws EConvertError, whose message names both classes.
 * After a refused Assign, the target keeps its values and an open port sends nothing to its
 * device.
 */
#include "serial/ComSettings.h"

#include <gtest/gtest.h>

#include "TestComPort.h"
#include "serial/framework/Exception.h"

namespace serial {
namespace {

using testing_support::TakeLog;
using testing_support::TTestComPort;

// Each copy starts from its initial values, so every value checked must have come from the source.
TEST(ComSettings, AssignCopiesEveryValueOfTheSameClass) {
  TComFlowControl flow;
  flow.SetFlowControl(fcHardware);
  flow.SetControlDTR(dtrEnable);
  flow.SetOutDSRFlow(true);
  flow.SetDSRSensitivity(true);
  flow.SetTxContinueOnXoff(true);
  flow.SetXonChar(u'A');
  flow.SetXoffChar(u'B');
  TComFlowControl copy;
  copy.Assign(&flow);
  EXPECT_EQ(copy.FlowControl(), fcHardware);
  EXPECT_EQ(copy.ControlDTR(), dtrEnable);
  EXPECT_TRUE(copy.OutDSRFlow() && copy.DSRSensitivity() && copy.TxContinueOnXoff());
  EXPECT_EQ(copy.XonChar(), u'A');
  EXPECT_EQ(copy.XoffChar(), u'B');

  TComParity parity;
  parity.SetBits(prSpace);
  parity.SetCheck(true);
  parity.SetReplace(true);
  parity.SetReplaceChar(u'?');
  TComParity parityCopy;
  parityCopy.Assign(&parity);
  EXPECT_EQ(parityCopy.Bits(), prSpace);
  EXPECT_TRUE(parityCopy.Check() && parityCopy.Replace());
  EXPECT_EQ(parityCopy.ReplaceChar(), u'?');

  TComBuffer buffer;
  buffer.SetInputSize(4096);
  buffer.SetOutputSize(-3);
  TComBuffer bufferCopy;
  bufferCopy.Assign(&buffer);
  EXPECT_EQ(bufferCopy.InputSize(), 4096);
  EXPECT_EQ(bufferCopy.OutputSize(), -3);
}

TEST(ComSettings, AnotherClassOrNoneFailsCopiesNothingAndAppliesNothing) {
  TTestComPort port(nullptr);
  ASSERT_TRUE(port.OpenDevice());
  // Empties the device log so the final check sees only calls made by the failed assigns.
  TakeLog();
  TComTimeouts timeouts;
  timeouts.SetReadInterval(5);
  try {
    port.Parity().Assign(&timeouts);
    FAIL() << "nothing thrown";
  } catch (const EConvertError& failure) {
    EXPECT_EQ(failure.Message(), u"Cannot assign a TComTimeouts to a TComParity");
  }
  EXPECT_THROW(port.Timeouts().Assign(nullptr), EConvertError);
  EXPECT_THROW(port.Buffer().Assign(&port.FlowControl()), EConvertError);
  EXPECT_THROW(port.FlowControl().Assign(&port.Buffer()), EConvertError);
  // The refused Assign left the read interval at its initial -1, not the source's 5.
  EXPECT_EQ(port.Timeouts().ReadInterval(), -1);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

}  // namespace
}  // namespace serial
