#pragma once
// The hint for a device this user may not open: which group owns it and how to join.
#include <string>

namespace bus {

// When the character device `path` cannot be opened for reading and writing by this
// user because of its permissions (EACCES), the reason and what to do ("; /dev/ttyUSB0
// belongs to group \"dialout\": join it with sudo usermod -aG dialout USER, then log in
// again", or "as root with su -c 'usermod -aG dialout USER'" where sudo is not
// installed); "" otherwise.
std::string PermissionHint(const std::string& path);

}  // namespace bus
