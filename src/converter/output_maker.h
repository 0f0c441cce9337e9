#pragma once

// The outputs of one ORF file, in whichever format the converter writes: the picture as BMP or
// PNG, or the sensor's values as PGM, TIFF or FITS, whole or as the four planes of the mosaic's
// sites. Each is made in one pass over the file.

#include <span>

#include "converter/job_runner.h"
#include "converter/picture_maker.h"
#include "core/bitmap.h"
#include "core/file_handle.h"
#include "core/raster_reader.h"
#include "core/streams.h"

namespace converter {

// One worker's maker of outputs: its picture and buffers are kept from file to file.
class OutputMaker {
public:
    // Reads the ORF file that `file` reads, from its start, and writes what `job` asks for, in
    // its format, to `targets`: one descriptor for each of OutputFilesOf(job), or one for
    // standard output; a plane whose descriptor is negative is not written. A BMP is painted whole
    // before its first byte is written; the other formats are written as the file is read. Returns
    // how much of the raster the file held. Throws what reading, painting and writing throw.
    // `seekable` says that the targets are files that can be written at any offset: then a BMP
    // too is written as the file is read.
    orf::TRasterExtent Make(const Job& job, TFileReader& file, std::span<const int> targets,
                            bool seekable);

    // True when the format of `job` is written while its file is read, so that a failure part
    // way would leave part of an output behind on a target that cannot take it back (a pipe):
    // such a target gets a StagedOutput.
    static bool WrittenWhileRead(const Job& job)
    {
        return job.format != OutputFormat::Bmp && !job.clipMap;
    }

private:
    orf::TRasterExtent MakeClipMap(const Job& job, TFileReader& file, int target);

    PictureMaker pictures_;
    TMemoryStream block_;
    TBitmap rows_;  // a block's rows of a PNG or a BMP
    TBitmap map_;   // a clip map
};

// The whole of one output held in memory until it is complete, for a target that must get all
// of it or nothing: standard output, a FIFO, a device.
class StagedOutput {
public:
    // Throws EOutOfResources when no memory file can be had.
    StagedOutput();

    // Where the output is written.
    int Descriptor() const { return file_.Get(); }

    // Writes everything written so far to `target`. Throws EWriteError.
    void CopyTo(int target) const;

private:
    FileHandle file_;
};

}  // namespace converter
