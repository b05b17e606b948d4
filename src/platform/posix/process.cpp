// Child processes on posix_spawn, each with a reaper thread of its own.
//
// The reaper first waits for the exit without reaping (WNOWAIT), so that while the pid is still
// reserved it can mark the child as gone under the same lock that `interrupt` and `terminate`
// take; only then does it reap. A signal is therefore never sent to a pid that the system may
// already have given to another process.
#include "platform/posix/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/files.h"
#include "platform/posix/termination_signals.h"
#include "platform/posix/unix_basics.h"

namespace lumivane::posix {

namespace fs = std::filesystem;

std::optional<ExitStatus> decodeWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return ExitStatus{ExitStatus::Kind::Exited, WEXITSTATUS(waitStatus)};
  if (WIFSIGNALED(waitStatus)) return ExitStatus{ExitStatus::Kind::Killed, WTERMSIG(waitStatus)};
  return std::nullopt;
}

int terminationStatus(const std::optional<ExitStatus>& status) {
  return status ? status->number : -1;
}

namespace {

class PosixProcess : public Process {
 public:
  PosixProcess(pid_t pid, ProcessDescription description)
      : pid_(pid),
        standardOutput_(std::move(description.standardOutput)),
        standardError_(std::move(description.standardError)),
        terminationHandler_(std::move(description.terminationHandler)) {
    TerminationSignals::addChildGroup(pid_);
  }

  bool isRunning() const override { return running_.load(std::memory_order_acquire); }
  void interrupt() override { signalGroup(SIGINT); }
  void terminate() override { signalGroup(SIGTERM); }
  int terminationStatus() const override {
    return terminationStatus_.load(std::memory_order_acquire);
  }

  // The reaper thread's work: wait for the child, record how it ended, tell the handler.
  static void reap(std::shared_ptr<PosixProcess> self) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(self->pid_), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    {
      std::lock_guard lock(self->signalMutex_);
      self->reaped_ = true;
    }
    TerminationSignals::removeChildGroup(self->pid_);
    int waitStatus = 0;
    pid_t waited;
    do {
      waited = ::waitpid(self->pid_, &waitStatus, 0);
    } while (waited < 0 && errno == EINTR);
    // Someone else reaped the child (SIGCHLD ignored, or a waitpid(-1) elsewhere): all that
    // is known is that it is gone.
    const std::optional<ExitStatus> status =
        waited == self->pid_ ? decodeWaitStatus(waitStatus) : std::nullopt;
    self->terminationStatus_.store(posix::terminationStatus(status), std::memory_order_release);
    self->running_.store(false, std::memory_order_release);

    // Called once, then dropped, so that whatever the handler holds is released with it.
    TerminationHandler handler = std::move(self->terminationHandler_);
    self->terminationHandler_ = nullptr;
    if (handler) {
      try {
        handler(self);
      } catch (...) {
        // Nobody on this thread could act on it; the process outcome is already recorded.
      }
    }
  }

 private:
  void signalGroup(int signalNumber) {
    std::lock_guard lock(signalMutex_);
    if (reaped_) return;
    // The child leads its own group: this reaches whatever it started too.
    ::kill(-pid_, signalNumber);
  }

  const pid_t pid_;
  // The process object holds the child's output handles, as the launcher keeps none of its
  // own: the log stays open until this object goes. The child has had its own copies since
  // the spawn and does not need these.
  std::shared_ptr<FileHandle> standardOutput_;
  std::shared_ptr<FileHandle> standardError_;
  TerminationHandler terminationHandler_;
  std::atomic<bool> running_{true};
  std::atomic<int> terminationStatus_{0};
  std::mutex signalMutex_;
  bool reaped_ = false;
};

std::string inQuotes(const fs::path& path) { return "\u201C" + path.string() + "\u201D"; }

// The interpreter named on a "#!" first line, or empty.
std::string shebangInterpreter(const fs::path& executable) {
  std::ifstream file(executable, std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line) || line.rfind("#!", 0) != 0) return {};
  const auto begin = line.find_first_not_of(" \t", 2);
  if (begin == std::string::npos) return {};
  const auto end = line.find_first_of(" \t\r", begin);
  return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Words a failed posix_spawn for a person. The spawn reports the errno of whatever failed in
// the child, the change of directory or the exec, without saying which; the paths themselves
// tell.
std::string describeSpawnFailure(int error, const fs::path& executable,
                                 const fs::path& workingDirectory) {
  struct stat status {};
  // The change of directory comes before the exec: a bad directory is what failed first.
  if (!workingDirectory.empty()) {
    if (::stat(workingDirectory.c_str(), &status) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        return "The working directory " + inQuotes(workingDirectory) + " doesn't exist.";
      }
      return "The working directory " + inQuotes(workingDirectory) +
             " can't be reached: " + errnoText(errno) + ".";
    }
    if (!S_ISDIR(status.st_mode)) {
      return "The working directory " + inQuotes(workingDirectory) + " is not a directory.";
    }
    if (::access(workingDirectory.c_str(), X_OK) != 0) {
      return "The working directory " + inQuotes(workingDirectory) + " can't be entered: " +
             errnoText(errno) + ".";
    }
  }
  if (::stat(executable.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return "The file " + inQuotes(executable) + " doesn't exist.";
    }
    return "The file " + inQuotes(executable) + " can't be reached: " + errnoText(errno) + ".";
  }
  if (S_ISDIR(status.st_mode)) return "The file " + inQuotes(executable) + " is a directory.";
  if (error == EACCES) return "The file " + inQuotes(executable) + " is not executable.";
  if (error == ENOEXEC) {
    return "The file " + inQuotes(executable) + " is not in a format this system can run.";
  }
  if (error == ENOENT) {
    // The file is there, so what is missing is the interpreter it names.
    const std::string interpreter = shebangInterpreter(executable);
    if (!interpreter.empty()) {
      return "The file " + inQuotes(executable) + " names the interpreter " +
             inQuotes(interpreter) + ", which doesn't exist.";
    }
  }
  return "The file " + inQuotes(executable) + " couldn't be started: " + errnoText(error) + ".";
}

// posix_spawn's attribute and file-action objects, destroyed on every path out. Every call
// that sets them up is checked: a child must never start with part of its set-up missing
// (in the wrong directory, say, or with the launcher's output instead of the log). The first
// failure is kept, in words, and the child is not started.
class SpawnSettings {
 public:
  SpawnSettings() {
    attributesReady_ = check(posix_spawnattr_init(&attributes_), "its attributes");
    actionsReady_ = check(posix_spawn_file_actions_init(&actions_), "its file actions");
  }
  ~SpawnSettings() {
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
    if (attributesReady_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Records `result`, the return of a posix_spawn set-up call; true when it succeeded.
  bool check(int result, const char* what) {
    if (result != 0 && failure_.empty()) {
      failure_ = std::string("setting up ") + what + " failed: " + errnoText(result);
    }
    return result == 0;
  }
  // Empty while every call so far succeeded.
  const std::string& failure() const { return failure_; }

  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
  bool attributesReady_ = false;
  bool actionsReady_ = false;
  std::string failure_;
};

}  // namespace

LaunchResult spawnProcess(ProcessDescription description) {
  // The exec happens after the change of directory; a relative executable still means one
  // relative to the launcher's own directory.
  std::error_code pathError;
  const fs::path executable = fs::absolute(description.executableURL, pathError);
  if (pathError) {
    return {nullptr, "The file " + inQuotes(description.executableURL) + " couldn't be found: " +
                         pathError.message() + "."};
  }

  SpawnSettings settings;
  const auto notStarted = [&] {
    return LaunchResult{nullptr, "The file " + inQuotes(executable) + " couldn't be started: " +
                                     settings.failure() + "."};
  };
  // Nothing may be set on attributes or actions that could not be made.
  if (!settings.failure().empty()) return notStarted();
  // A launcher started from a non-interactive shell inherits SIGINT ignored; the child must
  // not, or the graceful stop's SIGINT would do nothing. Handlers are reset by exec anyway,
  // ignored signals and the mask are not.
  sigset_t allSignals;
  sigfillset(&allSignals);
  sigset_t noSignals;
  sigemptyset(&noSignals);
  settings.check(posix_spawnattr_setsigdefault(settings.attributes(), &allSignals),
                 "the signal dispositions");
  settings.check(posix_spawnattr_setsigmask(settings.attributes(), &noSignals), "the signal mask");
  settings.check(posix_spawnattr_setpgroup(settings.attributes(), 0), "the process group");
  constexpr short kSpawnFlags =
      POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
  settings.check(posix_spawnattr_setflags(settings.attributes(), kSpawnFlags), "the spawn flags");

  if (!description.currentDirectoryURL.empty()) {
    settings.check(posix_spawn_file_actions_addchdir_np(settings.actions(),
                                                        description.currentDirectoryURL.c_str()),
                   "the working directory");
  }
  // dup2 clears close-on-exec on the copy; both streams may share one open file. A handle
  // given for a stream is used as it is: one that is not open is a failure, never a silent
  // "inherit the launcher's".
  const std::pair<const std::shared_ptr<FileHandle>&, int> streams[] = {
      {description.standardOutput, STDOUT_FILENO}, {description.standardError, STDERR_FILENO}};
  for (const auto& [handle, stream] : streams) {
    if (!handle) continue;
    const int descriptor = handle->fileDescriptor();
    if (descriptor < 0) {
      return {nullptr, "The file " + inQuotes(executable) +
                           " couldn't be started: its output file is not open."};
    }
    settings.check(posix_spawn_file_actions_adddup2(settings.actions(), descriptor, stream),
                   "its output");
  }
  // Whatever else the launcher has open, with or without close-on-exec, stays behind.
  settings.check(posix_spawn_file_actions_addclosefrom_np(settings.actions(), STDERR_FILENO + 1),
                 "the closing of other descriptors");
  if (!settings.failure().empty()) return notStarted();

  std::vector<std::string> argumentStrings;
  argumentStrings.reserve(description.arguments.size() + 1);
  argumentStrings.push_back(description.executableURL.string());
  for (auto& argument : description.arguments) argumentStrings.push_back(std::move(argument));
  std::vector<char*> argv;
  for (auto& argument : argumentStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::vector<std::string> environmentStrings;
  for (const auto& [name, value] : description.environment) {
    environmentStrings.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& entry : environmentStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawnError = ::posix_spawn(&pid, executable.c_str(), settings.actions(),
                                       settings.attributes(), argv.data(), envp.data());
  if (spawnError != 0) {
    return {nullptr, describeSpawnFailure(spawnError, executable,
                                          description.currentDirectoryURL)};
  }

  auto process = std::make_shared<PosixProcess>(pid, std::move(description));
  try {
    // The thread holds the process until the handler has run; detached, so nothing is left to
    // join when the process object goes.
    std::thread(&PosixProcess::reap, process).detach();
  } catch (const std::system_error& error) {
    // Without a reaper nobody would ever notice the exit: take the child back down.
    ::kill(-pid, SIGKILL);
    TerminationSignals::removeChildGroup(pid);
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return {nullptr, "The file " + inQuotes(executable) +
                         " was started but can't be watched: " + error.what() + "."};
  }
  return {std::move(process), {}};
}

}  // namespace lumivane::posix
