#pragma once

// A file that says it is empty, as those of /proc do, but holds an ORF file: the argument list
// of a shell that waits for its input. After the program and a padding argument that make up the
// header, 35 arguments of a row each (its last byte the NUL after it), and one of a group and a
// half.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "converter/posix_fixtures.h"
#include "core/file_handle.h"
#include "core/orf_files.h"

namespace fixtures {

class ArgumentsFile {
public:
    static constexpr int Rows = 35;

    ArgumentsFile()
    {
        using namespace orf_files;
        std::vector<std::string> arguments = {"/bin/sh", "-c", "read line"};
        std::size_t header = 0;
        for (const std::string& argument : arguments) {
            header += argument.size() + 1;
        }
        arguments.push_back(std::string(HeaderSize - header - 1, 'h'));
        for (int row = 0; row < Rows; ++row) {
            std::string bytes(RowBytes - 1, ' ');
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = char(0x21 + (int(i) * 7 + row * 3) % 94);
            }
            arguments.push_back(bytes);
        }
        arguments.push_back("group");
        std::vector<char*> argv = posix_fixtures::PointersOf(arguments);
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        input_ = FileHandle(ends[1]);
        const FileHandle reader(ends[0]);
        shell_ = ::fork();
        if (shell_ == 0) {
            // Only calls that are safe after a fork until the exec: the tests run threads.
            posix_fixtures::DefaultSignalsInChild();
            ::dup2(reader.Get(), STDIN_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        EXPECT_GT(shell_, 0);
        path_ = "/proc/" + std::to_string(shell_) + "/cmdline";
        // The list is empty for a moment after the fork: the child's own is in place once the
        // new program runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (bytes_.empty() && std::chrono::steady_clock::now() < deadline) {
            const FileHandle file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
            std::uint8_t buffer[65536];
            for (ssize_t got; file && (got = ::read(file.Get(), buffer, sizeof buffer)) > 0;) {
                bytes_.insert(bytes_.end(), buffer, buffer + got);
            }
            if (bytes_.size() != std::size_t(HeaderSize + Rows * RowBytes + 6)) {
                bytes_.clear();  // still the list of this program, as forked
                ::usleep(1000);
            }
        }
        EXPECT_EQ(std::int64_t(bytes_.size()), HeaderSize + Rows * RowBytes + 6);
        struct stat status {};
        EXPECT_EQ(::stat(path_.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_size, 0);
    }
    ~ArgumentsFile()
    {
        input_ = FileHandle();
        int status = 0;
        while (shell_ > 0 && ::waitpid(shell_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ArgumentsFile(const ArgumentsFile&) = delete;
    ArgumentsFile& operator=(const ArgumentsFile&) = delete;

    const std::string& Path() const { return path_; }
    const orf_files::Bytes& Bytes() const { return bytes_; }

private:
    pid_t shell_ = -1;
    FileHandle input_;
    std::string path_;
    orf_files::Bytes bytes_;
};

}  // namespace fixtures
