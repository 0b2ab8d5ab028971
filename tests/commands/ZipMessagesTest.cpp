/*
 * Checks the message boxes DoErrorRoutine shows for zip result codes, and the window output of
 * ZipEvents, the listener a LibZipComponent calls during a run. Error codes are tested as a table
 * under both operations, with code 503 across operation and database mode, a refused passphrase,
 * and codes that show nothing. The ZipEvents tests call the completion, disk-prompt, progress and
 * overwrite handlers directly with a stubbed activity. They then attach the listener to a real
 * archive run and to a doctored archive whose extraction asks for a disk.
 */
#include "archive/LibZipComponent.h"
#include "archive/ZipResult.h"
#include "commands/ZipEvents.h"
#include "commands/ZipMessages.h"

#include "commands/SharedState.h"
#include "support/QtPrinters.h"
#include "support/ScriptedUser.h"
#include "support/TempHost.h"
#include "support/WindowStub.h"

#include <QDir>

#include <gtest/gtest.h>

#include <climits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Sets only the two fields these tests vary: the operation name and the database mode.
SharedState stateFor(const QString& operation, bool sqlServer) {
    SharedState state;
    state.CurrentOperation = operation;
    state.IsSqlServer = sqlServer;
    return state;
}

TEST(DoErrorRoutine, ShowsTheWordsOfEveryCode) {
    const struct {
        qint32 code;
        QString text;
    } rows[] = {
        {1, u"Error 1: Backup procedure already started"_s},
        {500, u"Error 500: The zip file is empty."_s},
        {501, u"Error 501: Can not seek in the zip file."_s},
        {502, u"Error 502: Premature end of the zip file encountered."_s},
        {504, u"Error 504: An error occured while trying to create the temporary file."_s},
        {505, u"Error 505: An error occured while reading data from the zip file."_s},
        {506, u"Error 506: An error occured while trying to write to the temporary file."_s},
        {507, u"Error 507: An error occured while trying to write to the zip file."_s},
        {508, u"Error 508: Can not move the temporary zip file to the real zip file location."_s},
        {509, u"Error 509: Nothing to do! Perhaps the VH6 file is not in the root folder?"_s},
        {510, u"Error 510: Can not update and span the zip file."_s},
        {511, u"Error 511: The system ran out of memory."_s},
        {512, u"Error 512: The value specified was too small."_s},
        {513,
         u"Error 513: Could not find the self-extractor binary specified in the module property."_s},
        {514,
         u"Error 514: An error occured while reading data from the self-extractor binary specified in the module property."_s},
        {515,
         u"Error 515: The library was instructed to remove or add files to an existing spanned or split zip file. This type of operation is not supported."_s},
        {516,
         u"Error 516: The current instance of the library is already running another operation."_s},
        {517,
         u"Error 517: The library was instructed to abort the current operation during the occurrence of the InsertDisk event."_s},
        {518, u"Error 518: The current operation was successfully aborted."_s},
        {519, u"Error 519: The zip file specified in the property name is invalid."_s},
        {520,
         u"Error 520: An invalid string was passed in the vaDataToCompress parameter of the ZippingMemoryFile event."_s},
        {521,
         u"Error 521: An invalid byte array was passed in the vaDataToCompress parameter of the ZippingMemoryFile event. "_s},
        {522,
         u"Error 522: The array passed in the vaDataToCompress parameter of the ZippingMemoryFile event was not a 1-dimensional array."_s},
        {523,
         u"Error 523: The array passed in the vaDataToCompress parameter of the ZippingMemoryFile event was not a byte array."_s},
        {524,
         u"Error 524: The data in the string or array passed to the vaDataToCompress parameter of the ZippingMemoryFile event cannot be accessed by the library."_s},
        {525,
         u"Error 525: An invalid data type was received by the library for the vaDataToCompress parameter of the ZippingMemoryFile event. "_s},
        {526, u"Error 526: There were warnings during the operation."_s},
        {527,
         u"Error 527: Some of the files to process were skipped (not processed) during the operation because of errors. The most likely cause for this is that Varnholt is open on a computer. Please close Varnholt on all computers and try to restore your data again."_s},
        {528,
         u"Error 528: The library was instructed to abort the current operation during the occurrence of the DiskNotEmpty event."_s},
        {529,
         u"Error 529: The RemoveFiles method was called, but the UseTempFile property was set to False."_s},
        {531, u"Error 531: No message."_s},
        {999, u"Error 999: An unexpected error occured in the library."_s},
    };
    // A fresh ScriptedUser per call keeps shown() to that call's box, and one Ok answer is queued
    // for it; each code is tried under both operation names.
    for (const auto& row : rows) {
        for (const QString& operation : {u"Backup"_s, u"Restore"_s}) {
            SCOPED_TRACE(row.code);
            ScriptedUser user;
            user.setNextAnswer(Answer::Ok);
            DoErrorRoutine(row.code, stateFor(operation, false), user);
            // During a restore too, every code but 503 speaks of a backup.
            const QList<ShownMessage> expected = {{row.text, u"Backup error message"_s, 64}};
            EXPECT_EQ(user.shown(), expected);
        }
    }
}

TEST(DoErrorRoutine, Code503DependsOnTheOperation) {
    const QString fileDatabase =
        u"Error 503: The zip file could not be created to the specified drive. Please set the "
        u"destination to a local, writable drive. If this is your local hard drive, make sure you "
        u"have permissions to write to that drive. If it is a removeable drive, make sure you have "
        u"the permissions to write to it, and that the drive is valid and working properly."_s;
    const QString sqlServer =
        u"Error 503: The zip file could not be created to the specified drive. Please set the "
        u"destination to a local, writable drive. If this is your local hard drive, make sure you "
        u"have permissions to write to that drive. Removeable or network drives are not "
        u"permissable when using the SQL Server version."_s;
    const QString restore =
        u"Error 503: The zip file could not be found on the specified drive. Please verify that "
        u"the drive is valid, and that the file exists."_s;
    // Code 503 is the one code whose text follows the operation. Only the exact word Backup gets
    // the backup texts, split by database mode, while lower-case backup and an empty name fall to
    // the restore text and title.
    const struct {
        QString operation;
        bool sqlServer;
        ShownMessage message;
    } cases[] = {
        {u"Backup"_s, false, {fileDatabase, u"Backup error message"_s, 64}},
        {u"Backup"_s, true, {sqlServer, u"Backup error message"_s, 64}},
        {u"Restore"_s, false, {restore, u"Restore error message"_s, 64}},
        {u"Restore"_s, true, {restore, u"Restore error message"_s, 64}},
        {u"backup"_s, false, {restore, u"Restore error message"_s, 64}},
        {QString(), false, {restore, u"Restore error message"_s, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation.toStdString());
        ScriptedUser user;
        user.setNextAnswer(Answer::Ok);
        const qint32 code = 503;
        DoErrorRoutine(code, stateFor(c.operation, c.sqlServer), user);
        EXPECT_EQ(user.shown(), QList<ShownMessage>{c.message});
    }
}

// A refused passphrase is said in one sentence and nothing more, under the operation's title.
TEST(DoErrorRoutine, ARefusedPassphraseSaysNothingElse) {
    // The passphrase box takes its title from the operation, and its style is given as flags
    // rather than a number.
    for (const auto& [operation, title] : {std::pair{u"Restore"_s, u"Restore error message"_s},
                                           std::pair{u"Backup"_s, u"Backup error message"_s}}) {
        ScriptedUser user;
        user.setNextAnswer(Answer::Ok);
        DoErrorRoutine(kPassphraseRefused, stateFor(operation, false), user);
        const ShownMessage refused{u"The passphrase does not open this archive."_s, title,
                                   MessageStyle::Ok | MessageStyle::Information};
        EXPECT_EQ(user.shown(), QList<ShownMessage>{refused});
    }
    EXPECT_EQ(DescribeZipResult(kPassphraseRefused),
              u"The passphrase does not open this archive."_s);
}

TEST(DoErrorRoutine, CodesWithoutWordsShowNothing) {
    // Neighbours of the table's ranges, the negative of 503 and the int extremes; no answer is
    // queued because no box is expected.
    for (const qint32 code : {0, 2, 499, 530, 533, 998, 1000, -1, -503, INT_MIN, INT_MAX}) {
        ScriptedUser user;
        DoErrorRoutine(code, stateFor(u"Backup"_s, false), user);
        EXPECT_TRUE(user.shown().isEmpty()) << code;
    }
}

// A component whose activity the test chooses: a preview or a listing is no run of ours.
struct ActivityStub : LibZipComponent {
    qint32 activity = 3;
    qint32 ActivityKind() const override { return activity; }
};

// The four arguments differ by activity. For 3 and 4 the second and third are the processed and
// skipped counts and the fourth is the error code, while for 1 and 2 the first is the count. A
// count of 0 or more gets a space where a minus sign would be, so 1 prints as two spaces then 1,
// and -3 as one space then -3.
TEST(ZipEvents, CompletionLinesWithTheirSignPlaces) {
    const struct {
        qint32 activity;
        QList<qint32> arguments;
        QStringList lines;
    } cases[] = {
        {3,
         {1, 1, 0, 0},
         {u"Process Completed. Error code: 0"_s, DescribeZipResult(0),
          u"Total number of files processed:  1"_s, u"Total number of files skipped:  0"_s}},
        {4,
         {1, 0, 1, 527},
         {u"Process Completed. Error code: 527"_s, DescribeZipResult(527),
          u"Total number of files processed:  0"_s, u"Total number of files skipped:  1"_s}},
        {4,
         {0, -3, -12, -5},
         {u"Process Completed. Error code: -5"_s, DescribeZipResult(-5),
          u"Total number of files processed: -3"_s, u"Total number of files skipped: -12"_s}},
        {1,
         {7, 0, 0, 0},
         {u"Process Completed. Error code: 0"_s, DescribeZipResult(0),
          u"Total number of files previewed:  7"_s}},
        {2,
         {-2, 0, 0, 0},
         {u"Process Completed. Error code: 0"_s, DescribeZipResult(0),
          u"Total number of files listed: -2"_s}},
    };
    for (const auto& c : cases) {
        WindowStub window;
        ScriptedUser user;
        ActivityStub component;
        component.activity = c.activity;
        ZipEvents events(window, user, component);
        // Each completion writes to its own fresh stub window, so results holds only that call's
        // lines.
        events.ProcessCompleted(c.arguments[0], c.arguments[1], c.arguments[2], c.arguments[3]);
        EXPECT_EQ(window.results, c.lines);
    }
    // INT_MIN has no positive counterpart, yet the sign place still gives its full digits.
    EXPECT_EQ(ZipEvents::withSignPlace(INT_MIN), u"-2147483648"_s);
}

TEST(ZipEvents, DiskPromptsProgressAndOverwrite) {
    WindowStub window;
    ScriptedUser user;
    LibZipComponent component;
    ZipEvents events(window, user, component);

    // Answers are used in order: Ok, Cancel, Ok for the three prompts.
    user.setNextAnswer(Answer::Ok);
    user.setNextAnswer(Answer::Cancel);
    user.setNextAnswer(Answer::Ok);
    bool go = false;
    // Disk 0 asks for the last disk of the set, and any other number asks for that disk; go
    // follows the answer, Ok giving true and Cancel false.
    events.InsertDisk(0, go);
    EXPECT_TRUE(go);
    events.InsertDisk(2, go);
    EXPECT_FALSE(go);
    events.InsertDisk(12, go);
    EXPECT_TRUE(go);
    const QList<ShownMessage> expected = {
        {u"This zip file is part of a multidisk zip file. Please insert the last disk of the set."_s,
         u"Backup/Restore Utility"_s, 49},
        {u"Please insert disk #2"_s, u"Backup/Restore Utility"_s, 49},
        {u"Please insert disk #12"_s, u"Backup/Restore Utility"_s, 49},
    };
    EXPECT_EQ(user.shown(), expected);

    events.ProgressUpdate(u"WQUENLO.MDB"_s, 42);
    // The progress percent reaches the window as a float.
    EXPECT_EQ(window.progress, 42.0f);
    bool replace = false;
    // replace comes back true, and none of these handlers writes result lines.
    events.OverwriteQuery(u"/x/WQUENLO.MDB"_s, u"WQUENLO.MDB"_s, replace);
    EXPECT_TRUE(replace);
    EXPECT_TRUE(window.results.isEmpty());
}

// The handlers on a real run: a cancelled disk prompt ends it with 517, and the list says so.
TEST(ZipEvents, RealRunFeedsTheWindow) {
    TempHost host;
    const QString data = host.addDrive(u'c');
    // 300000 bytes of one letter give the archive real data to compress.
    TempHost::writeFile(data + u"/WQUENLO.MDB"_s, QByteArray(300000, 'v'));
    WindowStub window;
    ScriptedUser user;
    LibZipComponent zip;
    ZipEvents events(window, user, zip);
    // Attaching the listener makes the component call the handlers during CreateArchive and
    // ExtractArchive.
    zip.setListener(&events);
    ASSERT_EQ(zip.CreateArchive({host.folder() + u"/VH6.zip"_s, data, u"WQUENLO.MDB"_s}), 0);
    // The last progress report of the finished run is 100.
    EXPECT_EQ(window.progress, 100.0f);
    EXPECT_EQ(window.results,
              (QStringList{u"Process Completed. Error code: 0"_s, DescribeZipResult(0),
                           u"Total number of files processed:  1"_s,
                           u"Total number of files skipped:  0"_s}));

    QByteArray spanned = TempHost::readFile(host.folder() + u"/VH6.zip"_s);
    // In the zip format the end-of-central-directory record holds its disk number four bytes after
    // the signature. Setting it to 1 makes the archive read as part of a multidisk set, so
    // extraction asks for a disk.
    spanned[spanned.lastIndexOf("PK\x05\x06") + 4] = 1;
    TempHost::writeFile(host.folder() + u"/VH6.zip"_s, spanned);
    user.setNextAnswer(Answer::Cancel);
    // The queued Cancel answers that disk prompt, and the run ends with 517.
    EXPECT_EQ(zip.ExtractArchive({host.folder() + u"/VH6.zip"_s, u"WQUENLO.MDB"_s, data}), 517);
    // Results build up across both runs; mid(4) skips the four lines of the creation run.
    EXPECT_EQ(window.results.mid(4),
              (QStringList{u"Process Completed. Error code: 517"_s, DescribeZipResult(517),
                           u"Total number of files processed:  0"_s,
                           u"Total number of files skipped:  0"_s}));
    // The disk prompt is the only box.
    EXPECT_EQ(user.shown().size(), 1);
}

}  // namespace
