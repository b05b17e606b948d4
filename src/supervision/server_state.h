// What the launcher knows of the served application at this moment, and the line that says
// it to the user under the status item's title (its tooltip, the stand-in window, the
// terminal). The state changes only on events the launcher sees; nothing polls for it.
#pragma once

#include <string>

namespace lumivane {

enum class ServerState {
  Unknown,        // the launch probe has not answered yet: nothing is known
  Starting,       // our child was launched and has not answered yet
  Running,        // our child runs and has answered
  Reused,         // a server that was already running answered at launch; none of ours
  StillStarting,  // the slow-start alert was shown; our child runs and has not answered
  Stopped,        // our child ended unexpectedly
  CouldNotStart,  // no server of ours could be started (a failed launch, a port not ours)
};

// The line for `state`; `base` is the address the pages are opened at. Empty for Unknown.
std::string serverStateText(ServerState state, const std::string& base);

}  // namespace lumivane
