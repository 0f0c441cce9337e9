#include "widgets/graphics.h"

#include <QFile>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include "core/bmp_file.h"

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
    // The window's Save: the data reach the disk before they replace an earlier file.
    if (const TBitmap* bitmap = Graphic()) {
        SaveBmpFile(*bitmap, QFile::encodeName(fileName).toStdString(), fileName.toStdString(),
                    SyncToDisk::Yes);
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
    const QRect area = event->rect() & QRect(0, 0, bitmap->Width(), bitmap->Height());
    if (area.isEmpty()) {
        return;
    }
    // Drawn a row at a time, each row read in place as an image of one line: the bitmap holds
    // its rows bottom first, so the band as a whole would read upside down, and mirroring it
    // would copy it. Only the columns asked for are drawn.
    QPainter painter(this);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QImage row(bitmap->ScanLine(y) + 3 * area.left(), area.width(), /*height=*/1,
                         bitmap->Stride(), QImage::Format_BGR888);
        painter.drawImage(QPoint(area.left(), y), row);
    }
}
