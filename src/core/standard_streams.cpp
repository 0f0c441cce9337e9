#include "core/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "core/file_handle.h"

namespace {

// Which of the descriptors 0, 1 and 2 were closed at start; set before the program has a thread.
std::array<bool, 3> closedAtStart{};

}  // namespace

void OpenStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        closedAtStart[std::size_t(fd)] = true;
        // open() takes the lowest free number, which is this one: the lower ones are open.
        if (RetriedOnInterrupt([&] {
                return ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            }) < 0) {
            // Without /dev/null no file the program writes would be safe from its messages.
            std::_Exit(EXIT_FAILURE);
        }
    }
}

bool StandardStreamWasClosed(int fd)
{
    return fd >= STDIN_FILENO && fd <= STDERR_FILENO && closedAtStart[std::size_t(fd)];
}

namespace {

// How SIGPIPE was handled before the program first ignored it; the program has no thread yet
// when it does.
bool pipeSignalIgnoredAtStart = false;
bool pipeSignalIgnored = false;

}  // namespace

void IgnoreSignalsOfFailedWrites()
{
    const auto before = std::signal(SIGPIPE, SIG_IGN);
    if (!pipeSignalIgnored) {
        pipeSignalIgnoredAtStart = before == SIG_IGN;
        pipeSignalIgnored = true;
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

bool PipeSignalIgnoredAtStart()
{
    return pipeSignalIgnoredAtStart;
}
