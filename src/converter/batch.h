#pragma once

// Converting a list of ORF files to BMP files, several at a time, reporting on standard error.

#include <QString>

#include <vector>

namespace converter {

// The output name that stands for standard output.
inline const QString StandardOutput = QStringLiteral("-");

// The BMP file for `input`: its name with the .orf extension (in any case) replaced by .bmp, or
// with .bmp appended when it has none; inside `directory` when one is given, else beside the
// input.
QString OutputPathFor(const QString& input, const QString& directory);

struct Job {
    QString input;
    QString output;  // a path, or StandardOutput
};

struct BatchSettings {
    int workers = 1;            // files converted at the same time
    bool verbose = false;       // name every file written
    bool showProgress = false;  // keep a progress line on standard error
};

// Converts every job, each on a white picture of its own, exactly as the window paints and
// saves it after a fresh start. A failing job gets one line on standard error and the others
// still run; lines come in the order of the jobs. Two jobs with the same output fail from the
// second on. Returns the number of jobs that failed.
int ConvertAll(const std::vector<Job>& jobs, const BatchSettings& settings);

}  // namespace converter
