/*
 * Runs a Python child process that drives pyserial. Available forks a probe that only imports
 * serial.rfc2217 and reports whether it exits with 0. The constructor joins the child's stdin and
 * stdout to two pipes and runs the embedded script. Ask writes one command line and reads one
 * answer line. RoundTrips and Stream turn those answers into microseconds and MiB/s, and the
 * destructor closes both pipes, then kills and reaps the child.
 */
#include "bench/comm/PyserialClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "bench/comm/Failure.h"

namespace vantiro::bench {

namespace {

constexpr char kPython[] = "/usr/bin/python3";

// The client's loop: one command per line ("rt N", "stream MIB"), one answer line each.
constexpr char kScript[] = R"(
import random, sys, threading, time
import serial
port = serial.serial_for_url(sys.argv[1] + '?ign_set_control', baudrate=115200, timeout=30)
port.reset_input_buffer()
message = bytes(range(16))
for line in sys.stdin:
    command, value = line.split()
    value = int(value)
    if command == 'rt':
        times = []
        for _ in range(value):
            start = time.perf_counter_ns()
            port.write(message)
            back = b''
            while len(back) < 16:
                more = port.read(16 - len(back))
                if not more:
                    sys.exit('echo lost')
                back += more
            times.append(time.perf_counter_ns() - start)
            if back != message:
                sys.exit('wrong echo')
        print(' '.join(str(t) for t in times), flush=True)
    elif command == 'stream':
        pattern = random.Random(7).randbytes(value << 20)
        def send():
            for at in range(0, len(pattern), 65536):
                port.write(pattern[at:at + 65536])
        start = time.perf_counter_ns()
        writer = threading.Thread(target=send)
        writer.start()
        got = 0
        while got < len(pattern):
            more = port.read(min(65536, len(pattern) - got))
            if not more or more != pattern[got:got + len(more)]:
                sys.exit('stream broken')
            got += len(more)
        writer.join()
        print(time.perf_counter_ns() - start, flush=True)
)";

}  // namespace

bool PyserialClient::Available() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The probe's output is discarded; only its exit status matters.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(kPython, kPython, "-c", "import serial.rfc2217", nullptr);
    ::_exit(127);
  }
  int status = 0;
  // Retried on EINTR so an interrupted wait does not leave the status unread.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A missing interpreter exits with 127 and a failed import with non-zero, so both read as
  // unavailable.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PyserialClient::PyserialClient(const std::string& url) {
  int in[2];
  int out[2];
  // O_CLOEXEC makes the child's exec drop every pipe end it has not duplicated onto 0 or 1, since
  // dup2 does not copy the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) FailWithErrno("pipe2");
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) FailWithErrno("fork");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG kills the child if the parent dies; the getppid check catches a parent that
    // died before it was set.
    if (::getppid() != parent) ::_exit(1);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl(kPython, kPython, "-c", kScript, url.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  toChild_.Reset(in[1]);
  // A stdio stream lets the answer be read a line at a time with fgets.
  fromChild_ = ::fdopen(out[0], "r");
  if (fromChild_ == nullptr) FailWithErrno("fdopen");
}

// Pipes are closed first, then the child is killed with SIGKILL and reaped, retrying waitpid on
// EINTR.
PyserialClient::~PyserialClient() {
  toChild_.Reset();
  if (fromChild_ != nullptr) std::fclose(fromChild_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string PyserialClient::Ask(const std::string& command) {
  const std::string line = command + "\n";
  if (::write(toChild_.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    FailWithErrno("write to pyserial");
  }
  std::string answer;
  char buffer[4096];
  // fgets stops mid-line when a line outgrows the buffer, so pieces are joined until one ends in a
  // newline; end of file means the child exited.
  while (std::fgets(buffer, sizeof buffer, fromChild_) != nullptr) {
    answer += buffer;
    if (answer.back() == '\n') return answer;
  }
  throw Failure("pyserial client: no answer to '" + command + "' (it exited; see its message above)");
}

std::vector<double> PyserialClient::RoundTrips(int count) {
  std::istringstream answer(Ask("rt " + std::to_string(count)));
  std::vector<double> micros;
  double nanos = 0;
  while (answer >> nanos) micros.push_back(nanos / 1000.0);
  // Nanoseconds become microseconds; a count other than the one asked for means the answer was cut
  // or malformed.
  if (static_cast<int>(micros.size()) != count) throw Failure("pyserial client: garbled round-trip times");
  return micros;
}

double PyserialClient::Stream(int mebibytes) {
  const double nanos = std::stod(Ask("stream " + std::to_string(mebibytes)));
  // Example: 32 MiB in 4e9 ns gives 32 / 4 = 8 MiB/s.
  return mebibytes / (nanos / 1e9);
}

}  // namespace vantiro::bench
