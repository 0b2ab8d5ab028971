/*
 * Builds the window's widgets from a list of ControlSpec whose positions are in twips. build walks
 * the list in order and looks up each control's parent by name among the widgets it has already
 * made, so a container must come before its children. create picks the Qt widget for each kind,
 * and both pixels overloads scale twips by the factor given to the constructor. A second pass then
 * chains keyboard focus by tabOrder, and the result maps each control name to its widget.
 */
#include "FormBuilder.h"

#include "SpinButton.h"
#include "TabControl.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

using namespace ControlStyle;

namespace {

// Height of the tab strip, converted when the tab control is made; at 0.0667 pixels per twip, 360
// twips become 24 pixels.
constexpr int kTabBarTwips = 360;

// Plain text keeps a caption from being read as rich text. Centred centres it, otherwise it sits
// left, and it is always top-aligned; a Panel overrides this alignment afterwards.
QLabel* captionLabel(const ControlSpec& spec, QWidget* parent) {
    auto* label = new QLabel(spec.caption, parent);
    label->setTextFormat(Qt::PlainText);
    const Qt::Alignment horizontal = (spec.style & Centred) ? Qt::AlignHCenter : Qt::AlignLeft;
    label->setAlignment(horizontal | Qt::AlignTop);
    return label;
}

}  // namespace

FormBuilder::FormBuilder(QWidget* window, double pixelsPerTwip)
    : m_window(window), m_pixelsPerTwip(pixelsPerTwip) {}

// lround rounds halves away from zero; 100 twips at 0.0667 give 6.67, which becomes 7 pixels.
int FormBuilder::pixels(int twips) const {
    return static_cast<int>(std::lround(twips * m_pixelsPerTwip));
}

// Each field is rounded on its own, so the right edge can drift from the scaled edge: at 0.15, x
// 10 and width 10 give 2 and 2, so the edge is 4 pixels rather than 3.
QRect FormBuilder::pixels(const QRect& twips) const {
    return {pixels(twips.x()), pixels(twips.y()), pixels(twips.width()), pixels(twips.height())};
}

QWidget* FormBuilder::create(const ControlSpec& spec, QWidget* parent) const {
    switch (spec.kind) {
        case ControlKind::Frame: {
            auto* frame = new QFrame(parent);
            frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
            return frame;
        }
        // A Panel is a sunken label centred both ways by default; LeftAligned moves only its
        // horizontal alignment.
        case ControlKind::Panel: {
            QLabel* panel = captionLabel(spec, parent);
            panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            const Qt::Alignment horizontal =
                (spec.style & LeftAligned) ? Qt::AlignLeft : Qt::AlignHCenter;
            panel->setAlignment(horizontal | Qt::AlignVCenter);
            return panel;
        }
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(spec.caption, parent);
            box->setChecked(spec.style & Checked);
            return box;
        }
        case ControlKind::TabControl:
            return new TabControl(spec.tabs, pixels(kTabBarTwips), parent);
        // Pages register with their TabControl in list order, so page index n matches tab n. Under
        // any other parent a page is just a plain widget.
        case ControlKind::TabPage: {
            auto* page = new QWidget(parent);
            if (auto* tabs = qobject_cast<TabControl*>(parent))
                tabs->addPage(page);
            return page;
        }
        case ControlKind::SpinButton:
            return new SpinButton(parent);
        case ControlKind::Label: {
            QLabel* label = captionLabel(spec, parent);
            label->setWordWrap(true);
            return label;
        }
        case ControlKind::TextBox:
            return new QLineEdit(parent);
        // Tab moves the focus instead of typing a tab character, so the box does not trap keyboard
        // navigation.
        case ControlKind::MultiLineTextBox: {
            auto* edit = new QPlainTextEdit(parent);
            edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            edit->setTabChangesFocus(true);
            return edit;
        }
        // Without auto-default, a button does not become the default button merely by taking the
        // focus.
        case ControlKind::CommandButton: {
            auto* button = new QPushButton(spec.caption, parent);
            button->setAutoDefault(false);
            return button;
        }
        case ControlKind::ListView:
            return new QListWidget(parent);
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
    }
    return nullptr;
}

QHash<QString, QWidget*> FormBuilder::build(const QList<ControlSpec>& controls) {
    QHash<QString, QWidget*> widgets;
    for (const ControlSpec& spec : controls) {
        // A parent name not built yet returns null, which only the debug assert catches.
        QWidget* parent = spec.parent.isEmpty() ? m_window : widgets.value(spec.parent);
        Q_ASSERT(parent);
        QWidget* widget = create(spec, parent);
        widget->setObjectName(spec.name);
        widget->setGeometry(pixels(spec.twips));
        // Bold is set or cleared only when one of the three bits is present. When both Red and
        // Black are set, red wins.
        if (spec.style & (Bold | Red | Black)) {
            QFont font = widget->font();
            font.setBold(spec.style & Bold);
            widget->setFont(font);
            if (spec.style & (Red | Black)) {
                QPalette palette = widget->palette();
                palette.setColor(QPalette::WindowText, (spec.style & Red) ? Qt::red : Qt::black);
                widget->setPalette(palette);
            }
        }
        // A panel is read as its caption; what it stands for is its description.
        if (!spec.accessibleDescription.isEmpty())
            widget->setAccessibleDescription(spec.accessibleDescription);
        if (spec.style & Hidden)
            widget->setHidden(true);
        widgets.insert(spec.name, widget);
    }

    QList<const ControlSpec*> byTabOrder;
    for (const ControlSpec& spec : controls)
        byTabOrder.append(&spec);
    // Stable sorting keeps design order among equal tabOrder values.
    std::stable_sort(
        byTabOrder.begin(), byTabOrder.end(),
        [](const ControlSpec* a, const ControlSpec* b) { return a->tabOrder < b->tabOrder; });
    QWidget* previous = nullptr;
    for (const ControlSpec* spec : byTabOrder) {
        QWidget* widget = widgets.value(spec->name);
        // Widgets that take no focus are skipped, so with tabOrder 1 a check box, 2 a label and 3
        // a button, the chain runs straight from the check box to the button.
        if (widget->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    return widgets;
}
