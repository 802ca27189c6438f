/*
 * Starts a child with posix_spawn and follows it by polling. The output goes through a file rather
 * than a pipe, so a child that writes much does not block on a slow reader; output, waitForOutput
 * and readFor read that file anew each time. Outside the destructor, wait is the one place that
 * reaps the child. It keeps the result in status_, which tells stop, cpuSeconds and the destructor
 * that the process id is no longer the child's.
 */
#include "zanthic/testing/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "zanthic/testing/BrokerEnv.h"

extern char** environ;

namespace zanthic {
namespace testing {
namespace {

std::string outputPath(const std::string& program) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = program.substr(program.rfind('/') + 1);
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + uniqueName(base) + ".out";
}

// Checks every 20 ms until done holds (true) or timeoutMs has passed (false).
bool within(int timeoutMs, const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so a timeout of 0 still makes one check; running
    // and readFor count on that through wait(0).
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The pointers lead into texts, which must stay alive and unchanged until posix_spawn returns; the
// null marks the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& t : texts) result.push_back(&t[0]);
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::vector<std::string> childEnvironment(const EnvironmentChanges& changes) {
    EnvironmentChanges all = changes;
    all.emplace("OPENBLAS_NUM_THREADS", "1");  // unless the changes name it
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Drops an inherited entry that the map names, whether to set or to remove it, so an old
        // value cannot stand beside the new one.
        if (all.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : all)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

std::vector<std::string> environmentWithout(const std::vector<std::string>& names) {
    EnvironmentChanges removals;
    for (const std::string& name : names) removals[name] = std::nullopt;
    return childEnvironment(removals);
}

ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, ProgramStreams streams)
    : outPath_(outputPath(program)) {
    std::vector<std::string> argTexts = {program};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = env;
    std::vector<char*> argv = pointers(argTexts), envp = pointers(envTexts);

    int in[2] = {-1, -1};
    if (streams.inputPipe) {
        // O_CLOEXEC keeps the child from holding the pipe's write end, which would hide the end of
        // input from it; the copy dup2 makes on descriptor 0 stays open.
        if (pipe2(in, O_CLOEXEC) != 0) return;
        signal(SIGPIPE, SIG_IGN);  // a write to a child that ended fails, and says so
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.inputPipe)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Must follow the opening of descriptor 1: the copy shares its file offset, so the two streams
    // follow each other instead of overwriting.
    if (streams.errorsInOutput) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (streams.inputPipe) {
        ::close(in[0]);
        input_ = in[1];
        if (pid_ <= 0) closeInput();
    }
}

ProgramRun::~ProgramRun() {
    // A reaped child's process id may already belong to another process, so it must not be
    // signalled. waitpid after the kill leaves no zombie.
    if (started() && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    closeInput();
    std::remove(outPath_.c_str());
}

std::string ProgramRun::output() const {
    std::ifstream in(outPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ProgramRun::waitForOutput(const std::string& text, int timeoutMs) const {
    return within(timeoutMs, [&] { return output().find(text) != std::string::npos; });
}

std::string ProgramRun::readFor(int timeoutMs, const std::string& until) {
    std::string unread;
    within(timeoutMs, [&] {
        const bool ended =
            wait(0) != -1 || !started();  // looked at first: nothing written is missed
        const std::string all = output();
        // Once "one\n" has been handed out readUpTo_ is 4, and of "one\ntwo\n" just "two\n"
        // remains. min keeps substr from throwing if the file is shorter than that.
        unread = all.substr(std::min(readUpTo_, all.size()));
        return ended || (!until.empty() && unread.find(until) != std::string::npos);
    });
    readUpTo_ += unread.size();
    return unread;
}

void ProgramRun::write(const std::string& text) {
    size_t done = 0;
    // A pipe may take part of the text, so the rest is sent in further rounds. A closed input
    // skips the loop, and then any text but an empty one throws.
    while (input_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done < text.size()) throw std::runtime_error("cannot write to the child's standard input");
}

void ProgramRun::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

int ProgramRun::wait(int timeoutMs) {
    // waitpid can collect a child once, so later calls answer from status_. A child ended by
    // SIGTERM (15) gives 128 + 15 = 143; one that never started gives -1 without waiting.
    const bool ended = started() && within(timeoutMs, [&] {
                           int status = 0;
                           if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_)
                               status_ =
                                   WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                           return status_.has_value();
                       });
    return ended ? *status_ : -1;
}

int ProgramRun::stop(int signal, int timeoutMs) {
    if (started() && !status_) kill(pid_, signal);
    return wait(timeoutMs);
}

double ProgramRun::cpuSeconds() const {
    if (!started() || status_) return 0;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) return 0;
    // The program name in field 2 may hold spaces and parentheses, so counting starts after the
    // last ')', with field 3. Fields 14 and 15 are user and system time in clock ticks; at 100
    // ticks a second, 250 ticks are 2.5 s.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / sysconf(_SC_CLK_TCK);
}

double ProgramRun::cpuShareOver(int ms) const {
    const double before = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // 0.1 s of CPU time over 200 ms gives 0.1 / 0.2 = 0.5; several busy threads can take it above
    // 1.
    return (cpuSeconds() - before) / (ms / 1000.0);
}

}  // namespace testing
}  // namespace zanthic
