// The adapter emulator on the wire, as clients of the adapter manuals expect it: address
// ranges and secondary addresses, settings asked for without an argument, unknown
// commands, "++read CHAR", and data sent with neither EOI nor a terminator. Raw lines
// over loopback TCP; "++ver" behind each exchange marks where its answer ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_fixture.hpp"

namespace prologix_test {
namespace {

class EmulatorProtocol : public BenchFixture {
 protected:
  void SetUp() override { StartBench(); }

  // A fresh connection: the adapter's settings start from their power-on values.
  void Open() {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(server_->Port()));
    ASSERT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void TearDown() override {
    Close();
    BenchFixture::TearDown();
  }

  // Sends the lines and "++ver"; what came back before the version's line. A read among
  // the lines ends when a command comes: "++ver" goes out once `awaited` bytes are in (or
  // after 3 s).
  std::string Exchange(const std::string& lines, std::size_t awaited = 0) {
    const std::string marker = hfcal_bench::EmulatorOptions{}.version + "\r\n";
    std::string in;
    Send(lines);
    if (lines.find("++read") != std::string::npos) {
      Receive(in, std::chrono::seconds(3), [&] { return in.size() >= awaited; });
    }
    Send("++ver\n");
    if (!Receive(in, std::chrono::seconds(5), [&] { return in.ends_with(marker); })) {
      ADD_FAILURE() << "no \"++ver\" answer after " << lines << "; got " << in;
      return in;
    }
    return in.substr(0, in.size() - marker.size());
  }
  void Send(const std::string& out) {
    EXPECT_EQ(::send(fd_, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
  }
  // Receives into `in` until done() or for `limit`; false when done() never held.
  template <typename Done>
  bool Receive(std::string& in, std::chrono::milliseconds limit, Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd_ = -1;
};

TEST_F(EmulatorProtocol, CommandsAnswerAsTheManualsDescribe) {
  struct Step {
    std::string sent, answer;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"address 31 is ignored", {{"++addr 31\n++addr\n", "0\r\n"}}},
      {"other addresses out of range", {{"++addr -1\n++addr x\n++addr 4 5 6\n++addr\n", "0\r\n"}}},
      {"a secondary address", {{"++addr 4 96\n++addr\n", "4 96\r\n"}}},
      {"a primary address alone drops it", {{"++addr 4 96\n++addr 7\n++addr\n", "7\r\n"}}},
      {"secondary address out of range", {{"++addr 4 127\n++addr 5 95\n++addr\n", "0\r\n"}}},
      {"settings asked for",
       {{"++mode\n++savecfg\n++auto\n++eoi\n++eos\n++eot_enable\n++eot_char\n++read_tmo_ms\n"
         "++lon\n++status\n",
         "1\r\n1\r\n0\r\n1\r\n0\r\n0\r\n0\r\n500\r\n0\r\n0\r\n"}}},
      {"settings set and asked for",
       {{"++mode 0\n++savecfg 0\n++eos 2\n++mode\n++savecfg\n++eos\n", "0\r\n0\r\n2\r\n"}}},
      {"values out of range are ignored",
       {{"++read_tmo_ms 4000\n++read_tmo_ms 0\n++eos 4\n++eot_char 256\n++auto 2\n"
         "++read_tmo_ms\n++eos\n++eot_char\n++auto\n",
         "500\r\n0\r\n0\r\n0\r\n"}}},
      {"unknown commands",
       {{"++bogus\n++fndl 4\n", "Unrecognized command\r\nUnrecognized command\r\n"}}},
      {"commands that answer nothing", {{"++llo\n++trg\n++loc\n++ifc\n++clr\n", ""}}},
      {"a serial poll with a secondary address", {{"++spoll 9 96\n", "0\r\n"}}},
      {"a read up to a character, then the rest up to EOI",
       {{"++addr 9\n++eot_enable 1\n++eot_char 35\nID?;ID?\n++read 59\n", "ID SIMCOUNTER,V2.0;"},
        {"++read eoi\n", "ID SIMCOUNTER,V2.0\n#"}}},
      {"EOI does not end a read up to a character (the end mark still marks it)",
       {{"++addr 9\n++read_tmo_ms 100\n++eot_enable 1\n++eot_char 35\nID?\n++read 59\n",
         "ID SIMCOUNTER,V2.0\n#"}}},
      {"data without EOI and terminator waits for the rest",
       {{"++addr 9\n++read_tmo_ms 100\n++eoi 0\n++eos 3\nID\n++read eoi\n", ""},
        {"++eoi 1\n?\n++read eoi\n", "ID SIMCOUNTER,V2.0\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    for (const auto& s : c.steps) EXPECT_EQ(Exchange(s.sent, s.answer.size()), s.answer) << s.sent;
  }
  // The counter had "ID" and "?" as one message.
  const auto received = Received(9);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), "ID?");
}

// How a read ends, as the adapter manual has it ("++read": until the timeout, "++read
// eoi": until EOI or the timeout; the read timeout is the longest pause between two
// characters), and a command line from the host, which ends a read in progress at once
// (the bus's recovery asks the adapter while it may still be reading). The times are
// bounds only: a read that must wait out its timeout answers no sooner (3 s of an idle
// address waited out would answer after the 3 s).
TEST_F(EmulatorProtocol, AReadEndsAtItsTimeoutOrAtACommand) {
  using Clock = std::chrono::steady_clock;
  const std::string setUp = "++addr 9\n++eot_enable 1\n++eot_char 35\n";
  const struct {
    const char* name;
    std::string read;  // sent after setUp and the query
    std::string query;
    int readTmoMs;
    std::string answer;
    double atLeastMs, belowMs;  // from the read's line to the answer
  } cases[] = {
      {"++read goes on past EOI until the timeout", "++read\n", "ID?\n", 400,
       "ID SIMCOUNTER,V2.0\n#", 390, 1e9},
      {"++read eoi ends at EOI", "++read eoi\n", "ID?\n", 3000, "ID SIMCOUNTER,V2.0\n#", 0, 1500},
      {"++ver 0.2 s into a read of an idle address ends it", "++read eoi\n", "", 3000, "", 190,
       1500},
      {"so does any command", "++read\n", "", 3000, "", 190, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    EXPECT_EQ(Exchange(setUp + "++read_tmo_ms " + std::to_string(c.readTmoMs) + "\n" + c.query),
              "");
    const auto t0 = Clock::now();
    Send(c.read);
    std::string in;
    if (!c.answer.empty()) {
      EXPECT_TRUE(
          Receive(in, std::chrono::seconds(5), [&] { return in.size() >= c.answer.size(); }));
    } else {
      // Nothing comes; 0.2 s in, a command.
      EXPECT_FALSE(Receive(in, std::chrono::milliseconds(200), [&] { return !in.empty(); }));
      Send("++eoi\n");
      EXPECT_TRUE(Receive(in, std::chrono::seconds(5), [&] { return in.ends_with("1\r\n"); }));
      in.resize(in.size() - std::min<std::size_t>(in.size(), 3));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_EQ(in, c.answer);
    EXPECT_GE(ms, c.atLeastMs);
    EXPECT_LT(ms, c.belowMs);
    EXPECT_EQ(Exchange(""), "");  // and the adapter goes on
  }
}

// The emulator paced as a serial line: each byte takes its 10 bit times both ways, and
// with a latency timer a reply waits for the timer's tick, so asks made one after the
// other each wait at least one tick. (Lower bounds alone: a busy machine only adds.)
TEST_F(EmulatorProtocol, APacedLineTakesItsBitTimesAndItsLatencyTicks) {
  using Clock = std::chrono::steady_clock;
  const struct {
    int baud, latencyMs, asks;
    double atLeastMs;
  } cases[] = {
      // "++eoi" and "++ver" in (12 bytes), then the version line out (53) behind them:
      // the line is full duplex, "1" goes back while "++ver" still comes in.
      {9600, 0, 1, 65 * 10 * 1000.0 / 9600 - 1},
      // Five asks: after the first answer each waits for the next tick.
      {115200, 100, 5, 4 * 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " baud, " + std::to_string(c.latencyMs) + " ms");
    StopBench();
    hfcal_bench::EmulatorOptions options;
    options.baud = c.baud;
    options.latencyMs = c.latencyMs;
    StartBench(sim::DefaultSetup(), options);
    Open();
    const auto t0 = Clock::now();
    for (int i = 0; i < c.asks; ++i) EXPECT_EQ(Exchange("++eoi\n"), "1\r\n");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_GE(ms, c.atLeastMs);
  }
}

}  // namespace
}  // namespace prologix_test
