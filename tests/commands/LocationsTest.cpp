/*
 * Checks the pure helpers and the browse command from commands/Locations.h. SpinStepBack and
 * SpinStepForward are fed single captions, and the expected results show they move only a single
 * capital A–Z and stop at both ends. RestoreSourceBrowse is run against a WindowStub, a
 * ScriptedUser that supplies the chosen file names and records each file dialog, and a DriveMap
 * built over a TempHost. The browse object keeps the last chosen name between runs.
 */
#include "commands/Locations.h"
#include "platform/DriveMap.h"
#include "support/TempHost.h"

#include "support/QtPrinters.h"
#include "support/ScriptedUser.h"
#include "support/WindowStub.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Only a lone capital from A to Z moves. Lower case, digits, the empty string, two letters and Ä
// all come back unchanged, and A back or Z forward stays put.
TEST(SpinSteps, MoveOneCapitalLetterAndStopAtTheEnds) {
    const struct {
        QString caption, back, forward;
    } cases[] = {
        {u"A"_s, u"A"_s, u"B"_s},    {u"B"_s, u"A"_s, u"C"_s},
        {u"M"_s, u"L"_s, u"N"_s},    {u"Y"_s, u"X"_s, u"Z"_s},
        {u"Z"_s, u"Y"_s, u"Z"_s},    {u"c"_s, u"c"_s, u"c"_s},
        {u"1"_s, u"1"_s, u"1"_s},    {QString(), QString(), QString()},
        {u"AB"_s, u"AB"_s, u"AB"_s}, {u"\u00c4"_s, u"\u00c4"_s, u"\u00c4"_s},
    };
    for (const auto& c : cases) {
        // The caption is streamed in so a failure names its case.
        EXPECT_EQ(SpinStepBack(c.caption), c.back) << c.caption.toStdString();
        EXPECT_EQ(SpinStepForward(c.caption), c.forward) << c.caption.toStdString();
    }
}

TEST(SpinSteps, WalkTheWholeAlphabetWithoutWrapping) {
    QString letter = u"C"_s;
    QString seen;
    // From C, 23 steps reach Z and the 24th stays there, so the string ends in "ZZ".
    for (int i = 0; i < 24; ++i) {
        letter = SpinStepForward(letter);
        seen += letter;
    }
    EXPECT_EQ(seen, u"DEFGHIJKLMNOPQRSTUVWXYZZ"_s);
    letter = u"C"_s;
    // C goes back to B, then A, and the third step stays on A.
    for (int i = 0; i < 3; ++i)
        letter = SpinStepBack(letter);
    EXPECT_EQ(letter, u"A"_s);
}

TEST(RestoreSourceBrowse, OffersTheModesFilesAndKeepsTheLastName) {
    WindowStub window;
    ScriptedUser user;
    RestoreSourceBrowse browse;
    TempHost host;
    const DriveMap drives(host.folder());
    window.drive = u"Q"_s;  // a drive without an entry: the dialog shows the drives

    user.setNextFileName(u"/media/usb/VH612042026.zip"_s);
    // The bool picks the filter: false gave the zip filter in the first dialog, true the BAK
    // filter in the second.
    browse.run(window, user, false, drives);
    EXPECT_EQ(window.source, u"/media/usb/VH612042026.zip"_s);

    // Cancel keeps what was chosen before; the dialog opens with the last name.
    user.setNextFileName(std::nullopt);
    browse.run(window, user, true, drives);
    EXPECT_EQ(window.source, u"/media/usb/VH612042026.zip"_s);

    ASSERT_EQ(user.dialogs().size(), 2);
    const FileDialogRequest& first = user.dialogs()[0];
    EXPECT_EQ(first.filter, u"Zip Files (*.zip)|*.zip"_s);
    EXPECT_EQ(first.filterIndex, 3);
    EXPECT_EQ(first.flags, 4);
    EXPECT_EQ(first.fileName, QString());
    EXPECT_EQ(first.folder, drives.devicesFolder());
    const FileDialogRequest& second = user.dialogs()[1];
    EXPECT_EQ(second.filter, u"BAK Files (*.bak)|*.bak"_s);
    EXPECT_EQ(second.fileName, u"/media/usb/VH612042026.zip"_s);
    // The second dialog opens in the folder of the remembered name, not in the devices folder.
    EXPECT_EQ(second.folder, u"/media/usb"_s);
    EXPECT_TRUE(user.shown().isEmpty());
    EXPECT_TRUE(user.allAnswersUsed());

    // A file on a mapped drive is shown by its drive path, as the messages name it.
    const QString e = host.addDrive(u'e');
    user.setNextFileName(e + u"/VH612042026.zip"_s);
    browse.run(window, user, false, drives);
    // The window shows the drive form, while fileName() keeps the real host path.
    EXPECT_EQ(window.source, u"E:\\VH612042026.zip"_s);
    EXPECT_EQ(browse.fileName(), e + u"/VH612042026.zip"_s);
}

}  // namespace
