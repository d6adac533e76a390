// SPDX-License-Identifier: MIT
#include "system.hpp"

#ifdef _WIN32
#include <io.h>
#include <winsock2.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace varno_tool {

namespace {
// Gives the tool one set of functions for signals, standard streams and start-up, with a Windows
// and a POSIX body for those that differ. Signal handlers and ordinary code meet only in variables
// here: the abort handler reads a line and status stored beforehand, and the stop handler leaves a
// signal number for stop_requested to find.
const char* abort_line = nullptr;
int abort_status = 0;
// Declared early because on_abort needs it and its body depends on the platform.
void write_error(const char* text, std::size_t length);
// Keeps to a plain write and _Exit, which runs no destructors or exit handlers and flushes no
// streams.
extern "C" void on_abort(int) {
    write_error(abort_line, std::strlen(abort_line));
    std::_Exit(abort_status);
}
}  // namespace

// Keeps the pointer and not a copy, so the text must last until abort_as_usual. Both variables are
// set before the handler that reads them is installed.
void abort_with_line(const char* line, int status) {
    abort_line = line;
    abort_status = status;
    (void)std::signal(SIGABRT, on_abort);
}
void abort_as_usual() { (void)std::signal(SIGABRT, SIG_DFL); }

namespace {
// A type that a handler may write to. Nothing sets it back to 0, so a stop once requested stays
// requested.
volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop(int signal_number) { stop_signal = signal_number; }
}  // namespace

bool stop_requested() { return stop_signal != 0; }

#ifdef _WIN32

bool start_system() {
    WSADATA winsock;
    return WSAStartup(MAKEWORD(2, 2), &winsock) == 0;
}

bool output_is_terminal() { return _isatty(1) != 0; }

int read_input_byte(char& byte) {
    const int got = _read(0, &byte, 1);
    return got > 0 ? 1 : got;
}
void catch_stop_signals() {
    (void)std::signal(SIGINT, on_stop);
    (void)std::signal(SIGTERM, on_stop);
}
int write_output(const char* bytes, std::size_t count) {
    while (count > 0) {
        // _write returns an int, so a chunk is at most 1073741824 bytes; 3 GiB takes three calls
        // or more.
        const int chunk = count > 1u << 30 ? 1 << 30 : static_cast<int>(count);
        const int wrote = _write(1, bytes, static_cast<unsigned>(chunk));
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return 0;
}
namespace {
void write_error(const char* text, std::size_t length) { (void)!_write(2, text, static_cast<unsigned>(length)); }
}  // namespace

#else

bool start_system() {
    // A closed standard descriptor is held by /dev/null opened the wrong
    // way round, so that using it still fails (EBADF) and no socket opened
    // later takes its number: output meant for the terminal never goes
    // out as a datagram.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF &&
            open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd) {
            return false;
        }
    }
    // A closed pipe and a file past its size limit (ulimit -f) make writes
    // that fail, with EPIPE and EFBIG, reported as any failed write is.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

bool output_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

int read_input_byte(char& byte) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        // A signal that arrives before a byte does is no error; the read starts again.
        if (got < 0 && errno == EINTR) continue;
        return got > 0 ? 1 : static_cast<int>(got);
    }
}
void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
    (void)sigaction(SIGINT, &action, nullptr);
    (void)sigaction(SIGTERM, &action, nullptr);
}
int write_output(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes, count);
        if (wrote < 0 && errno == EINTR) continue;
        // A write of 0 bytes becomes EIO, as trying again could loop forever.
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return 0;
}
namespace {
// A failure is ignored, since standard error is where it would be reported.
void write_error(const char* text, std::size_t length) { (void)!::write(STDERR_FILENO, text, length); }
}  // namespace

#endif

}  // namespace varno_tool
