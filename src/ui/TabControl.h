#pragma once

#include <QList>
#include <QWidget>

class QTabBar;

// Tabs over pages that keep the positions they were designed with.
class TabControl : public QWidget {
    Q_OBJECT

public:
    TabControl(const QStringList& captions, int tabBarHeight, QWidget* parent = nullptr);

    void addPage(QWidget* page);
    QTabBar* tabBar() const { return m_tabBar; }
    QWidget* page(int index) const { return m_pages.value(index); }

    // 0-based, as Qt counts tabs.
    void setCurrentIndex(int index);
    int currentIndex() const;
    void setTabEnabled(int index, bool enabled);
    bool isTabEnabled(int index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showCurrentPage();
    // To the next enabled tab in the step's direction, round from the last to the first.
    void stepTab(int step);

    QTabBar* m_tabBar;
    QList<QWidget*> m_pages;
    int m_tabBarHeight;
};
