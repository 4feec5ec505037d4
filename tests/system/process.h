// Runs a program (QEMU) with a time limit, feeding its standard input from a
// script and collecting its standard output and error as one text.
#pragma once

#include <string>
#include <vector>

namespace systest {

// Once `wait_for` has appeared in the output (after the previous step's
// match) and at least `after_ms` have passed since the previous step (or the
// start), `send` is written to the program's standard input. An empty
// `wait_for` matches at once.
struct ScriptStep {
    std::string wait_for;
    std::string send;
    int after_ms = 0;
};

struct RunResult {
    std::string output;        // standard output and error, interleaved
    int exit_code = -1;        // valid when exited
    bool exited = false;
    bool timed_out = false;    // killed at the time limit
    std::size_t steps_done = 0;
    std::vector<int> step_ms;  // when each step was sent, in ms from the start
};

// Prints the command and its output when the current test has failed by the
// time it goes out of scope, so that each failure shows them once.
struct OutputOnFailure {
    std::string command;
    const RunResult* run = nullptr;
    ~OutputOnFailure();
};

RunResult run_process(const std::vector<std::string>& argv, const std::vector<ScriptStep>& script,
                      int timeout_ms);

// The command line as one text, words separated by a blank.
std::string command_text(const std::vector<std::string>& args);

}  // namespace systest
