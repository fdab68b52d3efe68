#include "serial/CustomComPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LoopBack.h"

namespace serial {
namespace {

using testing_support::Journal;
using testing_support::LoopBackTest;

class Transfers : public LoopBackTest {
 protected:
  void SetUp() override {
    LoopBackTest::SetUp();
    port.SetEvents({});
    link.SetOnTx([this](TObject*, bool on) { heard.Add(on ? "tx on" : "tx off"); });
    link.SetOnRx([this](TObject*, bool on) { heard.Add(on ? "rx on" : "rx off"); });
    link.SetOnTxBuf([this](TObject*, const void* data, std::int32_t n) {
      heard.Add("txbuf " + std::string(static_cast<const char*>(data), static_cast<std::size_t>(n)));
    });
    port.RegisterLink(&link);
  }
  void TearDown() override { port.UnRegisterLink(&link); }

  // Opens with reads that wait for every byte (all read time-outs 0).
  void OpenWithReadsWaitingForAll() {
    TComTimeouts waitForAll;
    waitForAll.SetReadInterval(0);
    port.SetTimeouts(waitForAll);
    port.Open();
  }

  TComLink link;
  Journal heard;
};

TEST_F(Transfers, TheTesterTextGoesOutAsFifteenBytesAndComesBack) {
  port.Open();
  EXPECT_EQ(port.WriteStr(u"Tekst Testowy\r\n"), 15);
  EXPECT_EQ(heard.Entries(), (std::vector<std::string>{"tx on", "txbuf Tekst Testowy\r\n"}));
  heard.Clear();
  char bytes[32] = {};
  ASSERT_EQ(port.Read(bytes, 32), 15);
  EXPECT_EQ(std::memcmp(bytes, "\x54\x65\x6B\x73\x74\x20\x54\x65\x73\x74\x6F\x77\x79\x0D\x0A", 15), 0);
  EXPECT_EQ(heard.Entries(), std::vector<std::string>{"rx off"});

  String text;
  port.WriteStr(u"abcd");
  EXPECT_EQ(port.ReadStr(text, 10), 4);
  EXPECT_EQ(text, u"abcd");
  EXPECT_EQ(port.ReadStr(text, 10), 0);
  EXPECT_EQ(text, u"");
}

TEST_F(Transfers, NothingToMoveStartsNoTransferOrOnlyAnEmptyOne) {
  port.Open();
  String text = u"old";
  EXPECT_EQ(port.WriteStr(u""), 0);
  EXPECT_EQ(port.ReadStr(text, 0), 0);
  EXPECT_EQ(text, u"");
  text = u"old";
  EXPECT_EQ(port.ReadStr(text, -3), 0);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(port.ReadUnicodeString(text, 0), 0);
  EXPECT_TRUE(heard.Entries().empty());
  // Empty raw transfers (a negative count counts as 0) still start: the links hear OnTx, and
  // OnTxBuf never, as the record holds no bytes.
  const char byte = 'x';
  EXPECT_EQ(port.Write(&byte, 0), 0);
  EXPECT_EQ(port.Write(&byte, -5), 0);
  EXPECT_EQ(heard.Entries(), (std::vector<std::string>{"tx on", "tx on"}));
  EXPECT_EQ(port.InputCount(), 0);
}

TEST_F(Transfers, OnAClosedPortEveryTransferFailsAsNotOpenAndTextWithNothingToMoveGivesZero) {
  char buffer[4] = {};
  String text;
  const std::vector<std::function<void()>> transfers = {
      [&] { port.Write("ab", 2); },   [&] { port.Read(buffer, 4); },           [&] { port.WriteStr(u"ab"); },
      [&] { port.ReadStr(text, 4); }, [&] { port.WriteUnicodeString(u"ab"); }, [&] { port.ReadUnicodeString(text, 4); },
  };
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    try {
      transfers[i]();
      ADD_FAILURE() << "transfer " << i << " did not fail";
    } catch (const EComPort& failure) {
      EXPECT_EQ(failure.Code(), ComErrorCode(CEPortNotOpen)) << i;
      EXPECT_EQ(failure.WinCode(), -1) << i;
      EXPECT_EQ(failure.Message(), u"Port Not Open") << i;
    }
  }
  EXPECT_EQ(port.WriteStr(u""), 0);
  EXPECT_EQ(port.ReadStr(text, 0), 0);
  EXPECT_TRUE(heard.Entries().empty());
}

TEST_F(Transfers, WithAHookAClosedPortReportsNotOpenThenTheDeviceRefusalAndGivesZero) {
  std::vector<std::pair<TComExceptions, std::int64_t>> reports;
  port.SetOnException([&](TObject*, TComExceptions failure, const String&, std::int64_t win, const String&) {
    reports.emplace_back(failure, win);
  });
  EXPECT_EQ(port.Write("ab", 2), 0);
  EXPECT_EQ(reports, (std::vector<std::pair<TComExceptions, std::int64_t>>{
                         {CEPortNotOpen, -24}, {CE_WriteFailed, platform::ERROR_INVALID_HANDLE}}));
  EXPECT_EQ(heard.Entries(), std::vector<std::string>{"tx on"});
}

TEST_F(Transfers, NullRecordsAndANullBufferAreRefusedWithoutTouchingTheDevice) {
  port.Open();
  PAsync none = nullptr;
  char buffer[4];
  const std::vector<std::function<void()>> calls = {
      [&] { port.WriteAsync("ab", 2, none); },
      [&] { port.ReadAsync(buffer, 4, none); },
      [&] { port.WaitForAsync(none); },
      [&] { port.IsAsyncCompleted(none); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const EComPort& failure) {
      EXPECT_EQ(failure.Code(), ComErrorCode(CE_InvalidAsync));
    }
  }
  try {
    port.Write(nullptr, 5);
    ADD_FAILURE() << "no failure";
  } catch (const EComPort& failure) {
    EXPECT_EQ(failure.Code(), ComErrorCode(CE_WriteFailed));
    EXPECT_EQ(failure.WinCode(), static_cast<std::int32_t>(platform::ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(port.InputCount(), 0);
  EXPECT_TRUE(heard.Entries().empty());
}

TEST_F(Transfers, AnOverlappedWriteRunsOnUntilWaitedForAndAFreshRecordWaitsNotAtAll) {
  // CTS follows RTS on the plug: with RTS off and CTS flow control the write is held.
  port.FlowControl().SetOutCTSFlow(true);
  port.FlowControl().SetControlRTS(rtsDisable);
  port.Open();
  PAsync record = nullptr;
  AllocAsync(record);
  EXPECT_EQ(port.WaitForAsync(record), 0);
  char bytes[10];
  std::memset(bytes, 'z', sizeof bytes);
  EXPECT_EQ(port.WriteAsync(bytes, 10, record), 0);
  std::memset(bytes, 0, sizeof bytes);  // the record sends its own copy
  EXPECT_FALSE(port.IsAsyncCompleted(record));
  port.SetRTS(true);
  EXPECT_EQ(port.WaitForAsync(record), 10);
  EXPECT_TRUE(port.IsAsyncCompleted(record));
  EXPECT_EQ(heard.Entries(), (std::vector<std::string>{"tx on", "txbuf zzzzzzzzzz"}));
  FreeAsync(record);
  EXPECT_EQ(record, nullptr);
}

TEST_F(Transfers, ASynchronousWriteThatALinkFailsStillSendsTheCallersBytesWhole) {
  // On a timed line the 200 bytes take about 17 ms, far longer than the link's failure takes
  // to reach the caller; the write goes out from the caller's own bytes meanwhile.
  control->SetInstant(false);
  port.SetBaudRate(br115200);
  TComTimeouts waitForAll;
  waitForAll.SetReadInterval(0);
  port.SetTimeouts(waitForAll);
  port.Open();
  TComLink failing;
  failing.SetOnTx([](TObject*, bool) { throw std::runtime_error("handler failed"); });
  port.RegisterLink(&failing);
  char bytes[200];
  std::memset(bytes, 'w', sizeof bytes);
  EXPECT_THROW(port.Write(bytes, sizeof bytes), std::runtime_error);
  std::memset(bytes, 0, sizeof bytes);
  port.UnRegisterLink(&failing);

  char back[200] = {};
  ASSERT_EQ(port.Read(back, sizeof back), 200);
  EXPECT_EQ(std::string(back, sizeof back), std::string(200, 'w'));
  EXPECT_EQ(port.WriteStr(u"next"), 4);
}

TEST_F(Transfers, ATextReadStillRunningReachesItsTextWhenWaitedFor) {
  OpenWithReadsWaitingForAll();
  PAsync record = nullptr;
  AllocAsync(record);
  String text;
  EXPECT_EQ(port.ReadStrAsync(text, 3, record), 0);
  EXPECT_EQ(text.size(), 3u);
  port.WriteStr(u"xyz");
  EXPECT_EQ(port.WaitForAsync(record), 3);
  EXPECT_EQ(text, u"xyz");
  FreeAsync(record);
}

TEST_F(Transfers, AbortingEndsAReadThatAnotherThreadWaitsFor) {
  OpenWithReadsWaitingForAll();
  auto reader = std::async(std::launch::async, [this] {
    char buffer[8];
    try {
      port.Read(buffer, 8);
    } catch (const EComPort& failure) {
      // The thread's next synchronous call may reuse the aborted read's record: it is left as a
      // fresh one, so an empty write returns at once.
      EXPECT_EQ(port.WriteStr(u""), 0);
      return failure.Code() * 10000 + failure.WinCode();
    }
    return 0;
  });
  // The read may not have started at the first abort; the retries are only a hang guard.
  for (int i = 0; i < 1000 && reader.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i) {
    port.AbortAllAsync();
  }
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(reader.get(), ComErrorCode(CE_ReadFailed) * 10000 + static_cast<int>(platform::ERROR_OPERATION_ABORTED));
}

// The outcome of a transfer lives in its record: a read that closing the port ended reports the
// abort, whether its wait comes after the close or the close comes while another thread waits.
TEST_F(Transfers, AReadThatClosingEndedReportsTheAbort) {
  using Failure = std::pair<int, std::int32_t>;
  const Failure aborted{ComErrorCode(CE_ReadFailed), static_cast<std::int32_t>(platform::ERROR_OPERATION_ABORTED)};
  const auto failureOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const EComPort& failure) {
      return Failure{failure.Code(), failure.WinCode()};
    }
    return Failure{};
  };
  OpenWithReadsWaitingForAll();
  PAsync record = nullptr;
  AllocAsync(record);
  char buffer[8];
  EXPECT_EQ(port.ReadAsync(buffer, 8, record), 0);
  port.Close();
  EXPECT_EQ(failureOf([&] { port.WaitForAsync(record); }), aborted);
  FreeAsync(record);

  // A close that comes before the read has started makes it fail as not open, and one that comes
  // between the read's check and its call on the handle makes it fail on the closed handle
  // (nothing in the component is locked): then again, each time giving the reader a little longer
  // to reach its wait, as a loaded machine can take long to start it.
  const Failure onClosedHandle{ComErrorCode(CE_ReadFailed), static_cast<std::int32_t>(platform::ERROR_INVALID_HANDLE)};
  Failure outcome;
  for (int attempt = 0; attempt < 100 && outcome != aborted; ++attempt) {
    port.Open();
    std::promise<void> reading;
    auto reader = std::async(std::launch::async, [&] {
      reading.set_value();
      return failureOf([&] { port.Read(buffer, 8); });
    });
    reading.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt));
    port.Close();
    outcome = reader.get();
    if (outcome != aborted && outcome != onClosedHandle) {
      EXPECT_EQ(outcome.first, ComErrorCode(CEPortNotOpen)) << "OS error " << outcome.second;
    }
  }
  EXPECT_EQ(outcome, aborted);
}

TEST_F(Transfers, UnicodeTextRoundTripsInItsCodePage) {
  port.Open();
  const String text = u"Zażółć gęślą";
  for (platform::DWORD page : {65001u, 1250u}) {
    port.SetCodePage(page);
    const std::int32_t sent = port.WriteUnicodeString(text);
    EXPECT_EQ(sent, page == 65001u ? 19 : 12);
    String back;
    EXPECT_EQ(port.ReadUnicodeString(back, 64), 12);
    EXPECT_EQ(back, text);
  }
}

}  // namespace
}  // namespace serial
