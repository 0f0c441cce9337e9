// The -r walk against a card whose folders are swapped for symbolic links while it is read: it
// never goes through a link, however the swap falls between its look at a name and its open.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "converter/tree.h"
#include "core/posix_files.h"

using namespace posix_files;

namespace {

TEST(OrfFilesUnder, NeverGoesThroughALinkSwappedInForAFolder)
{
    // card/sub.N are folders and card/swap.N links to a folder outside the card; another thread
    // swaps each pair of names in turn for as long as the card is walked again and again (a few
    // seconds). Each walk finds the card's own files, under whichever name their folders have
    // then, or nothing of a folder caught in a swap; never a file of the folder outside.
    constexpr int Pairs = 16;
    const TempFolder folder;
    const std::string card = folder.Path("card");
    ASSERT_EQ(::mkdir(card.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.Path("outside").c_str(), 0700), 0);
    WriteFd(folder.Path("outside/b.orf")).Close();
    const auto sub = [&](int pair) { return card + "/sub." + std::to_string(pair); };
    const auto swap = [&](int pair) { return card + "/swap." + std::to_string(pair); };
    for (int pair = 0; pair < Pairs; ++pair) {
        ASSERT_EQ(::mkdir(sub(pair).c_str(), 0700), 0);
        WriteFd(sub(pair) + "/a.orf").Close();
        ASSERT_EQ(::symlink("../outside", swap(pair).c_str()), 0);
    }

    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        for (int pair = 0; !stop.load(std::memory_order_relaxed); pair = (pair + 1) % Pairs) {
            ::renameat2(AT_FDCWD, sub(pair).c_str(), AT_FDCWD, swap(pair).c_str(), RENAME_EXCHANGE);
        }
    });
    int outside = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (outside == 0 && std::chrono::steady_clock::now() < end) {
        for (const converter::FoundFiles::File& file : converter::OrfFilesUnder(card).files) {
            outside += file.below.ends_with("/b.orf") ? 1 : 0;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outside, 0) << "the walk went through a link to a folder outside the card";

    // What the folders hold goes with them; the TempFolder removes files only.
    for (int pair = 0; pair < Pairs; ++pair) {
        for (const std::string& name : {sub(pair), swap(pair)}) {
            struct stat status {};
            ASSERT_EQ(::lstat(name.c_str(), &status), 0);
            if (S_ISDIR(status.st_mode)) {
                EXPECT_EQ(::unlink((name + "/a.orf").c_str()), 0);
                EXPECT_EQ(::rmdir(name.c_str()), 0);
            } else {
                EXPECT_EQ(::unlink(name.c_str()), 0);
            }
        }
    }
    EXPECT_EQ(::rmdir(card.c_str()), 0);
    EXPECT_EQ(::unlink(folder.Path("outside/b.orf").c_str()), 0);
    EXPECT_EQ(::rmdir(folder.Path("outside").c_str()), 0);
}

}  // namespace
