// The process-wide "shutting down" flag: requests that end while it is set count as cancelled.
#pragma once

namespace ostrel {

bool shuttingDown();
void beginShutdown();

}  // namespace ostrel
