#pragma once

// What the converter can make of an ORF file: the 24-bit picture, as BMP or PNG, or the
// sensor's own values as a 16-bit PGM, TIFF or FITS image, whole or as the four planes of the
// mosaic's sites.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

enum class OutputFormat { Bmp, Png, Pgm, Tiff, Fits };

// The format named `name` on the command line, which is also its files' extension.
std::optional<OutputFormat> OutputFormatNamed(std::string_view name);
std::string_view NameOf(OutputFormat format);

// The names of the formats, for messages.
inline constexpr std::string_view OutputFormatNames = "bmp, png, pgm, tiff, fits";
inline constexpr std::string_view SensorFormatNames = "pgm, tiff, fits";

// True for the formats of the sensor's values, which --planes can split.
bool HoldsSensorValues(OutputFormat format);

// The output files of one input, each with the name messages show for it.
struct OutputName {
    std::string path;
    std::string shown;
};

// The names of an input's four planes, from the name of its single output "NAME.EXT":
// "NAME.R.EXT", "NAME.G1.EXT", "NAME.G2.EXT", "NAME.B.EXT", by the channel's number.
std::vector<OutputName> PlaneNames(const OutputName& single);

}  // namespace converter
