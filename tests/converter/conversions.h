#pragma once

// The fixture of the tests that run the converter on ORF files of their own: a scratch folder,
// the bytes of each file written in it, the BMP file each must give, and what the folder holds
// afterwards.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "converter/posix_fixtures.h"

namespace conversions {

using namespace posix_fixtures;

// The length of every BMP file the converter writes.
inline constexpr std::int64_t BmpFileSize = 11'397'366;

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
