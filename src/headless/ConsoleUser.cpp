#include "ConsoleUser.h"

#include <QStringList>

#include <utility>

namespace {

void print(std::FILE* stream, const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

QString ConsoleUser::line(const QString& title, const QString& text) {
    QString folded = text;
    folded.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    folded.replace(u'\r', u' ').replace(u'\n', u' ');
    return title + QStringLiteral(": ") + folded;
}

Answer ConsoleUser::showMessage(const QString& text, const QString& title, int style) {
    const int buttons = style & MessageStyle::ButtonMask;
    if (buttons != MessageStyle::Ok)
        return buttons == MessageStyle::YesNo ? Answer::Yes : Answer::Cancel;
    const bool success = m_outcome.good();
    print(success ? m_out : m_err, line(title, text));
    for (const QString& more : std::exchange(m_details, {}))
        print(success ? m_out : m_err, more);
    return Answer::Ok;
}

void ConsoleUser::detail(const QString& text) {
    if (!m_details.contains(text))
        m_details.append(text);
}

void ConsoleUser::remark(const QString& text) {
    print(m_err, text);
}
