/*
 * Writes the messages of a run without the window as console lines. detail gathers lines, each
 * text once, until the next Ok message. showMessage prints that message to standard output or
 * standard error, according to the outcome so far, with the gathered details after it. Any other
 * button style is answered at once, without printing.
 */
#include "ConsoleUser.h"

#include "platform/Journal.h"

#include <algorithm>

#include <utility>

QString ConsoleUser::line(const QString& title, const QString& text) {
    QString folded = text;
    // Pairs go first, so "a\r\nb" becomes "a b" with one space, not two.
    folded.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    folded.replace(u'\r', u' ').replace(u'\n', u' ');
    return title + QStringLiteral(": ") + folded;
}

Answer ConsoleUser::showMessage(const QString& text, const QString& title, int style) {
    const int buttons = style & MessageStyle::ButtonMask;
    if (buttons != MessageStyle::Ok)
        return buttons == MessageStyle::YesNo ? Answer::Yes : Answer::Cancel;
    const bool success = m_outcome.good();
    std::FILE* stream = success ? m_out : m_err;
    PrintLine(stream, success ? Priority::Info : Priority::Error, line(title, text));
    // exchange empties the list, so each detail follows one message only.
    for (const Detail& more : std::exchange(m_details, {}))
        PrintLine(stream, priorityOf(more.kind), more.text);
    return Answer::Ok;
}

Priority ConsoleUser::priorityOf(LineKind kind) {
    switch (kind) {
        case LineKind::Cause:
            return Priority::Error;
        case LineKind::Remark:
            return Priority::Warning;
        default:
            return Priority::Info;
    }
}

void ConsoleUser::detail(const QString& text, LineKind kind) {
    const bool said = std::any_of(m_details.cbegin(), m_details.cend(),
                                  [&](const Detail& detail) { return detail.text == text; });
    if (!said)
        m_details.append({text, kind});
}

void ConsoleUser::remark(const QString& text) {
    PrintLine(m_err, Priority::Warning, text);
}
