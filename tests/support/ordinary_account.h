// Tests of what the system refuses an ordinary account. Root may read and
// write every file whatever its mode, so such a test runs its body in a
// child process that, when the tests run as root, first becomes the account
// "nobody" (uid and gid 65534 where there is no such account); run as any
// other account, the child stays that account.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace vantrose::testing {

struct OrdinaryAccount {
  uid_t uid;
  gid_t gid;
};

// The account the child runs as.
inline OrdinaryAccount TheOrdinaryAccount() {
  if (geteuid() != 0) return {geteuid(), getegid()};
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr ? OrdinaryAccount{nobody->pw_uid, nobody->pw_gid}
                           : OrdinaryAccount{65534, 65534};
}

// Runs `body` in a child process as the ordinary account and answers what
// it answered (0 meaning success, by the caller's convention), or -1 when
// the child could not become that account or did not end normally.
inline int RunAsOrdinaryAccount(const std::function<int()>& body) {
  const OrdinaryAccount account = TheOrdinaryAccount();
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0)) {
      _exit(255);
    }
    const int result = body();
    _exit(result < 0 || result > 254 ? 254 : result);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// A fresh directory that the ordinary account can reach and owns, removed
// with its contents. It lies under /tmp: the tests' own $TMPDIR may sit
// below a folder that other accounts cannot enter.
class AccountScratchDir {
 public:
  AccountScratchDir() {
    std::string pattern = "/tmp/vantrose-account-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::filesystem::filesystem_error("cannot make a scratch directory", pattern,
                                              std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
    const OrdinaryAccount account = TheOrdinaryAccount();
    if (chown(path_.c_str(), account.uid, account.gid) != 0 || chmod(path_.c_str(), 0755) != 0) {
      throw std::filesystem::filesystem_error("cannot hand a scratch directory over", path_,
                                              std::error_code(errno, std::generic_category()));
    }
  }
  ~AccountScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  AccountScratchDir(const AccountScratchDir&) = delete;
  AccountScratchDir& operator=(const AccountScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Gives `path` to the ordinary account with permission bits `mode`.
inline bool HandOver(const std::string& path, mode_t mode) {
  const OrdinaryAccount account = TheOrdinaryAccount();
  return chown(path.c_str(), account.uid, account.gid) == 0 && chmod(path.c_str(), mode) == 0;
}

}  // namespace vantrose::testing
