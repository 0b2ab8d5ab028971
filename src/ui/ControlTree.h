#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

enum class ControlKind {
    Frame,
    Panel,
    CheckBox,
    TabControl,
    TabPage,
    SpinButton,
    Label,
    TextBox,
    MultiLineTextBox,
    CommandButton,
    ListView,
    ProgressBar,
};

namespace ControlStyle {
constexpr unsigned Bold = 1;
constexpr unsigned Red = 2;
constexpr unsigned Black = 4;
constexpr unsigned Centred = 8;
constexpr unsigned Checked = 16;
constexpr unsigned Hidden = 32;
constexpr unsigned LeftAligned = 64;
}  // namespace ControlStyle

// One control of the window as it was designed: positions in twips, relative to the container.
struct ControlSpec {
    QString name;
    ControlKind kind;
    QString parent;  // empty: the window itself
    QString caption;
    QRect twips;
    int tabOrder;
    unsigned style = 0;
    QString accessibleDescription = {};
    QStringList tabs = {};  // a tab control's tab captions
};

namespace WindowDesign {
constexpr int ClientWidthTwips = 4320;
constexpr int ClientHeightTwips = 4470;
constexpr int TwipsPerInch = 1440;
}  // namespace WindowDesign

// The whole window, in the order the designer laid it out; containers come before their children.
const QList<ControlSpec>& MainWindowControls();
