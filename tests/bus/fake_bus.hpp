#pragma once
// A bus of simple instruments for the scan and identification tests: listeners at
// chosen addresses, each with its answer to a query (or none), and a log of the traffic.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bus/backend.hpp"

namespace bus_testing {

struct FakeInstrument {
  std::string answer;   // reply to any query ending in '?'; "" = silent
  bool listens = true;  // false: present but the probe write fails
  bool locked = false;  // another client of a shared interface holds it
};

class FakeBus : public bus::Bus {
 public:
  std::map<int, FakeInstrument> instruments;
  std::vector<std::string> log;  // "W 4 ID?", "R 4", "P 4", "IFC"
  // Called at every listener probe (a blank written to an address), before it is answered.
  std::function<void(int pad)> onProbe;
  // What an empty address costs (within the call's deadline), as on an interface that
  // waits out a timeout of its own there.
  double absentSeconds = 0;

  void Put(int pad, std::string answer = {}) { instruments[pad] = {std::move(answer), true}; }
  // Addresses that received a message other than the scan's blank probe.
  std::vector<int> Queried() const {
    std::vector<int> pads;
    for (const auto& line : log) {
      if (line.rfind("W ", 0) != 0 || line.size() < 3) continue;
      const auto sp = line.find(' ', 2);
      if (line.substr(sp + 1) == " ") continue;
      pads.push_back(std::stoi(line.substr(2, sp - 2)));
    }
    return pads;
  }

  bus::Result InterfaceClear(const base::Deadline&) override {
    log.push_back("IFC");
    return {};
  }
  bus::Result Write(int pad, std::string_view data, const base::Deadline& by) override {
    log.push_back("W " + std::to_string(pad) + " " + std::string(data));
    if (data == " " && onProbe) onProbe(pad);
    const auto it = instruments.find(pad);
    if (it != instruments.end() && it->second.locked) return Failed(bus::Outcome::Locked);
    if (it == instruments.end() || !it->second.listens) {
      if (absentSeconds > 0) by.AtMost(base::FromSeconds(absentSeconds)).Pause();
      return Failed(bus::Outcome::NoListener);
    }
    pending_.erase(pad);
    if (!data.empty() && data.back() == '?' && !it->second.answer.empty()) {
      pending_[pad] = it->second.answer + "\n";
    }
    bus::Result r;
    r.count = data.size();
    return r;
  }
  bus::Result Read(int pad, std::size_t maxBytes, const base::Deadline&) override {
    log.push_back("R " + std::to_string(pad));
    const auto it = pending_.find(pad);
    if (it == pending_.end()) return Failed(bus::Outcome::Timeout);
    bus::Result r;
    r.data = it->second.substr(0, maxBytes);
    it->second.erase(0, r.data.size());
    r.end = it->second.empty();
    r.count = r.data.size();
    if (r.end) pending_.erase(it);
    return r;
  }
  bus::Result SerialPoll(int pad, const base::Deadline&) override {
    log.push_back("P " + std::to_string(pad));
    if (!instruments.count(pad)) return Failed(bus::Outcome::Timeout);
    return {};
  }
  bus::Result WaitSrq(const base::Deadline&) override { return {}; }

 private:
  static bus::Result Failed(bus::Outcome outcome) {
    bus::Result r;
    r.outcome = outcome;
    return r;
  }
  std::map<int, std::string> pending_;
};

}  // namespace bus_testing
