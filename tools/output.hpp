// SPDX-License-Identifier: MIT
// Where a command's results and its one error line go, and the exit
// status: 0 success, 1 a message that does not decode (or a listen short
// of its count, or a send whose answer did not come), 2 bad usage or
// input, 3 a system call that failed or memory that ran out.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "render.hpp"
#include "system.hpp"

namespace varno_tool {

constexpr int exit_malformed = 1;
constexpr int exit_usage = 2;
constexpr int exit_system = 3;

// Standard output through write(2), holding on to why the first failed
// write failed, so that the one line for lost output can say it ("No space
// left on device", "Broken pipe").
class OutputBuffer final : public std::streambuf {
public:
    OutputBuffer() { setp(pending_, pending_ + sizeof pending_); }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer() override { (void)OutputBuffer::sync(); }

    // The errno of the first write that failed, or 0.
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const auto count = static_cast<std::size_t>(pptr() - pbase());
        setp(pending_, pending_ + sizeof pending_);
        if (error_ != 0) return -1;  // what follows a lost line is lost too
        if (count != 0) error_ = write_output(pending_, count);
        return error_ == 0 ? 0 : -1;
    }

private:
    char pending_[8192];
    int error_ = 0;
};

enum class Format { text, json };

// What every command writes through: its results to out, in the format
// asked for, and its one error line to err.
class Output {
public:
    Output(std::ostream& out, std::ostream& err, const OutputBuffer* buffer) : out_(out), err_(err), buffer_(buffer) {}

    std::ostream& out() { return out_; }
    Format format = Format::text;
    // The renderer of the format.
    std::unique_ptr<Renderer> renderer(bool timestamps = false) const {
        const bool each_line = output_is_terminal();
        return format == Format::json ? json_renderer(out_, each_line) : text_renderer(out_, timestamps, each_line);
    }

    // The one error line, "varno: message", with anything that could break
    // it escaped and the whole cut to a line's length; returns status.
    int fail(std::string_view message, int status = exit_usage);
    // A command line that does not fit the usage: the line ends by naming
    // the usage to read, "(try 'varno help COMMAND')"; status 2.
    int usage(std::string_view message);
    // The command being run, once the command line names one ("" before).
    std::string command;
    bool failed() const { return failure_reported_; }
    // Whether output was lost, and why when the system said.
    std::optional<std::string> lost();
    bool writable() const { return static_cast<bool>(out_); }

private:
    std::ostream& out_;
    std::ostream& err_;
    const OutputBuffer* buffer_;
    bool failure_reported_ = false;
};

}  // namespace varno_tool
