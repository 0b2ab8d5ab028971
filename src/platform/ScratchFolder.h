#pragma once

#include "Failure.h"
#include "OwnFiles.h"

#include <QString>

// A private folder (mode 0700) inside another one, for files that must lie on the same device as
// their final place before they take it. It is reached only through its descriptor, so that a
// user who may write the parent and renames it away, or puts a link at its name, changes nothing
// of what is done in it. Removed with everything in it when it goes.
class ScratchFolder {
public:
    static Result<ScratchFolder> create(const QString& parent);

    ScratchFolder(ScratchFolder&& other) noexcept = default;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ScratchFolder(const ScratchFolder&) = delete;
    ~ScratchFolder();

    // A path that leads into the folder through its descriptor, for libraries that work by name.
    const QString& path() const { return m_path; }
    int descriptor() const { return m_fd.get(); }
    // The parent, held from before the folder was made.
    int parentDescriptor() const { return m_parent.get(); }
    FileAt at(const QString& name) const;

private:
    ScratchFolder(Descriptor parent, Descriptor fd, QByteArray name);

    Descriptor m_parent;
    Descriptor m_fd;
    QByteArray m_name;
    QString m_path;
};
