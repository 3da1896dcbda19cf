#pragma once
// A bus behind a Prologix-protocol adapter (the Ethernet and USB controllers, and the
// Arduino-based firmwares that speak the same "++" command set), in controller mode.
//
// Settings: the adapter holds settings of its own (address, read timeout, auto, eoi, eos,
// eot); this class keeps a mirror of what it stated and sends only what differs. They are
// stated once after connecting, and again only when they may have been lost: after a
// timeout, an error or garbage (the mirror is forgotten with the resync that follows),
// and when the adapter shows that it restarted. A read timeout in force is kept while it
// fits a call's time (see ReadTimeoutFor), so it is stated once per timeout code, and
// once for a whole scan's probes. Stale input is discarded before every transaction;
// after a timeout the adapter may still be busy, so the next transaction first
// resynchronises on a "++ver" answer.
//
// Restarts: a serial adapter can restart while its port stays open and come back at its
// power-on settings without a sign on the line. What shows it, cheapest first:
//   - The address goes with every write ("++addr N", whatever the mirror says: 9 bytes),
//     so no data ever goes to an address the adapter may have forgotten, and every write
//     asks for it behind the data ("++addr", 7 bytes): an adapter that restarted between
//     the two answers its power-on address (see Writes).
//   - A reply whose end mark (eotChar, appended only while "++eot_enable 1" holds) has not
//     come kEndMarkGap after its last byte: the adapter is asked for the mark's settings
//     and its address. Kept: the read goes on. Lost, at the read's address: the restarted
//     adapter read the reply whole (what may still come is read with a short limit) and
//     it is taken. Lost elsewhere: it may be another instrument's and is not taken; what
//     the address still held is read and thrown away. Nothing is sent for this until a
//     reply lacks its mark.
//   - Polls and probes end at two settings asked back ("++eoi", "++eos": "1", "3"), which
//     a restarted adapter answers otherwise; one whose answer never comes (within its
//     read timeout and resyncSeconds) identifies the adapter afresh and probes again. A
//     probe far slower than its read timeout restates the settings.
// A restart between two calls is not seen by a write that follows (it goes to its
// address, at the adapter's power-on end of message) but by the next read.
//
// Listeners: data writes are never acknowledged, so before the first write to an
// address the bus asks whether anyone is there. Firmwares with a listener search
// ("++fndl", an electrical check; chosen when "++ver" names an AR488, or by option) use
// it for as long as they answer it with a list of addresses; the others (and firmwares
// that answer it with a message) get a serial poll with a short read timeout, where a
// status byte means present (a device without serial-poll capability looks absent
// there). The two settings asked back behind the probe mark where its answer ends (three
// bytes each; a "++ver" line, as the first poll of a connection also carries to learn
// whether the adapter answers them, often spans a USB-serial latency tick), so an absent
// device costs only the probe timeout and a round trip. An address stays "present" until
// an interface clear or a reconnect (a timeout on it does not count: a slow instrument is
// still there), so a normal session pays for one probe per instrument.
//
// Time limits: every operation waits at most until the deadline of its driver call,
// recovery from an adapter restart and a serial poll's answer included. A read sends
// "++read eoi" once, and again only when the adapter has given up at its own read
// timeout and time is left. A read that times out leaves a "++ver" behind it and returns;
// the next call waits for its answer (within its own deadline) before it goes on. No
// limit means no limit: the adapter is asked again and again until the answer comes or
// Ctrl-C ends the wait. Besides the deadline only one bound ends a wait sooner: an
// adapter that does not answer a "++srq", a resynchronising "++ver" or a poll's marks
// within resyncSeconds (plus a read it may still be busy with) is taken for gone. A wait
// for a service request asks "++srq" at the pace of bus/poll_pace.hpp, and the answer to
// an ask sent just before its deadline is still read (within that file's bound), so the
// wait leaves the adapter in step.
//
// Memory: a read keeps at most its count. A reply longer than that stays with the
// adapter (what one receive of the link brought beyond the count is kept, at most
// kReceiveChunk bytes); the next read of the same address goes on with it without a new
// "++read". Any other call first ends that reply: the "++ver" it sends makes the adapter
// stop, and what still comes is thrown away as it arrives, before the deadline.
//
// Writes: the write returns once its bytes are sent; the next call takes the answer to
// its "++addr" first (a read sends its own command at once and finds the answer ahead of
// its reply, so a query costs one round trip and 36 bytes). Anything but the right
// answer is taken for a restart: the write is sent once more, confirmed this time, before
// the call goes on, and the call's result says so (Result::resent, with the address the
// adapter answered: where the first sending may have gone). No data ever goes out while
// an earlier write is unconfirmed: a write after a write waits one round trip, so a
// write sent again is never overtaken by a later one.
//
// End of message: "++eot_enable 1" makes the adapter append eotChar when EOI comes, so
// a reply byte equal to eotChar (EOT, 4) would end it early; the answers read here are
// text.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/backend.hpp"
#include "bus/bus_facts.hpp"
#include "bus/link_stream.hpp"

namespace bus {

// How a listener is found before the first write to an address.
enum class ListenerProbe { Auto, SerialPoll, ListenerSearch };

struct PrologixOptions {
  ListenerProbe probe = ListenerProbe::Auto;  // Auto: the search when "++ver" names it
  int probeTimeoutMs = 30;                    // read timeout of a listener probe
  int maxReadTimeoutMs = 3000;                // the adapter's largest ++read_tmo_ms
  char eotChar = 4;                           // appended by the adapter when EOI arrives
  double connectSeconds = 3.0;                // connect and first "++ver"
  double resyncSeconds = 1.5;                 // waiting for the "++ver" answer of a resync
};

// Data bytes CR, LF, ESC and '+' each get an ESC in front; nothing else changes.
std::string PrologixEscape(std::string_view data);

class PrologixBus final : public Bus {
 public:
  // `clock`: what the bus closes by at its end (the clock of the deadlines it gets).
  PrologixBus(std::unique_ptr<Link> link, PrologixOptions options = {},
              Clock& clock = base::SteadyClock());
  ~PrologixBus() override;

  // Opens the link and identifies the adapter, by the deadline (at most connectSeconds).
  // False with error on failure ("interrupted" after Ctrl-C).
  bool Connect(const Deadline& by, std::string& error);
  const std::string& Version() const { return version_; }
  bool UsesListenerSearch() const { return fndl_; }

  Result InterfaceClear(const Deadline& by) override;
  Result Write(int pad, std::string_view data, const Deadline& by) override;
  Result Read(int pad, std::size_t maxBytes, const Deadline& by) override;
  Result SerialPoll(int pad, const Deadline& by) override;
  Result WaitSrq(const Deadline& by) override;
  Result DeviceClear(int pad, const Deadline& by) override;
  Result GoToLocal(int pad, const Deadline& by) override;
  std::string TakeWireLog() override;

 private:
  struct Mirror {
    int addr = -1, readTmoMs = -1, autoMode = -1, eoi = -1, eos = -1, eotEnable = -1, eotChar = -1,
        mode = -1, saveCfg = -1;
  };
  // Lost: the probe's answer did not come where one always does (a restart).
  enum class Probe { Present, Absent, Garbled, Unknown, Failed, Lost };
  struct ProbeAnswer {
    Probe kind = Probe::Failed;
    std::uint8_t status = 0;
    Result failure;
  };

  // A write whose "++addr" answer has not been read yet.
  struct Unconfirmed {
    int pad = -1;
    std::string data;
    int answeredPad = -1;  // another address the check answered (the adapter's after a restart)
  };

  // A reply the adapter is still sending: the last read stopped at its count.
  struct Streaming {
    int pad = -1;
    int tmoMs = 0;  // the adapter's read timeout while it sends
    TimePoint lastActivity{};
    bool checked = false;     // this call has asked about a missing end mark
    bool confirming = false;  // the rest of a reply read by a restarted adapter, if any
    bool stopped = false;     // the adapter was stopped: a new "++read" goes on at once
  };
  // What asking about a missing end mark found.
  enum class EndMark {
    Ended,      // it came late: the reply is whole
    GoesOn,     // the adapter kept its settings: the reply goes on with a new "++read"
    Restarted,  // it restarted, still at this address: the rest is read with a short limit
    Failed,     // failure filled in (also: restarted, the reply not taken)
  };

  // Makes sure the link is up and quiet: ends a reply still coming, settles an
  // unconfirmed write (a read about to follow takes its answer itself), reconnects once
  // if the link dropped, discards stale input, resynchronises after a timeout. Returns
  // false with failure filled in; true with a note in failure.detail when an earlier
  // write had to be sent again.
  bool Begin(Result& failure, const Deadline& by, bool readFollows = false);
  bool BeginQuiet(Result& failure, const Deadline& by);
  // The probe when needed, then the data with "++addr" behind it; with confirmNow the
  // answer is waited for, else it is left for the next call.
  Result SendData(int pad, std::string_view data, const Deadline& by, bool confirmNow);
  // Reads the answer to the unconfirmed write and forgets the write when it confirms;
  // else says in `what` what came instead (failure filled in when nothing came).
  bool TakeConfirmation(const Deadline& by, std::string& what, Result& failure);
  // TakeConfirmation before the call's own work; anything but the answer is a restart
  // (see RecoverWrite).
  bool SettleWrite(Result& out, const Deadline& by);
  // After a restart: the adapter identified afresh and the unconfirmed write sent once
  // more and confirmed, all within the call's deadline. True with the note in out.detail;
  // out.resent says what was sent again either way.
  bool RecoverWrite(const std::string& what, const Deadline& by, Result& out);
  // The adapter identified afresh (the link opened again if it closed) and quiet.
  bool RecoverAdapter(const Deadline& by, Result& out);
  // The adapter's address now, -1 when it does not say.
  int AskAddress(const Deadline& by);
  // How long an answer to "++addr" is waited for: at most half the call's time, so a
  // write sent again fits in it.
  Deadline ConfirmBy(const Deadline& by) const;
  // One message after Begin, up to maxBytes; lostWrite tells why the unconfirmed write
  // before it was not confirmed (empty when it was, or when there was none).
  Result ReadMessage(int pad, std::size_t maxBytes, const Deadline& by, std::string& lostWrite);
  // Takes the message the adapter is sending, up to maxBytes, until the end mark or the
  // deadline; asks again ("++read eoi") each time the adapter gives up at its own limit.
  // message: what an earlier part of the call took.
  Result Collect(int pad, std::size_t maxBytes, const Deadline& by, Streaming s,
                 std::string message = {});
  // A reply that stopped without its end mark: is the adapter still reading, or did it
  // restart? Bytes of the reply that were still coming are added to message.
  EndMark CheckEndMark(int pad, std::size_t maxBytes, const Deadline& by, std::string& message,
                       Result& failure);
  bool Reconnect(const Deadline& by, std::string& error, int& osError);
  // After a restart on a link that stayed open: forgets the adapter's state and asks
  // for its version again.
  bool Reidentify(const Deadline& by, std::string& error, int& osError);
  void Forget();
  static bool ConfirmsAddress(std::string_view line, int pad);
  bool Identify(const Deadline& by, std::string& error, int& osError);
  // Waits for every "++ver" marker still unanswered (sending one if none is), within the
  // deadline; an adapter silent for longer than it can be busy is closed.
  bool Resync(Result& failure, const Deadline& by);
  // Sends wire with a "++ver" marker behind it.
  bool SendMarked(std::string wire, const Deadline& by, Result& failure);
  // One more marker on its way.
  void CountMarker(const Deadline& by);
  // A marker's answer (garbage may precede it on the line); counts it as answered.
  bool IsMarker(std::string_view line);
  // The settings commands the mirror does not show as set (the address also when
  // stateAddress says so).
  std::string SyncCommands(int addr, int readTmoMs, bool stateAddress = false);
  // The read timeout a read goes with: the one in force while it fits the time left
  // (so it is stated once for calls of one timeout code), else the time left.
  int ReadTimeoutFor(const Deadline& by) const;
  // The same for a serial poll, which a listener answers at once: any in force from a
  // probe's up to the time left.
  int PollTimeoutFor(const Deadline& by) const;
  bool SendWire(std::string_view bytes, const Deadline& by, Result& failure);
  // Reads one line (CR LF stripped) before the deadline. A line longer than kMaxLine
  // keeps only its last kMaxLine bytes (an endless talker cannot fill the memory; a
  // marker at its end is still seen).
  LinkStatus ReadLine(std::string& line, const Deadline& by, Result& failure);
  // A serial poll or a listener search; its answer ends at two settings asked back, or
  // at a "++ver" marker (versionMark, the first poll, or a firmware that does not answer
  // them).
  ProbeAnswer PollWithMarker(int pad, int tmoMs, bool listenerSearch, const Deadline& by,
                             bool versionMark = false);
  // The listener probe: the search where the adapter has it, else the serial poll.
  ProbeAnswer ProbeListener(int pad, const Deadline& by, bool versionMark = false);
  // "++clr" or "++loc" to one address, stated with it.
  Result AddressedCommand(int pad, std::string_view command, const Deadline& by);
  Result LinkFailure(LinkResult r, std::string_view what);
  // Ctrl-C or the reason the link could not be brought up, as a call's failure.
  static Result UpFailure(const std::string& error, int osError);
  int TimeoutMs(const Deadline& by) const;
  void Log(char direction, std::string_view bytes);

  std::unique_ptr<Link> link_;
  PrologixOptions options_;
  Clock* clock_;
  Mirror mirror_;
  std::string version_;
  bool fndl_ = false;
  bool arduino_ = false;  // an Arduino-based firmware answered "++ver"
  // How a poll's answer ends: at "++eoi" and "++eos" asked back, where the adapter answers
  // them (learned at the first poll), else at a "++ver" marker.
  enum class Marks { Unknown, Settings, Version };
  Marks marks_ = Marks::Unknown;
  bool unlistenDue_ = false;  // a listener search found a device: "++unl" goes out next
  bool needResync_ = false;
  int markersPending_ = 0;   // "++ver" markers sent and not yet answered
  TimePoint markerSince_{};  // when the oldest of them was sent
  std::string rx_;           // received, not yet consumed
  std::array<bool, bus::kPadCount> present_{};
  std::optional<Unconfirmed> unconfirmed_;
  std::optional<Streaming> streaming_;
  std::string wireLog_;
};

// Descriptors of the two transports, for the registry.
const Descriptor& PrologixTcpDescriptor();
const Descriptor& PrologixSerialDescriptor();

// Splits "host[:port][?k=v&...]" / "/dev/tty...[?baud=N&...]"; exposed for tests.
struct PrologixAddress {
  std::string host;  // TCP host, or the serial device path
  int port = 1234;
  int baud = 115200;
  PrologixOptions options;
};
bool ParsePrologixAddress(std::string_view address, bool serial, PrologixAddress& out,
                          std::string& error);

}  // namespace bus
