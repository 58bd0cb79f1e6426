// A compiler and linker launcher that records what each step costs.
//
//   launcher <compiler> <arguments...>
//
// Runs the command, waits for it and appends one line to the file named by
// DIKTO_BUILD_COST_LOG:
//   <cpu seconds>\t<peak memory KiB>\t<wall seconds>\t<compile|link>\t<file>
// The CPU time is user plus system time of the command and every process it
// waited for (the compiler driver reaps cc1plus, as, collect2 and ld), and the
// peak memory is the largest resident size among them. The command's exit
// status is passed on, so the build behaves as without the launcher.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double seconds(struct timeval tv) { return (double)tv.tv_sec + (double)tv.tv_usec / 1e6; }

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <compiler> <arguments...>\n", argv[0]);
    return 2;
  }
  const char* file = NULL;
  const char* output = NULL;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "-c") == 0 && i + 1 < argc) file = argv[i + 1];
    if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) output = argv[i + 1];
  }
  const char* kind = file ? "compile" : "link";
  if (!file) file = output ? output : argv[1];

  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[1], NULL, NULL, argv + 1, environ);
  if (rc != 0) {
    fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[1], strerror(rc));
    return 127;
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("wait4");
      return 127;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);

  const char* log = getenv("DIKTO_BUILD_COST_LOG");
  if (log && *log) {
    char line[8192];
    const double wall = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    const int n = snprintf(line, sizeof line, "%.3f\t%ld\t%.3f\t%s\t%s\n", seconds(usage.ru_utime) + seconds(usage.ru_stime),
                           usage.ru_maxrss, wall, kind, file);
    // One write with O_APPEND: lines of parallel jobs never interleave.
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0 && n > 0) {
      ssize_t ignored = write(fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
      (void)ignored;
    }
    if (fd >= 0) close(fd);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return 1;
}
