// SPDX-License-Identifier: MIT
#include "capture_writer.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace varno_tool {
namespace {

// A pcap file's fields are in the writer's byte order, which its magic
// number shows: little-endian here, whatever the host.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    // Lowest byte first: 0xa1b2c3d4 over 4 bytes is written d4 c3 b2 a1.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Highest byte first, the network order that the IP and UDP headers need.
void put_be(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The Internet checksum (RFC 1071) of the bytes, starting from sum.
std::uint16_t checksum(const std::uint8_t* bytes, std::size_t count, std::uint32_t sum = 0) {
    for (std::size_t i = 0; i + 1 < count; i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero: 45 00 01 sums to 0x4500
    // + 0x0100 = 0x4600, and the result is its complement, 0xb9ff.
    if (count % 2 != 0) sum += static_cast<std::uint32_t>(bytes[count - 1] << 8);
    while (sum >> 16 != 0) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

constexpr std::uint32_t link_type_raw = 101;  // LINKTYPE_RAW: the record is an IP packet
// Above the largest packet write() builds, 40 + 65535 bytes, so no record has to be cut.
constexpr std::uint32_t snap_length = 262144;

}  // namespace

#ifdef _WIN32
namespace {
// Denying other writers while it is open is Windows' lock.
int open_locked(const std::string& path, bool& locked) {
    int file = -1;
    const errno_t code =
        _sopen_s(&file, path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    locked = code != EACCES;
    if (code != 0) errno = code;
    return code == 0 ? file : -1;
}
bool regular_file(int) { return true; }
bool empty_from(int file, std::uint64_t at) { return _chsize_s(file, static_cast<__int64>(at)) == 0; }
bool removed(int) { return false; }  // an open file cannot be removed
long write_some(int file, const std::uint8_t* bytes, std::size_t count) {
    return _write(file, bytes, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
}
void close_file(int file) { (void)_close(file); }
}  // namespace
// No fork: a capture cut by TerminateProcess is left as it is.
void CaptureWriter::start_keeper() {}
namespace {
void stop_keeper(int, long) {}
}  // namespace
#else
namespace {
// Not truncated at opening: the file may be another writer's, until the
// lock says it is not. The lock is flock's, which ends with the process.
int open_locked(const std::string& path, bool& locked) {
    locked = true;
    // Read too by the keeper; a file one may only write is kept without it.
    int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0 && errno == EACCES) file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) return -1;
    struct stat status {};
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(file);
        locked = code != EWOULDBLOCK;
        errno = code;
        return -1;
    }
    return file;
}
bool regular_file(int file) {
    struct stat status {};
    return fstat(file, &status) == 0 && S_ISREG(status.st_mode);
}
bool empty_from(int file, std::uint64_t at) { return ftruncate(file, static_cast<off_t>(at)) == 0; }
// Removed, or its directory removed: writes would still succeed, to a file
// no one can open.
bool removed(int file) {
    struct stat status {};
    return fstat(file, &status) == 0 && status.st_nlink == 0;
}
long write_some(int file, const std::uint8_t* bytes, std::size_t count) {
    return static_cast<long>(::write(file, bytes, count));
}
void close_file(int file) { (void)::close(file); }

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The keeper's whole life, in a forked child: only calls that are safe
// there. A byte from the writer says it closed the file itself; the pipe's
// end without one, that it died, maybe inside a write: the records are
// walked from the start and the file cut after the last whole one.
[[noreturn]] void keep(int file, int from_writer) {
    (void)setsid();  // no signal sent to the writer's group or terminal reaches it
    rlimit open_files{};
    const int most = getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur < 65536
                         ? static_cast<int>(open_files.rlim_cur)
                         : 65536;
    for (int fd = 0; fd < most; ++fd) {
        if (fd != file && fd != from_writer) (void)::close(fd);  // nor holds a pipe or socket open
    }
    char word = 0;
    ssize_t got = 0;
    while ((got = ::read(from_writer, &word, 1)) < 0 && errno == EINTR) {
    }
    if (got == 1) _exit(0);
    struct stat status {};
    if (fstat(file, &status) != 0) _exit(1);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::uint64_t at = 24;  // past the file header
    unsigned char header[16];
    while (at + sizeof header <= size) {
        if (pread(file, header, sizeof header, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof header)) {
            _exit(1);  // unreadable: left as it is
        }
        const std::uint64_t end = at + sizeof header + le32(header + 8);
        if (end > size) break;
        at = end;
    }
    if (at < size) (void)!ftruncate(file, static_cast<off_t>(at));
    _exit(0);
}

void stop_keeper(int keeper, long process) {
    if (keeper < 0) return;
    const char done = 'x';
    (void)!::write(keeper, &done, 1);
    ::close(keeper);
    // Waited for: the lock is the keeper's too, until it is gone.
    while (waitpid(static_cast<pid_t>(process), nullptr, 0) < 0 && errno == EINTR) {
    }
}
}  // namespace

void CaptureWriter::start_keeper() {
    int ends[2];
    if (!regular_ || pipe(ends) != 0) return;
    const pid_t child = fork();
    if (child == 0) keep(file_, ends[0]);
    ::close(ends[0]);
    if (child < 0) {
        ::close(ends[1]);
        return;  // no keeper: a kill inside a write may leave half a record
    }
    (void)fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    keeper_ = ends[1];
    keeper_process_ = child;
}
#endif

std::optional<CaptureWriter> CaptureWriter::create(const std::string& path, std::string& error) {
    bool locked = true;
    const int file = open_locked(path, locked);
    if (file < 0) {
        error = locked ? std::strerror(errno) : "another program is writing it (the file is locked)";
        return std::nullopt;
    }
    CaptureWriter writer(file);
    writer.regular_ = regular_file(file);
    if (writer.regular_ && !empty_from(file, 0)) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> header;
    put_le(header, 0xa1b2c3d4, 4);  // microsecond times
    put_le(header, 2, 2);
    put_le(header, 4, 2);
    put_le(header, 0, 4);  // times in UTC
    put_le(header, 0, 4);
    put_le(header, snap_length, 4);
    put_le(header, link_type_raw, 4);
    if (!writer.put(header.data(), header.size())) {
        error = writer.error_;
        return std::nullopt;
    }
    writer.start_keeper();
    return writer;
}

CaptureWriter::CaptureWriter(CaptureWriter&& other) noexcept
    : file_(std::exchange(other.file_, -1)),
      regular_(other.regular_),
      whole_(other.whole_),
      keeper_(std::exchange(other.keeper_, -1)),
      keeper_process_(other.keeper_process_),
      error_(std::move(other.error_)) {}

// The result is dropped here, so a caller who needs to know about a failed close must call close()
// first.
CaptureWriter::~CaptureWriter() { (void)close(); }

bool CaptureWriter::failed(int code) {
    if (error_.empty()) error_ = std::strerror(code != 0 ? code : EIO);
    return false;
}

// The bytes in one write where the system takes them so; what a failure
// left of them is cut off again, so the file ends at its last whole record.
bool CaptureWriter::put(const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const long wrote = write_some(file_, bytes + done, count - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int code = wrote < 0 ? errno : EIO;
            if (done != 0 && regular_) (void)empty_from(file_, whole_);
            return failed(code);
        }
        done += static_cast<std::size_t>(wrote);
    }
    whole_ += count;
    if (regular_ && removed(file_)) {
        error_ = "the file was removed";
        return false;
    }
    return true;
}

bool CaptureWriter::write(const sockaddr_storage& from, const sockaddr_storage& to,
                          std::span<const std::uint8_t> payload, std::int64_t seconds, std::int64_t micros) {
    if (file_ < 0 || !error_.empty()) return false;
    const bool v6 = from.ss_family == AF_INET6;
    const std::size_t udp_length = 8 + payload.size();
    const std::size_t ip_header = v6 ? 40 : 20;
    if (udp_length > 0xffff || (!v6 && udp_length + ip_header > 0xffff)) return true;  // no IP packet holds it
    const auto& from4 = reinterpret_cast<const sockaddr_in&>(from);
    const auto& to4 = reinterpret_cast<const sockaddr_in&>(to);
    const auto& from6 = reinterpret_cast<const sockaddr_in6&>(from);
    const auto& to6 = reinterpret_cast<const sockaddr_in6&>(to);
    const auto* from_address = v6 ? reinterpret_cast<const std::uint8_t*>(&from6.sin6_addr)
                                  : reinterpret_cast<const std::uint8_t*>(&from4.sin_addr);
    const auto* to_address = v6 ? reinterpret_cast<const std::uint8_t*>(&to6.sin6_addr)
                                : reinterpret_cast<const std::uint8_t*>(&to4.sin_addr);
    const std::size_t address_bytes = v6 ? 16 : 4;
    const std::uint16_t from_port = ntohs(v6 ? from6.sin6_port : from4.sin_port);
    const std::uint16_t to_port = ntohs(v6 ? to6.sin6_port : to4.sin_port);

    std::vector<std::uint8_t> packet;
    packet.reserve(ip_header + udp_length);
    if (v6) {
        put_be(packet, 0x60000000, 4);
        put_be(packet, static_cast<std::uint32_t>(udp_length), 2);
        packet.push_back(17);  // UDP
        packet.push_back(64);  // hop limit
    } else {
        put_be(packet, 0x4500, 2);
        put_be(packet, static_cast<std::uint32_t>(ip_header + udp_length), 2);
        put_be(packet, 0, 4);  // identification, no fragments
        packet.push_back(64);  // time to live
        packet.push_back(17);  // UDP
        put_be(packet, 0, 2);  // checksum, below
    }
    packet.insert(packet.end(), from_address, from_address + address_bytes);
    packet.insert(packet.end(), to_address, to_address + address_bytes);
    if (!v6) {
        const std::uint16_t sum = checksum(packet.data(), ip_header);
        packet[10] = static_cast<std::uint8_t>(sum >> 8);
        packet[11] = static_cast<std::uint8_t>(sum);
    }
    const std::size_t udp = packet.size();
    put_be(packet, from_port, 2);
    put_be(packet, to_port, 2);
    put_be(packet, static_cast<std::uint32_t>(udp_length), 2);
    put_be(packet, 0, 2);
    packet.insert(packet.end(), payload.begin(), payload.end());
    // The UDP checksum covers a pseudo-header of the addresses, protocol and
    // length; a sum of 0 is sent as 0xffff.
    std::uint32_t pseudo = 17 + static_cast<std::uint32_t>(udp_length);
    for (std::size_t i = 0; i < 2 * address_bytes; i += 2) {
        pseudo += static_cast<std::uint32_t>(packet[ip_header - 2 * address_bytes + i] << 8 |
                                             packet[ip_header - 2 * address_bytes + i + 1]);
    }
    std::uint16_t sum = checksum(packet.data() + udp, udp_length, pseudo);
    if (sum == 0) sum = 0xffff;
    packet[udp + 6] = static_cast<std::uint8_t>(sum >> 8);
    packet[udp + 7] = static_cast<std::uint8_t>(sum);

    std::vector<std::uint8_t> record;
    record.reserve(16 + packet.size());
    put_le(record, static_cast<std::uint32_t>(seconds), 4);
    put_le(record, static_cast<std::uint32_t>(micros), 4);
    put_le(record, static_cast<std::uint32_t>(packet.size()), 4);
    put_le(record, static_cast<std::uint32_t>(packet.size()), 4);
    record.insert(record.end(), packet.begin(), packet.end());
    return put(record.data(), record.size());
}

bool CaptureWriter::close() {
    if (file_ >= 0) close_file(std::exchange(file_, -1));
    stop_keeper(std::exchange(keeper_, -1), keeper_process_);
    return error_.empty();
}

}  // namespace varno_tool
