#include "core/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "core/file_handle.h"

namespace {

// Readable while waiting reads are given up; made at the first use, and kept for the life of
// the process, which closes it as it ends: a close at exit could only fail unseen.
int GivingUp()
{
    static const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return event;
}

}  // namespace

void GiveUpWaitingReads()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(GivingUp(), &one, sizeof one);
}

void AllowWaitingReads()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(GivingUp(), &count, sizeof count);
}

void TMemoryStream::LoadFromFile(const std::string& path, std::string_view shownName,
                                 std::int64_t most)
{
    // Empty until the load succeeds: a failed load leaves nothing to read.
    size_ = position_ = 0;
    TFileReader file(path, shownName, most);
    file.ReadInto(*this, file.Left());
}

TFileReader::TFileReader(const std::string& path, std::string_view shownName, std::int64_t most)
{
    struct stat status {};
    file_ = OpenRegularFile(path, shownName, status);
    fileSize_ = status.st_size;
    left_ = std::clamp<std::int64_t>(most, 0, fileSize_);
    if (fileSize_ == 0) {
        // A file that says it is empty may still give bytes, as those of /proc do: it is read
        // until its end, as a pipe is.
        left_ = std::max<std::int64_t>(most, 0);
        endIsKnown_ = false;
    }
}

TFileReader::TFileReader(FileHandle file, std::int64_t most)
    : file_(std::move(file)), left_(most), endIsKnown_(false)
{}

TFileReader TFileReader::StandardInput(std::int64_t most)
{
    return TFileReader(FileHandle(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)), most);
}

void TFileReader::Skip(std::int64_t count)
{
    count = std::clamp<std::int64_t>(count, 0, left_);
    if (!endIsKnown_) {
        TMemoryStream skipped;
        ReadInto(skipped, count);
        return;
    }
    if (count > 0 &&
        RetriedOnInterrupt([&] { return ::lseek(file_.Get(), count, SEEK_CUR); }) < 0) {
        throw EReadError(Reason::FromErrno(errno));
    }
    left_ -= count;
}

void TFileReader::ReadInto(TMemoryStream& stream, std::int64_t count)
{
    const std::int64_t wanted = std::clamp<std::int64_t>(count, 0, left_);
    stream.size_ = stream.position_ = 0;
    ByteBlock& data = stream.data_;
    // A file whose end is not known may give far fewer bytes than are asked for (all of a pipe,
    // say): its block grows as they come rather than being had for all of them at once.
    constexpr std::int64_t FirstGrowingBlock = std::int64_t(1) << 20;
    const std::int64_t first = endIsKnown_ ? wanted : std::min(wanted, FirstGrowingBlock);
    const auto allocate = [](std::int64_t size) {
        try {
            // Left uninitialised: every byte is overwritten by the reads.
            return ByteBlock(std::size_t(size));
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
    };
    if (!data || data.Size() < std::size_t(first)) {
        data = ByteBlock();  // the old block goes before the new one is asked for
        data = allocate(first);
    }

    std::int64_t done = 0;
    while (done < wanted) {
        if (done == std::int64_t(data.Size())) {
            ByteBlock larger = allocate(std::min(wanted, 2 * done));
            std::memcpy(larger.Data(), data.Data(), std::size_t(done));
            data = std::move(larger);
        }
        const std::size_t room =
            std::size_t(std::min<std::int64_t>(wanted, std::int64_t(data.Size())) - done);
        if (!endIsKnown_) {
            // A pipe is waited on beside the word that the run has been given up.
            pollfd ready[] = {{file_.Get(), POLLIN, 0}, {GivingUp(), POLLIN, 0}};
            if (::poll(ready, 2, /*timeout=*/-1) > 0 && ready[1].revents != 0) {
                throw EReadError(Reason("the run was given up"));
            }
        }
        const ssize_t got = ::read(file_.Get(), data.Data() + done, room);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            // A pipe left non-blocking by whoever made it: waited on until it has data.
            pollfd ready{file_.Get(), POLLIN, 0};
            if (::poll(&ready, 1, /*timeout=*/-1) >= 0 || errno == EINTR) {
                continue;
            }
        }
        if (got < 0) {
            throw EReadError(Reason::FromErrno(errno));  // the disk failed
        }
        if (got == 0 && !endIsKnown_) {
            left_ = 0;
            stream.size_ = done;
            return;
        }
        if (got == 0) {
            throw EReadError(Reason("the file shrank while it was read"));
        }
        done += got;
    }
    left_ -= wanted;
    stream.size_ = wanted;
}
