#pragma once
// The terminal backend with room for a measure: a benchmark's backend overrides the calls
// it observes and hands everything on to the real one.
#include <optional>

#include "console/terminal.hpp"

namespace menu_bench {

class TerminalDecorator : public console::Backend {
 public:
  void Present(console::Screen& screen) override { inner_.Present(screen); }
  std::optional<console::Key> ReadKey(std::optional<double> t) override {
    return inner_.ReadKey(t);
  }
  bool KeyPending() override { return inner_.KeyPending(); }
  bool WaitForKey(double s) override { return inner_.WaitForKey(s); }
  void Tone(double hz, double s) override { inner_.Tone(hz, s); }
  double Now() override { return inner_.Now(); }
  void Sleep(double s) override { inner_.Sleep(s); }

 protected:
  console::TerminalBackend inner_;
};

}  // namespace menu_bench
