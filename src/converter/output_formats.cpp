/*
 * Each OutputFormat is paired with its command-line name in the one table Names, which both
 * lookups scan in order. HoldsSensorValues picks out the 16-bit formats. PlaneNames derives the
 * four plane names from a single output name by putting each channel's name before the extension,
 * in both the path and the shown name.
 */
#include "converter/output_formats.h"

#include <array>
#include <utility>

#include "core/channel_stats.h"

namespace converter {

namespace {

constexpr std::array<std::pair<OutputFormat, std::string_view>, 5> Names = {{
    {OutputFormat::Bmp, "bmp"},
    {OutputFormat::Png, "png"},
    {OutputFormat::Pgm, "pgm"},
    {OutputFormat::Tiff, "tiff"},
    {OutputFormat::Fits, "fits"},
}};

// `name` with ".CHANNEL" before its extension, the part from its last dot on.
std::string WithChannel(const std::string& name, std::string_view channel)
{
    const std::size_t dot = name.rfind('.');
    // With no dot, the channel goes at the end. For example, "shot.pgm" with "R" gives "shot" +
    // ".R" + ".pgm" = "shot.R.pgm", and "shot" gives "shot.R".
    const std::size_t at = dot == std::string::npos ? name.size() : dot;
    return name.substr(0, at) + '.' + std::string(channel) + name.substr(at);
}

}  // namespace

std::optional<OutputFormat> OutputFormatNamed(std::string_view name)
{
    for (const auto& [format, formatName] : Names) {
        if (name == formatName) {
            return format;
        }
    }
    return std::nullopt;
}

std::string_view NameOf(OutputFormat format)
{
    for (const auto& [known, name] : Names) {
        if (known == format) {
            return name;
        }
    }
    // Reached only for a value that is none of the five in Names.
    return {};
}

bool HoldsSensorValues(OutputFormat format)
{
    return format == OutputFormat::Pgm || format == OutputFormat::Tiff ||
           format == OutputFormat::Fits;
}

std::vector<OutputName> PlaneNames(const OutputName& single)
{
    std::vector<OutputName> planes;
    // One name for each entry of orf::ChannelNames, in that order.
    for (const std::string_view channel : orf::ChannelNames) {
        planes.push_back({WithChannel(single.path, channel), WithChannel(single.shown, channel)});
    }
    return planes;
}

}  // namespace converter
