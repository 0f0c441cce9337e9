// The memory stream: whole-file loads, checked reads, and its error texts.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/streams.h"

using namespace fixtures;

namespace {

TEST(TMemoryStream, ReadsTheWholeFileFrontToBackAndRefusesToReadPastItsEnd)
{
    TempFolder folder;
    const QString path = folder.Path("six.bin");
    WriteFile(path, {1, 2, 3, 4, 5, 6});
    TMemoryStream stream;
    stream.LoadFromFile(path);
    ASSERT_EQ(stream.Size(), 6);

    std::uint8_t buffer[4] = {};
    // Position 1 plus 4 bytes ends at 5, inside the six bytes, so this read must succeed and move
    // the position by exactly 4.
    stream.SetPosition(1);
    stream.ReadBuffer(buffer, 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{2, 3, 4, 5}));
    EXPECT_EQ(stream.Position(), 5);

    // At 5 only one byte is left, 7 lies past the end and -1 before the start, so a 4-byte read
    // fails in each case.
    for (const std::int64_t position : {std::int64_t(5), std::int64_t(7), std::int64_t(-1)}) {
        stream.SetPosition(position);
        try {
            stream.ReadBuffer(buffer, 4);
            ADD_FAILURE() << "read 4 bytes at " << position << " of 6";
        } catch (const EReadError& error) {
            EXPECT_EQ(error.Message(), QStringLiteral("Stream read error"));
        }
        // A failed read must leave the position where SetPosition put it, so the stream stays
        // usable after the error is caught.
        EXPECT_EQ(stream.Position(), position) << "a failed read moved the stream";
    }
}

TEST(TMemoryStream, AFileThatCannotBeOpenedGivesItsPath)
{
    TempFolder folder;
    // Both a missing file and a folder fail to load, and the message must carry the path exactly
    // as given.
    for (const QString& path : {folder.Path("missing.orf"), folder.Root()}) {
        TMemoryStream stream;
        try {
            stream.LoadFromFile(path);
            ADD_FAILURE() << "opened " << path.toStdString();
        } catch (const EFOpenError& error) {
            EXPECT_EQ(error.Message(), QStringLiteral("Cannot open file ") + path);
        }
    }
}

}  // namespace
