// POSIX: owner and mode bits of a file.
#include "platform/change_rights.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quilmo::platform {
namespace {

// Tells in German who besides root and the running user can change a file, judged by its owner and
// mode bits. ChangeableByOthers gathers the reasons and joins them with commas, taking names from
// the two lookup helpers. An id without an account appears as its number.
std::string UserName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

}  // namespace

std::string ChangeableByOthers(const std::filesystem::path& path) {
  struct stat st {};
  // A file that cannot be examined gives the same empty text as one without reasons.
  if (::stat(path.c_str(), &st) != 0) return {};
  std::vector<std::string> reasons;
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    reasons.push_back("gehört " + UserName(st.st_uid));
  if ((st.st_mode & S_IWGRP) != 0) {
    reasons.push_back("die Gruppe " + GroupName(st.st_gid) + " darf schreiben");
  }
  if ((st.st_mode & S_IWOTH) != 0) reasons.push_back("alle dürfen schreiben");
  std::string text;
  for (const auto& reason : reasons) text += (text.empty() ? "" : ", ") + reason;
  return text;
}

}  // namespace quilmo::platform
