/*
 * Two tool buttons stacked in one widget, up in the top half and down in the bottom, emit
 * stepForward and stepBack. The arrow keys emit the same signals. The buttons never take the
 * focus, so the widget holds it itself. Each focus change or resize re-places the buttons, leaving
 * a margin in which paintEvent draws the style's focus frame while focused.
 */
#include "SpinButton.h"

#include <QKeyEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QToolButton>

SpinButton::SpinButton(QWidget* parent)
    : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this)) {
    setFocusPolicy(Qt::StrongFocus);
    for (QToolButton* button : {m_up, m_down}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(false);
        button->setIconSize(QSize(6, 6));
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    m_up->setObjectName(QStringLiteral("SpinButton1Up"));
    m_down->setObjectName(QStringLiteral("SpinButton1Down"));
    m_up->setAccessibleName(QStringLiteral("Next drive letter"));
    m_down->setAccessibleName(QStringLiteral("Previous drive letter"));
    m_up->setToolTip(m_up->accessibleName());
    m_down->setToolTip(m_down->accessibleName());
    // Each click is connected straight to the widget's signal, with no slot in between.
    connect(m_up, &QToolButton::clicked, this, &SpinButton::stepForward);
    connect(m_down, &QToolButton::clicked, this, &SpinButton::stepBack);
}

void SpinButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
            Q_EMIT stepForward();
            return;
        case Qt::Key_Down:
            Q_EMIT stepBack();
            return;
        // Other keys go to QWidget, so Tab and the like still move the focus.
        default:
            QWidget::keyPressEvent(event);
    }
}

void SpinButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButtons();
}

void SpinButton::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    placeButtons();
}

void SpinButton::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    placeButtons();
}

// Only the focus frame is painted; without the focus nothing is drawn here.
void SpinButton::paintEvent(QPaintEvent*) {
    if (!hasFocus())
        return;
    QStylePainter painter(this);
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.backgroundColor = palette().color(QPalette::Window);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, frame);
}

// The arrows fill the widget; with the focus they leave a margin for the frame to show in.
void SpinButton::placeButtons() {
    // Unfocused at height 20, up covers 0–10 and down 10–20. Focused, the 16-pixel area gives up 8
    // pixels at y 2 and down 8 at y 10. With an odd height the extra pixel goes to down.
    const QRect area = hasFocus() ? rect().adjusted(2, 2, -2, -2) : rect();
    const int half = area.height() / 2;
    m_up->setGeometry(area.x(), area.y(), area.width(), half);
    m_down->setGeometry(area.x(), area.y() + half, area.width(), area.height() - half);
    update();
}
