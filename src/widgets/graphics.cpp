#include "widgets/graphics.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

TBitmap& TPicture::Bitmap()
{
    if (!bitmap_) {
        bitmap_.emplace();
        bitmap_->SetChangeListener(listener_);
    }
    return *bitmap_;
}

void TPicture::SaveToFile(const QString& fileName) const
{
    if (const TBitmap* bitmap = Graphic()) {
        bitmap->SaveToFile(fileName);
    }
}

void TPicture::SetChangeListener(TBitmap::ChangeListener* listener)
{
    listener_ = listener;
    if (bitmap_) {
        bitmap_->SetChangeListener(listener);
    }
}

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    picture_.SetChangeListener(this);
}

void TImage::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    picture_.SetChangeListener(visible ? this : nullptr);
}

void TImage::paintEvent(QPaintEvent* event)
{
    const TBitmap* bitmap = picture_.Graphic();
    if (bitmap == nullptr) {
        return;
    }
    const QRect rows = event->rect() & QRect(0, 0, bitmap->Width(), bitmap->Height());
    if (rows.isEmpty()) {
        return;
    }
    // The bitmap holds its rows bottom first, so the rows to paint are one block that starts at
    // the lowest of them; read as an image it is upside down, and mirroring copies just that band.
    const QImage upsideDown(bitmap->ScanLine(rows.bottom()), bitmap->Width(), rows.height(),
                            bitmap->Stride(), QImage::Format_BGR888);
    QPainter painter(this);
    painter.drawImage(QPoint(0, rows.top()), upsideDown.mirrored(/*horizontally=*/false,
                                                                 /*vertically=*/true));
}
