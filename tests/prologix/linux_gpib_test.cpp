// The linux-gpib bus through the stand-in libgpib loaded by dlopen, on the simulated
// bench with a virtual clock.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "bus/linux_gpib.hpp"
#include "console/stderr_capture.hpp"
#include "gpib/config.hpp"
#include "sim/bench.hpp"
#include "support/deadline.hpp"

#ifdef HFCAL_STUB_LIBGPIB
namespace {

using bus::Outcome;

class LinuxGpib : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HFCAL_LIBGPIB", HFCAL_STUB_LIBGPIB, 1);
    handle_ = ::dlopen(HFCAL_STUB_LIBGPIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    attach_ = reinterpret_cast<void (*)(bus::Bus*, int, base::Clock*)>(
        ::dlsym(handle_, "hfcal_stub_attach"));
    calls_ = reinterpret_cast<const char* (*)()>(::dlsym(handle_, "hfcal_stub_calls"));
    ASSERT_TRUE(attach_ && calls_);
    bench_ = std::make_unique<sim::Bench>(sim::DefaultSetup(), &clock_);
    attach_(bench_.get(), 0, &clock_);
  }
  void TearDown() override {
    bus_.reset();
    if (attach_) attach_(nullptr, 0, nullptr);
    if (handle_) ::dlclose(handle_);
  }
  std::unique_ptr<bus::Bus> Open(const std::string& address, std::string& error) {
    bus::BoardConfig board;
    return bus::LinuxGpibDescriptor().open(address, board, Within(3), error);
  }

  // Within(seconds) on the clock the stub's bench runs on.
  base::Deadline Within(double seconds) { return hfcal_testing::Within(seconds, clock_); }

  base::VirtualClock clock_;
  std::unique_ptr<sim::Bench> bench_;
  std::unique_ptr<bus::Bus> bus_;
  void* handle_ = nullptr;
  void (*attach_)(bus::Bus*, int, base::Clock*) = nullptr;
  const char* (*calls_)() = nullptr;
};

TEST(LinuxGpibLibrary, MissingLibraryExplainsItselfAndIsTriedAgainLater) {
  ::setenv("HFCAL_LIBGPIB", "/nonexistent/libgpib.so.0", 1);
  const auto& d = bus::LinuxGpibDescriptor();
  const std::string why = d.unavailable();
  EXPECT_NE(why.find("/nonexistent/libgpib.so.0"), std::string::npos) << why;
  std::string error;
  bus::BoardConfig board;
  EXPECT_EQ(d.open("0", board, hfcal_testing::Within(3), error), nullptr);
  EXPECT_NE(error.find("linux-gpib is not installed"), std::string::npos) << error;
  ::setenv("HFCAL_LIBGPIB", HFCAL_STUB_LIBGPIB, 1);
  EXPECT_EQ(d.unavailable(), "");
}

TEST_F(LinuxGpib, BadIndexAndMissingBoardAreReported) {
  std::string error;
  EXPECT_EQ(Open("x", error), nullptr);
  EXPECT_NE(error.find("board index"), std::string::npos) << error;
  EXPECT_EQ(Open("3", error), nullptr);
  EXPECT_NE(error.find("board 3 is not available"), std::string::npos) << error;
}

TEST_F(LinuxGpib, QueryScanAndServiceRequest) {
  std::string error;
  bus_ = Open("0", error);
  ASSERT_NE(bus_, nullptr) << error;
  EXPECT_EQ(bus_->InterfaceClear(Within(1.0)).outcome, Outcome::Ok);
  // Listener test of the scan: the board itself reports ENOL.
  EXPECT_EQ(bus_->Write(7, " ", Within(3)).outcome, Outcome::NoListener);
  const auto w = bus_->Write(4, "ID?", Within(3));
  ASSERT_EQ(w.outcome, Outcome::Ok);
  EXPECT_EQ(w.count, 3u);
  // A small buffer: the rest comes with the next read.
  const auto first = bus_->Read(4, 8, Within(3));
  ASSERT_EQ(first.outcome, Outcome::Ok);
  EXPECT_EQ(first.data, "ID QRT80");
  EXPECT_FALSE(first.end);
  const auto rest = bus_->Read(4, 255, Within(3));
  EXPECT_EQ(rest.data, ",V1.01\n");
  EXPECT_TRUE(rest.end);

  ASSERT_EQ(bus_->Write(4, "INIT", Within(3)).outcome, Outcome::Ok);
  EXPECT_EQ(bus_->WaitSrq(Within(5)).outcome, Outcome::Ok);
  const auto poll = bus_->SerialPoll(4, Within(3));
  ASSERT_EQ(poll.outcome, Outcome::Ok);
  EXPECT_EQ(poll.status, sim::kInitDone);
  EXPECT_EQ(bus_->WaitSrq(Within(2)).outcome, Outcome::Timeout);
  EXPECT_NE(bus_->TakeWireLog().find("ibrsp(pad 4)"), std::string::npos);
}

TEST_F(LinuxGpib, TimeoutIsSetOnlyWhenItChangesAndTimeoutsAreReported) {
  std::string error;
  bus_ = Open("0", error);
  ASSERT_NE(bus_, nullptr) << error;
  bench_->At(4)->faults().silent = true;
  ASSERT_EQ(bus_->Write(4, "ID?", Within(0.3)).outcome, Outcome::Ok);
  const auto r = bus_->Read(4, 255, Within(0.3));
  EXPECT_EQ(r.outcome, Outcome::Timeout);
  EXPECT_EQ(r.count, 0u);
  const std::string calls = calls_();
  // ibdev, one ibtmo for 0.3 s, then the write and the read with no further ibtmo.
  EXPECT_EQ(calls.find("tmo "), calls.rfind("tmo ")) << calls;
}

// Every library call gets a limit that fits in what is left of the call's deadline, so a
// silent instrument's read ends at the deadline itself, not a code's length after it.
TEST_F(LinuxGpib, ASilentReadEndsAtItsDeadline) {
  std::string error;
  bus_ = Open("0", error);
  ASSERT_NE(bus_, nullptr) << error;
  bench_->At(4)->faults().silent = true;
  for (const double seconds : {0.25, 0.5, 1.0, 2.5, 4.2}) {
    SCOPED_TRACE(seconds);
    const base::TimePoint start = clock_.Now();
    const base::Deadline by = Within(seconds);
    EXPECT_EQ(bus_->Read(4, 255, by).outcome, Outcome::Timeout);
    EXPECT_LE(clock_.Now(), by.at());
    EXPECT_GE(clock_.Now() - start, base::FromSeconds(seconds - 10e-6));
  }
}

// An interface clear that the board cannot finish ends at the call's deadline, and opening
// a board asks nothing of the library once the caller's deadline has passed.
class ClearThatHangs final : public sim::Bench {
 public:
  using sim::Bench::Bench;
  bus::Result InterfaceClear(const base::Deadline& by) override {
    by.Pause();
    bus::Result r;
    r.outcome = Outcome::Timeout;
    return r;
  }
};

TEST_F(LinuxGpib, InterfaceClearAndOpeningTakeTheCallersDeadline) {
  ClearThatHangs hanging(sim::DefaultSetup(), &clock_);
  attach_(&hanging, 0, &clock_);
  bus::BoardConfig board;
  std::string error;
  EXPECT_EQ(bus::LinuxGpibDescriptor().open("0", board, Within(0), error), nullptr);
  EXPECT_NE(error.find("board 0 not opened: timed out"), std::string::npos) << error;
  EXPECT_EQ(std::string(calls_()), "") << "the library was not asked";

  bus_ = Open("0", error);
  ASSERT_NE(bus_, nullptr) << error;
  for (const double seconds : {0.1, 0.4, 1.0}) {
    SCOPED_TRACE(seconds);
    const base::Deadline by = Within(seconds);
    EXPECT_EQ(bus_->InterfaceClear(by).outcome, Outcome::Timeout);
    EXPECT_LE(clock_.Now(), by.at());
  }
  bus_.reset();
}

// A board whose driver fails every transfer with an operating-system error.
class FailingBus final : public bus::Bus {
 public:
  bus::Result InterfaceClear(const base::Deadline&) override { return {}; }
  bus::Result Write(int, std::string_view, const base::Deadline&) override { return Failure(); }
  bus::Result Read(int, std::size_t, const base::Deadline&) override { return Failure(); }
  bus::Result SerialPoll(int, const base::Deadline&) override { return Failure(); }
  bus::Result WaitSrq(const base::Deadline&) override { return Failure(); }

 private:
  static bus::Result Failure() {
    bus::Result r;
    r.outcome = Outcome::Error;
    r.osError = ENODEV;
    return r;
  }
};

TEST_F(LinuxGpib, OperatingSystemErrorIsNotTakenForBytesMoved) {
  FailingBus failing;
  attach_(&failing, 0, &clock_);
  std::string error;
  bus_ = Open("0", error);
  ASSERT_NE(bus_, nullptr) << error;
  // ibcnt holds errno after EDVR; none of it is data.
  const auto w = bus_->Write(4, "LCAL 53:+.35 and more", Within(3));
  EXPECT_EQ(w.outcome, Outcome::Error);
  EXPECT_EQ(w.osError, ENODEV);
  EXPECT_EQ(w.count, 0u);
  const auto r = bus_->Read(4, 255, Within(3));
  EXPECT_EQ(r.outcome, Outcome::Error);
  EXPECT_EQ(r.count, 0u);
  bus_.reset();
}

// The library prints its own messages on standard error (no variable turns that off):
// with standard error taken off the terminal, as hfcal does while the menus are up, they
// land in what is kept for the end.
TEST_F(LinuxGpib, LibraryErrorMessagesAreKeptOffTheScreen) {
  auto noisy = reinterpret_cast<int (*)()>(::dlsym(handle_, "hfcal_stub_noisy_calls"));
  ASSERT_NE(noisy, nullptr);
  std::string error;
  bus_ = Open("0", error);
  ASSERT_NE(bus_, nullptr) << error;
  ASSERT_EQ(bus_->Write(4, "ID?", Within(3)).outcome, Outcome::Ok);
  EXPECT_EQ(noisy(), 0) << "a working call says nothing";
  console::StderrCapture capture;
  ASSERT_TRUE(capture.Start());
  EXPECT_EQ(Open("3", error), nullptr) << "no board 3";
  capture.Stop();
  EXPECT_EQ(noisy(), 1);
  EXPECT_EQ(capture.Kept(), "libgpib: ibonl error\n");
}

}  // namespace
#endif
