#include "widgets/forms.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

namespace {

// Qt treats "[*]" in a window title as the place of the unsaved-changes mark and drops it;
// a doubled one stands for itself.
const QString ModifiedMark = QStringLiteral("[*]");
const QString EscapedModifiedMark = QStringLiteral("[*][*]");

// Posted to a form, ahead of other posted events such as painting, to hand the pending title to
// the window once control is back in the event loop.
const QEvent::Type ShowPendingTitleEvent = QEvent::Type(QEvent::registerEventType());

}  // namespace

TScrollingClient::TScrollingClient(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Button);
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        bar->setSingleStep(LineStep);
        bar->setTracking(false);  // a dragged thumb takes effect on release
        bar->installEventFilter(this);
    }
    UpdateScrollRange();
}

bool TScrollingClient::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (auto* control = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
            control->installEventFilter(this);
        }
        UpdateScrollRange();
        break;
    case QEvent::ChildRemoved:
    case QEvent::Resize:
        UpdateScrollRange();
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool TScrollingClient::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == horizontalScrollBar() || watched == verticalScrollBar()) {
        return event->type() == QEvent::Wheel;  // swallowed: the wheel does not scroll
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        UpdateScrollRange();
        break;
    default:
        break;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void TScrollingClient::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

void TScrollingClient::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy);  // moves the controls with the contents
}

void TScrollingClient::UpdateScrollRange()
{
    // The extent of the visible controls, in unscrolled client coordinates.
    const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    QRect extent;
    for (QObject* child : viewport()->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control != nullptr && !control->isHidden()) {
            extent |= control->geometry().translated(offset);
        }
    }
    const QSize visible = viewport()->size();
    horizontalScrollBar()->setPageStep(visible.width());
    verticalScrollBar()->setPageStep(visible.height());
    horizontalScrollBar()->setRange(0, std::max(0, extent.right() + 1 - visible.width()));
    verticalScrollBar()->setRange(0, std::max(0, extent.bottom() + 1 - visible.height()));
}

TForm::TForm(QWidget* parent) : QMainWindow(parent), client_(new TScrollingClient(this))
{
    setBackgroundRole(QPalette::Button);
    setCentralWidget(client_);
}

QString TForm::Caption() const
{
    return CurrentTitle().replace(EscapedModifiedMark, ModifiedMark);
}

QString TForm::TitleOf(const QString& caption)
{
    return caption.contains(ModifiedMark)
               ? QString(caption).replace(ModifiedMark, EscapedModifiedMark)
               : caption;
}

void TForm::SetCaption(const QString& caption)
{
    const QString title = TitleOf(caption);
    if (windowHandle() == nullptr && !pendingTitle_) {
        setWindowTitle(title);  // no window system to spare yet: nothing to thin out
        return;
    }
    if (title == CurrentTitle() && !title.isEmpty()) {
        return;  // unchanged, and not announced again, as setWindowTitle does
    }
    pendingTitle_ = title;
    if (titlesCaughtUp_ - std::chrono::steady_clock::now() < CaptionsAtOnce * CaptionInterval) {
        ShowPendingTitle();
    } else if (!showTitlePosted_) {
        // Whatever else sets the caption or not, this one reaches the title bar when the
        // command that set it returns to the event loop, also when it ends by an exception.
        showTitlePosted_ = true;
        QCoreApplication::postEvent(this, new QEvent(ShowPendingTitleEvent), Qt::HighEventPriority);
    }
    Q_EMIT windowTitleChanged(title);
}

void TForm::ShowPendingTitle()
{
    if (!pendingTitle_) {
        return;
    }
    const QString title = *std::exchange(pendingTitle_, std::nullopt);
    {
        // Announced already, when it was set: setWindowTitle must not announce it again.
        const QSignalBlocker announced(this);
        setWindowTitle(title);
    }
    titlesCaughtUp_ = std::max(titlesCaughtUp_, std::chrono::steady_clock::now()) + CaptionInterval;
}

bool TForm::event(QEvent* event)
{
    if (event->type() == ShowPendingTitleEvent) {
        showTitlePosted_ = false;
        ShowPendingTitle();
        return true;
    }
    return QMainWindow::event(event);
}

void TForm::SetBounds(int left, int top, int width, int height)
{
    outerSize_ = QSize(width, height);
    move(left, top);
    resize(outerSize_);
}

void TForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FitFrame();
}

void TForm::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    FitFrame();
}

void TForm::FitFrame()
{
    // A window manager reports the size of its frame only after it has framed the shown
    // window, which moves the window into the frame. Once the frame is known, it is taken out
    // of the client size, once, so that the outer size is the one asked for.
    if (frameFitted_ || outerSize_.isEmpty() || !isVisible()) {
        return;
    }
    const QSize frame = frameGeometry().size() - geometry().size();
    if (!frame.isNull()) {
        frameFitted_ = true;
        resize(outerSize_ - frame);
    }
}
