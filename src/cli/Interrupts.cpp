#include "Interrupts.h"

#include "TemporaryFiles.h"

#include <csignal>

#include <signal.h>

namespace qvcli {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int number)
{
    if (interrupted) {
        // Asked twice: stop at once, as without the handler, leaving no temporary file.
        qv::RemoveRegisteredTemporaryFiles();
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    interrupted = 1;
}

}  // namespace

void CatchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
}

bool Interrupted() { return interrupted != 0; }

}  // namespace qvcli
