#pragma once

#include <QWidget>

class QToolButton;

// A pair of arrows without a value of their own. The widget takes the focus, so the arrow keys
// step as the two buttons do, and shows it with the style's focus frame around the arrows.
class SpinButton : public QWidget {
    Q_OBJECT

public:
    explicit SpinButton(QWidget* parent = nullptr);

    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

Q_SIGNALS:
    void stepForward();
    void stepBack();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeButtons();

    QToolButton* m_up;
    QToolButton* m_down;
};
