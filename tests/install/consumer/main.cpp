// Sends a text through the in-process virtual loop-back port and reads it back: exit status 0
// when the same text came back.

#include <serial/ComPort.h>

#include <cstdio>

int main() {
  try {
    serial::TComPort port(nullptr);
    port.SetPort(u"virtual:loopback");
    port.SetEvents({});
    // A read waits until all the bytes asked for are there, one second at most.
    port.Timeouts().SetReadInterval(0);
    port.Timeouts().SetReadTotalConstant(1000);
    port.Open();
    const serial::String sent = u"Tekst Testowy\r\n";
    port.WriteStr(sent);
    serial::String back;
    port.ReadStr(back, static_cast<std::int32_t>(sent.size()));
    port.Close();
    if (back != sent) {
      std::fprintf(stderr, "consumer: %zu characters came back, not the text sent\n", back.size());
      return 1;
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "consumer: %s\n", failure.what());
    return 1;
  }
  std::puts("consumer: the text came back");
  return 0;
}
