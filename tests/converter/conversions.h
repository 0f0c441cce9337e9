#pragma once

// The fixture of the tests that run the converter on ORF files of their own: a scratch folder,
// the bytes of each file written in it, the BMP file each must give, and what the folder holds
// afterwards.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "converter/posix_fixtures.h"

namespace conversions {

using namespace posix_fixtures;

// The length of every BMP file the converter writes.
inline constexpr std::int64_t BmpFileSize = 11'397'366;

// A length of ORF file, and the whole rows it holds where they are fewer than the picture's: the
// files that the window and the converter paint as far as they go.
struct LengthCase {
    const char* name;
    std::int64_t fileBytes;
    int rows;
};

inline void PrintTo(const LengthCase& c, std::ostream* out)
{
    *out << c.name;
}

inline constexpr LengthCase FileLengths[] = {
    {"Empty", 0, 0},
    {"CutInsideTheHeader", 1000, 0},
    {"HeaderOnly", HeaderSize, 0},
    {"CutInsideARow", HeaderSize + 5 * RowBytes + 14, 5},
    {"OneGroupShort", WholeFileBytes - 4, 1683},
    {"HalfAGroupShort", WholeFileBytes - 2, 1683},
    {"Whole", WholeFileBytes, RawHeight},
};

// All names in the folder `path`, hidden ones included, in byte order.
inline std::vector<std::string> NamesIn(const std::string& path)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) {
        ADD_FAILURE() << "cannot list " << path << ": " << std::strerror(errno);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// The line that reports the input shown as `shownName` for holding only `rows` whole rows.
inline std::string HoldsOnlyLine(const std::string& shownName, int rows)
{
    return "raw2bmp-convert: " + shownName + ": The file holds only " + std::to_string(rows) +
           " of the picture's 1684 rows.\n";
}

class ConversionTest : public ::testing::Test {
protected:
    // Writes the ORF file `name` of `body` and keeps its bytes for ExpectBmpOf. A file shorter
    // than the raster is converted, but reported and the run fails: for tests of its length.
    std::string Orf(const std::string& name, const Bytes& body)
    {
        written[name] = OrfFile(body);
        return folder.WriteOrf(name, body);
    }

    // The same, made whole with black rows after `body`: for tests of anything else.
    std::string WholeOrf(const std::string& name, const Bytes& body)
    {
        written[name] = WholeOrfFile(body);
        return folder.WriteWholeOrf(name, body);
    }

    // The file `bmpName` (a path in the folder, or an absolute one) is the BMP of `orfName`.
    void ExpectBmpOf(const std::string& orfName, const std::string& bmpName)
    {
        SCOPED_TRACE(bmpName);
        const Bytes bmp = ReadWhole(bmpName.starts_with('/') ? bmpName : folder.Path(bmpName));
        EXPECT_EQ(std::int64_t(bmp.size()), BmpFileSize);
        EXPECT_EQ(FirstDifference(bmp, ExpectedBmp(written.at(orfName))), "");
    }

    // All names in the folder or its folder `sub`, hidden ones included, in byte order.
    std::vector<std::string> Contents(const std::string& sub = {}) const
    {
        return NamesIn(sub.empty() ? folder.Root() : folder.Path(sub));
    }

    // The converter run in this process, in the folder.
    InProcess Run(const std::vector<std::string>& arguments, int input = -1) const
    {
        return RunInProcess(folder.Root(), arguments, input);
    }

    TempFolder folder;
    std::map<std::string, Bytes> written;
};

using Names = std::vector<std::string>;

// Writes `bytes` to the pipe `fd` until all are written, its reading end has gone or `limit` has
// passed, and returns how many it wrote. SIGPIPE is blocked in the calling thread meanwhile and
// one that a write raised is taken here, so that a reader that has gone fails the test instead
// of ending the process, whatever the converter's runs in it left of its signal handling.
inline std::int64_t WriteWithin(int fd, const Bytes& bytes, std::chrono::milliseconds limit)
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += std::size_t(wrote);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if ((wrote < 0 && errno != EAGAIN && errno != EINTR) || left.count() <= 0) {
            break;  // EPIPE where the reader has gone
        }
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, int(left.count()));
    }
    const timespec now{};
    while (::sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return std::int64_t(done);
}

// A pipe for the converter's standard input, which a thread of its own fills with `bytes` once
// started, and then closes. Its reading end is closed by Written once the run or the process
// that reads it has ended, so that a writer whom the converter left waiting stops at once.
class PipedInput {
public:
    static constexpr std::chrono::milliseconds Limit = std::chrono::seconds(60);

    explicit PipedInput(Bytes bytes) : bytes_(std::move(bytes))
    {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
        reader_ = FileHandle(ends[0]);
        writer_ = FileHandle(ends[1]);
    }
    ~PipedInput() { Written(); }
    PipedInput(const PipedInput&) = delete;
    PipedInput& operator=(const PipedInput&) = delete;

    int Reader() const { return reader_.Get(); }
    // For a reader that has its own copy of the end, as a child has.
    void CloseReader() { reader_ = FileHandle(); }

    // Starts the writer; `first`, when given, runs in its thread before it writes.
    void Start(std::function<void()> first = {})
    {
        thread_ = std::thread([this, first = std::move(first)] {
            if (first) {
                first();
            }
            written_ = WriteWithin(writer_.Get(), bytes_, Limit);
            writer_ = FileHandle();
        });
    }

    // Once the reader has ended: what the writer wrote, all of it when the reader took it all.
    std::int64_t Written()
    {
        CloseReader();
        if (thread_.joinable()) {
            thread_.join();
        }
        return written_;
    }

private:
    Bytes bytes_;
    FileHandle reader_;
    FileHandle writer_;
    std::thread thread_;
    std::int64_t written_ = 0;
};

// A pseudo-terminal for one of the converter's streams or outputs; what was written to it is
// read at its other end.
class Terminal {
public:
    Terminal() { EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
    ~Terminal()
    {
        ::close(master_);
        ::close(slave_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The end a program writes to, and its name.
    int Slave() const { return slave_; }
    std::string Name() const { return ::ttyname(slave_); }

    // Everything written to the terminal so far.
    std::string Written() const
    {
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(master_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, std::size_t(got));
        }
        return text;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace conversions
