// The system log as sshd and its visits see it, caught by the test: a datagram socket of the
// test's own stands as /dev/log in a mount namespace of sshd's, so `logger` and syslog(3) write
// to the test and this machine's log (if it has one) sees nothing.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace e2e::ssh {

// Run as `unshare --mount --propagation private sh -ec kPrivateDevLog sh OLD SOCKET COMMAND...`:
// /dev becomes a tmpfs holding what it held (each entry bound back in from OLD, where the real
// /dev stays reachable), with SOCKET as /dev/log; then COMMAND runs in its place. A mount point
// must exist, and this machine may have no /dev/log. /dev/ptmx is the pseudo-terminals' own,
// as a bound device node would find no pts beside it.
constexpr const char* kPrivateDevLog = R"sh(old=$1 sock=$2
shift 2
mkdir -p -- "$old"
mount --rbind /dev "$old"
mount -t tmpfs -o mode=0755,nosuid tmpfs /dev
for e in "$old"/* "$old"/.[!.]*; do
  n=/dev/${e##*/}
  if [ "$n" = /dev/log ] || { [ ! -e "$e" ] && [ ! -L "$e" ]; }; then continue; fi
  if [ "$n" = /dev/ptmx ]; then ln -s pts/ptmx "$n"
  elif [ -L "$e" ]; then cp -P -- "$e" "$n"
  elif [ -d "$e" ]; then mkdir -- "$n" && mount --rbind -- "$e" "$n"
  else : > "$n" && mount --bind -- "$e" "$n"; fi
done
: > /dev/log
mount --bind -- "$sock" /dev/log
exec "$@"
)sh";

class SystemLog {
 public:
  SystemLog() = default;
  ~SystemLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  // A socket at path that every user may write to (the visits run as the service user).
  bool Open(const std::string& path) {
    if (fd_ >= 0) return true;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    return ::chmod(path.c_str(), 0666) == 0;
  }

  // The messages so far, one a line.
  const std::string& Read() {
    char message[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = ::recv(fd_, message, sizeof message, 0)) >= 0) {
      text_.append(message, static_cast<std::size_t>(n));
      text_ += '\n';
    }
    return text_;
  }

  // True once the log holds every one of the words, waiting at most patience for them.
  bool WaitFor(const std::vector<std::string>& words, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const std::string& text = Read();
      bool all = true;
      for (const std::string& w : words) all = all && text.find(w) != std::string::npos;
      if (all) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  int fd_ = -1;
  std::string text_;
};

}  // namespace e2e::ssh
