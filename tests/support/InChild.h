#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// What the test process itself cannot be, such as another user or the only one to see a small
// file system: a forked child runs the body and hands back what it returns.
namespace InChild {

// The body's result, or nothing when the child did not end normally.
std::optional<QByteArray> run(const std::function<QByteArray()>& body);

// In the child: becomes the user "nobody" (only root can); false when that failed.
bool becomeNobody();

// In the child: a mount namespace of its own with a file system of `bytes` mounted on folder;
// false where this cannot be done (not root, or no namespaces).
bool mountSmallFileSystem(const QString& folder, qint64 bytes);

// In the child: a mount namespace of its own, in which the mounts below change nothing outside;
// false where this cannot be done.
bool ownMounts();
// A file system of `bytes` on folder, read-only where asked.
bool mountTmpfs(const QString& folder, qint64 bytes, bool readOnly = false);
// The file from in the place of the file to.
bool bindFile(const QString& from, const QString& to);

}  // namespace InChild
