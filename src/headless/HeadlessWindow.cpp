#include "HeadlessWindow.h"

#include <unistd.h>

HeadlessWindow::HeadlessWindow(std::FILE* progress)
    : m_progress(progress && ::isatty(::fileno(progress)) ? progress : nullptr) {}

void HeadlessWindow::setProgress(float percent) {
    if (!m_progress)
        return;
    const int shown = int(percent);
    if (shown == m_shown)
        return;
    m_shown = shown;
    // One line, drawn over; wiped at the end so that the outcome stands alone.
    if (shown >= 100)
        std::fputs("\r     \r", m_progress);
    else
        std::fprintf(m_progress, "\r%3d%%", shown);
    std::fflush(m_progress);
}
