/*
 * Forks, runs the function in the child and sends its doubles back through a pipe as a size_t
 * count followed by the raw values. The parent reads everything, then reaps the child, and returns
 * the figures only if the data came whole and the child exited with 0.
 */
#include "ChildRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace bench {
namespace {

// A pipe may take only part of a large block, so the rest is offered again until nothing is left.
bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A read of 0 means the child ended early; it counts as failure, so a short block is never taken
// for a whole one.
bool readAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::vector<double>> inChildProcess(const std::function<std::vector<double>()>& run) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    std::fflush(nullptr);  // else the child writes what is buffered once more
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(fds[0]);
        // Stays 1 when run throws or a write fails, which the parent turns into nullopt.
        int code = 1;
        try {
            const std::vector<double> figures = run();
            const size_t count = figures.size();
            if (writeAll(fds[1], &count, sizeof count) &&
                writeAll(fds[1], figures.data(), count * sizeof(double)))
                code = 0;
        } catch (const std::exception& e) {
            std::printf("%s\n", e.what());
        }
        // _exit does not flush stdio, so without this the child's printed text would be lost.
        std::fflush(nullptr);
        ::_exit(code);  // no destructors of the parent's objects, no container to stop
    }
    ::close(fds[1]);
    size_t count = 0;
    std::vector<double> figures;
    // The bound is checked before resize, so a wrong count cannot ask for a huge block: the
    // largest accepted, 16777215 doubles, is just under 128 MiB.
    bool complete = readAll(fds[0], &count, sizeof count) && count < (size_t(1) << 24);
    if (complete) {
        figures.resize(count);
        complete = readAll(fds[0], figures.data(), count * sizeof(double));
    }
    ::close(fds[0]);
    int status = 0;
    // Waiting must follow the reading: a child with more figures than the pipe holds blocks in
    // write and would never exit.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return figures;
}

}  // namespace bench
