#pragma once

// A FAT memory card for the tests: an image made with mkfs.vfat and mounted through FUSE
// (fusefat), a file system without unnamed files, owners or modes, whose folders ignore case.
// Mounting needs root and /dev/fuse; where either is missing the card says why it has none.

#include <unistd.h>

#include <string>
#include <vector>

#include "converter/posix_fixtures.h"

namespace fixtures {

class FatCard {
public:
    // Makes and mounts a card of 64 MiB in `scratch`, a folder of the test's own.
    explicit FatCard(const posix_fixtures::TempFolder& scratch)
        : image_(scratch.Path("card.img")), mountPoint_(scratch.Path("card"))
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
            whyNot_ = "mounting a FUSE file system here needs root and /dev/fuse";
            return;
        }
        if (!Run("truncate", {"-s", "64M", image_}) || !Run("mkfs.vfat", {image_}) ||
            !posix_fixtures::MakeFolders(mountPoint_) ||
            !Run("fusefat", {"-o", "rw+", image_, mountPoint_})) {
            whyNot_ = "no FAT card (dosfstools and fusefat): " + error_;
            return;
        }
        mounted_ = true;
    }
    ~FatCard()
    {
        if (mounted_) {
            // A file that a failed test left open would keep the card busy; lazily, it goes
            // once that is closed too.
            Run("fusermount", {"-u", "-z", mountPoint_});
        }
    }
    FatCard(const FatCard&) = delete;
    FatCard& operator=(const FatCard&) = delete;

    // Empty when the card is mounted; else why not, for GTEST_SKIP.
    const std::string& WhyNot() const { return whyNot_; }
    std::string Path(const std::string& name) const { return mountPoint_ + '/' + name; }
    const std::string& Root() const { return mountPoint_; }

private:
    // Runs `program` from PATH, as the shell would find it.
    bool Run(const std::string& program, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> words = {program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        const posix_fixtures::Finished run =
            posix_fixtures::RunProgram("/usr/bin/env", words, "/", std::chrono::seconds(30));
        error_ = run.ended ? run.err + run.out : program + " did not finish";
        while (!error_.empty() && (error_.back() == '\n' || error_.back() == ' ')) {
            error_.pop_back();
        }
        return run.ended && run.exitCode == 0;
    }

    std::string image_;
    std::string mountPoint_;
    std::string whyNot_;
    std::string error_;
    bool mounted_ = false;
};

}  // namespace fixtures
