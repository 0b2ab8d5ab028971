/*
 * Turns a zip run's numeric result into a message box for the user. A fixed table pairs each code
 * with its wording, and DoErrorRoutine looks the code up there. The exception is 503, whose
 * wording depends on the operation in the shared state and, for a backup, on whether the SQL
 * Server variant is in use. The title names a restore instead of a backup only for the
 * restore-side 503 and for the refused-passphrase code during a restore. A code that matches no
 * row shows no box at all.
 */
#include "ZipMessages.h"

#include "SharedState.h"
#include "UserInterface.h"
#include "archive/ZipResult.h"

namespace {

// One table row: a result code and the UTF-16 literal shown for it. It is held as a raw pointer so
// the whole table can be constexpr.
struct Message {
    qint32 code;
    const char16_t* text;
};

// The words for every code; 503 depends on the operation and is chosen below.
constexpr Message kMessages[] = {
    {1, u"Error 1: Backup procedure already started"},
    {500, u"Error 500: The zip file is empty."},
    {501, u"Error 501: Can not seek in the zip file."},
    {502, u"Error 502: Premature end of the zip file encountered."},
    {504, u"Error 504: An error occured while trying to create the temporary file."},
    {505, u"Error 505: An error occured while reading data from the zip file."},
    {506, u"Error 506: An error occured while trying to write to the temporary file."},
    {507, u"Error 507: An error occured while trying to write to the zip file."},
    {508, u"Error 508: Can not move the temporary zip file to the real zip file location."},
    {509, u"Error 509: Nothing to do! Perhaps the VH6 file is not in the root folder?"},
    {510, u"Error 510: Can not update and span the zip file."},
    {511, u"Error 511: The system ran out of memory."},
    {512, u"Error 512: The value specified was too small."},
    {513, u"Error 513: Could not find the self-extractor binary specified in the module property."},
    {514,
     u"Error 514: An error occured while reading data from the self-extractor binary specified in "
     u"the module property."},
    {515,
     u"Error 515: The library was instructed to remove or add files to an existing spanned or "
     u"split zip file. This type of operation is not supported."},
    {516, u"Error 516: The current instance of the library is already running another operation."},
    {517,
     u"Error 517: The library was instructed to abort the current operation during the occurrence "
     u"of the InsertDisk event."},
    {518, u"Error 518: The current operation was successfully aborted."},
    {519, u"Error 519: The zip file specified in the property name is invalid."},
    {520,
     u"Error 520: An invalid string was passed in the vaDataToCompress parameter of the "
     u"ZippingMemoryFile event."},
    {521,
     u"Error 521: An invalid byte array was passed in the vaDataToCompress parameter of the "
     u"ZippingMemoryFile event. "},
    {522,
     u"Error 522: The array passed in the vaDataToCompress parameter of the ZippingMemoryFile "
     u"event was not a 1-dimensional array."},
    {523,
     u"Error 523: The array passed in the vaDataToCompress parameter of the ZippingMemoryFile "
     u"event was not a byte array."},
    {524,
     u"Error 524: The data in the string or array passed to the vaDataToCompress parameter of the "
     u"ZippingMemoryFile event cannot be accessed by the library."},
    {525,
     u"Error 525: An invalid data type was received by the library for the vaDataToCompress "
     u"parameter of the ZippingMemoryFile event. "},
    {526, u"Error 526: There were warnings during the operation."},
    {527,
     u"Error 527: Some of the files to process were skipped (not processed) during the operation "
     u"because of errors. The most likely cause for this is that Varnholt is open on a computer. "
     u"Please close Varnholt on all computers and try to restore your data again."},
    {528,
     u"Error 528: The library was instructed to abort the current operation during the occurrence "
     u"of the DiskNotEmpty event."},
    {529,
     u"Error 529: The RemoveFiles method was called, but the UseTempFile property was set to "
     u"False."},
    {531, u"Error 531: No message."},
    // Nothing more is said: what a wrong passphrase was like would help whoever guesses.
    {kPassphraseRefused, u"The passphrase does not open this archive."},
    {999, u"Error 999: An unexpected error occured in the library."},
};

// The backup wording of 503 for the file-database variant, which allows removable drives as long
// as they are writable.
constexpr char16_t kBackupFileDatabase503[] =
    u"Error 503: The zip file could not be created to the specified drive. Please set the "
    u"destination to a local, writable drive. If this is your local hard drive, make sure you "
    u"have permissions to write to that drive. If it is a removeable drive, make sure you have "
    u"the permissions to write to it, and that the drive is valid and working properly.";
// The backup wording of 503 for the SQL Server variant, which rules out removable and network
// drives as destinations.
constexpr char16_t kBackupSqlServer503[] =
    u"Error 503: The zip file could not be created to the specified drive. Please set the "
    u"destination to a local, writable drive. If this is your local hard drive, make sure you "
    u"have permissions to write to that drive. Removeable or network drives are not permissable "
    u"when using the SQL Server version.";
// The 503 wording for any operation other than Backup: there the archive is read, so the failure
// is one of finding it rather than creating it.
constexpr char16_t kRestore503[] =
    u"Error 503: The zip file could not be found on the specified drive. Please verify that the "
    u"drive is valid, and that the file exists.";

}  // namespace

// ErrCode is copied into a local first. The title starts as the backup one and changes only on the
// two restore paths below.
void DoErrorRoutine(const qint32& ErrCode, const SharedState& state, UserInterface& user) {
    const qint32 code = ErrCode;
    QString title = QStringLiteral("Backup error message");
    QString text;
    // 503 is kept out of the table because one code needs three wordings. CurrentOperation
    // "Backup" picks one of two by IsSqlServer; every other operation gets the restore wording and
    // title.
    if (code == 503) {
        if (state.CurrentOperation == u"Backup") {
            text = QString::fromUtf16(state.IsSqlServer ? kBackupSqlServer503
                                                        : kBackupFileDatabase503);
        } else {
            text = QString::fromUtf16(kRestore503);
            title = QStringLiteral("Restore error message");
        }
    } else {
        // On the table path only the refused passphrase gets a restore title; every other table
        // code keeps the backup title even during a restore.
        if (code == kPassphraseRefused && state.CurrentOperation == u"Restore")
            title = QStringLiteral("Restore error message");
        // The scan goes over every row without stopping at a match, so if a code appeared twice
        // the last row would win.
        for (const Message& message : kMessages) {
            if (message.code == code)
                text = QString::fromUtf16(message.text);
        }
        // No row matched and text is still empty, so nothing is shown; codes absent from the
        // table, 0 among them, pass silently this way.
        if (text.isEmpty())
            return;
    }
    // Every message, error or not, is shown with a single OK button in the information style.
    user.showMessage(text, title, MessageStyle::Ok | MessageStyle::Information);
}
