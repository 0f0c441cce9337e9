// How the converter ends on a signal, run as a process of its own: which signals it takes, and
// in which thread; that each ends it by that very signal; that a BMP being written when one
// comes leaves the old file or none and no temporary, on a FAT card (named temporaries) and on
// a file system of unnamed files with workers; and that a SIGHUP it was started to ignore stays
// ignored.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "converter/fat_card.h"
#include "converter/posix_fixtures.h"
#include "converter/signalled_process.h"
#include "core/ending_signal_cases.h"
#include "core/file_handle.h"

using namespace posix_fixtures;
using namespace signalled_process;
using ending_signal_cases::EndingSignal;
using ending_signal_cases::EndingSignalsWhere;
using fat_card::FatCard;

namespace {

const std::string Converter = RAW2BMP_CONVERT;

struct Pipe {
    FileHandle reader;
    FileHandle writer;
};

Pipe MakePipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return {};
    }
    return {FileHandle(ends[0]), FileHandle(ends[1])};
}

// The converter converting its standard input, a pipe that nothing has been written to yet:
// waiting to read, with its signals taken.
class ConverterReadingAPipe {
public:
    explicit ConverterReadingAPipe(const TempFolder& folder, bool ignoreHangUp = false)
        : pipe_(MakePipe()),
          program_({Converter, "-o", "pic.bmp", "-"}, Environment(), folder.Root(), ignoreHangUp,
                   pipe_.reader.Get())
    {
        pipe_.reader = FileHandle();
    }

    Program& Process() { return program_; }

    // Waits until one of its threads waits for the pipe and another for signals.
    bool Waiting()
    {
        const auto deadline = Clock::now() + milliseconds(30'000);
        while (program_.Running() && Clock::now() < deadline) {
            if (WaitsInInput(program_.Pid()) && program_.WaitedSignals()) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    // Writes `bytes` into the pipe, and closes it; false when the converter stopped reading.
    // A converter that ended makes the write fail, not end the test by SIGPIPE.
    bool Give(const Bytes& bytes)
    {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        sigset_t before;
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote =
                ::write(pipe_.writer.Get(), bytes.data() + done, bytes.size() - done);
            if (wrote <= 0 && errno != EINTR) {
                break;
            }
            done += std::size_t(std::max<ssize_t>(wrote, 0));
        }
        const timespec now{};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        pipe_.writer = FileHandle();
        return done == bytes.size();
    }

private:
    Pipe pipe_;
    Program program_;
};

TEST(EndingSignalsTaken, ByOneThreadWaitingForThemAndBlockedInEveryOther)
{
    const TempFolder folder;
    ConverterReadingAPipe converter(folder);
    ASSERT_TRUE(converter.Waiting()) << "the converter did not wait for its input";
    ExpectSignalsTakenByOneThread(converter.Process());
}

TEST(IgnoredHangUp, StaysIgnoredWhileTheConverterWaitsForItsInput)
{
    const TempFolder folder;
    ConverterReadingAPipe converter(folder, /*ignoreHangUp=*/true);
    ASSERT_TRUE(converter.Waiting()) << "the converter did not wait for its input";
    const std::uint64_t hangUp = std::uint64_t(1) << (SIGHUP - 1);
    EXPECT_EQ(Hex(converter.Process().WaitedSignals().value_or(0)),
              Hex(ending_signal_cases::CaughtMask() & ~hangUp));
    EXPECT_EQ(converter.Process().IgnoredSignals().value_or(0) & hangUp, hangUp);
    ::kill(converter.Process().Pid(), SIGHUP);
    const Bytes orf = OrfFile(VariedBody(FullRasterBytes));
    EXPECT_TRUE(converter.Give(orf)) << "the converter stopped reading its input";
    EXPECT_EQ(Describe(converter.Process().End()), "exited with 0");
    EXPECT_EQ(FirstDifference(ReadWhole(folder.Path("pic.bmp")), ExpectedBmp(orf)), "");
}

class EndingSignalEndsTheConverter : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(EndingSignalEndsTheConverter, ByThatSignalAndLeavesNothing)
{
    const TempFolder folder;
    ConverterReadingAPipe converter(folder);
    ASSERT_TRUE(converter.Waiting()) << "the converter did not wait for its input";
    ::kill(converter.Process().Pid(), GetParam().number);
    EXPECT_EQ(Describe(converter.Process().End()), EndedBy(GetParam().number));
    EXPECT_EQ(Entries(folder.Root()), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalEndsTheConverter,
                         ::testing::ValuesIn(ending_signal_cases::EndingSignals()),
                         ending_signal_cases::RowName());

// A conversion onto the card, caught while it writes its named temporary: the card's daemon is
// stopped, so that the writer cannot get past its next write, let alone put the file in place;
// the signal is sent, and the daemon goes on once the converter has started removing its
// temporary.
class EndingSignalsOnACard : public ::testing::TestWithParam<EndingSignal> {
protected:
    void SetUp() override
    {
        if (!card_.SkipReason().empty()) {
            GTEST_SKIP() << card_.SkipReason();
        }
        WriteFile(card_.Scratch("pic.orf"), orf_);
    }

    // Puts the earlier output on the card, or none; the card holds nothing else.
    void PrepareTarget(bool earlierOutput)
    {
        ::unlink(Target().c_str());
        if (earlierOutput) {
            WriteFile(Target(), earlier_);
        }
        ASSERT_EQ(card_.Entries(), earlierOutput ? "pic.bmp" : "");
    }

    // Once the program has made its temporary: stops the card, sends `signal` and lets the card
    // go on once the program is removing its temporary or has ended. `*signalled` false, with
    // the card going on, when the program was caught past its writing (then the run proves
    // nothing).
    void SignalWhileWriting(Program& program, FolderWatch& watch, int signal, bool* signalled)
    {
        *signalled = false;
        ASSERT_TRUE(card_.Freeze()) << "the card's daemon did not stop";
        const Caught caught = WhereTheWriteStands(program);
        if (caught == Caught::PastWriting || caught == Caught::Unknown || watch.TemporaryGone()) {
            EXPECT_NE(caught, Caught::Unknown) << "the write was not seen on the card";
            card_.Thaw();
            program.End();
            return;
        }
        ::kill(program.Pid(), signal);
        // A removal that waits for the lock gets it once the temporary is made, long before
        // the file is written.
        const bool removing = caught != Caught::Writing || WaitForRemovalOrEnd(program);
        card_.Thaw();
        ASSERT_TRUE(removing) << "the converter neither removed its temporary nor ended";
        *signalled = true;
    }

    void ExpectOldFileOrNone(bool earlierOutput)
    {
        EXPECT_EQ(card_.Entries(), earlierOutput ? "pic.bmp" : "")
            << "the card holds a temporary, or a new file";
        if (earlierOutput) {
            EXPECT_TRUE(ReadWhole(Target()) == earlier_) << "the earlier output changed";
        }
    }

    std::string Target() const { return card_.Path("pic.bmp"); }

    FatCard card_;
    const Bytes orf_ = OrfFile(VariedBody(FullRasterBytes));
    const Bytes earlier_ = Bytes(3000, 0x5A);
};

TEST_P(EndingSignalsOnACard, DuringAConversionLeaveTheOldFileOrNoneAndNoTemporary)
{
    const EndingSignal& row = GetParam();
    for (int attempt = 1;; ++attempt) {
        ASSERT_LE(attempt, 3) << "the conversion was never caught writing";
        ASSERT_NO_FATAL_FAILURE(PrepareTarget(row.earlierOutput));
        FolderWatch watch(card_.Folder());
        ASSERT_TRUE(watch.Works());
        Program converter({Converter, "-o", Target(), card_.Scratch("pic.orf")}, Environment(),
                          card_.Root());
        ASSERT_TRUE(watch.WaitForTemporary(milliseconds(30'000)))
            << "no temporary was made on the card";
        bool signalled = false;
        ASSERT_NO_FATAL_FAILURE(SignalWhileWriting(converter, watch, row.number, &signalled));
        if (!signalled) {
            continue;
        }
        EXPECT_EQ(Describe(converter.End()), EndedBy(row.number));
        ExpectOldFileOrNone(row.earlierOutput);
        return;
    }
}

// SIGKILL is left out: nothing can remove a named temporary then.
INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalsOnACard,
                         ::testing::ValuesIn(EndingSignalsWhere([](const EndingSignal& row) {
                             return row.sent && row.caught;
                         })),
                         ending_signal_cases::RowName());

TEST(IgnoredHangUp, StaysIgnoredDuringAConversionOntoACard)
{
    FatCard card;
    if (!card.SkipReason().empty()) {
        GTEST_SKIP() << card.SkipReason();
    }
    const Bytes orf = OrfFile(UniformBody(FullRasterBytes, 0x35, 0x01));
    WriteFile(card.Scratch("pic.orf"), orf);
    FolderWatch watch(card.Folder());
    ASSERT_TRUE(watch.Works());
    Program converter({Converter, "-o", card.Path("pic.bmp"), card.Scratch("pic.orf")},
                      Environment(), card.Root(), /*ignoreHangUp=*/true);
    ASSERT_TRUE(watch.WaitForTemporary(milliseconds(30'000)))
        << "no temporary was made on the card";
    // Sent while the card stands still: a process that took it would end by it, whenever the
    // card goes on.
    ASSERT_TRUE(card.Freeze());
    ::kill(converter.Pid(), SIGHUP);
    card.Thaw();
    EXPECT_EQ(Describe(converter.End()), "exited with 0");
    EXPECT_EQ(card.Entries(), "pic.bmp");
    EXPECT_EQ(FirstDifference(ReadWhole(card.Path("pic.bmp")), ExpectedBmp(orf)), "");
}

// True while the process `pid` holds a file open that has no name yet: a BMP being written.
bool WritingUnnamedFile(pid_t pid)
{
    for (int fd = 3; fd < 256; ++fd) {
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        char target[4096];
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        if (length > 0 && std::string(target, std::size_t(length)).ends_with(" (deleted)")) {
            return true;
        }
    }
    return false;
}

// Twelve full-size inputs, each with an earlier output of 3000 bytes or none, converted as many
// at a time as there are cores and ended by a signal while a BMP is being written.
class EndingSignalsWithWorkers : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(EndingSignalsWithWorkers, LeaveEachOutputOldOrCompleteAndNoTemporary)
{
    const EndingSignal& row = GetParam();
    const TempFolder folder;
    const Bytes earlier(3000, 0x5A);
    std::vector<std::string> arguments = {Converter};
    std::vector<Bytes> orfs;
    for (int i = 1; i <= 12; ++i) {
        arguments.push_back(std::to_string(i) + ".orf");
        orfs.push_back(OrfFile(VariedBody(FullRasterBytes - i)));
        WriteFile(folder.Path(arguments.back()), orfs.back());
        if (row.earlierOutput) {
            WriteFile(folder.Path(std::to_string(i) + ".bmp"), earlier);
        }
    }
    const auto hasTemporary = [&folder] {
        const std::vector<std::string> names = Names(folder.Root());
        return std::any_of(names.begin(), names.end(), [](const std::string& name) {
            return name.starts_with(TemporaryPrefix);
        });
    };
    Program converter(arguments, Environment(), folder.Root());
    // Stopped while it writes a BMP that has no name yet (or, on a file system without unnamed
    // files, a named temporary, which the signal's cleanup must remove). SIGKILL gives the
    // process no chance to clean up, so it is sent only where no temporary name stands: in the
    // instant between linking and renaming one does.
    const auto deadline = Clock::now() + milliseconds(30'000);
    for (;;) {
        ASSERT_LT(Clock::now(), deadline) << "no BMP was seen being written";
        ASSERT_TRUE(converter.Running()) << "ended before a BMP was seen being written";
        if (!WritingUnnamedFile(converter.Pid()) && !hasTemporary()) {
            continue;
        }
        ::kill(converter.Pid(), SIGSTOP);
        if (row.caught || !hasTemporary()) {
            break;
        }
        ::kill(converter.Pid(), SIGCONT);
    }
    ::kill(converter.Pid(), row.number);
    ::kill(converter.Pid(), SIGCONT);
    EXPECT_EQ(Describe(converter.End()), EndedBy(row.number));

    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i) {
        const std::string bmp = std::to_string(i) + ".bmp";
        expected.push_back(std::to_string(i) + ".orf");
        const std::string path = folder.Path(bmp);
        if (::access(path.c_str(), F_OK) != 0 && !row.earlierOutput) {
            continue;
        }
        expected.push_back(bmp);
        const Bytes got = ReadWhole(path);
        if (got != earlier) {
            EXPECT_EQ(FirstDifference(got, ExpectedBmp(orfs[std::size_t(i - 1)])), "") << bmp;
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(folder.Root()), expected) << "no stray temporary file";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalsWithWorkers,
                         ::testing::ValuesIn(EndingSignalsWhere([](const EndingSignal& row) {
                             return row.sent;
                         })),
                         ending_signal_cases::RowName());

}  // namespace
