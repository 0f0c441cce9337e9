#pragma once

// A 24-bit picture as a PNG file: 8-bit RGB, no interlace, no time or text chunk, so that two
// runs give the same bytes, compressed by zlib. Written front to back as the rows come, top row
// first, without the picture ever being held whole.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class TPngWriter {
public:
    // Writes the signature and the IHDR chunk of a `width` × `height` picture to `fd`. Throws
    // EWriteError with the system's reason, EOutOfMemory when zlib cannot start.
    TPngWriter(int fd, int width, int height);
    ~TPngWriter();
    TPngWriter(const TPngWriter&) = delete;
    TPngWriter& operator=(const TPngWriter&) = delete;

    // Takes the next row of the picture, top first: `width` pixels of three bytes each in the
    // order blue, green, red, as a TBitmap holds its rows. Throws EWriteError.
    void WriteRow(const std::uint8_t* bgr);

    // Ends the compressed data and writes the IEND chunk, once every row has been given.
    // Throws EWriteError.
    void Finish();

private:
    struct Deflater;

    int fd_;
    int width_;
    int height_;
    int rowsWritten_ = 0;
    // zlib's stream and the filtered row, kept out of this header.
    std::unique_ptr<Deflater> deflater_;
};
