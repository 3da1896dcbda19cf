#pragma once
// A bus whose reads answer from a script, for driver cases the bench cannot produce
// (backends that misreport counts, links that fail).
#include <deque>

#include "bus/backend.hpp"

namespace gpib_testing {

class ScriptBus : public bus::Bus {
 public:
  std::deque<bus::Result> reads;   // each Read takes the next; none: timeout
  std::deque<bus::Result> writes;  // each Write takes the next; none: Ok
  std::deque<bus::Result> polls;   // each SerialPoll takes the next; none: 0
  int readCalls = 0, writeCalls = 0;

  bus::Result InterfaceClear(const base::Deadline&) override { return {}; }
  bus::Result Write(int, std::string_view data, const base::Deadline&) override {
    ++writeCalls;
    if (writes.empty()) {
      bus::Result r;
      r.count = data.size();
      return r;
    }
    return Take(writes);
  }
  bus::Result Read(int, std::size_t, const base::Deadline&) override {
    ++readCalls;
    if (reads.empty()) return TimedOut();
    return Take(reads);
  }
  bus::Result SerialPoll(int, const base::Deadline&) override {
    if (polls.empty()) return {};
    return Take(polls);
  }
  bus::Result WaitSrq(const base::Deadline&) override { return TimedOut(); }

 private:
  static bus::Result TimedOut() {
    bus::Result r;
    r.outcome = bus::Outcome::Timeout;
    return r;
  }
  static bus::Result Take(std::deque<bus::Result>& q) {
    bus::Result r = q.front();
    q.pop_front();
    return r;
  }
};

}  // namespace gpib_testing
