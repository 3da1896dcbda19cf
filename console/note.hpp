#pragma once
// Lines that say what a long wait is waiting for, shown from the cursor's row while it
// lasts and taken away again when it ends, where nothing printed since has moved them
// (the cursor then goes back to where they began, unless something came after them).
#include <string>
#include <vector>

namespace console {

class TransientNote {
 public:
  TransientNote() = default;
  TransientNote(const TransientNote&) = delete;
  TransientNote& operator=(const TransientNote&) = delete;
  ~TransientNote();

  // Prints the lines and shows them at once.
  void Show(std::vector<std::string> lines);
  // Line k says something else now (written over in place, shown at once).
  void Update(std::size_t k, std::string line);
  bool Shown() const { return !lines_.empty(); }

 private:
  bool Intact() const;
  std::vector<std::string> lines_;
  int row_ = 0;
  int endRow_ = 0, endCol_ = 0;  // the cursor after the lines
};

}  // namespace console
