#pragma once

// Small ORF files built in the tests, and helpers to look at what came out.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/canvas_checks.h"
#include "core/orf_files.h"
#include "widgets/application.h"
#include "widgets/graphics.h"

namespace fixtures {

// The bytes the system takes for the file name `path`, as the core takes names.
inline std::string NameBytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

using namespace orf_files;

inline void WriteFile(const QString& path, const Bytes& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())),
              qint64(bytes.size()));
}

inline Bytes ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    const QByteArray data = file.readAll();
    return Bytes(data.begin(), data.end());
}

using canvas_checks::FirstMismatch;
using canvas_checks::MosaicColor;

// Removes the entry `name` of the folder open as `parent` (or AT_FDCWD) and, when it is a
// folder, everything in it; symbolic links are removed, never followed. Names are bytes here,
// whatever their encoding: Qt's own removal goes by names as text and leaves behind those that
// are not UTF-8. A folder that a test made unreadable or unwritable is opened up first.
inline void RemoveTree(int parent, const char* name)
{
    if (::unlinkat(parent, name, 0) == 0 || errno != EISDIR) {
        return;
    }
    // Where this fails, so does what follows, as it would have anyway.
    (void)!::fchmodat(parent, name, S_IRWXU, 0);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DIR* folder = fd >= 0 ? ::fdopendir(fd) : nullptr) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") {
                RemoveTree(fd, entryName.c_str());
            }
        }
        ::closedir(folder);
    } else if (fd >= 0) {
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// A scratch folder that goes away with the test, whatever names were made in it.
class TempFolder {
public:
    TempFolder() { dir_.setAutoRemove(false); }
    ~TempFolder() { Remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    QString Path(const QString& name) const { return dir_.filePath(name); }
    QString Root() const { return dir_.path(); }

    // Writes an ORF file of a zero header and `body`; returns its path.
    QString WriteOrf(const QString& name, const Bytes& body) const
    {
        const QString path = Path(name);
        WriteFile(path, Bytes(HeaderSize, 0));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::Append));
        EXPECT_EQ(file.write(reinterpret_cast<const char*>(body.data()), qint64(body.size())),
                  qint64(body.size()));
        return path;
    }

    // Writes the ORF file WholeOrfFile(body) as cheaply as a short one: the tail that makes it
    // whole is a hole, which reads as zeros. For tests of anything but a file's length, as a
    // short file makes the converter report it and fail. Returns its path.
    QString WriteWholeOrf(const QString& name, const Bytes& body) const
    {
        const QString path = WriteOrf(name, body);
        QFile file(path);
        if (file.size() < WholeFileBytes) {
            EXPECT_TRUE(file.resize(WholeFileBytes)) << path.toStdString();
        }
        return path;
    }

    // Removes the folder with all it holds.
    void Remove() const
    {
        if (dir_.isValid()) {
            RemoveTree(AT_FDCWD, QFile::encodeName(dir_.path()).constData());
        }
    }

private:
    QTemporaryDir dir_;
};

// Ends a death-test child that reports its `outcome` for the parent to match. A child started
// in the "threadsafe" style is a whole new run of the tests, with a scratch folder and an
// application object of its own; it removes the scratch folder here and leaves at once, without
// unwinding the objects of that run.
[[noreturn]] inline void ReportFromChild(const TempFolder& folder, const QString& outcome)
{
    std::fprintf(stderr, "%s\n", qPrintable(outcome));
    std::fflush(stderr);
    folder.Remove();
    std::_Exit(0);
}

}  // namespace fixtures
