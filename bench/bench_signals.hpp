#pragma once
// For a bench binary that serves until the script beside it is done: SIGINT and SIGTERM are
// blocked from construction (before any thread starts, so that every thread inherits the mask)
// and taken by wait().

#include <signal.h>

namespace tarvenel::bench {

class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    void wait() const {
        int signal = 0;
        sigwait(&set_, &signal);
    }

  private:
    sigset_t set_{};
};

}  // namespace tarvenel::bench
