// A Unix-domain stream socket named by a path: listening on one, and handing one short
// message to whoever listens on one. What the single instance uses when there is no session
// bus; the path is expected in a directory only this user can enter.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/unix_basics.h"

namespace lumivane::posix {

// A listening socket, non-blocking, or why there is none.
struct LocalListener {
  std::unique_ptr<Descriptor> descriptor;  // null when `problem` says why
  std::string problem;                     // for people: names the path and the failure
};

// Listens at `path`, replacing whatever socket file stands there (the caller holds the lock
// that makes it the only listener), and makes the file readable and writable by its owner
// only.
LocalListener listenLocally(const std::filesystem::path& path);

// Connects to the listener at `path` and writes all of `message`, each step within
// `patience`. False when nobody listens there or the message did not go whole.
bool sendLocally(const std::filesystem::path& path, std::string_view message,
                 std::chrono::milliseconds patience);

}  // namespace lumivane::posix
