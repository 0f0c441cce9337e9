#pragma once

// TForm: a top-level window whose caption is its title bar, exactly, and whose client area
// scrolls automatically over the controls placed on it.

#include <QAbstractScrollArea>
#include <QAction>
#include <QMainWindow>
#include <QString>

#include <chrono>
#include <optional>

#include "widgets/application.h"

// The client area of a form. A scroll bar shows whenever a visible control reaches beyond the
// client area in its direction. Unlike QScrollArea, hidden controls leave the scroll range (so
// hiding every control brings both positions back to 0), one line step is 8 pixels, dragging a
// thumb scrolls when it is released, and the mouse wheel does not scroll.
class TScrollingClient : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int LineStep = 8;

    explicit TScrollingClient(QWidget* parent);

protected:
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void UpdateScrollRange();
};

class TForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm(QWidget* parent = nullptr);

    // The title bar shows exactly this text, at the latest once control is back in the event
    // loop. Caption() is always the caption last set, and every change of it is announced
    // through windowTitleChanged, in order, once. What the window system is handed is thinned
    // out while captions follow one another closely, as they do while a file is read row by
    // row: on X11 every title handed over is converted twice and flushed to the server, which
    // costs far more than the work the captions report on. After a quiet spell the first
    // CaptionsAtOnce captions go through at once; after that, one per CaptionInterval on
    // average. A caption that has to wait goes through when its turn comes, unless a later
    // one has taken its place, or when the event loop runs, whichever comes first; until then
    // QWidget::windowTitle() still holds the title shown.
    QString Caption() const;
    void SetCaption(const QString& caption);

    // About one frame of a display: no title bar shows captions any faster.
    static constexpr std::chrono::milliseconds CaptionInterval{16};
    // The few captions a command sets of its own ("Saving...", "Done") each reach the window.
    static constexpr int CaptionsAtOnce = 3;

    // Places the window with its frame's top-left corner at (left, top) and makes it
    // width × height, frame included where the window system draws one.
    void SetBounds(int left, int top, int width, int height);

    // Where the form's controls go.
    QWidget* ClientArea() const { return client_->viewport(); }
    TScrollingClient* ScrollingClient() const { return client_; }

protected:
    // Runs a handler of the derived form when `item` is clicked, inside the application's
    // error boundary.
    template <class Form>
    void OnClick(QAction* item, void (Form::*handler)(QObject* sender))
    {
        connect(item, &QAction::triggered, this, [this, item, handler] {
            Application().RunCommand([&] { (static_cast<Form*>(this)->*handler)(item); });
        });
    }

    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void FitFrame();
    // The window title of `caption`, "[*]" escaped, and what stands now, pending or shown.
    static QString TitleOf(const QString& caption);
    QString CurrentTitle() const { return pendingTitle_.value_or(windowTitle()); }
    // Hands the pending title, if any, to the window.
    void ShowPendingTitle();

    TScrollingClient* client_;
    QSize outerSize_;
    bool frameFitted_ = false;
    // The title announced but not yet handed to the window, and whether an event that hands it
    // over is waiting in the queue.
    std::optional<QString> pendingTitle_;
    bool showTitlePosted_ = false;
    // When the titles handed over so far would all have gone through at one per interval; a
    // title may go through at once while that is less than CaptionsAtOnce intervals ahead.
    std::chrono::steady_clock::time_point titlesCaughtUp_{};
};
