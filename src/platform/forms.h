#pragma once

// TForm: a top-level window whose caption is its title bar, exactly, and whose client area
// scrolls automatically over the controls placed on it.

#include <QAbstractScrollArea>
#include <QAction>
#include <QMainWindow>
#include <QString>

#include "platform/application.h"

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

    // The title bar shows exactly this text.
    QString Caption() const;
    void SetCaption(const QString& caption);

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

    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void FitFrame();

    TScrollingClient* client_;
    QSize outerSize_;
    bool frameFitted_ = false;
};
