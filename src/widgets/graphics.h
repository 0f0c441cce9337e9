#pragma once

// The picture and the control that shows it.

#include <QString>
#include <QWidget>

#include <optional>

#include "core/bitmap.h"

// What an image control shows. Holds no graphic until its bitmap is first asked for.
class TPicture {
public:
    TPicture() = default;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // The picture's bitmap, created (empty) on first access.
    TBitmap& Bitmap();

    // The bitmap once it holds pixels, else null.
    const TBitmap* Graphic() const
    {
        return bitmap_.has_value() && !bitmap_->Empty() ? &*bitmap_ : nullptr;
    }
    bool HasGraphic() const { return Graphic() != nullptr; }

    // Writes the graphic as a BMP file; does nothing, creating no file, when there is none.
    void SaveToFile(const QString& fileName) const;

    // Passed on to the bitmap, now or when it is created.
    void SetChangeListener(TBitmap::ChangeListener* listener);

private:
    std::optional<TBitmap> bitmap_;
    TBitmap::ChangeListener* listener_ = nullptr;
};

// The image control: draws its picture unscaled with the picture's top-left corner on its own.
// Its size is set from outside; it never sizes itself.
class TImage : public QWidget, private TBitmap::ChangeListener {
    Q_OBJECT

public:
    explicit TImage(QWidget* parent);

    void SetWidth(int width) { resize(width, height()); }
    void SetHeight(int height) { resize(width(), height); }

    TPicture& Picture() { return picture_; }
    const TPicture& Picture() const { return picture_; }

    // The drawing surface of the picture's bitmap.
    TCanvas Canvas() { return picture_.Bitmap().Canvas(); }

    // A hidden control stops listening to its picture, so that changes made while it is hidden
    // request no painting at all; it is painted once when shown again.
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void BitmapChanged() override { update(); }

    TPicture picture_;
};
