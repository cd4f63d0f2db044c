// POSIX: owner and mode bits of a file.
#include "platform/change_rights.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "platform/fs.h"

namespace quilmo::platform {
namespace {

// getpwuid returns null for an id without an entry; the number then stands in for the name, so uid
// 1234 reads "1234".
std::string UserName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

}  // namespace

// Empty means either that no reason was found or that stat failed, so a caller that must tell the
// two apart calls stat itself first. Mode 0664 on root's file gives the group reason alone.
std::string ChangeableByOthers(const std::filesystem::path& path) {
  struct stat st {};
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

std::string FolderChangeableByOthers(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};
  // In a sticky folder only root, the folder's owner or an entry's owner can rename or remove that
  // entry, so root's /tmp with mode 1777 passes although all may write. A sticky folder of another
  // owner gets the full check.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0) return {};
  return ChangeableByOthers(folder);
}

// Walks from the file up to the root and returns the first finding; also empty when the path
// cannot be resolved, as for a missing file.
std::string ChangeableOnTheWay(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(file, ec);
  if (ec) return {};
  // The target's own way and, for a link, the way to the link: whoever can swap either folder
  // can put another file in its place.
  std::vector<std::filesystem::path> ways = {real};
  const std::filesystem::path given = std::filesystem::absolute(file, ec).parent_path();
  if (!ec && given != real.parent_path()) {
    const std::filesystem::path folder = std::filesystem::canonical(given, ec);
    if (!ec) ways.push_back(folder);
  }
  for (const auto& start : ways) {
    for (std::filesystem::path at = start;; at = at.parent_path()) {
      struct stat st {};
      // Reported here because the checks below return empty when stat fails, which would pass for
      // no finding.
      if (::stat(at.c_str(), &st) != 0) return PathToUtf8(at) + ": kann nicht geprüft werden";
      const bool folder = S_ISDIR(st.st_mode);
      const std::string reason = folder ? FolderChangeableByOthers(at) : ChangeableByOthers(at);
      if (!reason.empty()) {
        return (folder ? "der Ordner " : "die Datei ") + PathToUtf8(at) + ": " + reason;
      }
      // The root is its own parent, so the walk ends here, after the root itself was checked.
      if (at == at.root_path() || at.parent_path() == at) break;
    }
  }
  return {};
}

}  // namespace quilmo::platform
