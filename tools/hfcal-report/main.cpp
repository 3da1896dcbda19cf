// hfcal-report entry: reads the record as the calibration program does (the same reader,
// in one pass), refusing what it refuses, and writes the report next to it (or where -o
// says) in one step, so that no half-written report is ever left in the report's place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app/record.hpp"
#include "base/text.hpp"
#include "console/program_end.hpp"
#include "report.hpp"

namespace {

constexpr int kUsage = static_cast<int>(console::ExitStatus::Usage);
constexpr int kUnusable = static_cast<int>(console::ExitStatus::Installation);

std::string Now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

// The record's runs, read in one pass: the lines of one run at a time are kept, each
// run's compact form (what the report shows of it) once its lines are read, so memory
// follows what the report prints, not the record's size. Throws RecordError when the
// record cannot be read or is refused. The lock an hfcal holds while it appends is not
// waited for: the lines it has written are on the disk.
std::vector<report::Run> ReadRecordRuns(const std::string& path, app::RecordCut& cut) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    throw app::RecordError(path, 0, std::string("cannot be opened: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw app::RecordError(path, 0, std::string("cannot be examined: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw app::RecordError(path, 0, "is a directory, not a file");
  std::vector<report::Run> runs;
  std::vector<app::RecordLine> run;  // the lines of the run being read
  auto finish = [&] {
    for (report::Run& r : report::ReadRuns(run)) runs.push_back(std::move(r));
    run.clear();
  };
  bool any = false;
  app::RecordReader reader(
      path,
      [&](app::RecordLine&& line) {
        if (line[app::kEvent] == "run" || line[app::kEvent] == "restore") finish();
        run.push_back(std::move(line));
      },
      true);
  char buffer[1 << 16];
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw app::RecordError(path, 0, std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    any = true;
    total += static_cast<std::size_t>(n);
    if (total > app::kMaxRecordBytes)
      throw app::RecordError(
          path, 0, "is larger than " + std::to_string(app::kMaxRecordBytes >> 20) + " MiB");
    reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  // An empty file is a record not yet begun, as for hfcal, which writes its header.
  if (any) cut = reader.End();
  finish();
  return runs;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the report; the reason when it could not. A regular file (or a new one) is
// replaced whole by a rename; anything else (a device, a pipe) is written into.
std::string WriteReport(const std::string& path, const std::string& html) {
  if (path == "-") {
    if (!WriteAll(STDOUT_FILENO, html))
      return std::string("standard output: ") + std::strerror(errno);
    return {};
  }
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return path + ": is a directory";
  if (exists && !S_ISREG(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return path + ": cannot be opened: " + std::strerror(errno);
    const bool ok = WriteAll(fd, html);
    const int error = errno;
    ::close(fd);
    return ok ? std::string() : path + ": cannot be written: " + std::strerror(error);
  }
  const auto slash = path.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                     "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return path + ": cannot be written: " + std::strerror(errno);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::string why;
  if (!WriteAll(fd, html) || ::fchmod(fd, (exists ? st.st_mode : 0666) & 07777 & ~mask) != 0 ||
      ::fsync(fd) != 0)
    why = path + ": cannot be written: " + std::strerror(errno);
  if (::close(fd) != 0 && why.empty()) why = path + ": cannot be written: " + std::strerror(errno);
  if (why.empty() && ::rename(temp.c_str(), path.c_str()) != 0)
    why = path + ": cannot be written: " + std::strerror(errno);
  if (!why.empty()) ::unlink(temp.c_str());
  return why;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  const report::Options options = report::ParseOptions(argc, argv);
  if (options.help) {
    std::fputs(report::HelpText().c_str(), stdout);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "hfcal-report: %s (see hfcal-report --help)\n", options.error.c_str());
    return kUsage;
  }
  if (options.version) {
    std::fputs(report::VersionText().c_str(), stdout);
    return 0;
  }
  std::vector<report::Run> runs;
  try {
    app::RecordCut cut;
    runs = ReadRecordRuns(options.record, cut);
    // As hfcal reads it: a last line cut short (a full disk, a crash) leaves the whole
    // runs before it readable.
    if (cut.line != 0 && !cut.kept) {
      std::fprintf(stderr,
                   "hfcal-report: warning: %s:%d: %s: only the whole lines before it are "
                   "reported\n",
                   base::Escaped(options.record).c_str(), cut.line, cut.reason.c_str());
    } else if (cut.line != 0) {
      std::fprintf(stderr,
                   "hfcal-report: warning: %s:%d: %s: it is whole but for its line feed and is "
                   "reported as it stands\n",
                   base::Escaped(options.record).c_str(), cut.line, cut.reason.c_str());
    }
  } catch (const app::RecordError& error) {
    std::fprintf(stderr, "hfcal-report: record %s\n", error.what());
    return kUnusable;
  }
  const report::Selection selection = report::Select(runs, options);
  if (!selection.error.empty()) {
    std::fprintf(stderr, "hfcal-report: %s\n", selection.error.c_str());
    return kUsage;
  }
  const std::string output =
      options.output.empty() ? report::DefaultOutput(options.record) : options.output;
  if (output != "-" && SameFile(output, options.record)) {
    std::fprintf(stderr, "hfcal-report: the report would overwrite the record %s\n",
                 options.record.c_str());
    return kUsage;
  }
  const std::string html = report::Html(options.record, runs, selection, options, Now());
  if (const std::string why = WriteReport(output, html); !why.empty()) {
    std::fprintf(stderr, "hfcal-report: report not written: %s\n", why.c_str());
    return kUnusable;
  }
  return 0;
}
