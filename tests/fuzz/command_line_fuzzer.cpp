// Fuzz target: raw2bmp-convert's command line. The input is an argv of options from the
// converter's own alphabet (abbreviated, joined, with and without values, after "--") and of
// names from a folder prepared afresh for each run with a file of every kind: short, full-size,
// empty and header-only ORF files, a file without the extension, FIFOs, folders of ORF files,
// links that lead to a file, to a folder, nowhere and in a loop, old outputs (a BMP, a plane,
// a histogram picture), a missing name, "-" for standard input; plus arbitrary words. The
// converter runs in this process, in that folder, standard input a prepared file or /dev/null,
// standard output and standard error files of their own. Then:
//
// - the exit status is 0, 1 or 2, and 2 exactly when the command line is refused;
// - nothing outside the folder changed, and no input in it;
// - every file written is what the command line asks for, byte for byte as orf_model.h and
//   writer_models.h make it of one input: the BMP or PNG picture, the 16-bit PGM, TIFF or FITS
//   image, each of the four planes under the name of its site (the four of one name of one
//   input), the clip map at its white; each named for its format; or, of --stats --plot, a
//   well-formed SVG titled with its input, named after it, beside it or where -d's mirror of the
//   tree puts it, one for each file with statistics; nothing at all of a refused command line
//   or of --stats alone; no old file replaced under -n; no temporary (.raw2bmp-*) is left, no
//   link or FIFO is replaced;
// - standard output holds the help, the version, a picture as above or the statistics, which
//   in json and jsonl parse and count what the model counts in each file they name and in each
//   --region, on the scale asked for, and in csv have their columns; standard error is UTF-8
//   lines without a control character, a failure's line exactly when the status is 1, the
//   usage lines after the message when it is 2;
// - every picture written (the four planes of one name count as one) of a file that ends
//   before the raster comes with the failure's line that says how many whole rows the file
//   holds, which are the model's; --stats has no such line.
//
// The input: a byte that picks standard input, then a byte for each word: one of the alphabet,
// or from 0xF0 on a word of its own (a length byte, then its bytes, '/' and NUL made '_').

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "converter/command_line.h"
#include "converter/errors.h"
#include "converter/output_formats.h"
#include "converter/program.h"
#include "converter/report.h"
#include "converter/report_readers.h"
#include "converter/stats_report.h"
#include "core/channel_stats.h"
#include "core/file_handle.h"
#include "fuzz_support.h"
#include "json_check.h"
#include "orf_model.h"
#include "writer_models.h"

namespace {

using fuzz::Fail;
using fuzz::Printable;
using report_readers::JsonValue;
using Bytes = std::vector<std::uint8_t>;

// The prepared ORF files, each told apart by the level of its first pixel, which is its number.
struct OrfFile {
    int id;
    std::int64_t size;
};
constexpr int StandardInputId = 8;
constexpr int FullId = 9;
constexpr OrfFile OrfFiles[] = {
    {1, 16384 + 12 + 2},        // three groups and half of one
    {2, 16384 + 2 * 4512 + 4},  // two rows and a group
    {3, 16384 + 4},
    {4, 16384 + 40},
    {5, 16384 + 4512 + 8},
    {6, 16384 + 100},
    {7, 16384 + 20},
    {StandardInputId, 16384 + 3 * 4512},
    {FullId, fuzz::model::FullFile + 64},  // longer than the raster
    {0, 1000},                             // the header alone: white
};

Bytes OrfContent(int id)
{
    std::int64_t size = 0;
    for (const OrfFile& file : OrfFiles) {
        size = file.id == id ? file.size : size;
    }
    Bytes bytes(static_cast<std::size_t>(size));
    std::fill_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 16384), std::uint8_t(0xA0 + id));
    for (std::size_t i = 16384; i < bytes.size(); ++i) {
        const std::size_t sample = (i - 16384) / 2;
        bytes[i] = i % 2 == 1    ? std::uint8_t(sample)
                   : sample == 0 ? std::uint8_t(id)
                                 : std::uint8_t(sample * 7 + std::size_t(id) * 13);
    }
    return bytes;
}

// What the run folder holds before each run, by path.
struct Prepared {
    enum Kind { Orf, Text, Fifo, Folder, Link } kind;
    const char* path;
    int id = 0;                    // Orf: the content's number
    const char* target = nullptr;  // Link: where it leads
};
const Prepared PreparedEntries[] = {
    {Prepared::Orf, "short.orf", 1},
    {Prepared::Orf, "Short.ORF", 2},
    {Prepared::Orf, "noext", 3},
    {Prepared::Orf, "bad\n\xff name.orf", 4},
    {Prepared::Orf, "header.orf", 0},
    {Prepared::Text, "empty.orf"},
    {Prepared::Text, "old.bmp"},
    {Prepared::Text, "short.G1.tiff"},
    {Prepared::Text, "short.histogram.svg"},
    {Prepared::Fifo, "fifo.orf"},
    {Prepared::Fifo, "fifo.bmp"},
    {Prepared::Folder, "dir"},
    {Prepared::Orf, "dir/a.orf", 5},
    {Prepared::Orf, "dir/B.ORF", 6},
    {Prepared::Text, "dir/note.txt"},
    {Prepared::Fifo, "dir/pipe.orf"},
    {Prepared::Link, "dir/inner.orf", 0, "../short.orf"},
    {Prepared::Folder, "dir/sub"},
    {Prepared::Orf, "dir/sub/c.orf", 7},
    {Prepared::Link, "dir/sub/dangling.orf", 0, "nowhere"},
    {Prepared::Folder, "dir/empty"},
    {Prepared::Folder, "outdir"},
    {Prepared::Link, "link.orf", 0, "short.orf"},
    {Prepared::Link, "dangling.orf", 0, "nowhere.orf"},
    {Prepared::Link, "loop.orf", 0, "loop.orf"},
    {Prepared::Link, "dirlink", 0, "dir"},
    // full.orf is a hard link to the copy kept beside the folder: written once, not each run.
};

// The words: names first, then options. "$RUN" stands for the run folder's absolute path.
const char* const Words[] = {
    "short.orf",
    "Short.ORF",
    "noext",
    "bad\n\xff name.orf",
    "header.orf",
    "empty.orf",
    "old.bmp",
    "fifo.orf",
    "fifo.bmp",
    "dir",
    "dir/",
    "dir/a.orf",
    "dir//B.ORF",
    "dir/pipe.orf",
    "dir/inner.orf",
    "dir/sub",
    "dir/sub/dangling.orf",
    "outdir",
    "link.orf",
    "dangling.orf",
    "loop.orf",
    "dirlink",
    "full.orf",
    "missing.orf",
    "-",
    ".",
    "./short.orf",
    "",
    "out.bmp",
    "newdir",
    "new.bmp",
    "$RUN/short.orf",
    "$RUN/dir",
    "-d",
    "-o",
    "-j",
    "-r",
    "-n",
    "-v",
    "-h",
    "--help",
    "--version",
    "--stats",
    "--format=text",
    "--format=csv",
    "--format=json",
    "--format=jsonl",
    "--format=bad",
    "--format",
    "--histogram",
    "--",
    "-rn",
    "-rv",
    "-vn",
    "-j1",
    "-j2",
    "-j0",
    "-j 3",
    "-j+2",
    "-j64",
    "-j99999999999",
    "-jx",
    "--jobs=2",
    "--jobs",
    "--dir=outdir",
    "--directory",
    "--output=out.bmp",
    "--output=/dev/stdout",
    "-o/dev/stdout",
    "-o-",
    "--out",
    "--rec",
    "--recursive",
    "--no-clobber",
    "--no",
    "--verbose",
    "--ver",
    "--h",
    "--hi",
    "--st",
    "--s",
    "--f=json",
    "--form=csv",
    "--verbose=yes",
    "--stats=1",
    "-x",
    "---stats",
    "-doutdir",
    "-oout.bmp",
    "-rj2",
    "--=x",
    "-:",
    "-?",
    "-dnewdir",
    // Appended, so that the seeds before them keep their words.
    "-t",
    "--to=png",
    "--to=pgm",
    "--to=tiff",
    "--to=fits",
    "--to=bmp",
    "-tpng",
    "-ttiff",
    "-tfits",
    "-tpgm",
    "--to",
    "tiff",
    "png",
    "--to=jpeg",
    "--to=TIFF",
    "-t bmp",
    "--planes",
    "--pla",
    "--pl",
    "--plot",
    "--plo",
    "--clip-map",
    "--c",
    "--sensor",
    "--sen",
    "--white=255",
    "--white=1023",
    "--white=200",
    "--white=0",
    "--white=1024",
    "--white=x",
    "--white",
    "200",
    "--black=10",
    "--black=-1",
    "--black",
    "--region=100x2+0+0",
    "--region=2256x1684+0+0",
    "--region=5x3+1+1",
    "--region=0x5+1+1",
    "--region=10x10+2250+0",
    "--region=1x1",
    "--region",
    "1x2+2255+0",
    "short.G1.tiff",
    "short.histogram.svg",
};
constexpr std::size_t MostWords = 16;

std::vector<std::string> WordsOf(fuzz::InputReader& input, const std::string& run)
{
    std::vector<std::string> words;
    while (!input.Empty() && words.size() < MostWords) {
        const std::uint8_t pick = input.Byte();
        if (pick < 0xF0) {
            std::string word = Words[pick % std::size(Words)];
            if (word.starts_with("$RUN")) {
                word.replace(0, 4, run);
            }
            words.push_back(std::move(word));
            continue;
        }
        // A word of its own, which names nothing outside the run folder.
        std::string word(fuzz::AsText(input.Bytes(input.Byte() % 32)));
        std::replace(word.begin(), word.end(), '/', '_');
        std::replace(word.begin(), word.end(), '\0', '_');
        words.push_back(word == ".." ? "_" : word);
    }
    return words;
}

// The bytes of the file `path` (empty when it cannot be read), in `bytes`, whose memory is
// kept from call to call: the outputs to check are 11 MB each.
std::string_view ReadFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.Get(), &status) != 0) {
        return bytes;
    }
    // One more byte than its size, to see that it ends there.
    bytes.resize(std::size_t(status.st_size) + 1);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
        if (got <= 0) {
            break;
        }
        done += std::size_t(got);
    }
    bytes.resize(done);
    return bytes;
}

std::string ReadFile(const std::string& path)
{
    std::string bytes;
    ReadFile(path, bytes);
    return bytes;
}

// The same for a BMP to check, in a buffer kept for the process.
std::string_view ReadOutput(const std::string& path)
{
    static std::string buffer;
    return ReadFile(path, buffer);
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    const FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file) {
        Fail("cannot prepare %s: %s", Printable(path).c_str(), std::strerror(errno));
    }
    WriteAll(file.Get(), bytes.data(), std::int64_t(bytes.size()));
}

void RemoveTree(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* folder = ::opendir(path.c_str())) {
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(folder)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            ::closedir(folder);
            for (const std::string& name : names) {
                RemoveTree(path + '/' + name);
            }
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// What a file was before the run, to tell whether it changed.
struct Identity {
    mode_t kind = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::string target;  // a link's
    bool operator==(const Identity& other) const
    {
        return kind == other.kind && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && target == other.target;
    }
};

std::optional<Identity> IdentityOf(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    Identity identity{status.st_mode & S_IFMT, status.st_ino, status.st_size, status.st_mtim, {}};
    if (S_ISLNK(status.st_mode)) {
        char target[4096];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        identity.target.assign(target, std::size_t(std::max<ssize_t>(length, 0)));
    }
    return identity;
}

// The scratch folder of this process: the run folder, the files of the standard streams, and
// the copies of the full-size input and of standard input that outlive a run.
class Scratch {
public:
    Scratch()
    {
        const char* base = std::getenv("RAW2BMP_FUZZ_SCRATCH");
        if (base == nullptr || *base == '\0') {
            base = std::getenv("TMPDIR");
        }
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : P_tmpdir) +
                              "/raw2bmp-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            Fail("mkdtemp %s: %s", pattern.c_str(), std::strerror(errno));
        }
        root = pattern;
        run = root + "/run";
        out = root + "/stdout";
        err = root + "/stderr";
        input = root + "/stdin.orf";
        full = root + "/full.orf";
        WriteFile(input, OrfContent(StandardInputId));
        WriteFile(full, OrfContent(FullId));
        kept = {{"full.orf", *IdentityOf(full)}, {"stdin.orf", *IdentityOf(input)}};
        home = FileHandle(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        // A finding ends the process at once: the folder goes first.
        fuzz::CleanUpBeforeFailing() = [] { RemoveTree(Get().root); };
        for (int fd = 0; fd <= 2; ++fd) {
            saved[fd] = FileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
        }
    }

    static Scratch& Get()
    {
        static Scratch scratch;
        // Registered once the folder is made, so that it runs before the folder's names go.
        static const bool removedAtExit = std::atexit([] { RemoveTree(Get().root); }) == 0;
        (void)removedAtExit;
        return scratch;
    }

    std::string root, run, out, err, input, full;
    std::map<std::string, Identity> kept;
    FileHandle home;
    FileHandle saved[3];
};

// Makes the run folder afresh; returns what each entry in it is, by path.
std::map<std::string, Identity> PrepareRun(const Scratch& scratch)
{
    RemoveTree(scratch.run);
    if (::mkdir(scratch.run.c_str(), 0755) != 0) {
        Fail("mkdir %s: %s", scratch.run.c_str(), std::strerror(errno));
    }
    for (const Prepared& entry : PreparedEntries) {
        const std::string path = scratch.run + '/' + entry.path;
        bool made = true;
        switch (entry.kind) {
        case Prepared::Orf:
            WriteFile(path, OrfContent(entry.id));
            break;
        case Prepared::Text:
            WriteFile(path, std::string_view(entry.path) == "empty.orf"
                                ? Bytes()
                                : Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'o', 'u', 't', 'p', 'u',
                                        't', '\n'});
            break;
        case Prepared::Fifo:
            made = ::mkfifo(path.c_str(), 0644) == 0;
            break;
        case Prepared::Folder:
            made = ::mkdir(path.c_str(), 0755) == 0;
            break;
        case Prepared::Link:
            made = ::symlink(entry.target, path.c_str()) == 0;
            break;
        }
        if (!made) {
            Fail("cannot prepare %s: %s", Printable(path).c_str(), std::strerror(errno));
        }
    }
    if (::link(scratch.full.c_str(), (scratch.run + "/full.orf").c_str()) != 0) {
        Fail("cannot link full.orf: %s", std::strerror(errno));
    }
    std::map<std::string, Identity> identities;
    for (const Prepared& entry : PreparedEntries) {
        identities.emplace(entry.path, *IdentityOf(scratch.run + '/' + entry.path));
    }
    identities.emplace("full.orf", *IdentityOf(scratch.run + "/full.orf"));
    return identities;
}

// What the command line asks for, as the converter's own parser reads it.
enum class Mode { Usage, Help, Version, Convert, Stats };
struct Expectation {
    Mode mode = Mode::Usage;
    converter::StatsOptions stats;
    converter::Conversion conversion;  // of Convert and Stats
};

Expectation ExpectationOf(const std::vector<std::string>& arguments)
{
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    Expectation expected;
    try {
        const converter::CommandLine line =
            converter::ParseCommandLine(int(argv.size() - 1), argv.data());
        if (line.action == converter::CommandLine::Action::ShowHelp) {
            expected.mode = Mode::Help;
        } else if (line.action == converter::CommandLine::Action::ShowVersion) {
            expected.mode = Mode::Version;
        } else {
            expected.conversion = converter::CheckCommandLine(line, 2);
            expected.mode = expected.conversion.stats ? Mode::Stats : Mode::Convert;
            expected.stats = expected.conversion.stats.value_or(converter::StatsOptions{});
        }
    } catch (const converter::EUsage&) {
        expected.mode = Mode::Usage;
    }
    return expected;
}

// Runs the converter on `arguments` in the run folder with the standard streams on files;
// returns its exit status.
int RunInFolder(Scratch& scratch, const std::vector<std::string>& arguments, bool inputFromFile)
{
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const FileHandle in(
        ::open(inputFromFile ? scratch.input.c_str() : "/dev/null", O_RDONLY | O_CLOEXEC));
    const FileHandle out(
        ::open(scratch.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const FileHandle err(
        ::open(scratch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!in || !out || !err) {
        Fail("cannot open the files of the standard streams: %s", std::strerror(errno));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(in.Get(), STDIN_FILENO);
    ::dup2(out.Get(), STDOUT_FILENO);
    ::dup2(err.Get(), STDERR_FILENO);
    // A report of the sanitizers, and any finding, goes to the real standard error.
    fuzz::SavedStandardError() = scratch.saved[2].Get();
    if (__sanitizer_set_report_fd != nullptr) {
        __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t(scratch.saved[2].Get())));
    }
    if (::chdir(scratch.run.c_str()) != 0) {
        Fail("chdir %s: %s", scratch.run.c_str(), std::strerror(errno));
    }
    int status = -1;
    try {
        status = converter::RunConverter(int(argv.size() - 1), argv.data());
    } catch (const std::exception& error) {
        Fail("an exception left the converter: %s", error.what());
    }
    std::fflush(stdout);
    std::clearerr(stdout);
    std::clearerr(stderr);
    if (::fchdir(scratch.home.Get()) != 0) {
        Fail("cannot go back to the working folder: %s", std::strerror(errno));
    }
    for (int fd = 0; fd <= 2; ++fd) {
        ::dup2(scratch.saved[fd].Get(), fd);
    }
    if (__sanitizer_set_report_fd != nullptr) {
        __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t(STDERR_FILENO)));
    }
    fuzz::SavedStandardError() = -1;
    return status;
}

// The bytes of each input, made when first asked for: the full one is 7 MB.
const Bytes& Content(int id)
{
    static std::map<int, Bytes> contents;
    auto [found, isNew] = contents.try_emplace(id);
    if (isNew) {
        found->second = OrfContent(id);
    }
    return found->second;
}

bool IsInput(int id)
{
    return std::any_of(std::begin(OrfFiles), std::end(OrfFiles),
                       [id](const OrfFile& file) { return file.id == id; });
}

bool IsWhole(int id)
{
    return fuzz::model::PaintedSamples(std::int64_t(Content(id).size())) == fuzz::model::Pixels;
}

// The inputs of which `matches` holds.
template <class Matches>
std::vector<int> InputsWhere(const Matches& matches)
{
    std::vector<int> ids;
    for (const OrfFile& file : OrfFiles) {
        if (matches(Content(file.id))) {
            ids.push_back(file.id);
        }
    }
    return ids;
}

std::span<const std::uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The model's BMP of each input, made when first asked for.
const Bytes& ExpectedBmp(int id)
{
    static std::map<int, Bytes> bmps;
    auto [found, isNew] = bmps.try_emplace(id);
    if (isNew) {
        found->second = fuzz::model::Bmp(Content(id));
    }
    return found->second;
}

// A finding unless `bytes`, the file `what`, is the BMP of one of the inputs (or of nothing,
// all white). Returns the input's number (0 for all white).
int CheckBmp(std::string_view bytes, const std::string& what)
{
    using namespace fuzz::model;
    if (std::int64_t(bytes.size()) != BmpSize) {
        Fail("%s is %zu bytes, not a complete BMP", Printable(what).c_str(), bytes.size());
    }
    // The top-left pixel, in the last row of the file: white, or the input's number in red.
    const std::size_t topLeft = std::size_t(BmpHeaders + (Height - 1) * Stride);
    const auto red = static_cast<std::uint8_t>(bytes[topLeft + 2]);
    const int id = red == 0xFF ? 0 : red;
    if (!IsInput(id)) {
        Fail("%s is the picture of no input (its first pixel is %s)", Printable(what).c_str(),
             Printable(bytes.substr(topLeft, 3)).c_str());
    }
    const Bytes& want = ExpectedBmp(id);
    if (std::memcmp(bytes.data(), want.data(), want.size()) != 0) {
        std::size_t i = 0;
        while (static_cast<std::uint8_t>(bytes[i]) == want[i]) {
            ++i;
        }
        Fail("%s differs from the picture of input %d at byte %zu", Printable(what).c_str(), id, i);
    }
    return id;
}

// A finding unless `bytes` is the PNG of the picture of one of the inputs: its pixels as a
// reader inflates them are the model's BMP's, top row first, red first. Returns the input.
int CheckPngPicture(std::string_view bytes)
{
    using namespace fuzz::model;
    const std::vector<std::uint8_t> pixels = PngPixels(AsBytes(bytes), Width, Height);
    const int id = pixels[0] == 0xFF ? 0 : pixels[0];
    if (!IsInput(id)) {
        Fail("the PNG is the picture of no input (its first red is %02X)", pixels[0]);
    }
    const Bytes& bmp = ExpectedBmp(id);
    for (int y = 0; y < Height; ++y) {
        const std::uint8_t* want = bmp.data() + BmpHeaders + (Height - 1 - y) * Stride;
        const std::uint8_t* got = pixels.data() + std::size_t(y) * Stride;
        for (std::size_t i = 0; i < std::size_t(Stride); i += 3) {
            if (got[i] != want[i + 2] || got[i + 1] != want[i + 1] || got[i + 2] != want[i]) {
                Fail("the PNG's pixel (%zu, %d) is not that of input %d", i / 3, y, id);
            }
        }
    }
    return id;
}

// The pixels at which the images of two inputs differ, if they differ at all: the first
// samples of the first rows, which every input but the header alone reaches, and the last one.
constexpr std::pair<int, int> Probes[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {-1, -1}};

// Where the values of a 16-bit image start in its file, and how they are stored, as far as a
// reader needs to look at a few of them: the model then checks every byte.
struct ValueLayout {
    std::size_t at = 0;
    bool bigEndian = true;
    unsigned flip = 0;
};

std::optional<ValueLayout> LayoutOf(std::span<const std::uint8_t> bytes,
                                    converter::OutputFormat format)
{
    using fuzz::model::LittleEndian;
    switch (format) {
    case converter::OutputFormat::Pgm: {
        // "P5", the width, the height and the largest value, each ended by one white space.
        std::size_t at = 0;
        for (int ends = 0; ends < 4 && at < bytes.size(); ++at) {
            ends += bytes[at] == '\n' || bytes[at] == ' ' ? 1 : 0;
        }
        return ValueLayout{at, true, 0};
    }
    case converter::OutputFormat::Tiff: {
        if (bytes.size() < 8) {
            return std::nullopt;
        }
        const std::size_t ifd = LittleEndian(bytes, 4, 4);
        for (std::size_t entry = ifd + 2; ifd + 2 <= bytes.size() && entry + 12 <= bytes.size() &&
                                          entry < ifd + 2 + 12 * LittleEndian(bytes, ifd, 2);
             entry += 12) {
            if (LittleEndian(bytes, entry, 2) == 273) {
                return ValueLayout{LittleEndian(bytes, entry + 8, 4), false, 0};
            }
        }
        return std::nullopt;
    }
    case converter::OutputFormat::Fits:
        for (std::size_t at = 0; at + 80 <= bytes.size(); at += 80) {
            if (std::memcmp(bytes.data() + at, "END     ", 8) == 0) {
                return ValueLayout{(at + 80 + 2879) / 2880 * 2880, true, 0x8000};
            }
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// A finding unless `text` is the 16-bit image (of `format`) of the whole mosaic of one of the
// inputs, or of its plane of `site`. Returns the inputs whose image it may be.
std::vector<int> CheckSensorImage(std::string_view text, converter::OutputFormat format, int site)
{
    using namespace fuzz::model;
    const std::span<const std::uint8_t> bytes = AsBytes(text);
    std::vector<int> ids;
    if (const std::optional<ValueLayout> layout = LayoutOf(bytes, format)) {
        const int width = ImageWidth(site), height = ImageHeight(site);
        ids = InputsWhere([&](const Bytes& input) {
            for (auto [x, y] : Probes) {
                x = x < 0 ? width - 1 : x, y = y < 0 ? height - 1 : y;
                const std::size_t at =
                    layout->at + 2 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
                if (at + 2 > bytes.size()) {
                    return false;
                }
                const unsigned value =
                    layout->bigEndian ? BigEndian(bytes, at, 2) : LittleEndian(bytes, at, 2);
                if ((value ^ layout->flip) != unsigned(ImageValueAt(input, site, x, y))) {
                    return false;
                }
            }
            return true;
        });
    }
    // Of no input, the model says what is wrong with it.
    const Bytes& input = Content(ids.empty() ? 0 : ids.front());
    switch (format) {
    case converter::OutputFormat::Pgm:
        CheckPgm(bytes, input, site);
        break;
    case converter::OutputFormat::Tiff:
        CheckTiff(bytes, input, site);
        break;
    default:
        CheckFits(bytes, input, site);
        break;
    }
    if (ids.empty()) {
        Fail("the image is of no input");
    }
    return ids;
}

// A finding unless `text` is the clip map (a BMP, or a PNG) at `white` of one of the inputs.
// Returns the inputs whose map it may be: short files that reach no 2 × 2 group all have a white
// map, and so does every file where all is clipped.
std::vector<int> CheckClipMapOfAnInput(std::string_view text, int white, bool png)
{
    using namespace fuzz::model;
    const std::span<const std::uint8_t> bytes = AsBytes(text);
    std::vector<std::uint8_t> pixels;  // of the PNG, red first
    if (png) {
        pixels = PngPixels(bytes, MapWidth, MapHeight);
    }
    std::vector<int> ids;
    if (png || bytes.size() == 54 + MapStride * MapHeight) {
        ids = InputsWhere([&](const Bytes& input) {
            for (auto [x, y] : Probes) {
                x = x < 0 ? MapWidth - 1 : x, y = y < 0 ? MapHeight - 1 : y;
                std::uint8_t want[3];
                ClipMapPixel(input, white, x, y, want);
                for (int c = 0; c < 3; ++c) {
                    if (ClipMapChannel(bytes, pixels, png, x, y, c) != want[c]) {
                        return false;
                    }
                }
            }
            return true;
        });
    }
    CheckClipMap(bytes, Content(ids.empty() ? 0 : ids.front()), white, png);
    if (ids.empty()) {
        Fail("the clip map is of no input");
    }
    return ids;
}

// The extension of each format's files, as --help names them.
std::string_view ExtensionOf(converter::OutputFormat format)
{
    switch (format) {
    case converter::OutputFormat::Bmp:
        return "bmp";
    case converter::OutputFormat::Png:
        return "png";
    case converter::OutputFormat::Pgm:
        return "pgm";
    case converter::OutputFormat::Tiff:
        return "tiff";
    case converter::OutputFormat::Fits:
        return "fits";
    }
    return {};
}

// A finding unless `bytes` are what `conversion` makes of one of the inputs: of its whole
// mosaic, or of its plane of `site`. Returns the inputs it may have been made of.
std::vector<int> CheckConverted(std::string_view bytes, const converter::Conversion& conversion,
                                int site)
{
    const bool png = conversion.format == converter::OutputFormat::Png;
    if (conversion.clipMap) {
        return CheckClipMapOfAnInput(bytes, conversion.white, png);
    }
    if (conversion.format == converter::OutputFormat::Bmp) {
        return {CheckBmp(bytes, fuzz::Checking())};
    }
    if (png) {
        return {CheckPngPicture(bytes)};
    }
    return CheckSensorImage(bytes, conversion.format, site);
}

// A file that the run wrote: new, or in place of a prepared one.
struct WrittenFile {
    std::string relative;  // to the run folder
    std::string path;
    bool replaced = false;
};

// Walks the run folder: a finding for a temporary left, an input changed or gone, a link or
// FIFO replaced. Each file written goes to `written`.
void CheckFolder(const std::string& folder, const std::string& below,
                 std::map<std::string, Identity>& prepared, std::vector<WrittenFile>& written)
{
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        Fail("cannot list %s: %s", Printable(folder).c_str(), std::strerror(errno));
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        const std::string relative = below.empty() ? name : below + '/' + name;
        const std::string path = folder + '/' + name;
        if (name.starts_with(".raw2bmp-")) {
            Fail("a temporary is left: %s", Printable(relative).c_str());
        }
        const std::optional<Identity> now = IdentityOf(path);
        if (!now) {
            continue;  // gone while listed: nothing runs now
        }
        const auto before = prepared.find(relative);
        if (before != prepared.end()) {
            const Identity was = before->second;
            prepared.erase(before);
            if (S_ISDIR(was.kind) && S_ISDIR(now->kind) && now->inode == was.inode) {
                CheckFolder(path, relative, prepared, written);  // what it holds may have changed
                continue;
            }
            if (now == was) {
                continue;
            }
            // Only a regular file may have been replaced, by an output named after it.
            if (!S_ISREG(was.kind) || !S_ISREG(now->kind)) {
                Fail("%s was a %o and is now a %o", Printable(relative).c_str(), unsigned(was.kind),
                     unsigned(now->kind));
            }
            if (now->inode == was.inode) {
                Fail("the input %s was written in place", Printable(relative).c_str());
            }
            written.push_back({relative, path, true});
            continue;
        }
        if (S_ISDIR(now->kind)) {
            CheckFolder(path, relative, prepared, written);  // made by -d or for -r's tree
        } else if (S_ISREG(now->kind)) {
            written.push_back({relative, path, false});
        } else {
            Fail("%s is new and no file: %o", Printable(relative).c_str(), unsigned(now->kind));
        }
    }
}

// A finding unless `xml` is a well-formed XML document whose root is <svg>: a declaration, one
// element, each closed in the order opened, names as XML spells them, every attribute quoted
// and given once, no '<' or stray '&' in text, references only of the five entities or of
// characters, UTF-8 without a character XML forbids. Returns the text of each <text> element,
// references resolved.
class SvgReader {
public:
    explicit SvgReader(std::string_view xml) : xml_(xml) {}

    std::vector<std::string> Texts()
    {
        if (!fuzz::IsUtf8(xml_)) {
            Fail("the SVG is no UTF-8");
        }
        for (const char c : xml_) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                Fail("the SVG holds the control character %02X", unsigned(c));
            }
        }
        if (xml_.starts_with("<?xml ")) {
            at_ = xml_.find("?>");
            at_ = at_ == std::string_view::npos ? xml_.size() : at_ + 2;
        }
        SkipSpace();
        if (Element() != "svg") {
            Fail("the SVG's root is no <svg>");
        }
        SkipSpace();
        if (at_ != xml_.size()) {
            Fail("the SVG goes on after its root at byte %zu", at_);
        }
        return texts_;
    }

private:
    static bool IsNameStart(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    }
    static bool IsNameCharacter(char c)
    {
        return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    bool At(std::string_view what) const { return xml_.substr(at_).starts_with(what); }
    void Expect(std::string_view what)
    {
        if (!At(what)) {
            Fail("the SVG lacks '%s' at byte %zu", std::string(what).c_str(), at_);
        }
        at_ += what.size();
    }
    void SkipSpace()
    {
        while (at_ < xml_.size() && std::strchr(" \t\r\n", xml_[at_]) != nullptr) {
            ++at_;
        }
    }
    std::string Name()
    {
        const std::size_t start = at_;
        if (at_ >= xml_.size() || !IsNameStart(xml_[at_])) {
            Fail("the SVG has no name at byte %zu", at_);
        }
        while (at_ < xml_.size() && IsNameCharacter(xml_[at_])) {
            ++at_;
        }
        return std::string(xml_.substr(start, at_ - start));
    }
    // Characters up to `end` (not taken), references resolved.
    std::string Characters(char end)
    {
        std::string text;
        while (at_ < xml_.size() && xml_[at_] != end) {
            const char c = xml_[at_++];
            if (c == '<') {
                Fail("the SVG has a '<' in a value at byte %zu", at_ - 1);
            }
            if (c != '&') {
                text += c;
                continue;
            }
            const std::size_t semicolon = xml_.find(';', at_);
            const std::string_view name = xml_.substr(at_, semicolon - at_);
            static const std::map<std::string_view, char> Entities = {
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            if (semicolon == std::string_view::npos ||
                (!Entities.contains(name) &&
                 !(name.size() > 1 && name[0] == '#' &&
                   name.find_first_not_of("0123456789", 1) == std::string_view::npos))) {
                Fail("the SVG has a stray '&' at byte %zu", at_ - 1);
            }
            text += Entities.contains(name) ? Entities.at(name) : '?';
            at_ = semicolon + 1;
        }
        return text;
    }
    // An element, from its '<' on; returns its name.
    std::string Element()
    {
        Expect("<");
        const std::string name = Name();
        std::set<std::string> attributes;
        for (;;) {
            const std::size_t before = at_;
            SkipSpace();
            if (At("/>")) {
                at_ += 2;
                return name;
            }
            if (At(">")) {
                ++at_;
                break;
            }
            if (at_ == before) {
                Fail("the SVG's <%s> has no space before an attribute", name.c_str());
            }
            if (!attributes.insert(Name()).second) {
                Fail("the SVG's <%s> has an attribute twice", name.c_str());
            }
            SkipSpace();
            Expect("=");
            SkipSpace();
            const char quote = at_ < xml_.size() ? xml_[at_] : '\0';
            if (quote != '"' && quote != '\'') {
                Fail("the SVG's <%s> has an attribute not quoted", name.c_str());
            }
            ++at_;
            Characters(quote);
            Expect(std::string(1, quote));
        }
        std::string content;
        for (;;) {
            content += Characters('<');
            if (At("</")) {
                at_ += 2;
                if (Name() != name) {
                    Fail("the SVG's <%s> is closed by another", name.c_str());
                }
                SkipSpace();
                Expect(">");
                break;
            }
            if (at_ >= xml_.size()) {
                Fail("the SVG's <%s> is never closed", name.c_str());
            }
            Element();
        }
        if (name == "text") {
            texts_.push_back(content);
        }
        return name;
    }

    std::string_view xml_;
    std::size_t at_ = 0;
    std::vector<std::string> texts_;
};

// `name` without ".orf" (in any case) at its end, where something comes before it.
std::string WithoutOrfExtension(std::string_view name)
{
    if (name.size() > 4) {
        std::string end(name.substr(name.size() - 4));
        std::transform(end.begin(), end.end(), end.begin(),
                       [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        if (end == ".orf") {
            name.remove_suffix(4);
        }
    }
    return std::string(name);
}

std::string_view BaseName(std::string_view path)
{
    return path.substr(path.rfind('/') + 1);
}

// The path of the folder `path` (the run folder's own name for it, or absolute), below the run
// folder, as the system finds it: links followed, "." and "//" gone; none outside it.
std::optional<std::string> FolderBelowRun(const Scratch& scratch, std::string_view path)
{
    const std::string full =
        path.starts_with('/') ? std::string(path) : scratch.run + '/' + std::string(path);
    char* real = ::realpath(full.c_str(), nullptr);
    char* run = ::realpath(scratch.run.c_str(), nullptr);
    std::optional<std::string> below;
    if (real != nullptr && run != nullptr) {
        const std::string_view folder = real, top = run;
        if (folder == top) {
            below = "";
        } else if (folder.starts_with(top) && folder[top.size()] == '/') {
            below = std::string(folder.substr(top.size() + 1));
        }
    }
    std::free(real);
    std::free(run);
    return below;
}

// What the histogram pictures of --plot must be: each an SVG as SvgReader reads it, titled with
// the name of its input and the scale; named after its input, beside it or, under -d, where the
// mirror of the tree puts it; no two of the same input. Returns the inputs they name.
std::set<std::string> CheckPlots(const std::vector<WrittenFile>& written,
                                 const converter::Conversion& conversion, const Scratch& scratch)
{
    constexpr std::string_view Extension = ".histogram.svg";
    const std::string scale = conversion.stats->scale == orf::TScale::Sensor
                                  ? ": sensor values by channel"
                                  : ": levels by channel";
    std::set<std::string> inputs;
    for (const WrittenFile& file : written) {
        fuzz::Checking() = Printable(file.relative);
        if (!file.relative.ends_with(Extension)) {
            Fail("the file written is no histogram picture");
        }
        const std::vector<std::string> texts = SvgReader(ReadOutput(file.path)).Texts();
        if (texts.empty() || !texts.front().ends_with(scale)) {
            Fail("the SVG's title does not end in '%s'", scale.c_str());
        }
        const std::string input = texts.front().substr(0, texts.front().size() - scale.size());
        if (!inputs.insert(input).second) {
            Fail("a second picture of %s", Printable(input).c_str());
        }
        if (input.find('\\') != std::string::npos || input.starts_with('\'')) {
            continue;  // the name shown escaped: where it leads is not told
        }
        const std::string stem = file.relative.substr(0, file.relative.size() - Extension.size());
        std::set<std::string> places;
        if (conversion.folder.empty()) {
            const std::size_t slash = input.rfind('/');
            const std::optional<std::string> beside = FolderBelowRun(
                scratch, slash == std::string::npos ? "." : input.substr(0, slash + 1));
            if (beside) {
                places.insert((beside->empty() ? "" : *beside + '/') +
                              WithoutOrfExtension(BaseName(input)));
            }
        } else {
            const std::optional<std::string> folder = FolderBelowRun(scratch, conversion.folder);
            const std::string top = folder && !folder->empty() ? *folder + '/' : "";
            places.insert(top + WithoutOrfExtension(BaseName(input)));
            // A file found under a folder given to -r keeps its place below it.
            for (std::string given :
                 conversion.recursive ? conversion.inputs : std::vector<std::string>{}) {
                while (given.size() > 1 && given.ends_with('/')) {
                    given.pop_back();
                }
                if (input.starts_with(given + '/')) {
                    std::string below = input.substr(given.size() + 1);
                    while (below.starts_with('/')) {
                        below.erase(0, 1);
                    }
                    places.insert(top + WithoutOrfExtension(below));
                }
            }
        }
        if (!places.contains(stem)) {
            Fail("the picture of %s is not where it belongs (%s)", Printable(input).c_str(),
                 places.empty() ? "nowhere" : Printable(*places.begin()).c_str());
        }
    }
    fuzz::Checking().clear();
    return inputs;
}

// The sites of the planes, as their names end.
constexpr std::string_view SiteNames[] = {"R", "G1", "G2", "B"};

// Checks every file written against what the command line asks for: nothing where it asks for
// nothing (a refusal, --help, --stats without --plot); no old file replaced under -n; each
// output of a conversion named for its format and what the model makes of an input (a plane of
// the site its name says, the four of one name of the same input), each histogram picture as
// CheckPlots says. The inputs each picture (the planes of a name count as one) may have been
// made of go to `pictures`, the inputs the histogram pictures name to `plotted`.
void CheckOutputs(const std::vector<WrittenFile>& written, const Expectation& expected,
                  const Scratch& scratch, std::vector<std::vector<int>>& pictures,
                  std::set<std::string>& plotted)
{
    const converter::Conversion& conversion = expected.conversion;
    const bool writes =
        expected.mode == Mode::Convert || (expected.mode == Mode::Stats && conversion.plot);
    for (const WrittenFile& file : written) {
        if (!writes) {
            Fail("%s was written by a run that writes no file", Printable(file.relative).c_str());
        }
        if (file.replaced && conversion.settings.noClobber) {
            Fail("%s was replaced under -n", Printable(file.relative).c_str());
        }
    }
    if (expected.mode == Mode::Stats) {
        plotted = CheckPlots(written, conversion, scratch);
        return;
    }
    const std::string extension = '.' + std::string(ExtensionOf(conversion.format));
    std::map<std::string, std::vector<int>> planes;  // the inputs each name's planes may be of
    for (const WrittenFile& file : written) {
        fuzz::Checking() = Printable(file.relative);
        const std::string_view name = file.relative;
        if (!conversion.output &&
            !name.ends_with((conversion.clipMap ? ".clip" : "") + extension)) {
            Fail("the output's name does not end in %s", extension.c_str());
        }
        if (!conversion.planes) {
            pictures.push_back(CheckConverted(ReadOutput(file.path), conversion, -1));
            continue;
        }
        const std::string_view stem = name.substr(0, name.size() - extension.size());
        const std::size_t dot = stem.rfind('.');
        const auto site = std::find(std::begin(SiteNames), std::end(SiteNames),
                                    dot == std::string_view::npos ? "" : stem.substr(dot + 1));
        if (site == std::end(SiteNames)) {
            Fail("the name of the plane says no site");
        }
        std::vector<int> ids =
            CheckConverted(ReadOutput(file.path), conversion, int(site - std::begin(SiteNames)));
        const auto [group, isNew] = planes.try_emplace(std::string(stem.substr(0, dot)), ids);
        std::erase_if(group->second, [&](int id) { return !std::ranges::count(ids, id); });
        if (group->second.empty()) {
            Fail("the planes of one name are of different inputs");
        }
    }
    fuzz::Checking().clear();
    for (auto& [stem, ids] : planes) {
        pictures.push_back(std::move(ids));
    }
}

void CheckNothingElseChanged(const Scratch& scratch)
{
    DIR* listing = ::opendir(scratch.root.c_str());
    std::vector<std::string> names;
    while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    if (listing != nullptr) {
        ::closedir(listing);
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> want = {"full.orf", "run", "stderr", "stdin.orf", "stdout"};
    if (names != want) {
        std::string listed;
        for (const std::string& name : names) {
            listed += ' ' + Printable(name);
        }
        Fail("beside the run folder there is now:%s", listed.c_str());
    }
    for (const auto& [name, identity] : scratch.kept) {
        std::optional<Identity> now = IdentityOf(scratch.root + '/' + name);
        if (!now || now->size != identity.size ||
            now->modified.tv_nsec != identity.modified.tv_nsec ||
            now->modified.tv_sec != identity.modified.tv_sec) {
            Fail("%s outside the run folder changed", name.c_str());
        }
    }
}

std::vector<std::string_view> LinesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

void CheckStandardError(const std::string& err, int status, const Expectation& expected)
{
    for (std::size_t i = 0; i < err.size();) {
        const fuzz::Utf8Sequence character = fuzz::FirstUtf8(std::string_view(err).substr(i));
        if (character.length == 0 ||
            (fuzz::IsUnsafeForALine(character.code) && character.code != '\n')) {
            Fail("standard error holds what breaks a line at byte %zu: %s", i,
                 Printable(err).c_str());
        }
        i += character.length;
    }
    if (!err.empty() && err.back() != '\n') {
        Fail("standard error does not end its last line: %s", Printable(err).c_str());
    }
    const std::string prefix = std::string(converter::ProgramName) + ": ";
    const std::vector<std::string_view> lines = LinesOf(err);
    const bool failureLine = std::any_of(lines.begin(), lines.end(), [&](std::string_view line) {
        return line.starts_with(prefix);
    });
    if (status == 2 && (lines.size() != 3 || !lines[0].starts_with(prefix) ||
                        !err.ends_with(converter::UsageLines))) {
        Fail("a refused command line's standard error is not its line and the usage: %s",
             Printable(err).c_str());
    }
    if ((status == 1) != failureLine && status != 2) {
        Fail("exit status %d with standard error %s", status, Printable(err).c_str());
    }
    if ((expected.mode == Mode::Help || expected.mode == Mode::Version) && !err.empty()) {
        Fail("--help or --version wrote to standard error: %s", Printable(err).c_str());
    }
}

// The file that a record names, as the run read it: standard input's, or the file in the run
// folder; none for a name that does not lead to one of the prepared inputs.
std::optional<Bytes> InputNamed(const Scratch& scratch, const std::string& name, bool inputFromFile)
{
    if (name == "-") {
        return inputFromFile ? Content(StandardInputId) : Bytes();
    }
    if (name.starts_with("/dev/")) {
        return std::nullopt;  // standard output itself, say, which the run wrote to
    }
    const std::string path = name.starts_with('/') ? name : scratch.run + '/' + name;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const std::string bytes = ReadFile(path);
    return Bytes(bytes.begin(), bytes.end());
}

// The painted samples of each channel (R, G1, G2, B) that lie in `region`, of a file of `size`
// bytes: those of each of its rows, as far as the file reaches.
std::array<std::uint64_t, 4> CountsIn(const orf::TRegion& region, std::int64_t size)
{
    using namespace fuzz::model;
    const std::int64_t painted = PaintedSamples(size);
    std::array<std::uint64_t, 4> counts{};
    for (int y = region.y; y < region.y + region.height; ++y) {
        const std::int64_t end =
            std::min<std::int64_t>(region.x + region.width, painted - std::int64_t(y) * Width);
        for (std::int64_t x = region.x; x < end; ++x) {
            ++counts[std::size_t(2 * (y % 2) + x % 2)];
        }
    }
    return counts;
}

// A finding unless the area `what` of a record (its "samples" and "channels") counts `counts`.
void CheckCounts(const JsonValue& area, const std::array<std::uint64_t, 4>& counts,
                 const std::string& what)
{
    const JsonValue* channels = area.Member("channels");
    const JsonValue* samples = area.Member("samples");
    if (channels == nullptr || samples == nullptr) {
        Fail("%s has no statistics", Printable(what).c_str());
    }
    std::uint64_t total = 0;
    for (std::size_t c = 0; c < 4; ++c) {
        total += counts[c];
        const JsonValue* channel = channels->Member(std::string(orf::ChannelNames[c]));
        const JsonValue* got = channel == nullptr ? nullptr : channel->Member("count");
        if (got == nullptr || got->text != std::to_string(counts[c])) {
            Fail("channel %zu of %s counts %s samples, the model %llu", c, Printable(what).c_str(),
                 got == nullptr ? "no" : got->text.c_str(), (unsigned long long)counts[c]);
        }
    }
    if (samples->text != std::to_string(total)) {
        Fail("%s has %s samples, the model %llu", Printable(what).c_str(), samples->text.c_str(),
             (unsigned long long)total);
    }
}

// A record of --stats in json or jsonl: a failure, or the counts the model makes of its file,
// of the whole picture and of each region asked for, on the scale asked for. The name of a file
// with statistics goes to `recorded`.
void CheckStatsRecord(const JsonValue& record, const Expectation& expected, const Scratch& scratch,
                      bool inputFromFile, std::set<std::string>& recorded)
{
    const JsonValue* file = record.Member("file");
    if (record.kind != JsonValue::Kind::Object || file == nullptr ||
        file->kind != JsonValue::Kind::String) {
        Fail("a statistics record names no file");
    }
    if (record.Member("error") != nullptr) {
        return;
    }
    const JsonValue* scale = record.Member("scale");
    const std::string_view wantScale =
        expected.stats.scale == orf::TScale::Sensor ? "sensor" : "level";
    if (scale == nullptr || scale->text != wantScale) {
        Fail("the record of %s is not on the scale %s", Printable(file->text).c_str(),
             std::string(wantScale).c_str());
    }
    const JsonValue* regions = record.Member("regions");
    if ((regions != nullptr) != !expected.stats.regions.empty() ||
        (regions != nullptr && regions->items.size() != expected.stats.regions.size())) {
        Fail("the record of %s has not one area for each --region", Printable(file->text).c_str());
    }
    if (record.Member("file_escaped") != nullptr) {
        return;  // the name is no UTF-8 and shown escaped
    }
    recorded.insert(file->text);
    const std::optional<Bytes> input = InputNamed(scratch, file->text, inputFromFile);
    if (!input) {
        return;
    }
    const auto size = std::int64_t(input->size());
    CheckCounts(record, CountsIn({0, 0, fuzz::model::Width, fuzz::model::Height}, size),
                file->text);
    for (std::size_t r = 0; r < expected.stats.regions.size(); ++r) {
        CheckCounts(regions->items[r], CountsIn(expected.stats.regions[r], size),
                    file->text + ", region " + std::to_string(r + 1));
    }
}

// Checks standard output; the inputs a picture on it may be of go to `pictures`, the names of
// the files whose records have statistics to `recorded`.
void CheckStandardOutput(std::string_view out, int status, const Expectation& expected,
                         const Scratch& scratch, bool inputFromFile,
                         std::vector<std::vector<int>>& pictures, std::set<std::string>& recorded)
{
    switch (expected.mode) {
    case Mode::Usage:
        if (!out.empty()) {
            Fail("a refused command line wrote to standard output");
        }
        return;
    case Mode::Help:
        if (out != converter::HelpText()) {
            Fail("--help wrote %s", Printable(out).c_str());
        }
        return;
    case Mode::Version:
        if (!out.starts_with("raw2bmp-convert ") || LinesOf(out).size() != 1 ||
            !out.ends_with('\n')) {
            Fail("--version wrote %s", Printable(out).c_str());
        }
        return;
    case Mode::Convert:
        if (!out.empty()) {
            fuzz::Checking() = "standard output";
            pictures.push_back(CheckConverted(out, expected.conversion, -1));
            fuzz::Checking().clear();
        }
        return;
    case Mode::Stats:
        break;
    }
    // A run that fails before any file is read (no ORF file found) writes nothing at all; one
    // that reads any writes the output's start and end around its records.
    if (out.empty()) {
        if (status != 1) {
            Fail("--stats wrote nothing, and exited with %d", status);
        }
        return;
    }
    switch (expected.stats.format) {
    case converter::StatsFormat::Text:
        for (const std::string_view line : LinesOf(out)) {
            for (const char c : line) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    Fail("a text report holds a control character: %s", Printable(out).c_str());
                }
            }
        }
        return;
    case converter::StatsFormat::Csv: {
        const auto rows = report_readers::ReadCsv(out);
        // The statistics, the counts of every value, the scale and its white and black levels,
        // the region.
        const std::size_t values = expected.stats.scale == orf::TScale::Sensor ? 1024 : 256;
        const std::size_t columns = 10 + (expected.stats.histogram ? values : 0) + 3 +
                                    (expected.stats.regions.empty() ? 0 : 1);
        if (!rows || rows->empty() || (*rows)[0].size() != columns) {
            Fail("the csv output is no CSV of %zu columns: %s", columns, Printable(out).c_str());
        }
        for (const std::vector<std::string>& row : *rows) {
            if (row.size() != columns) {
                Fail("a CSV row has %zu columns, not %zu", row.size(), columns);
            }
        }
        return;
    }
    case converter::StatsFormat::Json: {
        const JsonValue array = fuzz::ParseJsonOrFail(out, "the json output");
        if (array.kind != JsonValue::Kind::Array) {
            Fail("the json output is no array");
        }
        for (const JsonValue& record : array.items) {
            CheckStatsRecord(record, expected, scratch, inputFromFile, recorded);
        }
        return;
    }
    case converter::StatsFormat::Jsonl:
        if (!out.empty() && !out.ends_with('\n')) {
            Fail("the jsonl output does not end its last line");
        }
        for (const std::string_view line : LinesOf(out)) {
            CheckStatsRecord(fuzz::ParseJsonOrFail(line, "a jsonl line"), expected, scratch,
                             inputFromFile, recorded);
        }
        return;
    }
}

// The lines of files that end before the raster: in a conversion, each of the `pictures`
// written (by the inputs each may be of: a clip map or a plane may be that of several) of a
// short input has its own line, of the rows that input holds; a line that names a prepared
// input has the rows the model finds in it. There may be a line more than pictures: a job of -n
// whose output appeared while it read its input wrote nothing. --stats gives no such line.
void CheckShortFileLines(const std::string& err, const Expectation& expected,
                         std::vector<std::vector<int>> pictures, const Scratch& scratch,
                         bool inputFromFile)
{
    using namespace fuzz::model;
    const std::string prefix = std::string(converter::ProgramName) + ": ";
    constexpr std::string_view Holds = ": The file holds only ";
    constexpr std::string_view Rows = " of the picture's 1684 rows.";
    std::multiset<int> lineRows;
    for (const std::string_view line : LinesOf(err)) {
        const std::size_t at = line.rfind(Holds);
        if (!line.starts_with(prefix) || at == std::string_view::npos) {
            continue;
        }
        if (expected.mode != Mode::Convert) {
            Fail("a line of a short file where nothing is converted: %s", Printable(line).c_str());
        }
        const std::string_view number = line.substr(at + Holds.size());
        int rows = 0;
        std::size_t digits = 0;
        while (digits < number.size() && digits < 5 && number[digits] >= '0' &&
               number[digits] <= '9') {
            rows = rows * 10 + (number[digits++] - '0');
        }
        if (digits == 0 || number.substr(digits) != Rows || rows >= Height) {
            Fail("the line of a short file is not as it should be: %s", Printable(line).c_str());
        }
        const std::string name(line.substr(prefix.size(), at - prefix.size()));
        const std::optional<Bytes> input = name == "standard input"
                                               ? InputNamed(scratch, "-", inputFromFile)
                                               : InputNamed(scratch, name, inputFromFile);
        if (input && PaintedSamples(std::int64_t(input->size())) / Width != rows) {
            Fail("%s holds %lld whole rows, its line says %d", Printable(name).c_str(),
                 (long long)(PaintedSamples(std::int64_t(input->size())) / Width), rows);
        }
        lineRows.insert(rows);
    }
    // The rows of the inputs each picture may be of, those of one input first.
    std::vector<std::set<int>> rowsOf;
    for (const std::vector<int>& ids : pictures) {
        if (std::any_of(ids.begin(), ids.end(), IsWhole)) {
            continue;  // of a whole file, maybe, which has no line
        }
        std::set<int>& rows = rowsOf.emplace_back();
        for (const int id : ids) {
            rows.insert(int(PaintedSamples(std::int64_t(Content(id).size())) / Width));
        }
    }
    std::stable_sort(rowsOf.begin(), rowsOf.end(),
                     [](const auto& a, const auto& b) { return a.size() < b.size(); });
    for (const std::set<int>& rows : rowsOf) {
        const auto line = std::find_if(lineRows.begin(), lineRows.end(),
                                       [&rows](int held) { return rows.contains(held); });
        if (line == lineRows.end()) {
            Fail(
                "a picture of an input that ends before the raster, after %d rows, has no line "
                "of them: %s",
                *rows.begin(), Printable(err).c_str());
        }
        lineRows.erase(line);
    }
}

// Each histogram picture of a file whose record has statistics, and only of such a file: in
// json and jsonl, which name the files as they are, a record with statistics comes with its
// picture, or with the line of its failure, or, under -n, with neither (an old picture stays).
void CheckPlotsOfRecords(const std::set<std::string>& plotted,
                         const std::set<std::string>& recorded, const Expectation& expected,
                         const std::string& err)
{
    const converter::StatsFormat format = expected.stats.format;
    if (expected.mode != Mode::Stats || !expected.conversion.plot ||
        (format != converter::StatsFormat::Json && format != converter::StatsFormat::Jsonl)) {
        return;
    }
    const std::string prefix = std::string(converter::ProgramName) + ": ";
    for (const std::string& name : plotted) {
        if (!recorded.contains(name) && name.find('\\') == std::string::npos &&
            !name.starts_with('\'')) {
            Fail("a picture of %s, which has no statistics", Printable(name).c_str());
        }
    }
    for (const std::string& name : recorded) {
        if (!plotted.contains(name) && !expected.conversion.settings.noClobber &&
            err.find(prefix + name + ": ") == std::string::npos) {
            Fail("no picture of %s, nor a line that says why", Printable(name).c_str());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Scratch::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Scratch& scratch = Scratch::Get();
    fuzz::InputReader input(data, size);
    const bool inputFromFile = (input.Byte() & 1) != 0;
    std::vector<std::string> arguments = {"raw2bmp-convert"};
    for (std::string& word : WordsOf(input, scratch.run)) {
        arguments.push_back(std::move(word));
    }

    std::map<std::string, Identity> prepared = PrepareRun(scratch);
    const Expectation expected = ExpectationOf(arguments);
    const int status = RunInFolder(scratch, arguments, inputFromFile);

    const bool refused = expected.mode == Mode::Usage;
    const bool shown = expected.mode == Mode::Help || expected.mode == Mode::Version;
    if (status < 0 || status > 2 || (status == 2) != refused || (shown && status != 0)) {
        Fail("exit status %d for a command line that is %s", status,
             refused ? "refused"
             : shown ? "--help or --version"
                     : "accepted");
    }
    CheckNothingElseChanged(scratch);
    std::vector<WrittenFile> written;
    CheckFolder(scratch.run, "", prepared, written);
    if (!prepared.empty()) {
        Fail("the input %s is gone", Printable(prepared.begin()->first).c_str());
    }
    std::vector<std::vector<int>> pictures;
    std::set<std::string> plotted, recorded;
    CheckOutputs(written, expected, scratch, pictures, plotted);
    CheckStandardOutput(ReadOutput(scratch.out), status, expected, scratch, inputFromFile, pictures,
                        recorded);
    const std::string err = ReadFile(scratch.err);
    CheckStandardError(err, status, expected);
    CheckShortFileLines(err, expected, std::move(pictures), scratch, inputFromFile);
    CheckPlotsOfRecords(plotted, recorded, expected, err);
    RemoveTree(scratch.run);
    return 0;
}
