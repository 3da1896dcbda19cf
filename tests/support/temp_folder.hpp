#pragma once
// A folder of the test's own, made afresh below $TMPDIR (else /tmp) and removed with all
// it holds when the test is done: no fixed name that another user's run (or a leftover of
// root's) could hold.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace hfcal_testing {

class TempFolder {
 public:
  explicit TempFolder(std::string_view name = "hfcal-test") {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/" + std::string(name) + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "no temporary folder " << tmpl;
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // A name inside the folder.
  std::string operator/(std::string_view file) const { return path_ + "/" + std::string(file); }

 private:
  std::string path_;
};

}  // namespace hfcal_testing
