#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orbisk::testing {

// Writes `text` (a script beginning with a "#!" line) to `path` with `mode` and returns the path.
// The scripts are test tools, run directly by execve; nothing here goes through a shell command line.
std::filesystem::path writeExecutable(const std::filesystem::path& path, const std::string& text, mode_t mode = 0755);

// Quotes `text` as one word for a /bin/sh script written by a test ('…', with ' escaped).
std::string shellWord(const std::string& text);

// What a finished program left: its output streams and how it ended.
struct ProgramRun {
  std::string standardOutput;
  std::string standardError;
  bool exited = false;    // false: killed by a signal
  int status = -1;        // exit status, or the signal number
  bool timedOut = false;  // the program was killed for taking longer than the time limit
};

// Runs `program` with `arguments` (posix_spawn, argument vector) and pipes on all three standard
// streams: `input` is written to its standard input, which is then closed (empty input = closed at
// once). With `inputAfter`, nothing is written before standard output has received that text, so a
// program that must announce itself before it reads is checked to do so. Collects both output
// streams until the program ends; a program still running after 20 seconds is killed (timedOut).
ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::string& input = "", const std::string& inputAfter = "");

}  // namespace orbisk::testing
