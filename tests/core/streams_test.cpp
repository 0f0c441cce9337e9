// The memory stream and the file reader: whole-file loads, checked reads, files that say they
// are empty, and the error texts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/file_handle.h"
#include "core/posix_files.h"
#include "core/streams.h"

using namespace posix_files;

namespace {

TEST(TMemoryStream, ReadsTheWholeFileFrontToBackAndRefusesToReadPastItsEnd)
{
    TempFolder folder;
    const std::string path = folder.Path("six.bin");
    // A six-byte file, 1 to 6, for the stream to load.
    WriteWhole(path, {1, 2, 3, 4, 5, 6});
    TMemoryStream stream;
    stream.LoadFromFile(path, path);
    ASSERT_EQ(stream.Size(), 6);

    std::uint8_t buffer[4] = {};
    stream.SetPosition(1);
    // Reading 4 bytes from position 1 gives 2 to 5 and leaves the position at 5.
    stream.ReadBuffer(buffer, 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{2, 3, 4, 5}));
    EXPECT_EQ(stream.Position(), 5);

    // At 5 only one byte is left, 7 is past the end, and -1 is before the start. Each read must
    // throw and leave the position where it was set.
    for (const std::int64_t position : {std::int64_t(5), std::int64_t(7), std::int64_t(-1)}) {
        stream.SetPosition(position);
        try {
            stream.ReadBuffer(buffer, 4);
            ADD_FAILURE() << "read 4 bytes at " << position << " of 6";
        } catch (const EReadError& error) {
            EXPECT_EQ(error.Message(), "Stream read error");
        }
        EXPECT_EQ(stream.Position(), position) << "a failed read moved the stream";
    }
}

TEST(TMemoryStream, HoldsAtMostTheBytesAskedForAndNeverReadsTheRest)
{
    TempFolder folder;
    const std::string six = folder.Path("six.bin");
    WriteWhole(six, {1, 2, 3, 4, 5, 6});
    // A sparse file far larger than memory: reading it all would fail for want of memory, or
    // take minutes.
    const std::string huge = folder.Path("huge.bin");
    {
        const WriteFd file(huge);
        ASSERT_EQ(::write(file.Get(), "\x07\x08\x09", 3), 3) << std::strerror(errno);
        // A sparse file of 100 GiB, 100 << 30 bytes: three bytes are written and the rest reads as
        // zeros.
        ASSERT_EQ(::ftruncate(file.Get(), off_t(100) << 30), 0) << std::strerror(errno);
    }
    struct Case {
        std::string path;
        std::int64_t most;
        Bytes held;
    };
    // A limit at or above the file's size gives the whole file, a limit of 0 gives nothing, and
    // the sparse file's hole shows up as zeros.
    const Case cases[] = {
        {six, 4, {1, 2, 3, 4}}, {six, 6, {1, 2, 3, 4, 5, 6}}, {six, 100, {1, 2, 3, 4, 5, 6}},
        {six, 0, {}},           {huge, 3, {7, 8, 9}},         {huge, 5, {7, 8, 9, 0, 0}},
    };
    // A single stream is reused for every case, so each load must replace what the previous one
    // held. Reading from the front after the load shows that a load leaves the position at 0.
    TMemoryStream stream;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << ", at most " << c.most);
        stream.LoadFromFile(c.path, c.path, c.most);
        ASSERT_EQ(stream.Size(), std::int64_t(c.held.size()));
        Bytes held(c.held.size());
        stream.ReadBuffer(held.data(), std::int64_t(held.size()));
        EXPECT_EQ(held, c.held);
    }
}

TEST(TFileReader, ReadsTheFirstBytesBlockByBlockAndSaysWhenTheFileShrank)
{
    TempFolder folder;
    const std::string path = folder.Path("ten.bin");
    WriteWhole(path, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // The limit takes the first 9 of the 10 bytes. Skip(2) leaves 7 to read, and ReadInto calls of
    // 3 bytes get 3, 3 and then the last 1, each replacing what the stream held.
    TFileReader file(path, path, /*most=*/9);
    EXPECT_EQ(file.Left(), 9);
    file.Skip(2);
    TMemoryStream stream;
    std::vector<Bytes> blocks;
    while (file.Left() > 0) {
        file.ReadInto(stream, 3);
        Bytes block(std::size_t(stream.Size()));
        stream.ReadBuffer(block.data(), stream.Size());
        blocks.push_back(block);
    }
    EXPECT_EQ(blocks, (std::vector<Bytes>{{3, 4, 5}, {6, 7, 8}, {9}}));

    // Cut short after it was opened, the file has fewer bytes than it had.
    TFileReader shrinking(path, path);
    // The file is truncated to 4 bytes after the reader opened it. Past the 2 skipped bytes, the
    // first read gets bytes 1 to 3, and the second asks for 3 bytes while only 1 is left.
    ASSERT_EQ(::truncate(path.c_str(), 4), 0) << std::strerror(errno);
    shrinking.ReadInto(stream, 3);
    try {
        shrinking.ReadInto(stream, 3);
        ADD_FAILURE() << "read 3 bytes past the end of a shrunk file";
    } catch (const EReadError& error) {
        EXPECT_EQ(error.Message(), "Stream read error");
        EXPECT_EQ(error.SystemReason(), "the file shrank while it was read");
    }
    // After the failed read, the stream holds nothing.
    EXPECT_EQ(stream.Size(), 0) << "a failed read left bytes to read";
}

TEST(TFileReader, AFileThatSaysItIsEmptyIsReadToItsEndOrAsFarAsAskedFor)
{
    // /proc/self/cmdline says it is empty and holds the arguments of this process.
    const std::string proc = "/proc/self/cmdline";
    Bytes arguments;
    {
        const FileHandle file(::open(proc.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file);
        std::uint8_t buffer[4096];
        // The file is read until read returns 0, because its size does not show how much it holds.
        for (ssize_t got; (got = ::read(file.Get(), buffer, sizeof buffer)) > 0;) {
            arguments.insert(arguments.end(), buffer, buffer + got);
        }
    }
    // At least 3 bytes are needed, so that every case can skip one byte and still read two.
    ASSERT_GT(arguments.size(), 2u);
    TempFolder folder;
    const std::string empty = folder.Path("empty.bin");
    WriteWhole(empty, {});
    struct Case {
        std::string path;
        std::int64_t most;
        Bytes held;  // after the first byte, skipped
    };
    const Case cases[] = {
        {proc, 1 << 30, Bytes(arguments.begin() + 1, arguments.end())},
        {proc, 3, Bytes(arguments.begin() + 1, arguments.begin() + 3)},
        {empty, 1 << 30, {}},
    };
    TMemoryStream stream;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << ", at most " << c.most);
        TFileReader file(c.path, c.path, c.most);
        file.Skip(1);
        // The call asks for far more than any case holds, so it reads up to the end of the file or
        // the limit, whichever comes first.
        file.ReadInto(stream, std::int64_t(1) << 30);
        Bytes held(std::size_t(stream.Size()));
        stream.ReadBuffer(held.data(), stream.Size());
        EXPECT_EQ(held, c.held);
        // After reading to the end or to the limit, nothing is left.
        EXPECT_EQ(file.Left(), 0);
    }
}

TEST(TMemoryStream, AFileThatCannotBeOpenedGivesItsPath)
{
    TempFolder folder;
    // Both a missing file and a folder must fail, with the path in the message.
    for (const std::string& path : {folder.Path("missing.orf"), folder.Root()}) {
        TMemoryStream stream;
        try {
            stream.LoadFromFile(path, path);
            ADD_FAILURE() << "opened " << path;
        } catch (const EFOpenError& error) {
            EXPECT_EQ(error.Message(), "Cannot open file " + path);
        }
    }
}

TEST(TMemoryStream, RefusesWhatIsNoRegularFileWithoutWaitingOnIt)
{
    // Opening a FIFO without a writer for reading would wait for good; the alarm ends the test
    // process instead of letting it hang.
    TempFolder folder;
    const std::string fifo = folder.Path("fifo.orf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = folder.Path("socket.orf");
    // Binding the socket creates a socket file at `socketPath`.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    ::alarm(10);
    // The paths are a FIFO, a socket, an endless character device and a folder. Each must be
    // refused with its path in the message, and the stream must be left empty.
    for (const std::string& path : {fifo, socketPath, std::string("/dev/zero"), folder.Root()}) {
        TMemoryStream stream;
        try {
            stream.LoadFromFile(path, path);
            ADD_FAILURE() << "read " << path;
        } catch (const EFOpenError& error) {
            EXPECT_EQ(error.Message(), "Cannot open file " + path);
        }
        EXPECT_EQ(stream.Size(), 0);
    }
    ::alarm(0);
    ::close(socket);
}

}  // namespace
