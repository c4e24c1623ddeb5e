#include "platform/Shutdown.h"

#include <atomic>

namespace ostrel {

namespace {
std::atomic<bool> flag{false};
}

bool shuttingDown() { return flag.load(); }
void beginShutdown() { flag.store(true); }

}  // namespace ostrel
