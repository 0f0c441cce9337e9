#pragma once

// The bitmap that holds a picture, and its drawing surface. Needs neither a widget nor a
// display; its BMP encoding is core/bmp_file.h.
//
// TBitmap holds its pixels the way a 24-bit device-independent bitmap does, and the way a BMP
// file stores them: rows bottom first, each row `Stride()` bytes long (the width times 3,
// rounded up to a multiple of 4), three bytes per pixel in the order blue, green, red.
// TColor values are 0x00BBGGRR: red in the low byte.

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/byte_block.h"

using TColor = std::uint32_t;

inline constexpr TColor clWhite = 0x00FFFFFF;

// The only pixel format this program asks for.
enum class TPixelFormat { pf24bit };

class TCanvas;

class TBitmap {
public:
    // Told of every change to the pixels made through a canvas made while the listener is set:
    // once for each pixel that SetPixel writes, once for each row that WriteRow writes. With none
    // set, a write costs one branch more than its stores.
    class ChangeListener {
    public:
        virtual void BitmapChanged() = 0;

    protected:
        ~ChangeListener() = default;
    };

    TBitmap() = default;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    // Every bitmap holds 24 bits per pixel, the one format there is: asking for it changes
    // nothing.
    void SetPixelFormat(TPixelFormat /*format*/) {}

    int Width() const { return width_; }
    int Height() const { return height_; }

    // The pixels come into being, all white, once both sizes are set. Asking again for the
    // size the bitmap already has changes nothing; a different size starts over in white.
    // Throws EOutOfResources when the pixels cannot be allocated.
    void SetWidth(int width) { Resize(width, height_, Fill::White); }
    void SetHeight(int height) { Resize(width_, height, Fill::White); }
    // Both sizes at once, for a caller that writes every pixel before any is read: a different
    // size leaves the new pixels as the memory held them, since whitening them would cost a
    // pass over all of their memory. Throws EOutOfResources.
    void SetSizeUnfilled(int width, int height) { Resize(width, height, Fill::None); }

    // True while the bitmap holds no pixels.
    bool Empty() const { return !bits_; }

    // Bytes per row: the width times 3, rounded up to a multiple of 4.
    static constexpr int StrideFor(int width) { return (width * 3 + 3) / 4 * 4; }
    int Stride() const { return StrideFor(width_); }

    // The pixel rows, bottom row first, Stride() * Height() bytes; null while Empty().
    const std::uint8_t* Bits() const { return bits_.Data(); }

    // The first byte of row y, counted from the top.
    std::uint8_t* ScanLine(int y)
    {
        return bits_.Data() + std::int64_t(height_ - 1 - y) * Stride();
    }
    const std::uint8_t* ScanLine(int y) const
    {
        return bits_.Data() + std::int64_t(height_ - 1 - y) * Stride();
    }

    // A drawing surface for the pixels as they are now.
    inline TCanvas Canvas();

    // Told of every change made through a canvas made while it is set.
    void SetChangeListener(ChangeListener* listener) { listener_ = listener; }
    ChangeListener* Listener() const { return listener_; }

    // Bytes of the pixel array: Stride() * Height().
    std::int64_t ImageSize() const { return std::int64_t(Stride()) * height_; }

private:
    enum class Fill { White, None };
    void Resize(int width, int height, Fill fill);

    int width_ = 0;
    int height_ = 0;
    ByteBlock bits_;
    ChangeListener* listener_ = nullptr;
};

// One row of a bitmap, handed out by TCanvas::WriteRow for writing: its pixels, left to right,
// written with no bounds check, since WriteRow has checked the row and the writer keeps to Width().
class TPixelRow {
public:
    TPixelRow(std::uint8_t* pixels, int width) : pixels_(pixels), width_(width) {}

    int Width() const { return width_; }

    // Stores exactly the three bytes of `color` at column x, 0 <= x < Width().
    void SetPixel(int x, TColor color) const
    {
        assert(unsigned(x) < unsigned(width_));
        std::uint8_t* pixel = pixels_ + 3 * x;
        pixel[0] = std::uint8_t(color >> 16);  // blue
        pixel[1] = std::uint8_t(color >> 8);   // green
        pixel[2] = std::uint8_t(color);        // red
    }

    // Stores the pixels at x and x + 1 (x + 1 < Width()) exactly as two SetPixel calls would, in
    // two stores instead of six.
    void SetPixelPair(int x, TColor left, TColor right) const
    {
        assert(unsigned(x) + 1 < unsigned(width_));
        if constexpr (std::endian::native == std::endian::little) {
            const std::uint64_t bytes = Bgr(left) | Bgr(right) << 24;
            const auto first = std::uint32_t(bytes);
            const auto last = std::uint16_t(bytes >> 32);
            std::memcpy(pixels_ + 3 * x, &first, 4);
            std::memcpy(pixels_ + 3 * x + 4, &last, 2);
        } else {
            SetPixel(x, left);
            SetPixel(x + 1, right);
        }
    }

    // Stores the 24 bytes of the pixels x to x + 7 (x + 8 <= Width()) as three little-endian
    // words, first to last.
    void SetBytes(int x, std::uint64_t first, std::uint64_t second, std::uint64_t third) const
    {
        assert(unsigned(x) + 8 <= unsigned(width_));
        std::uint8_t* pixel = pixels_ + 3 * x;
        for (const std::uint64_t word : {first, second, third}) {
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(pixel, &word, 8);
            } else {
                for (int i = 0; i < 8; ++i) {
                    pixel[i] = std::uint8_t(word >> 8 * i);
                }
            }
            pixel += 8;
        }
    }

private:
    // The three bytes of a pixel, blue first, as the low bytes of a little-endian word.
    static std::uint64_t Bgr(TColor color)
    {
        return (color >> 16 & 0xFFu) | (color & 0xFF00u) | (color & 0xFFu) << 16;
    }

    std::uint8_t* pixels_;
    int width_;
};

// The drawing surface of a bitmap: single pixels, and whole rows for a caller that writes many
// pixels. A short-lived view: it takes the bitmap's geometry and change listener when it is made,
// and is valid until the bitmap's size changes. Byte stores may alias any object in memory, so a
// canvas that read the bitmap's fields would reload them after every pixel; a canvas held in a
// local keeps them in registers.
class TCanvas {
public:
    inline explicit TCanvas(TBitmap& bitmap);

    // Stores exactly the three bytes of `color` at (x, y), y counted from the top, and raises
    // the bitmap's change notification. Writes outside the bitmap are dropped.
    inline void SetPixel(int x, int y, TColor color);

    // Writes row y, counted from the top, as a whole: `write(row)` gets the row as a TPixelRow
    // and stores its pixels; then the bitmap's change notification is raised once for the row.
    // A row the bitmap does not have is not written: `write` is not called, nothing is raised.
    // The bounds are checked once per row, so a loop over the pixels of the row makes no bounds
    // decision and no notification per pixel.
    template <class Write>
    void WriteRow(int y, Write&& write);

    // The colour at (x, y); 0 outside the bitmap.
    inline TColor Pixel(int x, int y) const;

private:
    bool Contains(int x, int y) const { return unsigned(x) < width_ && unsigned(y) < height_; }
    // Rows are stored bottom first: row y lies `y` strides below row 0.
    std::uint8_t* PixelAt(int x, int y) const { return topRow_ - y * stride_ + 3 * x; }
    void Changed() const
    {
        if (listener_ != nullptr) {
            listener_->BitmapChanged();
        }
    }

    TBitmap::ChangeListener* listener_;
    std::uint8_t* topRow_;
    std::ptrdiff_t stride_;
    unsigned width_;
    unsigned height_;
};

TCanvas TBitmap::Canvas()
{
    return TCanvas(*this);
}

TCanvas::TCanvas(TBitmap& bitmap)
    : listener_(bitmap.Listener()),
      topRow_(bitmap.Empty() ? nullptr : bitmap.ScanLine(0)),
      stride_(bitmap.Stride()),
      width_(bitmap.Empty() ? 0 : unsigned(bitmap.Width())),
      height_(bitmap.Empty() ? 0 : unsigned(bitmap.Height()))
{}

void TCanvas::SetPixel(int x, int y, TColor color)
{
    // One unsigned comparison per axis also rejects negative coordinates.
    if (!Contains(x, y)) {
        return;
    }
    TPixelRow(PixelAt(0, y), int(width_)).SetPixel(x, color);
    Changed();
}

template <class Write>
void TCanvas::WriteRow(int y, Write&& write)
{
    if (unsigned(y) >= height_) {
        return;
    }
    write(TPixelRow(PixelAt(0, y), int(width_)));
    Changed();
}

TColor TCanvas::Pixel(int x, int y) const
{
    if (!Contains(x, y)) {
        return 0;
    }
    const std::uint8_t* pixel = PixelAt(x, y);
    return TColor(pixel[0]) << 16 | TColor(pixel[1]) << 8 | TColor(pixel[2]);
}
