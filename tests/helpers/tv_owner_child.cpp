// A child for the process tests: it waits for SIGUSR1 (which the parent blocks
// before starting it, so none is lost) and then becomes the program given on
// its command line; without one it waits until it is killed.
#include <signal.h>
#include <unistd.h>

int main(int argc, char** argv) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    for (;;) {
        int signal = 0;
        if (sigwait(&usr1, &signal) == 0 && argc > 1) {
            execv(argv[1], argv + 1);
            return 127;
        }
    }
}
