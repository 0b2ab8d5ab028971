#pragma once

#include <QString>

#include <optional>

// Text that goes into SQL, made so that no setting and no file name can change the statement.
namespace SqlText {

// 'text' with every apostrophe doubled.
QString literal(const QString& text);
// [name] with every ']' doubled.
QString identifier(const QString& name);

}  // namespace SqlText

// Whether the server runs on this computer: the computer's name found inside the name the server
// reports, both in upper case without surrounding blanks (MYPC matches MYPC\SQLEXPRESS). A server
// that reports no name, and a computer without one, never match.
bool IsThisComputerTheServer(const std::optional<QString>& reportedName,
                             const QString& computerName);

// The connection string for a server setting. A value holding ';', '{' or '}' is braced, with
// '}' doubled, so that no setting can add keywords of its own.
QString SqlConnectionString(const QString& server);
