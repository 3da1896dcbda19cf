#pragma once
// The simulated bench: instruments on a GPIB bus, seen through the same Bus interface as
// a real board, so the same object runs in process (unit and app tests, the built-in
// default bench) and behind the adapter server.
//
// The mainframe model has three compartments (L, C, R) holding plug-ins, each plug-in
// its calibration constants. It understands:
//   " " (a blank message: ignored; the bus scan's listener probe), "ID?", "INIT",
//   "TBM TIM:<n>", "PATH ON|OFF", "CONFIG?", "EVENT?", "<L>CAL? <n>", "<L>CAL <n>:<v>",
//   "TRA1 DES:\"<L><c>\"", "TRM SOU:\"<L><c>\"", "CH<L><c> SENS:<v>", "CH<L><c> OFFS:<v>"
// with commands of one message separated by ';'. After "INIT" (and at power-on) answers
// carry their header ("EVENT 400", "LCAL 56: .35"); "PATH OFF" makes them start with the
// value. Replies end in LF, the last byte with END; a read takes at most what the caller
// asks for and leaves the rest of the reply for the next read. A new message discards
// an unread reply.
//
// Service requests: each instrument has a queue of status bytes; the SRQ line is
// asserted while the front byte of any present instrument has the RQS bit. A serial poll
// takes the front byte, or gives the MAV bit alone when the queue is empty and a
// reply waits (0 otherwise). "INIT" clears everything, keeps the instrument busy for
// `initBusy` seconds (EVENT? answers 0) and then queues kInitDone. A command the
// mainframe does not understand, or one with a bad argument, queues the syntax-error byte
// (with MAV while a reply waits). A calibration write refused by the write-protect strap makes the
// next EVENT? answer 243. A constant can be set to be stored rounded to one decimal, or to
// keep its value whatever is written (both silently, as a faulty mainframe would). While busy,
// EVENT? takes a millisecond to answer, so a caller that polls it lets time pass. Calibration
// constants live in the plug-ins: INIT does not touch them.
//
// Time comes from the clock of each call's deadline: the driver's (virtual in tests, the
// steady clock on a terminal), so a slow instrument really is slow on a real clock and
// free in a test. Between calls (SrqAsserted) the bench reads the clock it was given,
// by default the console's. Not thread-safe: serialise the calls.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bus/backend.hpp"
#include "bus/bus_facts.hpp"

namespace sim {

inline constexpr int kCompartments = 3;
inline constexpr std::string_view kCompartmentLetters = "LCR";
inline constexpr std::string_view kModel73K19 = "73K19";

// Status bytes the model produces.
inline constexpr std::uint8_t kRqs = bus::kRqs;
inline constexpr std::uint8_t kMav = bus::kMav;
inline constexpr std::uint8_t kInitDone = kRqs | 0x01;
inline constexpr std::uint8_t kCommandError = bus::kSyntaxError;  // | kMav with a reply

// Event codes of EVENT?.
inline constexpr int kEventReady = 400;
inline constexpr int kEventBusy = 0;
inline constexpr int kEventCalProtected = 243;
// Seconds a busy mainframe takes to answer EVENT?.
inline constexpr double kBusyReplyDelay = 0.001;

struct Faults {
  bool silent = false;   // listens and obeys, but never answers a query
  double slow = 0;       // seconds before each reply is ready
  bool garbage = false;  // replies are replaced by garbage bytes
  int vanishAfter = 0;   // > 0: gone from the bus after receiving this many messages
  friend bool operator==(const Faults&, const Faults&) = default;
};

struct InstrumentSetup {
  int pad = 0;
  bool mainframe = false;
  std::string id;                      // the answer to "ID?"
  std::array<std::string, 3> plugins;  // mainframe: model per compartment L, C, R; "" empty
  // Mainframe: constants per compartment that differ from the plug-in's defaults.
  std::array<std::map<int, float>, 3> constants;
  // Constants, by compartment, that the mainframe stores rounded to one decimal, and
  // those whose writes it takes without complaint and without storing them.
  std::array<std::set<int>, 3> roundsToTenth, ignoresWrites;
  // Constants, by compartment, whose answers carry text after the value (" .3725 JUNK"),
  // as a faulty mainframe's might: the text, after one blank.
  std::array<std::map<int, std::string>, 3> trailing;
  bool strap = false;       // write-protect strap set: calibration writes are refused
  double initBusy = 0.005;  // seconds EVENT? answers 0 after INIT, before the request
  double calBusy = 0.005;   // seconds EVENT? answers 0 after a calibration write
  Faults faults;
};

struct Setup {
  std::vector<InstrumentSetup> instruments;
};

// The mainframe alone, at an address, with its identification and plug-ins.
InstrumentSetup Mainframe(int pad, std::string id = "ID QRT80,V1.01",
                          std::array<std::string, 3> plugins = {"73K19", "73K11", "73K19"});
// Another instrument that answers "ID?" with `id` and knows nothing else.
InstrumentSetup OtherInstrument(int pad, std::string id);
// The built-in bench: the mainframe at 4 (73K19 left and right, another plug-in in the
// center) and a counter at 9.
Setup DefaultSetup();
// The calibration constants a plug-in model leaves the factory with, by number.
std::map<int, float> FactoryConstants(std::string_view model, int compartment);

struct Received {
  double time;
  int pad;
  std::string message;
};

class Instrument {
 public:
  int pad() const { return setup_.pad; }
  bool mainframe() const { return setup_.mainframe; }
  const std::string& id() const { return setup_.id; }
  bool present() const { return present_; }

  Faults& faults() { return setup_.faults; }
  void SetStrap(bool set) { setup_.strap = set; }
  bool strap() const { return setup_.strap; }
  void SetInitBusy(double seconds) { setup_.initBusy = seconds; }

  // Compartment 0..2 (L, C, R). A new plug-in comes with its factory constants.
  void SetPlugin(int compartment, std::string model);
  const std::string& plugin(int compartment) const;
  std::optional<float> Constant(char letter, int number) const;

  // A status byte in the poll queue (a pending service request when it has kRqs).
  void QueueStatus(std::uint8_t byte);
  std::size_t PendingStatus() const { return status_.size(); }

  // Messages received, in order (every one, the listener probe included).
  const std::vector<std::string>& received() const { return received_; }

  // In remote operation: addressed by a message since power-on or the last go-to-local.
  bool remote() const { return remote_; }

  // Front-panel state set by the display commands, for assertions.
  bool pathOn() const { return pathOn_; }
  const std::string& displayed() const { return tra_; }  // "L1" after TRA1 DES:"L1"
  const std::string& triggerSource() const { return trm_; }
  std::optional<double> sensitivity(char letter, int channel) const;
  std::optional<double> offset(char letter, int channel) const;

 private:
  friend class Bench;
  explicit Instrument(const InstrumentSetup& setup);

  void Receive(std::string_view message, double now);
  void Command(std::string_view command, double now, std::vector<std::string>& replies);
  void Reset(double now);
  bool Busy(double now) const { return now < busyUntil_; }
  void Advance(double now);
  bool RequestingService() const;
  std::optional<double> NextRequestAt() const;
  std::string Garble(std::string_view reply);

  InstrumentSetup setup_;
  bool present_ = true;
  bool remote_ = false;
  int messages_ = 0;
  std::vector<std::string> received_;

  // Output: one reply message at a time, ready from `outputReadyAt`.
  std::string output_;
  double outputReadyAt_ = 0;
  double replyDelay_ = 0;  // extra time the reply of the current message takes
  std::deque<std::uint8_t> status_;
  std::vector<std::pair<double, std::uint8_t>> scheduled_;  // status bytes due later
  double busyUntil_ = 0;
  std::optional<int> pendingEvent_;
  bool pathOn_ = true;
  double timebase_ = 0;
  std::string tra_, trm_;
  std::map<std::string, double> sens_, offs_;  // key "L1"
  std::uint32_t garbageSeed_ = 0x2545F491;
};

class Bench : public bus::Bus {
 public:
  // clock: null for the console's (looked up at each use).
  explicit Bench(const Setup& setup = DefaultSetup(), base::Clock* clock = nullptr);

  // Puts an instrument on the bus (replacing one at the same address).
  Instrument& Add(const InstrumentSetup& setup);
  void Remove(int pad);
  Instrument* At(int pad);
  // The one mainframe (the first, by address), or null.
  Instrument* MainframeInstrument();

  // Every message delivered, in order, with the address that received it.
  const std::vector<Received>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }

  bus::Result InterfaceClear(const base::Deadline& by) override;
  bus::Result Write(int pad, std::string_view data, const base::Deadline& by) override;
  bus::Result Read(int pad, std::size_t maxBytes, const base::Deadline& by) override;
  bus::Result SerialPoll(int pad, const base::Deadline& by) override;
  bus::Result WaitSrq(const base::Deadline& by) override;
  bus::Result DeviceClear(int pad, const base::Deadline& by) override;
  bus::Result GoToLocal(int pad, const base::Deadline& by) override;

  // True while some present instrument asserts SRQ.
  bool SrqAsserted();

 private:
  Instrument* Listener(int pad);  // present instrument at pad, or null
  void AdvanceAll(double now);
  // The time passed up to the deadline: a timeout, or the interrupt.
  static bus::Result TimedOut(const base::Deadline& by);
  // Seconds on a clock, the bench's time.
  static double Seconds(const base::Clock& clock) { return clock.Seconds(); }
  base::Clock& OwnClock() const;

  base::Clock* clock_;
  std::map<int, std::unique_ptr<Instrument>> instruments_;
  std::vector<Received> log_;
};

}  // namespace sim
