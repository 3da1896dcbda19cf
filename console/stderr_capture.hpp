#pragma once
// Standard error taken off the terminal while the terminal is the screen: a library
// that prints its own messages there (libgpib does) would scribble over the menus. The
// text goes to a file (the bus trace) or is kept and handed back once the terminal is
// restored; a program that dies on the screen (console/signals.hpp) hands it back from
// its signal handler.
#include <string>

namespace console {

class StderrCapture {
 public:
  StderrCapture() = default;
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() { Stop(); }

  // From now on standard error is appended to `path`, or kept when path is empty (or
  // cannot be opened). False when it could not be redirected at all (it stays as is).
  bool Start(const std::string& path = {});
  // Standard error back where it was; what was kept since Start is added to Kept().
  void Stop();
  bool Active() const { return saved_ >= 0; }
  const std::string& Kept() const { return kept_; }

 private:
  int saved_ = -1;   // the original standard error
  int target_ = -1;  // where it goes meanwhile
  bool keep_ = false;
  std::string kept_;
};

}  // namespace console
