#pragma once

// Plain POSIX helpers for the core's tests, which use no Qt: a temporary folder removed with
// what it holds, whole files written and read back, and descriptors whose writes fail.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace posix_files {

using Bytes = std::vector<std::uint8_t>;

// Makes a folder of its own under TMPDIR (or /tmp), named `prefix` and six random characters;
// returns its path, or an empty one (with a failure) where it cannot.
inline std::string MakeTemporaryFolder(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return {};
    }
    return pattern;
}

// A folder of its own under TMPDIR (or /tmp), removed with the files in it.
class TempFolder {
public:
    TempFolder() : path_(MakeTemporaryFolder("raw2bmp-core-test-")) {}
    ~TempFolder()
    {
        if (path_.empty()) {
            return;
        }
        if (DIR* dir = ::opendir(path_.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    ::unlink((path_ + "/" + name).c_str());
                }
            }
            ::closedir(dir);
        }
        EXPECT_EQ(::rmdir(path_.c_str()), 0) << path_ << ": " << std::strerror(errno);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Root() const { return path_; }

private:
    std::string path_;
};

// A descriptor opened for writing, closed at the end.
class WriteFd {
public:
    explicit WriteFd(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {
        EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
    }
    ~WriteFd() { Close(); }
    WriteFd(const WriteFd&) = delete;
    WriteFd& operator=(const WriteFd&) = delete;
    int Get() const { return fd_; }
    void Close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// Writes `bytes` as the whole file `path`.
inline void WriteWhole(const std::string& path, const Bytes& bytes)
{
    const WriteFd file(path);
    std::size_t done = 0;
    while (file.Get() >= 0 && done < bytes.size()) {
        const ssize_t wrote = ::write(file.Get(), bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            ADD_FAILURE() << path << ": " << std::strerror(errno);
            return;
        }
        done += std::size_t(wrote);
    }
}

inline Bytes ReadWhole(const std::string& path)
{
    Bytes bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
        return bytes;
    }
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            EXPECT_EQ(got, 0) << path << ": " << std::strerror(errno);
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    return bytes;
}

// A pipe, with SIGPIPE ignored while it lives, so that a write to it once its reader has closed
// fails with EPIPE rather than ending the tests.
class Pipe {
public:
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
        reader_ = ends[0];
        writer_ = ends[1];
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~Pipe()
    {
        CloseReader();
        ::close(writer_);
        ::sigaction(SIGPIPE, &previous_, nullptr);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int Writer() const { return writer_; }
    // Reads exactly `count` bytes of what was written so far.
    Bytes Read(std::size_t count) const
    {
        Bytes bytes(count);
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = ::read(reader_, bytes.data() + got, count - got);
            if (n <= 0) {
                ADD_FAILURE() << "the pipe gave " << got << " of " << count << " bytes";
                break;
            }
            got += std::size_t(n);
        }
        return bytes;
    }
    // From now on every write fails.
    void CloseReader()
    {
        if (reader_ >= 0) {
            ::close(reader_);
            reader_ = -1;
        }
    }

private:
    int reader_ = -1;
    int writer_ = -1;
    struct sigaction previous_ {};
};

}  // namespace posix_files
