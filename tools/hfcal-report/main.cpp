// hfcal-report entry: reads each record as the calibration program does (the same reader,
// in one pass), refusing what it refuses, and writes the report next to the first (or
// where -o says) in one step, so that no half-written report is ever left in its place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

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

// One record's runs, read in one pass: each run's compact form (what the report shows of
// it) is kept once its lines are read, so memory follows what the report prints, not the
// record's size; its SHA-256 is taken from the same bytes. Throws RecordError when the
// record cannot be read or is refused. The lock an hfcal holds while it appends is not
// waited for: the lines it has written are on the disk.
report::Source ReadRecordRuns(const std::string& path, std::size_t source,
                              std::vector<report::Run>& runs, app::RecordCut& cut) {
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
  report::RunReader runReader(source, [&](report::Run&& run) { runs.push_back(std::move(run)); });
  report::Sha256 hash;
  bool any = false;
  app::RecordReader reader(
      path, [&](app::RecordLine&& line) { runReader.Add(line); }, true);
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
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    hash.Add(bytes);
    reader.Feed(bytes);
  }
  // An empty file is a record not yet begun, as for hfcal, which writes its header.
  if (any) cut = reader.End();
  runReader.End();
  return {path, hash.Hex()};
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
  for (std::size_t i = 0; i < options.records.size(); ++i)
    for (std::size_t k = 0; k < i; ++k)
      if (options.records[i] == options.records[k] ||
          SameFile(options.records[i], options.records[k])) {
        std::fprintf(stderr, "hfcal-report: the record %s is named twice\n",
                     base::Escaped(options.records[i]).c_str());
        return kUsage;
      }
  std::vector<report::Source> sources;
  std::vector<report::Run> runs;
  for (const std::string& path : options.records) {
    try {
      app::RecordCut cut;
      sources.push_back(ReadRecordRuns(path, sources.size(), runs, cut));
      // As hfcal reads it: a last line cut short (a full disk, a crash) leaves the whole
      // runs before it readable.
      if (cut.line != 0 && !cut.kept) {
        std::fprintf(stderr,
                     "hfcal-report: warning: %s:%d: %s: only the whole lines before it are "
                     "reported\n",
                     base::Escaped(path).c_str(), cut.line, cut.reason.c_str());
      } else if (cut.line != 0) {
        std::fprintf(stderr,
                     "hfcal-report: warning: %s:%d: %s: it is whole but for its line feed and "
                     "is reported as it stands\n",
                     base::Escaped(path).c_str(), cut.line, cut.reason.c_str());
      }
    } catch (const app::RecordError& error) {
      std::fprintf(stderr, "hfcal-report: record %s\n", error.what());
      return kUnusable;
    }
  }
  report::InTimeOrder(runs, sources.size());
  const report::Selection selection = report::Select(runs, options);
  if (!selection.error.empty()) {
    std::fprintf(stderr, "hfcal-report: %s\n", selection.error.c_str());
    return kUsage;
  }
  const std::string output =
      options.output.empty() ? report::DefaultOutput(options.records.front()) : options.output;
  for (const std::string& record : options.records) {
    if (output != "-" && SameFile(output, record)) {
      std::fprintf(stderr, "hfcal-report: the report would overwrite the record %s\n",
                   record.c_str());
      return kUsage;
    }
  }
  const std::string html = report::Html(sources, runs, selection, options, Now());
  if (const std::string why = WriteReport(output, html); !why.empty()) {
    std::fprintf(stderr, "hfcal-report: report not written: %s\n", why.c_str());
    return kUnusable;
  }
  const auto count = [](std::size_t n, const char* one, const char* more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
  };
  std::fprintf(stderr, "hfcal-report: %s (of %s in %s) written to %s\n",
               count(selection.runs.size(), "run", "runs").c_str(),
               std::to_string(runs.size()).c_str(),
               count(sources.size(), "record", "records").c_str(),
               output == "-" ? "standard output" : base::Escaped(output).c_str());
  return 0;
}
