// The startup wait's timing: how long a freshly started server may take before the user is
// told, and the pause between a negative answer and the next probe.
#pragma once

#include <chrono>

#include "platform/platform.h"

namespace lumivane {

inline constexpr Duration kStartupDeadline = std::chrono::seconds(240);
inline constexpr Duration kReprobePause = std::chrono::milliseconds(500);

}  // namespace lumivane
