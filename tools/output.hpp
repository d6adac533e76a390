// SPDX-License-Identifier: MIT
// Standard output for the varno tool: std::cout through write(2), holding
// on to why the first failed write failed, so that the one line for lost
// output can say it ("No space left on device", "Broken pipe").
#pragma once

#include <streambuf>

#include "net.hpp"

namespace varno_tool {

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

}  // namespace varno_tool
