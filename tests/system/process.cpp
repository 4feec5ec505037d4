// posix_spawn with pipes, poll and a kill at the time limit.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace systest {
namespace {

using Clock = std::chrono::steady_clock;

int elapsed_ms(Clock::time_point start)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Repeats short writes until the whole text is out. An empty text writes nothing, so a step with
// an empty send only waits.
void write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // the program closed its input; its output tells the rest
        done += std::size_t(n);
    }
}

// Fires every step whose text has appeared; returns the time in ms until the
// next step may fire on time alone (-1: waiting for output, or none left).
int advance_script(const std::vector<ScriptStep>& script, RunResult& result, std::size_t& search_from,
                   int input_fd, Clock::time_point start, Clock::time_point& last_step)
{
    // steps_done is both the count of finished steps and the index of the next one, so a later
    // call resumes where this one stopped.
    while (result.steps_done < script.size()) {
        const ScriptStep& step = script[result.steps_done];
        const std::size_t at = result.output.find(step.wait_for, search_from);
        if (at == std::string::npos)
            return -1;
        // With after_ms 300 and 120 ms gone since the last step, 180 is returned and bounds the
        // caller's poll.
        const int wait = step.after_ms - elapsed_ms(last_step);
        if (wait > 0)
            return wait;
        // Searching on from behind the match keeps one monitor prompt from satisfying two steps
        // that wait for the same text.
        search_from = at + step.wait_for.size();
        write_all(input_fd, step.send);
        last_step = Clock::now();
        result.step_ms.push_back(elapsed_ms(start));
        ++result.steps_done;
    }
    return -1;
}

}  // namespace

std::string command_text(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

OutputOnFailure::~OutputOnFailure()
{
    // The result is read through a pointer, so it must outlive this object: declare it first.
    if (run && ::testing::Test::HasFailure())
        std::cerr << "--- command ---\n" << command << "\n--- output ---\n" << run->output
                  << "\n--- end of output ---\n";
}

RunResult run_process(const std::vector<std::string>& argv, const std::vector<ScriptStep>& script,
                      int timeout_ms)
{
    RunResult result;
    int in_pipe[2], out_pipe[2];
    // Close-on-exec keeps the pipes' original ends out of the program, while the dup2 copies on 0,
    // 1 and 2 stay open. Otherwise the program would hold the write end of its own input and never
    // see that input end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so that a kill reaches anything the program starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int spawn_error = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in_pipe[0]);
    // The harness must drop its copy of the write end, or read would never report the end of
    // output.
    close(out_pipe[1]);
    // posix_spawnp returns its error number directly. There is no child to wait for here, so
    // exited stays false and the output carries the reason.
    if (spawn_error != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        result.output = std::string("spawn failed: ") + std::strerror(spawn_error);
        return result;
    }
    // A program that stops reading must not kill the harness with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);

    const Clock::time_point start = Clock::now();
    Clock::time_point last_step = start;
    std::size_t search_from = 0;
    char buffer[4096];
    for (;;) {
        const int step_wait = advance_script(script, result, search_from, in_pipe[1], start,
                                             last_step);
        const int left = timeout_ms - elapsed_ms(start);
        if (left <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd p{out_pipe[0], POLLIN, 0};
        // Sleeps until output, the next timed step or the limit, whichever comes first: a step due
        // in 180 ms with 5000 ms left gives 180.
        const int n = poll(&p, 1, step_wait >= 0 && step_wait < left ? step_wait : left);
        if (n < 0 && errno != EINTR)
            break;
        // Timed out or interrupted: go round again to fire the due step or notice the limit.
        if (n <= 0)
            continue;
        const ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;  // end of output: the program has ended
        result.output.append(buffer, std::size_t(got));
    }

    // The child leads its own group, so its pid is also the group's id, and the minus sign
    // addresses the whole group.
    if (result.timed_out)
        kill(-pid, SIGKILL);
    close(in_pipe[1]);
    close(out_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal, as after the kill above, leaves exited false and exit_code at
    // -1.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace systest
