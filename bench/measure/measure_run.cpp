// Runs one program and prints what it cost: measure_run PROGRAM [ARGUMENT...]
// prints one line "WALL_US USER_US SYSTEM_US MAX_RSS_KB EXIT_STATUS" on standard output: the wall
// time from fork to the child's end, the child's CPU time and its peak resident set (getrusage of
// the waited-for child). The program's own standard output goes to /dev/null.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

long long microseconds(const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; }

long long elapsedMicroseconds(const timespec& from, const timespec& to) {
  return (to.tv_sec - from.tv_sec) * 1000000LL + (to.tv_nsec - from.tv_nsec) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execv(argv[1], argv + 1);
    std::perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 1;
  }
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  std::printf("%lld %lld %lld %ld %d\n", elapsedMicroseconds(start, end),
              microseconds(usage.ru_utime), microseconds(usage.ru_stime), usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
