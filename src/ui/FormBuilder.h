#pragma once

#include "ControlTree.h"

#include <QHash>
#include <QString>

class QWidget;

// Turns the designed control tree into widgets placed at their twips positions.
class FormBuilder {
public:
    FormBuilder(QWidget* window, double pixelsPerTwip);

    QHash<QString, QWidget*> build(const QList<ControlSpec>& controls);

    int pixels(int twips) const;
    QRect pixels(const QRect& twips) const;

private:
    QWidget* create(const ControlSpec& spec, QWidget* parent) const;

    QWidget* m_window;
    double m_pixelsPerTwip;
};
