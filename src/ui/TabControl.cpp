#include "TabControl.h"

#include <QProxyStyle>
#include <QShortcut>
#include <QTabBar>

#include <algorithm>

namespace {

// A tab's margins narrow enough for the designed captions to show whole in the designed width;
// the style's own are wider than the original's.
class CompactTabStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_TabBarTabHSpace && widget)
            return 2 * widget->fontMetrics().averageCharWidth();
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// All tabs stay in view: when their captions need more than the bar has, each gets its share.
class FittingTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override {
        QSize hint = QTabBar::tabSizeHint(index);
        QList<int> widths;
        for (int i = 0; i < count(); ++i)
            widths.append(QTabBar::tabSizeHint(i).width());
        std::sort(widths.begin(), widths.end());
        // The widest captions give way first: find the cap that makes the tabs fill the bar.
        int left = width();
        for (qsizetype i = 0; i < widths.size(); ++i) {
            const int share = left / int(widths.size() - i);
            if (widths[i] > share) {
                hint.setWidth(std::min(hint.width(), share));
                break;
            }
            left -= widths[i];
        }
        return hint;
    }
};

}  // namespace

TabControl::TabControl(const QStringList& captions, int tabBarHeight, QWidget* parent)
    : QWidget(parent), m_tabBar(new FittingTabBar(this)), m_tabBarHeight(tabBarHeight) {
    auto* style = new CompactTabStyle();
    style->setParent(this);
    m_tabBar->setStyle(style);
    m_tabBar->setExpanding(false);
    m_tabBar->setDrawBase(false);
    // The caption is drawn whole in the room its tab was sized for.
    m_tabBar->setElideMode(Qt::ElideNone);
    m_tabBar->setUsesScrollButtons(false);
    for (const QString& caption : captions)
        m_tabBar->addTab(caption);
    connect(m_tabBar, &QTabBar::currentChanged, this, &TabControl::showCurrentPage);
    // Ctrl+Tab and Ctrl+Shift+Tab, as in every tabbed window, wherever the focus is in it.
    new QShortcut(
        QKeySequence::NextChild, this, [this] { stepTab(1); }, Qt::WindowShortcut);
    new QShortcut(
        QKeySequence::PreviousChild, this, [this] { stepTab(-1); }, Qt::WindowShortcut);
}

void TabControl::stepTab(int step) {
    const int count = m_tabBar->count();
    for (int i = 1; i < count; ++i) {
        const int index = ((m_tabBar->currentIndex() + step * i) % count + count) % count;
        if (m_tabBar->isTabEnabled(index)) {
            m_tabBar->setCurrentIndex(index);
            return;
        }
    }
}

void TabControl::addPage(QWidget* page) {
    m_pages.append(page);
    showCurrentPage();
}

void TabControl::setCurrentIndex(int index) {
    m_tabBar->setCurrentIndex(index);
}

int TabControl::currentIndex() const {
    return m_tabBar->currentIndex();
}

void TabControl::setTabEnabled(int index, bool enabled) {
    m_tabBar->setTabEnabled(index, enabled);
}

bool TabControl::isTabEnabled(int index) const {
    return m_tabBar->isTabEnabled(index);
}

void TabControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_tabBar->setGeometry(0, 0, width(), m_tabBarHeight);
}

void TabControl::showCurrentPage() {
    const int current = m_tabBar->currentIndex();
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(i == current);
}
