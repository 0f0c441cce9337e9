#include "converter/histogram_plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace converter {

namespace {

// The plot's frame, in the document's units (pixels).
constexpr int Width = 1100;
constexpr int Height = 520;
constexpr int Left = 90;  // of the plotting area
constexpr int Right = 1070;
constexpr int Top = 50;
constexpr int Bottom = 430;

// Each channel's colour and dash; the two greens are told apart by their shade and dash.
struct ChannelLook {
    std::string_view colour;
    std::string_view dash;  // empty for a solid line
};
constexpr std::array<ChannelLook, orf::ChannelCount> Looks = {{
    {"#d62728", ""},
    {"#2ca02c", ""},
    {"#0b6e2e", "6 3"},
    {"#1f5fd6", ""},
}};

// The attributes of channel `c`'s line, `width` wide: its colour and, for a dashed one, its dash.
std::string Stroke(std::size_t c, int width)
{
    std::string stroke = " stroke=\"" + std::string(Looks[c].colour) + '"';
    if (!Looks[c].dash.empty()) {
        stroke += " stroke-dasharray=\"" + std::string(Looks[c].dash) + '"';
    }
    return stroke + " stroke-width=\"" + std::to_string(width) + '"';
}

std::string Escaped(std::string_view text)
{
    std::string xml;
    for (const char c : text) {
        switch (c) {
        case '&':
            xml += "&amp;";
            break;
        case '<':
            xml += "&lt;";
            break;
        case '>':
            xml += "&gt;";
            break;
        case '"':
            xml += "&quot;";
            break;
        default:
            xml += c;
        }
    }
    return xml;
}

std::string Number(std::int64_t value)
{
    return std::to_string(value);
}

// Appends every piece to `text`, in order.
template <class... Pieces>
void Append(std::string& text, const Pieces&... pieces)
{
    (text.append(pieces), ...);
}

// Where value v starts along the plot, for a scale of `values` values.
int XOf(int v, int values)
{
    return Left + int(std::int64_t(v) * (Right - Left) / values);
}

// The height of `count` on the log scale whose top is `most`: log(count + 1) / log(most + 1).
int YOf(std::uint64_t count, std::uint64_t most)
{
    if (most == 0) {
        return Bottom;
    }
    const double share = std::log1p(double(count)) / std::log1p(double(most));
    return Bottom - int(std::lround(share * (Bottom - Top)));
}

}  // namespace

std::string HistogramSvg(const StatsOptions& options, std::string_view shownName,
                         const orf::TScaleHistograms& area)
{
    const int values = orf::ValuesOf(area.scale);
    const bool levels = area.scale == orf::TScale::Level;
    std::uint64_t most = 0;
    for (const auto& channel : area.counts) {
        most = std::max(most, *std::max_element(channel.begin(), channel.end()));
    }

    std::string svg;
    // Room for the whole document at once: some 20 bytes for each value of each channel's
    // outline and counts.
    svg.reserve(std::size_t(8192 + 4 * 20 * values));
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    Append(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"", Number(Width), "\" height=\"",
           Number(Height), "\" viewBox=\"0 0 ", Number(Width), " ", Number(Height),
           "\" font-family=\"sans-serif\" font-size=\"13\">\n");
    Append(svg, "<rect width=\"", Number(Width), "\" height=\"", Number(Height),
           "\" fill=\"#ffffff\"/>\n");
    Append(svg, "<text x=\"", Number(Left), "\" y=\"28\" font-size=\"16\">", Escaped(shownName),
           (levels ? ": levels" : ": sensor values"), " by channel</text>\n");

    // The axes, with ticks: every 32 levels or 128 sensor values along the bottom, every power
    // of ten of the counts up the side.
    Append(svg, "<g stroke=\"#000000\" fill=\"none\">\n<path d=\"M", Number(Left), " ", Number(Top),
           "V", Number(Bottom), "H", Number(Right), "\"/>\n");
    const int step = levels ? 32 : 128;
    std::string labels;
    for (int v = 0; v <= values; v += step) {
        const int x = XOf(v, values);
        Append(svg, "<path d=\"M", Number(x), " ", Number(Bottom), "v6\"/>\n");
        Append(labels, "<text x=\"", Number(x), "\" y=\"", Number(Bottom + 21),
               "\" text-anchor=\"middle\">", Number(v == values ? v - 1 : v), "</text>\n");
    }
    for (std::uint64_t count = 1; most > 0 && count <= most; count *= 10) {
        const int y = YOf(count, most);
        Append(svg, "<path d=\"M", Number(Left - 6), " ", Number(y), "h6\"/>\n");
        Append(labels, "<text x=\"", Number(Left - 10), "\" y=\"", Number(y + 4),
               "\" text-anchor=\"end\">", Number(std::int64_t(count)), "</text>\n");
        if (count > UINT64_MAX / 10) {
            break;
        }
    }
    Append(svg, "</g>\n", labels);
    Append(svg, "<text x=\"", Number((Left + Right) / 2), "\" y=\"", Number(Bottom + 42),
           "\" text-anchor=\"middle\">", (levels ? "level" : "sensor value"), "</text>\n");
    Append(svg, "<text x=\"20\" y=\"", Number((Top + Bottom) / 2), "\" transform=\"rotate(-90 20 ",
           Number((Top + Bottom) / 2),
           ")\" text-anchor=\"middle\">samples (log scale, count + 1)</text>\n");

    // The black and white levels, from whose values on samples count as black or clipped.
    for (const auto& [value, name] :
         {std::pair{options.black, "black"}, std::pair{options.white, "white"}}) {
        const int x = XOf(value, values) + (XOf(value + 1, values) - XOf(value, values)) / 2;
        Append(svg, "<path d=\"M", Number(x), " ", Number(Top), "V", Number(Bottom),
               "\" stroke=\"#777777\" stroke-dasharray=\"3 3\" fill=\"none\"/>\n");
        // Near an end of the axis, the label keeps inside the picture.
        const char* anchor = x > Right - 60 ? "end" : x < Left + 60 ? "start" : "middle";
        Append(svg, "<text x=\"", Number(x), "\" y=\"", Number(Top - 6), "\" text-anchor=\"",
               anchor, "\" fill=\"#555555\">", name, " ", Number(value), "</text>\n");
    }

    // Each channel's outline: a step for every value, its height the value's count.
    for (std::size_t c = 0; c < orf::ChannelCount; ++c) {
        const std::vector<std::uint64_t>& counts = area.counts[c];
        std::string path;
        Append(path, "M", Number(Left), " ", Number(Bottom));
        std::string list;
        for (int v = 0; v < values; ++v) {
            const std::uint64_t count = counts[std::size_t(v)];
            Append(path, "V", Number(YOf(count, most)), "H", Number(XOf(v + 1, values)));
            Append(list, (v == 0 ? "" : " "), Number(std::int64_t(count)));
        }
        Append(path, "V", Number(Bottom));
        Append(svg, "<path data-channel=\"", std::string(orf::ChannelNames[c]), "\" data-counts=\"",
               list, "\" d=\"", path, "\"", Stroke(c, 1), " fill=\"none\"/>\n");
    }

    // The legend: each channel with its clipped count.
    for (std::size_t c = 0; c < orf::ChannelCount; ++c) {
        const orf::TChannelStats stats = orf::StatsOf(area.counts[c], options.white, options.black);
        const int x = Left + int(c) * 240;
        const int y = Height - 22;
        Append(svg, "<path d=\"M", Number(x), " ", Number(y - 4), "h24\"", Stroke(c, 2), "/>\n");
        Append(svg, "<text x=\"", Number(x + 30), "\" y=\"", Number(y), "\">",
               std::string(orf::ChannelNames[c]), ": ", Number(std::int64_t(stats.clipped)),
               " clipped</text>\n");
    }
    return svg + "</svg>\n";
}

}  // namespace converter
