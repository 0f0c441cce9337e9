// STUB (not committed)
#include "core/sample_image.h"
#include "core/exceptions.h"
TSampleImageWriter::TSampleImageWriter(int fd, TSampleFormat format, const TSampleImage& image)
    : fd_(fd), format_(format), image_(image)
{}
void TSampleImageWriter::WriteRows(std::span<const std::uint16_t>) {}
void TSampleImageWriter::Finish() {}
