/*
 * Drives a program body with a backend that has no terminal: the screen model becomes plain UTF-8
 * lines on standard error. Each key request first reports the changed rows, then hands out Esc
 * once or ends the program. Waits sleep in poll() beside the signal wake-up descriptor, which is
 * why the handlers are installed before the body starts.
 */
#include "console/script.hpp"

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "console/run.hpp"

namespace console {

namespace {

void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Three bytes suffice because CP437 glyphs all lie below U+10000; U+2592 becomes E2 96 92.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

class ScriptBackend : public Backend {
 public:
  void Present(Screen&) override {}

  std::optional<Key> ReadKey(std::optional<double>) override {
    Report();
    if (++keysAsked_ > 1) EndProgram(ExitStatus::OperatorQuit, "no terminal to answer the prompt");
    return Key(1, ESC);
  }
  bool KeyPending() override { return true; }
  bool WaitForKey(double seconds) override {
    if (seconds < 0) return true;  // a wait for a key alone: the key is there at once
    Sleep(seconds);
    return false;
  }
  void Tone(double, double) override {}
  bool OperatorPresent() const override { return false; }
  double Now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Sleep(double seconds) override {
    const double until = Now() + seconds;
    for (double left = seconds; left > 0; left = until - Now()) {
      pollfd wake{InterruptFd(), POLLIN, 0};
      // The added millisecond keeps a remainder such as 0.0004 s from becoming a zero timeout and
      // a busy loop. Without a descriptor, poll() watches nothing and simply times out.
      const bool woke = poll(&wake, wake.fd >= 0 ? 1 : 0, static_cast<int>(left * 1000) + 1) > 0;
      if (Interrupted(woke)) CheckInterrupt();
    }
  }

  // The rows that changed since the last report, as the operator would have read them.
  void Report() {
    const Screen& screen = State().screen;
    std::string out;
    for (int row = 1; row <= kRows; ++row) {
      std::string text = screen.RowText(row);
      if (text == reported_[row - 1]) continue;
      // Stored before the blank test, so a row that was cleared and later gets its old text back
      // is reported again.
      reported_[row - 1] = text;
      const std::size_t end = text.find_last_not_of(' ');
      if (end == std::string::npos) continue;
      for (std::size_t k = 0; k <= end; ++k)
        PutUtf8(out, Cp437ToUnicode(static_cast<std::uint8_t>(text[k])));
      out += '\n';
    }
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
  }

 private:
  std::array<std::string, kRows> reported_;
  int keysAsked_ = 0;
};

}  // namespace

int RunWithoutTerminal(const std::function<void()>& body, std::string_view program) {
  signals::Install();
  auto owned = std::make_unique<ScriptBackend>();
  ScriptBackend& backend = *owned;
  const BodyEnd end = RunBody(std::move(owned), body);
  // Read before Uninstall, which forgets the signals seen. SIGTERM (15) gives 143, whatever status
  // the body ended with.
  const int sig = signals::EndSignal();
  if (end.status != 0) {
    Flush();
    backend.Report();
  }
  Reset();
  signals::Uninstall();
  SayWhy(program, end.message);
  return sig != 0 ? 128 + sig : end.status;
}

}  // namespace console
