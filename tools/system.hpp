// SPDX-License-Identifier: MIT
// The process around the tool, for POSIX and for Windows: its start, its
// standard streams, stop signals and the abort the library may call for.
#pragma once

#include <cstddef>

namespace varno_tool {

// Once, before anything else: Winsock started, and on POSIX a closed pipe
// and a file size limit made failed writes that are reported rather than a
// silent death (SIGPIPE, SIGXFSZ).
bool start_system();

// Whether standard output is a terminal, where each line goes out as it
// is made.
bool output_is_terminal();

// One byte of standard input: 1, 0 at its end, -1 on error.
int read_input_byte(char& byte);
// Writes all of the bytes to standard output: 0, or the errno of the
// write that failed.
int write_output(const char* bytes, std::size_t count);

// From here on SIGINT and SIGTERM (Ctrl-C on Windows) do not end the
// process: they set stop_requested(), and a wait in progress returns, so a
// command can end as it would at its timeout, with its summary.
void catch_stop_signals();
bool stop_requested();

// Until abort_as_usual(), an abort of the process (the library's answer to
// a system with no secure random source) prints line on standard error and
// ends the process with status instead.
void abort_with_line(const char* line, int status);
void abort_as_usual();

}  // namespace varno_tool
