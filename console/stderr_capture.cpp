/*
 * Points descriptor 2 at a file or an in-memory one, so writes that bypass stdio are caught too.
 * Start keeps a duplicate of the original descriptor. Stop restores it and collects the in-memory
 * text.
 */
#include "console/stderr_capture.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/signals.hpp"

namespace console {

bool StderrCapture::Start(const std::string& path) {
  if (Active()) return true;
  std::fflush(stderr);
  keep_ = path.empty();
  if (!keep_) {
    target_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    keep_ = target_ < 0;
  }
  if (keep_) target_ = ::memfd_create("hfcal-stderr", MFD_CLOEXEC);
  if (target_ < 0) return false;
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved_ < 0 || ::dup2(target_, STDERR_FILENO) < 0) {
    if (saved_ >= 0) ::close(saved_);
    // Active() tests saved_, so a failed Start must reset it.
    saved_ = -1;
    ::close(target_);
    target_ = -1;
    return false;
  }
  // A program that dies on the screen hands standard error back with what was kept.
  signals::SetStderrHandOff(saved_, keep_ ? target_ : -1);
  return true;
}

void StderrCapture::Stop() {
  if (!Active()) return;
  // Buffered text must leave before descriptor 2 changes back, or it would miss the capture.
  std::fflush(stderr);
  signals::SetStderrHandOff(-1, -1);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
  // Writes through descriptor 2 moved the shared offset to the end; without rewinding, read would
  // return 0.
  if (keep_ && ::lseek(target_, 0, SEEK_SET) == 0) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(target_, buf, sizeof buf);
      if (n > 0) {
        kept_.append(buf, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  ::close(target_);
  target_ = -1;
}

}  // namespace console
