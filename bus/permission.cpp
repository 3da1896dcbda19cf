/*
 * Turns a refused device open into advice for the user. The checks run from the device's mode and
 * owning group to this process's groups and then the group database, and the first that matches
 * picks the text. An empty string means there is nothing to add; otherwise the text starts with ";
 * " so it can follow an error message.
 */
#include "bus/permission.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace bus {

namespace {

std::string UserName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
  const char* user = std::getenv("USER");
  return user && *user ? user : "$USER";
}

// Whether the group lists the user (it may not be in this login's groups yet).
bool Listed(const group& g, std::string_view user) {
  for (char** member = g.gr_mem; member && *member; ++member)
    if (user == *member) return true;
  return false;
}

bool InThisLogin(gid_t gid) {
  if (::getegid() == gid) return true;
  // A size of 0 only asks for the count. If the second call fails or returns another count, the
  // group is taken as not held.
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n > 0 && ::getgroups(n, groups.data()) == n)
    for (gid_t g : groups)
      if (g == gid) return true;
  return false;
}

// Whether sudo is on the PATH: Debian installs it only on request.
bool HaveSudo() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    // With "/usr/bin:/bin", colon is 8: "/usr/bin" is tried, "/bin" remains, and the next search
    // finds no colon and ends the loop.
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/sudo").c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

// The command that adds the user to the group, run as root as tools/deps.sh says it.
std::string JoinCommand(const std::string& group, const std::string& user) {
  const std::string command = "usermod -aG " + group + " " + user;
  return HaveSudo() ? "with sudo " + command : "as root with su -c '" + command + "'";
}

}  // namespace

std::string PermissionHint(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  // errno is read only after access has failed; causes other than EACCES, such as a read-only file
  // system, get no hint.
  if (::access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return {};
  const group* g = ::getgrgid(st.st_gid);
  if (!g || !g->gr_name || st.st_gid == 0)
    return "; " + path + " is not open to this user (" + UserName() + "): ask the system's " +
           "administrator for read and write access";
  const std::string name = g->gr_name;
  const std::string user = UserName();
  // Tested before membership, since joining cannot help here: mode 0640 gives the group 040, not
  // the 060 needed.
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
    return "; " + path + " belongs to group \"" + name +
           "\", but its mode gives the group no read and write access";
  if (InThisLogin(st.st_gid))
    return "; " + path + " belongs to group \"" + name + "\", which this login is in";
  if (Listed(*g, user))
    return "; " + path + " belongs to group \"" + name + "\", which " + user +
           " joined after logging in: log in again (or run newgrp " + name + ")";
  return "; " + path + " belongs to group \"" + name + "\": join it " + JoinCommand(name, user) +
         ", then log in again";
}

}  // namespace bus
