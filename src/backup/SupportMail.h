#pragma once

#include "platform/Failure.h"

#include <QString>

class BusyPointer;
class Database;

// The backup's support e-mail steps, run only while chkEmail is ticked.
class SupportMail {
public:
    virtual ~SupportMail() = default;
    // Whether the support ID and description are filled in; tells the user when not.
    virtual bool inputsComplete() = 0;
    // Reads the customer's registration record from the database opened for compaction.
    virtual Result<void> readRegistration(Database& database) = 0;
    // Sends the archive; may end the program, with the pointer back to normal.
    virtual void send(const QString& archivePath, bool compressTicked, BusyPointer& busy) = 0;
};

// Until the e-mail is built, the steps let the backup go on and do nothing.
class NoSupportMail : public SupportMail {
public:
    bool inputsComplete() override { return true; }
    Result<void> readRegistration(Database&) override { return {}; }
    void send(const QString&, bool, BusyPointer&) override {}
};
