#include "fake/fake_platform.h"

#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumivane::fake {

namespace {

// Thrown by `terminate()` when the delegate lets the process end: it unwinds the launcher's
// frames, as an exit would leave them, and is caught only by the outermost task runner.
// Deliberately not a std::exception, so that no handler in the code under test mistakes it
// for an error it could recover from.
struct ProcessExit {};

// Gives the label that `urlsForDirectory` adds to its call record; "?" is returned only for a
// value outside the four enumerators.
const char* directoryName(SearchPathDirectory directory) {
  switch (directory) {
    case SearchPathDirectory::Applications:
      return "Applications";
    case SearchPathDirectory::Autostart:
      return "Autostart";
    case SearchPathDirectory::Library:
      return "Library";
    case SearchPathDirectory::ApplicationSupport:
      return "ApplicationSupport";
  }
  return "?";
}

// Restores a counter when a scope ends, also by an exception.
class DepthGuard {
 public:
  // The decrement lives in the destructor, so the depth is restored even when `ProcessExit`
  // unwinds out of the task that raised it.
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  ~DepthGuard() { --depth_; }

 private:
  int& depth_;
};

}  // namespace

// --- Handles and status items, private to the fake ------------------------------------------

class FakeFileHandle final : public FileHandle {
 public:
  // Owns the descriptor and closes it on destruction, so any early return that drops the handle
  // also releases the file.
  FakeFileHandle(FakePlatform& platform, int descriptor)
      : platform_(platform), descriptor_(descriptor) {}
  FakeFileHandle(const FakeFileHandle&) = delete;
  FakeFileHandle& operator=(const FakeFileHandle&) = delete;
  ~FakeFileHandle() override { ::close(descriptor_); }

  // Succeeds when `lseek` reports a non-negative offset; the position is then the end of the file.
  bool seekToEndOfFile() override {
    platform_.noteCall("handle.seekToEndOfFile");
    return ::lseek(descriptor_, 0, SEEK_END) >= 0;
  }
  bool writeData(std::string_view bytes) override {
    platform_.noteCall("handle.writeData");
    return writeAll(bytes);
  }
  int fileDescriptor() const override { return descriptor_; }

  // A write by the child process that holds this file as its output: not a launcher call.
  bool writeAll(std::string_view bytes) {
    // `write` may take fewer bytes than asked for, so the loop drops what was written and retries
    // with the rest. A negative result stops with false, and the bytes already written stay in the
    // file.
    while (!bytes.empty()) {
      const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
      if (written < 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

 private:
  FakePlatform& platform_;
  int descriptor_;
};

// Writes straight into the record that the platform's `items_` also holds, so tests can read the
// button state even after the status item is gone.
class FakeStatusButton final : public StatusButton {
 public:
  FakeStatusButton(FakePlatform& platform, StatusItemRecord& record)
      : platform_(platform), record_(record) {}
  void setImage(Image image) override {
    platform_.noteCall("button.setImage");
    record_.image = std::move(image);
  }
  void setTitle(const std::string& title) override {
    platform_.noteCall("button.setTitle");
    record_.title = title;
  }
  void setToolTip(const std::string& toolTip) override {
    platform_.noteCall("button.setToolTip");
    record_.toolTip = toolTip;
  }
  void setToolTipDescription(const std::string& description) override {
    platform_.noteCall("button.setToolTipDescription");
    // Unlike the title and tool tip, which keep only the last value, every description is kept
    // with the clock time it was set at.
    record_.toolTipDescriptions.emplace_back(platform_.clock_, description);
  }

 private:
  FakePlatform& platform_;
  StatusItemRecord& record_;
};

// Shares its record with the platform. The destructor clears `alive`, which lets `chooseMenuItem`,
// `checkedState` and queued menu actions tell that the item was dropped.
class FakeStatusItem final : public StatusItem {
 public:
  FakeStatusItem(FakePlatform& platform, std::shared_ptr<StatusItemRecord> record)
      : platform_(platform), record_(std::move(record)), button_(platform, *record_) {}
  ~FakeStatusItem() override { record_->alive = false; }

  StatusButton* button() override {
    platform_.noteCall("item.button");
    // Whether a button exists was fixed when the item was created, from `statusItemsHaveButton_`.
    return record_->hasButton ? &button_ : nullptr;
  }
  void setMenu(Menu menu) override {
    platform_.noteCall("item.setMenu");
    record_->menu = std::move(menu);
    // Counted separately from the stored menu, so a test can tell that a menu was rebuilt even
    // when the new one equals the old.
    ++record_->menusSet;
  }

 private:
  FakePlatform& platform_;
  std::shared_ptr<StatusItemRecord> record_;
  FakeStatusButton button_;
};

// --- HTTP answers --------------------------------------------------------------------------

FakeHttpAnswer FakeHttpAnswer::withStatus(int status, Duration latency) {
  // Answers with `status` after `latency`, unless the latency is longer than the request's
  // timeout; `get` then ends the request at the timeout with no status.
  return FakeHttpAnswer{Kind::Status, status, latency};
}

FakeHttpAnswer FakeHttpAnswer::refused(Duration latency) {
  // The request ends with no status after `latency`, or at the timeout if that comes first.
  return FakeHttpAnswer{Kind::Refused, 0, latency};
}

// Never answers: `get` completes the request at its timeout with no status.
FakeHttpAnswer FakeHttpAnswer::silent() { return FakeHttpAnswer{Kind::Silent, 0, {}}; }

// --- Children ------------------------------------------------------------------------------

FakeProcess::FakeProcess(FakePlatform& platform, FakeChildScript script,
                         ProcessDescription description)
    : platform_(platform), script_(std::move(script)), description_(std::move(description)) {}

// Without `exitAfter` the child runs until a signal that its script honours ends it. This must run
// after the process is owned by a `shared_ptr`, because `exitAt` takes `weak_from_this`.
void FakeProcess::startClock() {
  if (script_.exitAfter) exitAt(platform_.clock_ + *script_.exitAfter, script_.exitStatus);
}

// With no exit time the child runs forever; at its exit time it already counts as ended, because
// the comparison is strict.
bool FakeProcess::runningAt(TimePoint t) const { return !exitTime_ || t < *exitTime_; }

void FakeProcess::exitAt(TimePoint at, int status) {
  // The earliest exit wins. If an exit is set for T+5s, a SIGINT that asks for T+10s is ignored,
  // while one that asks for T+2s replaces it.
  if (exitTime_ && *exitTime_ <= at) return;  // it ends earlier anyway
  exitTime_ = at;
  status_ = status;
  // Each reschedule bumps the generation, so a reaper posted earlier finds a newer number and does
  // nothing. For example, exitAt(T+5s) posts generation 1 and exitAt(T+2s) posts generation 2; the
  // handler runs at T+2s, and the task at T+5s returns.
  const std::uint64_t generation = ++exitGeneration_;
  // The reaper thread: calls the handler once the child has exited.
  platform_.post(at, /*background=*/true, [weak = weak_from_this(), generation] {
    // The task holds only a weak reference: a process that nobody holds by its exit time gets no
    // handler call.
    const std::shared_ptr<FakeProcess> self = weak.lock();
    if (!self || self->exitGeneration_ != generation) return;
    self->handlerCalled_ = true;
    // The handler is moved out and cleared before it is called, so it runs at most once. Because
    // this task is a background one, main-thread-only calls the handler makes are noted as
    // violations.
    TerminationHandler handler = std::move(self->description_.terminationHandler);
    self->description_.terminationHandler = nullptr;
    if (handler) handler(self);
  });
}

bool FakeProcess::isRunning() const {
  platform_.noteCall("process.isRunning");
  return runningAt(platform_.clock_);
}

void FakeProcess::interrupt() {
  platform_.noteCall("process.interrupt");
  // The signal is recorded even if the child has already ended. The child exits only if its script
  // gives `exitAfterSigint`, and then with `sigintExitStatus`.
  signals_.push_back(SignalRecord{platform_.clock_, SIGINT});
  if (runningAt(platform_.clock_) && script_.exitAfterSigint) {
    exitAt(platform_.clock_ + *script_.exitAfterSigint, script_.sigintExitStatus);
  }
}

void FakeProcess::terminate() {
  platform_.noteCall("process.terminate");
  signals_.push_back(SignalRecord{platform_.clock_, SIGTERM});
  // The exit status is the signal number itself. The handler still runs later from the queue, not
  // inside this call.
  if (runningAt(platform_.clock_) && script_.exitsOnSigterm) exitAt(platform_.clock_, SIGTERM);
}

int FakeProcess::terminationStatus() const {
  platform_.noteCall("process.terminationStatus");
  ++statusReads_;
  // Reading the status too early is noted as a violation, but the stored status is still returned.
  if (runningAt(platform_.clock_)) platform_.violation("terminationStatus read while running");
  return status_;
}

bool FakeProcess::writeOutput(std::string_view bytes) {
  // Writes only when standard output is one of this fake's handles; returns false for any other
  // handle or for none.
  auto* handle = dynamic_cast<FakeFileHandle*>(description_.standardOutput.get());
  return handle != nullptr && handle->writeAll(bytes);
}

// --- Files ---------------------------------------------------------------------------------

FakeFileManager::FakeFileManager(FakePlatform& platform, std::filesystem::path home)
    : platform_(platform), home_(std::move(home)) {}

// These directories sit under the temporary home and follow the XDG base-directory defaults.
std::filesystem::path FakeFileManager::applicationSupport() const {
  return home_ / ".local/share";
}

std::filesystem::path FakeFileManager::library() const { return home_ / ".local/state"; }

std::filesystem::path FakeFileManager::autostart() const { return home_ / ".config/autostart"; }

// Uses `find` rather than `operator[]`, so asking about a directory that was never looked up
// returns 0 without adding an entry.
int FakeFileManager::directoryLookups(SearchPathDirectory directory) const {
  const auto found = lookups_.find(directory);
  return found == lookups_.end() ? 0 : found->second;
}

std::vector<std::filesystem::path> FakeFileManager::urlsForDirectory(
    SearchPathDirectory directory, SearchPathDomain domain) {
  platform_.noteCall(std::string("fm.urlsForDirectory ") + directoryName(directory));
  ++lookups_[directory];
  // In the local domain only Applications has a scripted list. Every other domain gives one path
  // per directory, and ApplicationSupport falls through the switch to the return after it.
  if (domain == SearchPathDomain::Local) {
    if (directory == SearchPathDirectory::Applications) return localApplications_;
    return {};
  }
  switch (directory) {
    case SearchPathDirectory::Applications:
      return {applicationSupport() / "applications"};
    case SearchPathDirectory::Autostart:
      return {autostart()};
    case SearchPathDirectory::Library:
      return {library()};
    case SearchPathDirectory::ApplicationSupport:
      break;
  }
  return {applicationSupport()};
}

// Creation errors are ignored. The result only says whether a directory is at the path afterwards,
// so a directory that already existed counts as success.
bool FakeFileManager::createDirectory(const std::filesystem::path& path, bool withIntermediates) {
  platform_.noteCall("fm.createDirectory " + path.string());
  std::error_code error;
  if (withIntermediates) {
    std::filesystem::create_directories(path, error);
  } else {
    std::filesystem::create_directory(path, error);
  }
  return std::filesystem::is_directory(path, error);
}

bool FakeFileManager::fileExistsAtPath(const std::filesystem::path& path) {
  platform_.noteCall("fm.fileExistsAtPath " + path.string());
  std::error_code error;
  // `symlink_status` does not follow links, so a dangling link counts as existing; a status error
  // counts as nothing there.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

bool FakeFileManager::directoryExistsAtPath(const std::filesystem::path& path) {
  platform_.noteCall("fm.directoryExistsAtPath " + path.string());
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

std::optional<FileError> FakeFileManager::replaceFileAtPath(const std::filesystem::path& path,
                                                            std::string_view contents,
                                                            unsigned posixPermissions) {
  platform_.noteCall("fm.replaceFileAtPath " + path.string());
  // The change is recorded before the refusal check, so refused attempts also appear in
  // `changes_`.
  changes_.push_back("replace " + path.string());
  if (refuseChanges) return refuseChanges;
  return posix::replaceFile(path, contents, posixPermissions);
}

std::optional<FileError> FakeFileManager::removeItemAtPath(const std::filesystem::path& path) {
  platform_.noteCall("fm.removeItemAtPath " + path.string());
  changes_.push_back("remove " + path.string());
  if (refuseChanges) return refuseChanges;
  return posix::removeFile(path);
}

bool FakeFileManager::createFileAtPath(const std::filesystem::path& path,
                                       std::string_view contents,
                                       std::optional<unsigned> posixPermissions) {
  platform_.noteCall("fm.createFileAtPath " + path.string());
  // Recorded before the open, so failed creations are listed too.
  filesCreated_.emplace_back(path, posixPermissions);
  // As the contract says: a new file only. O_EXCL leaves whatever is at the path (a file, a
  // link, dangling or not) as it is and fails.
  const mode_t mode = static_cast<mode_t>(posixPermissions.value_or(0666) & 07777);
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (descriptor < 0) return false;
  // The handle closes the descriptor when this call returns, whatever the outcome.
  FakeFileHandle handle(platform_, descriptor);
  // open's mode went through the umask; permissions that were asked for are meant exactly.
  const bool made = (!posixPermissions || ::fchmod(descriptor, mode) == 0) &&
                    handle.writeAll(contents);
  // The file is this call's own (O_EXCL): a half-made one is taken back.
  if (!made) ::unlink(path.c_str());
  return made;
}

std::shared_ptr<FileHandle> FakeFileManager::fileHandleForWritingToURL(
    const std::filesystem::path& path) {
  platform_.noteCall("fm.fileHandleForWritingToURL " + path.string());
  // Scripts a failure without touching the disk.
  if (refuseOpenForWriting) return nullptr;
  // O_NONBLOCK: a FIFO without a reader fails at once instead of blocking the test.
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) return nullptr;
  // The handle is made straight after the open, so each failed check below closes the descriptor
  // when the `shared_ptr` is dropped.
  auto handle = std::make_shared<FakeFileHandle>(platform_, descriptor);
  struct stat info {};
  // Only regular files are accepted; FIFOs, devices and directories give no handle.
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const int flags = ::fcntl(descriptor, F_GETFL);
  // Nonblocking mode was needed only for the open. Clearing it lets later writes through
  // `writeAll` block like ordinary file writes.
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) < 0) return nullptr;
  return handle;
}

std::optional<std::string> FakeFileManager::contentsOfFile(const std::filesystem::path& path,
                                                           std::size_t maxBytes) {
  platform_.noteCall("fm.contentsOfFile " + path.string());
  filesRead_.emplace_back(path, maxBytes);
  std::error_code error;
  // With maxBytes 1024, a file of 1024 bytes is read and one of 1025 gives nullopt, as does a
  // failed size query.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > maxBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  // A file may read longer than its size said (one that grew, or one in /proc): the limit
  // holds for what was read.
  if (contents.str().size() > maxBytes) return std::nullopt;
  return contents.str();
}

// --- The platform --------------------------------------------------------------------------

TimePoint FakePlatform::epoch() {
  using namespace std::chrono;
  // A fixed instant, so recorded times and `monotonicNow` values are the same on every run.
  return sys_days{year{2026} / December / 10} + hours{12};
}

// The home and resource directories are made under `root_`. The environment holds only HOME and
// PATH, and by default every HTTP request is refused.
FakePlatform::FakePlatform() : clock_(epoch()) {
  const std::filesystem::path home = root_ / "home";
  std::filesystem::create_directories(home);
  resources_ = root_ / "bundle/share/lumivane";
  std::filesystem::create_directories(resources_);
  files_ = std::make_unique<FakeFileManager>(*this, home);
  environment_ = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}};
  httpScript_ = [](TimePoint) { return FakeHttpAnswer::refused(); };
}

FakePlatform::~FakePlatform() {
  // The handles that tasks and launches hold are closed before the directory goes.
  queue_.clear();
  launches_.clear();
}

// The call is recorded even when it is also a violation. `anyThread` exempts calls that are
// allowed from background tasks, and after the exit every call is a violation.
void FakePlatform::noteCall(std::string call, bool anyThread) {
  calls_.push_back(CallRecord{clock_, call});
  if (exit_) violation(call + " after the process ended");
  if (backgroundDepth_ > 0 && !anyThread) violation(call + " off the main thread");
}

void FakePlatform::violation(std::string what) { violations_.push_back(std::move(what)); }

void FakePlatform::post(TimePoint due, bool background, std::function<void()> work) {
  // The sequence number breaks ties, so two tasks due at the same instant run in the order they
  // were posted.
  queue_.emplace(Key{due, sequence_++}, Task{background, std::move(work)});
}

void FakePlatform::runTasks(TimePoint target, bool backgroundOnly) {
  while (!exit_) {
    auto next = queue_.begin();
    // Main-thread tasks are skipped, not removed, and run later in their place.
    if (backgroundOnly) {
      while (next != queue_.end() && !next->second.background) ++next;
    }
    // Stops at the first task due after the target; tasks that run and post work due by the target
    // get that work run in the same loop.
    if (next == queue_.end() || next->first.first > target) break;
    const TimePoint due = next->first.first;
    Task task = std::move(next->second);
    queue_.erase(next);
    // Work that fell due while the main thread slept runs late, never in the past.
    clock_ = std::max(clock_, due);
    if (task.background) {
      // A counter rather than a flag, because background work can nest another run of tasks.
      DepthGuard onAnotherThread(backgroundDepth_);
      task.work();
    } else {
      task.work();
    }
    // A process that ended inside the task unwinds past this point; getting here means the
    // call that ended it returned into the launcher after all.
    if (exit_) violation("control returned into the launcher after the process ended");
  }
  // The clock reaches the target even with nothing queued. After an exit it stays at the exit
  // time, which `answerTermination` recorded.
  if (!exit_) clock_ = std::max(clock_, target);
}

// The only place `ProcessExit` is caught. The nested runs in `sleepFor` and `runModal` let it
// unwind through them, as an exit would.
void FakePlatform::runOutermost(TimePoint target, bool backgroundOnly) {
  try {
    runTasks(target, backgroundOnly);
  } catch (const ProcessExit&) {
    // The process has ended: nothing runs any more.
  }
}

// Runs every task due by now plus `duration`, including tasks those post within that span.
void FakePlatform::advanceBy(Duration duration) { runOutermost(clock_ + duration, false); }

// Runs only what is due now, together with anything those tasks post for the current instant.
void FakePlatform::runUntilIdle() { runOutermost(clock_, false); }

// Simulates a blocked main thread: only background tasks run, and the clock still moves forward.
void FakePlatform::advanceBackgroundBy(Duration duration) {
  runOutermost(clock_ + duration, true);
}

void FakePlatform::stepWallClock(Duration by, Duration after) {
  // A background task, so the jump happens at its due time even while the main thread sleeps. Only
  // `now` sees the offset; `monotonicNow` does not.
  post(clock_ + after, /*background=*/true, [this, by] { wallClockOffset_ += by; });
}

// Also drops pending child reapers, so their termination handlers are never called.
void FakePlatform::discardPendingWork() { queue_.clear(); }

void FakePlatform::answerTermination() {
  // A request that arrives while the delegate is still answering is counted and dropped, not
  // nested.
  if (answeringTermination_) {
    ++droppedTerminations_;
    return;
  }
  if (delegate_ == nullptr) {
    violation("termination requested with no delegate");
    return;
  }
  answeringTermination_ = true;
  TerminateReply reply;
  try {
    reply = delegate_->applicationShouldTerminate();
  } catch (...) {
    answeringTermination_ = false;
    throw;
  }
  answeringTermination_ = false;
  terminationReplies_.push_back(reply);
  // Only `Now` ends the process, with status 0; other replies are just recorded.
  if (reply == TerminateReply::Now) {
    exit_ = ExitRecord{clock_, 0};
    throw ProcessExit{};
  }
}

// Application.

void FakePlatform::setDelegate(ApplicationDelegate* delegate) {
  noteCall("setDelegate");
  delegate_ = delegate;
}

bool FakePlatform::setActivationPolicy(ActivationPolicy policy) {
  noteCall("setActivationPolicy");
  // Always reports success.
  policy_ = policy;
  return true;
}

int FakePlatform::run() {
  noteCall("run");
  // Returns at once with 0 and runs no loop: the launch work only queues a task, and the test
  // drives the queue.
  launch();
  return 0;
}

void FakePlatform::terminate() {
  noteCall("terminate");
  // After the exit, `noteCall` has already flagged the call, and the delegate is not asked again.
  if (exit_) return;
  answerTermination();
}

void FakePlatform::activateIgnoringOtherApps() { noteCall("activateIgnoringOtherApps"); }

// Main queue and time.

void FakePlatform::async(std::function<void()> work) {
  // The one call allowed from background tasks; the work runs on the main thread at the current
  // time.
  noteCall("async", /*anyThread=*/true);
  post(clock_, false, std::move(work));
}

void FakePlatform::asyncAfter(Duration delay, std::function<void()> work) {
  noteCall("asyncAfter");
  // The timer is recorded with the time it was set and its delay; the work is due at clock plus
  // delay.
  timers_.push_back(TimerRecord{clock_, delay});
  post(clock_ + delay, false, std::move(work));
}

TimePoint FakePlatform::now() {
  noteCall("now");
  return clock_ + wallClockOffset_;
}

MonotonicTime FakePlatform::monotonicNow() {
  noteCall("monotonicNow");
  // Any fixed origin will do; one far from zero keeps a mix-up with a duration visible.
  return MonotonicTime(std::chrono::hours(1000)) + (clock_ - epoch());
}

void FakePlatform::sleepFor(Duration duration) {
  noteCall("sleepFor");
  sleeps_.push_back(SleepRecord{clock_, duration});
  // The main thread is blocked; the other threads go on.
  runTasks(clock_ + duration, /*backgroundOnly=*/true);
}

// Status bar.

std::unique_ptr<StatusItem> FakePlatform::statusItemWithLength(double length) {
  noteCall("statusItemWithLength");
  // The record is shared between `items_` and the returned item, so it outlives the item.
  auto record = std::make_shared<StatusItemRecord>();
  record->length = length;
  record->hasButton = statusItemsHaveButton_;
  items_.push_back(record);
  return std::make_unique<FakeStatusItem>(*this, std::move(record));
}

std::optional<Image> FakePlatform::imageWithContentsOfURL(const std::filesystem::path& path) {
  noteCall("imageWithContentsOfURL " + path.string());
  std::error_code error;
  // Only checks that a regular file is there; the contents are not read.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return Image(path);
}

// Alerts.

int FakePlatform::runModal(const Alert& alert) {
  noteCall("runModal");
  AlertRecord record;
  record.alert = alert;
  record.shownAt = clock_;
  // The last recorded call is this `runModal`, so the one before it is the caller's previous call.
  // For example, […, "activateIgnoringOtherApps", "runModal"] gives true.
  record.activatedJustBefore =
      calls_.size() >= 2 && calls_[calls_.size() - 2].call == "activateIgnoringOtherApps";
  AlertReply reply;
  // Scripted replies are used in order. After they run out, a default reply is used, the alert is
  // marked unscripted, and it is dismissed at once.
  if (nextAlertReply_ < alertReplies_.size()) {
    reply = alertReplies_[nextAlertReply_++];
    record.scripted = true;
  }
  record.result = reply.result;
  // Tasks run under the alert may show further alerts and grow `alerts_`, so the record is found
  // again by index afterwards.
  const std::size_t index = alerts_.size();
  alerts_.push_back(std::move(record));

  if (reply.thinkTime > Duration::zero()) {
    // The user takes their time; the queue and the timers keep running under the alert.
    DepthGuard modal(modalDepth_);
    // Main-thread tasks run too, as under a modal loop; `modalDepth_` tells them they run under an
    // alert.
    runTasks(clock_ + reply.thinkTime, /*backgroundOnly=*/false);
  }
  alerts_[index].dismissedAt = clock_;
  return reply.result;
}

// Workspace.

bool FakePlatform::openURL(const std::string& url) {
  noteCall("openURL " + url);
  opened_.push_back(OpenedURL{clock_, url});
  // Always reports success and only records the URL.
  return true;
}

bool FakePlatform::openSecretURL(const std::string& url) {
  noteCall("openSecretURL " + url);
  // Recorded like `openURL`, with the secret flag set.
  opened_.push_back(OpenedURL{clock_, url, true});
  return true;
}

std::vector<PortListener> FakePlatform::loopbackListeners(std::uint16_t port) {
  noteCall("loopbackListeners " + std::to_string(port));
  listenerQueries_.push_back(port);
  // The same scripted listeners are returned whatever port is asked for; the port is only
  // recorded.
  return listeners_;
}

std::uint32_t FakePlatform::userID() {
  noteCall("userID");
  return userID_;
}

std::optional<std::string> FakePlatform::userName(std::uint32_t uid) {
  noteCall("userName " + std::to_string(uid));
  const auto found = userNames_.find(uid);
  // An unknown uid gives no name.
  if (found == userNames_.end()) return std::nullopt;
  return found->second;
}

void FakePlatform::activateFileViewerSelectingURLs(const std::vector<std::filesystem::path>& urls) {
  noteCall("activateFileViewerSelectingURLs");
  // Only recorded; nothing is opened.
  reveals_.push_back(RevealRecord{clock_, urls});
}

// Processes.

LaunchResult FakePlatform::launch(ProcessDescription description) {
  noteCall("launch");
  LaunchRecord record;
  record.at = clock_;
  record.executable = description.executableURL;
  record.arguments = description.arguments;
  record.currentDirectory = description.currentDirectoryURL;
  record.environment = description.environment;
  record.standardOutputIsHandle = description.standardOutput != nullptr;
  record.standardErrorIsHandle = description.standardError != nullptr;
  // True only when standard output is a handle and standard error is the same object.
  record.sameHandle = record.standardOutputIsHandle &&
                      description.standardOutput == description.standardError;
  record.hasTerminationHandler = static_cast<bool>(description.terminationHandler);

  FakeChildScript script;
  // Scripts are used in order; once they run out, each child gets a default script.
  if (nextChild_ < children_.size()) script = children_[nextChild_++];

  // A scripted launch failure records the error and returns no process. The description and its
  // termination handler are dropped, so the handler is never called.
  if (script.launchError) {
    record.error = *script.launchError;
    launches_.push_back(std::move(record));
    return LaunchResult{nullptr, *script.launchError};
  }
  auto process = std::make_shared<FakeProcess>(*this, std::move(script), std::move(description));
  // Must come after `make_shared`, because `exitAt` needs `weak_from_this`.
  process->startClock();
  record.process = process;
  launches_.push_back(std::move(record));
  return LaunchResult{std::move(process), {}};
}

Environment FakePlatform::environment() {
  noteCall("environment");
  return environment_;
}

// Files.

std::filesystem::path FakePlatform::resourceURL() {
  noteCall("resourceURL");
  return resources_;
}

std::filesystem::path FakePlatform::executableURL() {
  noteCall("executableURL");
  return executable();
}

FileManager& FakePlatform::defaultManager() {
  noteCall("defaultManager");
  return *files_;
}

// HTTP.

void FakePlatform::get(const std::string& url, Duration timeout, HttpCompletion completion) {
  noteCall("get " + url);
  // The completion task refers to the request by index, since `requests_` may grow before it runs.
  const std::size_t index = requests_.size();
  requests_.push_back(HttpRequestRecord{clock_, url, timeout, std::nullopt, std::nullopt});
  // `inFlight_` drops when a completion runs; `maxInFlight_` keeps the peak.
  maxInFlight_ = std::max(maxInFlight_, ++inFlight_);

  // The script is called with the request time, so answers can change over the test.
  const FakeHttpAnswer answer = httpScript_(clock_);
  TimePoint completesAt = clock_ + timeout;
  std::optional<int> status;
  switch (answer.kind) {
    case FakeHttpAnswer::Kind::Status:
      // With a 5s timeout, a 2s latency completes at +2s with the status, while a 7s latency
      // completes at +5s with none.
      if (answer.latency <= timeout) {
        completesAt = clock_ + answer.latency;
        status = answer.status;
      }
      break;
    case FakeHttpAnswer::Kind::Refused:
      completesAt = clock_ + std::min(answer.latency, timeout);
      break;
    case FakeHttpAnswer::Kind::Silent:
      break;
  }
  // The event loop delivers the completion, on the main thread.
  post(completesAt, /*background=*/false,
       [this, index, status, completion = std::move(completion)] {
         --inFlight_;
         requests_[index].completedAt = clock_;
         requests_[index].statusCode = status;
         completion(HttpResult{status});
       });
}

// Driving.

void FakePlatform::launch() {
  // A missing delegate is noted when the task runs, not when it is posted.
  post(clock_, false, [this] {
    if (delegate_ == nullptr) return violation("launched with no delegate");
    delegate_->applicationDidFinishLaunching();
  });
}

void FakePlatform::reopen(bool hasVisibleWindows) {
  post(clock_, false, [this, hasVisibleWindows] {
    if (delegate_ == nullptr) return violation("reopened with no delegate");
    // Each answer to a reopen is kept in order for the test.
    reopenResults_.push_back(delegate_->applicationShouldHandleReopen(hasVisibleWindows));
  });
}

void FakePlatform::requestTermination(Duration after) {
  // Goes through the same path as `terminate`, but from a queued task, so an exit unwinds to
  // `runOutermost`.
  post(clock_ + after, false, [this] { answerTermination(); });
}

// Acts only on the most recently created status item and picks the first enabled entry with that
// title. True means the action was queued, not that it ran.
bool FakePlatform::chooseMenuItem(std::string_view title) {
  if (items_.empty()) return false;
  const std::shared_ptr<StatusItemRecord> record = items_.back();
  if (!record->alive || !record->menu) return false;
  const std::vector<MenuItem>& entries = record->menu->itemArray();
  const auto chosen = std::find_if(entries.begin(), entries.end(), [&](const MenuItem& entry) {
    return entry.title == title && entry.enabled();
  });
  if (chosen == entries.end()) return false;
  const auto index = static_cast<std::size_t>(chosen - entries.begin());
  // The record is captured, so a status item dropped before the task runs is noted as a violation
  // instead of running the action.
  post(clock_, false, [this, record, index] {
    if (!record->alive) return violation("menu action after the status item was dropped");
    const std::function<void()> action = record->menu->itemArray()[index].action;
    action();
  });
  return true;
}

std::optional<bool> FakePlatform::checkedState(std::string_view title) {
  // Gives nullopt when there is no live item, no menu, or no checkable entry with that title.
  if (items_.empty() || !items_.back()->alive || !items_.back()->menu) return std::nullopt;
  for (const MenuItem& entry : items_.back()->menu->itemArray()) {
    if (entry.title == title && entry.checkable()) return entry.checked();
  }
  return std::nullopt;
}

}  // namespace lumivane::fake
