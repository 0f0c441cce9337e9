#pragma once

// A FAT memory card for the tests: an image made with mkfs.vfat and mounted through FUSE
// (fusefat), a file system without unnamed files, owners or modes, whose folders ignore case.
// Mounting needs root and /dev/fuse; where either is missing the card says why it has none.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/statfs.h>
#include <unistd.h>

#include "fixtures.h"

namespace fixtures {

class FatCard {
public:
    // Makes and mounts a card of 64 MiB in `scratch`, a folder of the test's own.
    explicit FatCard(const TempFolder& scratch)
        : image_(scratch.Path(QStringLiteral("card.img"))),
          mountPoint_(scratch.Path(QStringLiteral("card")))
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
            whyNot_ = QStringLiteral("mounting a FUSE file system here needs root and /dev/fuse");
            return;
        }
        if (!Run(QStringLiteral("truncate"), {"-s", "64M", image_}) ||
            !Run(QStringLiteral("mkfs.vfat"), {image_}) || !QDir().mkpath(mountPoint_) ||
            !Run(QStringLiteral("fusefat"), {"-o", "rw+", image_, mountPoint_})) {
            whyNot_ = QStringLiteral("no FAT card (dosfstools and fusefat): ") + error_;
            return;
        }
        mounted_ = true;
    }
    ~FatCard()
    {
        if (mounted_) {
            // A file that a failed test left open would keep the card busy; lazily, it goes
            // once that is closed too.
            Run(QStringLiteral("fusermount"), {"-u", "-z", mountPoint_});
        }
    }
    FatCard(const FatCard&) = delete;
    FatCard& operator=(const FatCard&) = delete;

    // Empty when the card is mounted; else why not, for GTEST_SKIP.
    const QString& WhyNot() const { return whyNot_; }
    QString Path(const QString& name) const { return mountPoint_ + QLatin1Char('/') + name; }
    QString Root() const { return mountPoint_; }

private:
    bool Run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(30'000)) {
            process.kill();
            process.waitForFinished();
            error_ = program + QStringLiteral(" did not finish");
            return false;
        }
        error_ = QString::fromLocal8Bit(process.readAll()).trimmed();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString image_;
    QString mountPoint_;
    QString whyNot_;
    QString error_;
    bool mounted_ = false;
};

}  // namespace fixtures
