// See server_state.h. Every text the user reads about the server's state is here.
#include "supervision/server_state.h"

#include <chrono>

#include "supervision/startup_wait.h"

namespace lumivane {

// Maps each state to one fixed line, and only Running uses `base`, which is appended as given.
std::string serverStateText(ServerState state, const std::string& base) {
  switch (state) {
    case ServerState::Unknown:
      return "";
    case ServerState::Starting:
      return "Starting the server\u2026";
    case ServerState::Running:
      return "Running at " + base;
    case ServerState::Reused:
      return "Using a server that was already running";
    // The minutes come from kStartupDeadline, truncated by duration_cast: its 240 seconds read as
    // 4, so the line follows the same deadline the startup wait checks.
    case ServerState::StillStarting:
      return "Still starting after " +
             std::to_string(std::chrono::duration_cast<std::chrono::minutes>(kStartupDeadline).count()) +
             " minutes";
    case ServerState::Stopped:
      return "The server stopped unexpectedly";
    case ServerState::CouldNotStart:
      return "The server couldn't start";
  }
  // Reached only when `state` holds a value outside the listed enumerators, because the switch
  // covers each named one.
  return "";
}

}  // namespace lumivane
