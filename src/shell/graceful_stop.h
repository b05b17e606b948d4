// The graceful stop's timing: how long a server that was interrupted gets to end on its own
// before it is terminated, and how often the main thread looks meanwhile.
#pragma once

#include <chrono>

#include "platform/platform.h"

namespace lumivane {

inline constexpr Duration kGracePeriod = std::chrono::seconds(6);
inline constexpr Duration kPollInterval = std::chrono::milliseconds(100);

}  // namespace lumivane
