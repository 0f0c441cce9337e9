// Fuzz target: raw2bmp-convert's command line. The input is an argv of options from the
// converter's own alphabet (abbreviated, joined, with and without values, after "--") and of
// names from a folder prepared afresh for each run with a file of every kind: short, full-size,
// empty and header-only ORF files, a file without the extension, FIFOs, folders of ORF files,
// links that lead to a file, to a folder, nowhere and in a loop, an existing BMP, a missing
// name, "-" for standard input; plus arbitrary words. The converter runs in this process, in
// that folder, standard input a prepared file or /dev/null, standard output and standard error
// files of their own. Then:
//
// - the exit status is 0, 1 or 2, and 2 exactly when the command line is refused;
// - nothing outside the folder changed, and no input in it;
// - every file written is a complete BMP, the very picture orf_model.h makes of one input;
//   no temporary (.raw2bmp-*) is left, no link or FIFO is replaced;
// - standard output holds the help, the version, a BMP or the statistics, which in json and
//   jsonl parse and count what the model counts in each file they name, and in csv have their
//   columns; standard error is UTF-8 lines without a control character, a failure's line
//   exactly when the status is 1, the usage lines after the message when it is 2;
// - every picture written of a file that ends before the raster comes with the failure's line
//   that says how many whole rows the file holds, which are the model's; --stats has no such
//   line.
//
// The input: a byte that picks standard input, then a byte for each word: one of the alphabet,
// or from 0xF0 on a word of its own (a length byte, then its bytes, '/' and NUL made '_').

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "converter/program.h"
#include "converter/report.h"
#include "converter/stats_report.h"
#include "core/file_handle.h"
#include "fuzz_support.h"
#include "json_check.h"
#include "orf_model.h"

namespace {

using fuzz::Fail;
using fuzz::JsonValue;
using fuzz::Printable;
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
                                : Bytes{'n', 'o', ' ', 'B', 'M', 'P', '\n'});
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
            const converter::Conversion conversion = converter::CheckCommandLine(line, 2);
            expected.mode = conversion.stats ? Mode::Stats : Mode::Convert;
            expected.stats = conversion.stats.value_or(converter::StatsOptions{});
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

// The model's BMP of each input, made when first asked for.
const Bytes& ExpectedBmp(int id)
{
    static std::map<int, Bytes> bmps;
    auto [found, isNew] = bmps.try_emplace(id);
    if (isNew) {
        found->second = fuzz::model::Bmp(OrfContent(id));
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
    if (std::none_of(std::begin(OrfFiles), std::end(OrfFiles),
                     [id](const OrfFile& file) { return file.id == id; })) {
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

// Walks the run folder: a finding for a temporary left, an input changed or gone, a link or
// FIFO replaced, or a file written that is no complete BMP of an input. The number of the input
// of each BMP written goes to `pictures`.
void CheckFolder(const std::string& folder, const std::string& below,
                 std::map<std::string, Identity>& prepared, std::vector<int>& pictures)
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
                CheckFolder(path, relative, prepared, pictures);  // what it holds may have changed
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
            pictures.push_back(CheckBmp(ReadOutput(path), relative));
            continue;
        }
        if (S_ISDIR(now->kind)) {
            CheckFolder(path, relative, prepared, pictures);  // made by -d or for -r's tree
        } else if (S_ISREG(now->kind)) {
            pictures.push_back(CheckBmp(ReadOutput(path), relative));
        } else {
            Fail("%s is new and no file: %o", Printable(relative).c_str(), unsigned(now->kind));
        }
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
        return inputFromFile ? OrfContent(StandardInputId) : Bytes();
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

// A record of --stats in json or jsonl: a failure, or the counts the model makes of its file.
void CheckStatsRecord(const JsonValue& record, const Scratch& scratch, bool inputFromFile)
{
    const JsonValue* file = record.Member("file");
    if (record.kind != JsonValue::Kind::Object || file == nullptr ||
        file->kind != JsonValue::Kind::String) {
        Fail("a statistics record names no file");
    }
    if (record.Member("error") != nullptr) {
        return;
    }
    const JsonValue* channels = record.Member("channels");
    const JsonValue* samples = record.Member("samples");
    if (channels == nullptr || samples == nullptr) {
        Fail("the record of %s has no statistics", Printable(file->text).c_str());
    }
    if (record.Member("file_escaped") != nullptr) {
        return;  // the name is no UTF-8 and shown escaped
    }
    const std::optional<Bytes> input = InputNamed(scratch, file->text, inputFromFile);
    if (!input) {
        return;
    }
    const fuzz::model::Histograms counts = fuzz::model::Counts(*input);
    std::uint64_t total = 0;
    for (std::size_t c = 0; c < 4; ++c) {
        std::uint64_t count = 0;
        for (const std::uint64_t n : counts[c]) {
            count += n;
        }
        total += count;
        const JsonValue* channel = channels->Member(std::string(orf::ChannelNames[c]));
        const JsonValue* got = channel == nullptr ? nullptr : channel->Member("count");
        if (got == nullptr || got->text != std::to_string(count)) {
            Fail("channel %zu of %s counts %s samples, the model %llu", c,
                 Printable(file->text).c_str(), got == nullptr ? "no" : got->text.c_str(),
                 (unsigned long long)count);
        }
    }
    if (samples->text != std::to_string(total)) {
        Fail("%s has %s samples, the model %llu", Printable(file->text).c_str(),
             samples->text.c_str(), (unsigned long long)total);
    }
}

// Checks standard output; the number of the input of a BMP on it goes to `pictures`.
void CheckStandardOutput(std::string_view out, int status, const Expectation& expected,
                         const Scratch& scratch, bool inputFromFile, std::vector<int>& pictures)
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
            pictures.push_back(CheckBmp(out, "standard output"));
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
        const auto rows = fuzz::ReadCsv(out);
        // The statistics, the counts of every level, the scale and its white and black levels.
        const std::size_t columns = (expected.stats.histogram ? 266 : 10) + 3;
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
            CheckStatsRecord(record, scratch, inputFromFile);
        }
        return;
    }
    case converter::StatsFormat::Jsonl:
        if (!out.empty() && !out.ends_with('\n')) {
            Fail("the jsonl output does not end its last line");
        }
        for (const std::string_view line : LinesOf(out)) {
            CheckStatsRecord(fuzz::ParseJsonOrFail(line, "a jsonl line"), scratch, inputFromFile);
        }
        return;
    }
}

// The lines of files that end before the raster: in a conversion, each of the `pictures`
// written (by the numbers of their inputs) of a short input has its own line, of the rows that
// input holds; a line that names a prepared input has the rows the model finds in it. There may
// be a line more than pictures: a job of -n whose output appeared while it read its input wrote
// nothing. --stats gives no such line.
void CheckShortFileLines(const std::string& err, const Expectation& expected,
                         const std::vector<int>& pictures, const Scratch& scratch,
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
    for (const int id : pictures) {
        const std::int64_t samples = PaintedSamples(std::int64_t(OrfContent(id).size()));
        if (samples == Pixels) {
            continue;  // a whole file
        }
        const auto line = lineRows.find(int(samples / Width));
        if (line == lineRows.end()) {
            Fail(
                "a picture of input %d, which ends before the raster, has no line of its %lld "
                "rows: %s",
                id, (long long)(samples / Width), Printable(err).c_str());
        }
        lineRows.erase(line);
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
    std::vector<int> pictures;
    CheckFolder(scratch.run, "", prepared, pictures);
    if (!prepared.empty()) {
        Fail("the input %s is gone", Printable(prepared.begin()->first).c_str());
    }
    CheckStandardOutput(ReadOutput(scratch.out), status, expected, scratch, inputFromFile,
                        pictures);
    const std::string err = ReadFile(scratch.err);
    CheckStandardError(err, status, expected);
    CheckShortFileLines(err, expected, pictures, scratch, inputFromFile);
    RemoveTree(scratch.run);
    return 0;
}
