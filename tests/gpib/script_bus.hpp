#pragma once
// A bus whose reads answer from a script, for driver cases the bench cannot produce
// (backends that misreport counts, links that fail).
#include <deque>

#include "gpib/backend/backend.hpp"

namespace gpib_testing {

class ScriptBus : public gpib::backend::Bus {
 public:
  std::deque<gpib::backend::Result> reads;   // each Read takes the next; none: timeout
  std::deque<gpib::backend::Result> writes;  // each Write takes the next; none: Ok
  std::deque<gpib::backend::Result> polls;   // each SerialPoll takes the next; none: 0
  int readCalls = 0, writeCalls = 0;

  gpib::backend::Result InterfaceClear() override { return {}; }
  gpib::backend::Result Write(int, std::string_view data, double) override {
    ++writeCalls;
    if (writes.empty()) {
      gpib::backend::Result r;
      r.count = data.size();
      return r;
    }
    return Take(writes);
  }
  gpib::backend::Result Read(int, std::size_t, double) override {
    ++readCalls;
    if (reads.empty()) return TimedOut();
    return Take(reads);
  }
  gpib::backend::Result SerialPoll(int, double) override {
    if (polls.empty()) return {};
    return Take(polls);
  }
  gpib::backend::Result WaitSrq(double) override { return TimedOut(); }

 private:
  static gpib::backend::Result TimedOut() {
    gpib::backend::Result r;
    r.outcome = gpib::backend::Outcome::Timeout;
    return r;
  }
  static gpib::backend::Result Take(std::deque<gpib::backend::Result>& q) {
    gpib::backend::Result r = q.front();
    q.pop_front();
    return r;
  }
};

}  // namespace gpib_testing
