// A program that dies on the screen, for the terminal tests: it takes the terminal as the
// tools do (standard error kept off it), shows a line, notes one on standard error, and at
// the first key ends the way its argument names: "terminate" (an exception out of a
// noexcept function), "segv" (a write to an address nothing is mapped at), "ill" (a trap
// instruction), "overflow" (a heap overflow a sanitizer reports) or "signed" (a signed
// overflow a sanitizer reports).
#include <cstdio>
#include <stdexcept>
#include <string>

#include "console/console.hpp"
#include "console/run.hpp"
#include "console/stderr_capture.hpp"

namespace {

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wterminate"  // the point of it
#endif
void Throws() noexcept {
  throw std::runtime_error("the probe's exception");
}

void Die(const std::string& how) {
  if (how == "terminate") Throws();
  if (how == "segv") {
    // Not a null pointer, which a sanitizer would report before the fault.
    volatile int* volatile nowhere = reinterpret_cast<int*>(16);
    *nowhere = 1;
  }
  if (how == "ill") __builtin_trap();
  if (how == "signed") {
    volatile int big = 0x7fffffff;
    big = big + static_cast<int>(how.size());
  }
  if (how == "overflow") {
    char* block = new char[8];
    static_cast<volatile char*>(block)[how.size()] = 1;  // "overflow": one past the end
    delete[] block;
  }
  for (;;) console::ReadKey();  // a fault that did not end it: until a signal comes
}

}  // namespace

int main(int argc, char** argv) {
  const std::string how = argc > 1 ? argv[1] : "wait";
  console::StderrCapture capture;
  return console::RunOnTerminal(
      [&] {
        capture.Start();
        console::PrintLine(" probe on the screen");
        std::fputs("probe: kept while on the screen\n", stderr);
        std::fflush(stderr);
        console::ReadKey();
        Die(how);
      },
      "fatal-probe");
}
