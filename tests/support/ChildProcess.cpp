/*
 * Starts a program with its output captured through two pipes and makes sure neither it nor its
 * process group outlives the test. The constructor forks and execs the child as leader of its own
 * group; Pump then moves pipe data into Out and Err while Poll reaps the exit status into
 * WaitStatus. WaitForExit alternates the two under a deadline, and RunChild wraps the whole
 * sequence. Live groups also sit in a mutex-guarded table that an exit hook kills, so a group is
 * remembered after the fork and forgotten once its child is reaped.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>

extern char** environ;

namespace testsupport {
namespace {

// The process groups of the children that live, for the exit hook. Fixed storage: the hook
// runs while the program ends.
constexpr std::size_t kMaxChildren = 64;
std::array<pid_t, kMaxChildren> LiveGroups{};
std::mutex LiveGroupsLock;

// Zero marks a free slot and must be skipped: kill with a group of 0 would hit the caller's own
// process group.
void KillLiveGroups() {
  const std::lock_guard lock(LiveGroupsLock);
  for (pid_t& group : LiveGroups) {
    if (group > 0) {
      kill(-group, SIGKILL);
      group = 0;
    }
  }
}

void Remember(pid_t group) {
  // A static initialiser runs once, so the exit hook is registered with the first child and not
  // again for later ones.
  static const bool hooked = [] {
    std::atexit(&KillLiveGroups);
    return true;
  }();
  (void)hooked;
  const std::lock_guard lock(LiveGroupsLock);
  const auto free = std::find(LiveGroups.begin(), LiveGroups.end(), 0);
  if (free != LiveGroups.end()) {
    *free = group;
  }
}

void Forget(pid_t group) {
  const std::lock_guard lock(LiveGroupsLock);
  std::replace(LiveGroups.begin(), LiveGroups.end(), group, 0);
}

// Between fork and exec only async-signal-safe calls: writes the reason and ends the child.
[[noreturn]] void ChildFails(int errFd, const char* what) {
  // Saved first, because the writes below may overwrite errno.
  const int error = errno;
  const char* reason = strerrordesc_np(error);
  for (const char* part : {what, ": ", reason != nullptr ? reason : "error", "\n"}) {
    const ssize_t ignored = write(errFd, part, std::strlen(part));
    (void)ignored;
  }
  // Not exit(): the forked copy has inherited the atexit hook and the table, and running them here
  // would kill the siblings' groups.
  _exit(127);
}

void CloseInheritedFds() {
#if defined(SYS_close_range)
  // Closes every descriptor from 3 upwards in one call; where the kernel refuses it, the loop
  // below closes them one by one.
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) {
    return;
  }
#endif
  const long last = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (last > 0 ? last : 1024); ++fd) {
    close(fd);
  }
}

} // namespace

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const TChildOptions& options) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> environment;
  if (options.Environment) {
    environment = *options.Environment;
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      environment.emplace_back(*entry);
    }
  }
  // Gives "PATH" for "PATH=/bin", and the whole entry when it has no '='. The view points into the
  // entry, so the entry must outlive it.
  const auto nameOf = [](const std::string& entry) {
    return std::string_view(entry).substr(0, entry.find('='));
  };
  // Inherited entries that Set redefines go too, so no name appears twice: "A=1" with Set "A=2"
  // leaves just "A=2". A name in both Unset and Set ends up set.
  std::erase_if(environment, [&](const std::string& entry) {
    const std::string_view name = nameOf(entry);
    return std::find(options.Unset.begin(), options.Unset.end(), name) != options.Unset.end() ||
           std::any_of(options.Set.begin(), options.Set.end(),
                       [&](const std::string& set) { return nameOf(set) == name; });
  });
  environment.insert(environment.end(), options.Set.begin(), options.Set.end());
  // These pointers refer into the strings of environment, which must not change or move before
  // execve.
  std::vector<char*> envp;
  for (std::string& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  // The -1 values tell the cleanup below which descriptors were really opened.
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    StartError = std::string("cannot make the child's pipes: ") + std::strerror(errno);
    for (int fd : {devNull, outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    return;
  }
  // Taken before the fork so that the child can notice it was already re-parented, in which case
  // the death signal would never come.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      ChildFails(errPipe[1], "prctl");
    }
    if (getppid() != parent) {
      _exit(127); // the test ended before the death signal was armed
    }
    setpgid(0, 0);
    // Signals the test ignores or blocks are the test's own business, not the child's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies made by dup2 do not carry close-on-exec, so descriptors 0 to 2 survive execve
    // while the originals do not.
    if (dup2(devNull, STDIN_FILENO) < 0 || dup2(outPipe[1], STDOUT_FILENO) < 0 ||
        dup2(errPipe[1], STDERR_FILENO) < 0) {
      ChildFails(errPipe[1], "dup2");
    }
    CloseInheritedFds();
    execve(argv[0], argv.data(), envp.data());
    // Reports on standard error, since errPipe[1] has been closed by now; the reason therefore
    // arrives in the parent's Err.
    ChildFails(STDERR_FILENO, argv[0]);
  }
  // Kept before the closes, which may change errno.
  const int forkError = errno;
  close(devNull);
  // The parent must drop its write ends, or reading would never reach the end of the pipes after
  // the child is gone.
  close(outPipe[1]);
  close(errPipe[1]);
  OutFd = outPipe[0];
  ErrFd = errPipe[0];
  if (pid < 0) {
    StartError = std::string("fork: ") + std::strerror(forkError);
    CloseFd(OutFd);
    CloseFd(ErrFd);
    return;
  }
  // Also here, so that the group exists before anyone signals it, whichever runs first.
  setpgid(pid, pid);
  Pid = pid;
  Remember(Pid);
}

TChildProcess::~TChildProcess() {
  Kill();
  CloseFd(OutFd);
  CloseFd(ErrFd);
}

void TChildProcess::CloseFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// Polls first, so a child that has already ended is reaped and gives false instead of its old pid
// being signalled. Only the child gets the signal, not its group.
bool TChildProcess::Signal(int number) {
  return Pid > 0 && !Poll() && kill(Pid, number) == 0;
}

void TChildProcess::Kill() {
  if (Pid <= 0) {
    return;
  }
  // The group too: whatever the child started goes with it.
  kill(-Pid, SIGKILL);
  if (!WaitStatus) {
    // Sent to the child directly as well, so the blocking wait below ends even if it is no longer
    // in that group.
    kill(Pid, SIGKILL);
    int status = 0;
    while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
    WaitStatus = status;
  }
  Forget(Pid);
}

// Waits once, up to the given time, and reads at most 4096 bytes from each ready pipe; callers
// loop to get more.
void TChildProcess::Pump(std::chrono::milliseconds wait) {
  std::array<pollfd, 2> fds{{{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}}};
  // With both pipes closed this just sleeps, which keeps WaitForExit from spinning until the child
  // exits.
  if (OutFd < 0 && ErrFd < 0) {
    poll(nullptr, 0, static_cast<int>(wait.count()));
    return;
  }
  if (poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0) {
    return;
  }
  std::array<char, 4096> buffer;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    int& fd = i == 0 ? OutFd : ErrFd;
    // POLLHUP counts as ready because the end of a pipe is only seen by reading it: remaining data
    // comes first, then 0 closes it.
    if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      continue;
    }
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      (i == 0 ? Out : Err).append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      CloseFd(fd); // every writer of the pipe has closed it
    }
  }
}

// Never blocks. The raw wait status is cached because a child can be reaped only once; empty means
// it has not been seen to end.
std::optional<int> TChildProcess::Poll() {
  if (Pid <= 0 || WaitStatus) {
    return WaitStatus;
  }
  int status = 0;
  if (waitpid(Pid, &status, WNOHANG) == Pid) {
    WaitStatus = status;
    // Nothing of the group may stay behind the child.
    kill(-Pid, SIGKILL);
    Forget(Pid);
  }
  return WaitStatus;
}

// Pumps while waiting, since a child blocked on a full pipe would never exit. Both loops share one
// deadline, so an exited child whose pipes are still held open returns its status at the deadline.
// An empty result means the time ran out, and the child is left running.
std::optional<int> TChildProcess::WaitForExit(std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Poll() && std::chrono::steady_clock::now() < deadline) {
    Pump(std::chrono::milliseconds(20));
  }
  while ((OutFd >= 0 || ErrFd >= 0) && std::chrono::steady_clock::now() < deadline) {
    Pump(std::chrono::milliseconds(20)); // the rest of the output, up to the ends of the pipes
  }
  return WaitStatus;
}

// A program that cannot be executed is not a StartError: it shows as exit code 127 with the reason
// in Err. After a timeout, Out and Err hold what was read until then.
TChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::steady_clock::duration timeout, const TChildOptions& options) {
  TChildResult result;
  TChildProcess child(program, arguments, options);
  if (!child.Started()) {
    result.StartError = child.Error();
    return result;
  }
  const std::optional<int> status = child.WaitForExit(timeout);
  if (!status) {
    result.TimedOut = true;
    child.Kill();
  } else if (WIFEXITED(*status)) {
    result.ExitCode = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    result.TermSignal = WTERMSIG(*status);
  }
  result.Out = child.Stdout();
  result.Err = child.Stderr();
  return result;
}

// Zombies (Z) and dead processes (X) count as not running, as does a pid without a stat file.
bool ProcessRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return false;
  }
  // "pid (name) S ...": the state follows the name's closing parenthesis.
  const std::size_t close = line.rfind(')');
  // Searching from the end copes with names that contain parentheses. In "7 (a b) S 1" the last
  // ')' is at index 6, so the state is at index 8.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
         line[close + 2] != 'X';
}

} // namespace testsupport
