// A child for the process tests on every system: it waits until it is ended,
// or for at most the seconds given (60 by default), so that none is left
// behind by a test that fails.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
