#pragma once

#include "Failure.h"

#include <QString>

// A private folder inside another one, for files that must lie on the same device as their final
// place before they take it. Removed with everything in it when it goes.
class ScratchFolder {
public:
    static Result<ScratchFolder> create(const QString& parent);

    ScratchFolder(ScratchFolder&& other) noexcept : m_path(std::move(other.m_path)) {
        other.m_path.clear();
    }
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ScratchFolder(const ScratchFolder&) = delete;
    ~ScratchFolder();

    const QString& path() const { return m_path; }

private:
    explicit ScratchFolder(QString path) : m_path(std::move(path)) {}

    QString m_path;
};
