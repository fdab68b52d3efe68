/*
 * Checks how a port keeps its list of links and its own event handlers. It uses a test port that
 * exposes the notify and fire calls directly and needs no open device. Links are kept in
 * registration order, and each notify walks that list, calling the named handler only on links
 * that have one, with the port as sender. Registration rules, the hand-over of received data to a
 * link that wants it, handlers that throw, and handlers that change the list or their own event
 * mid-call are each checked. The fixture's calls vector gathers what handlers record, so a test
 * compares one ordered list.
 */
#include "serial/CustomComPort.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TestComPort.h"

namespace serial {
namespace {

using testing_support::TTestComPort;
using Calls = std::vector<std::string>;

class ComPortLinks : public ::testing::Test {
 protected:
  // A link whose signal handlers and OnRing record "<name> <value>".
  void Listen(TComLink& link, const std::string& name) {
    link.SetOnConn([this, name](TObject* Sender, bool OnOff) {
      // The sender must be the port itself, not the link.
      EXPECT_EQ(Sender, &port);
      calls.push_back(name + (OnOff ? " on" : " off"));
    });
    link.SetOnRing([this, name](TObject* Sender) {
      EXPECT_EQ(Sender, &port);
      calls.push_back(name + " ring");
    });
  }

  // Built with no owner and never opened.
  TTestComPort port{nullptr};
  Calls calls;
};

TEST_F(ComPortLinks, RegisteringTwiceOrUnregisteringAStrangerFailsAndKeepsTheList) {
  TComLink link;
  TComLink stranger;
  Listen(link, "link");
  port.RegisterLink(&link);
  try {
    // A second registration of the same link is refused. The refusal carries code 18, device code
    // -1 and one message shared by register and unregister failures.
    port.RegisterLink(&link);
    FAIL() << "nothing thrown";
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), 18);
    EXPECT_EQ(failure.WinCode(), -1);
    EXPECT_EQ(failure.Message(), u"Link (un)registration failed");
  }
  // Unregistering a link that was never registered, or registering null, fails the same way.
  EXPECT_THROW(port.UnRegisterLink(&stranger), EComPort);
  EXPECT_THROW(port.RegisterLink(nullptr), EComPort);
  port.NotifyLinksSignal(&TComLink::OnConn, true);
  // A single "link on" shows the refused second registration added no duplicate entry.
  EXPECT_EQ(calls, Calls{"link on"});
  port.UnRegisterLink(&link);
  // Once unregistered, the link cannot be unregistered again and hears nothing from the next
  // notify.
  EXPECT_THROW(port.UnRegisterLink(&link), EComPort);
  port.NotifyLinksSignal(&TComLink::OnConn, false);
  EXPECT_EQ(calls, Calls{"link on"});
}

TEST_F(ComPortLinks, ALinkWantingReceivedDataTakesOverTriggersUntilTheListChanges) {
  TComLink reader;
  TComLink other;
  // An OnRxBuf handler makes this link one that wants received data.
  reader.SetOnRxBuf([](TObject*, const void*, std::int32_t) {});
  port.RegisterLink(&reader);
  // While such a link is registered, TriggersOnRxChar reads false.
  EXPECT_FALSE(port.TriggersOnRxChar());
  // The setter is refused while that link is registered; with no OnException handler the refusal
  // is thrown.
  EXPECT_THROW(port.SetTriggersOnRxChar(false), EComPort);
  int reports = 0;
  port.SetOnException([&](TObject*, TComExceptions failure, const String&, std::int64_t, const String&) {
    EXPECT_EQ(failure, CE_HasLink);
    ++reports;
  });
  // With OnException set, the same refusal goes to the handler as CE_HasLink instead of being
  // thrown.
  port.SetTriggersOnRxChar(true);
  EXPECT_EQ(reports, 1);
  reader.SetOnRxBuf(nullptr);
  // Clearing the link's handler alone changes nothing, because the port re-checks its links only
  // when the list changes.
  EXPECT_FALSE(port.TriggersOnRxChar()) << "noticed only when the list changes";
  port.RegisterLink(&other);
  // Registering any link makes the port re-check. It finds no link wanting data and gives the
  // triggers back.
  EXPECT_TRUE(port.TriggersOnRxChar());
  port.SetTriggersOnRxChar(false);
  // With no such link, the setter works and reports nothing.
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(port.TriggersOnRxChar());
}

TEST_F(ComPortLinks, NotificationsGoInRegistrationOrderAndSkipLinksWithoutTheHandler) {
  // With no links registered, notifying does nothing and does not fail.
  port.NotifyLinksEvent(&TComLink::OnRing);
  port.NotifyLinksTxBuf("x", 1);
  TComLink first;
  TComLink silent;
  TComLink last;
  // Handlers are attached in a different order from registration, so the result shows that
  // registration order is what counts.
  Listen(last, "last");
  Listen(first, "first");
  const char bytes[] = "abc";
  last.SetOnTxBuf([&](TObject* Sender, const void* Buffer, std::int32_t Count) {
    EXPECT_EQ(Sender, &port);
    calls.push_back("last tx " + std::string(static_cast<const char*>(Buffer), static_cast<std::size_t>(Count)));
  });
  port.RegisterLink(&first);
  // A link with no handlers is skipped by every notify.
  port.RegisterLink(&silent);
  port.RegisterLink(&last);
  port.NotifyLinksSignal(&TComLink::OnConn, true);
  // No link has OnCTSChange or OnTxEmpty, so those two notifies add nothing.
  port.NotifyLinksSignal(&TComLink::OnCTSChange, true);
  port.NotifyLinksEvent(&TComLink::OnRing);
  port.NotifyLinksEvent(&TComLink::OnTxEmpty);
  port.NotifyLinksTxBuf(bytes, 3);
  // Only the last link has OnTxBuf, so the bytes reach it alone.
  EXPECT_EQ(calls, (Calls{"first on", "last on", "first ring", "last ring", "last tx abc"}));
}

TEST_F(ComPortLinks, AFailingHandlerEndsTheWalkAndReachesTheCaller) {
  TComLink failing;
  TComLink later;
  failing.SetOnTx([](TObject*, bool) { throw std::runtime_error("handler failed"); });
  later.SetOnTx([&](TObject*, bool) { calls.push_back("later"); });
  port.RegisterLink(&failing);
  port.RegisterLink(&later);
  // The first link's exception propagates out of the notify, so the later link is never called.
  EXPECT_THROW(port.NotifyLinksSignal(&TComLink::OnTx, true), std::runtime_error);
  EXPECT_EQ(calls, Calls{});
}

TEST_F(ComPortLinks, AWalkStaysInsideTheListWhenAHandlerUnregistersLinks) {
  TComLink first;
  TComLink second;
  TComLink third;
  first.SetOnRx([&](TObject*, bool) {
    calls.push_back("first");
    // The walk must not go on to links removed while it runs; third has a handler but is never
    // called.
    port.UnRegisterLink(&second);
    port.UnRegisterLink(&third);
  });
  third.SetOnRx([&](TObject*, bool) { calls.push_back("third"); });
  port.RegisterLink(&first);
  port.RegisterLink(&second);
  port.RegisterLink(&third);
  port.NotifyLinksSignal(&TComLink::OnRx, true);
  EXPECT_EQ(calls, Calls{"first"});
}

TEST_F(ComPortLinks, EachFiringOperationCallsItsOwnEventWithItsArguments) {
  auto plain = [this](const std::string& name) {
    return [this, name](TObject* Sender) { calls.push_back(name + (Sender == &port ? "" : " stranger")); };
  };
  auto signal = [this](const std::string& name) {
    return [this, name](TObject*, bool OnOff) { calls.push_back(name + (OnOff ? " on" : " off")); };
  };
  // With no handlers set, firing calls nothing.
  port.FireAfterOpen();
  port.FireRxChar(3);
  EXPECT_EQ(calls, Calls{}) << "no handler: nothing";
  port.SetOnAfterClose(plain("AfterClose"));
  port.SetOnAfterOpen(plain("AfterOpen"));
  port.SetOnBeforeClose(plain("BeforeClose"));
  port.SetOnBeforeOpen(plain("BeforeOpen"));
  port.SetOnTxEmpty(plain("TxEmpty"));
  port.SetOnBreak(plain("Break"));
  port.SetOnRing(plain("Ring"));
  port.SetOnRxFlag(plain("RxFlag"));
  port.SetOnRx80Full(plain("Rx80Full"));
  port.SetOnCTSChange(signal("CTS"));
  port.SetOnDSRChange(signal("DSR"));
  port.SetOnRLSDChange(signal("RLSD"));
  port.SetOnRxChar([this](TObject*, std::int32_t Count) { calls.push_back("RxChar " + std::to_string(Count)); });
  port.SetOnRxBuf([this](TObject*, const void* Buffer, std::int32_t Count) {
    calls.push_back("RxBuf " + std::string(static_cast<const char*>(Buffer), static_cast<std::size_t>(Count)));
  });
  port.SetOnError(
      [this](TObject*, TComErrors Errors) { calls.push_back("Error " + std::to_string(Errors.RawBits())); });
  // Each fire reaches only its own handler, with the count, bytes, line state or errors it was
  // given, and the log follows the order of the fires.
  port.FireAfterClose();
  port.FireAfterOpen();
  port.FireBeforeClose();
  port.FireBeforeOpen();
  port.FireRxChar(3);
  port.FireRxBuf("ab", 2);
  port.FireTxEmpty();
  port.FireBreak();
  port.FireRing();
  port.FireRxFlag();
  port.FireCTSChange(true);
  port.FireDSRChange(false);
  port.FireError({ceFrame, ceOverrun});
  port.FireRLSDChange(true);
  port.FireRx80Full();
  EXPECT_EQ(calls, (Calls{"AfterClose", "AfterOpen", "BeforeClose", "BeforeOpen", "RxChar 3", "RxBuf ab", "TxEmpty",
                          "Break", "Ring", "RxFlag", "CTS on", "DSR off", "Error 5", "RLSD on", "Rx80Full"}));
}

TEST_F(ComPortLinks, AHandlerMayClearItsOwnEventWhileItRuns) {
  std::string seen;
  port.SetOnRxChar([&, text = std::string(64, 'x')](TObject*, std::int32_t) {
    // Clearing the handler from inside itself must not destroy the running one. Its captured
    // string is read after the clear and must still be intact.
    port.SetOnRxChar(nullptr);
    seen = text;
  });
  port.FireRxChar(1);
  EXPECT_EQ(seen, std::string(64, 'x'));
  // After the call the port's handler stays cleared.
  EXPECT_FALSE(port.OnRxChar());
}

}  // namespace
}  // namespace serial
