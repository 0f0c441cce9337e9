// STUB (not committed)
#include "core/png_file.h"
struct TPngWriter::Deflater {};
TPngWriter::TPngWriter(int fd, int width, int height) : fd_(fd), width_(width), height_(height) {}
TPngWriter::~TPngWriter() = default;
void TPngWriter::WriteRow(const std::uint8_t*) {}
void TPngWriter::Finish() {}
