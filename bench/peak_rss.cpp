// peak_rss FILE PROGRAM [ARGS...]: runs PROGRAM, waits for it, writes its peak resident size in
// KiB to FILE and exits as it did. The benchmark driver starts the program through this because
// a child's peak counts the pages it inherited from a large parent until its exec: this parent is
// small.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: peak_rss FILE PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  pid_t child = fork();
  if (child < 0) return 126;
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  // Keys such as Ctrl-C reach the program through the terminal; this process just waits.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 126;
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  if (FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%ld\n", usage.ru_maxrss);
    std::fclose(out);
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
