/*
 * Finds the page to open among the command line's arguments and gives Qt the program's names.
 */
#include "Application.h"

#include <QApplication>
#include <QGuiApplication>

namespace qv {

std::optional<std::string> PageArgument(const std::vector<std::string>& arguments)
{
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Testing empty() first keeps front() off an empty string, which is returned as a page; a
        // lone "-" is skipped as an option.
        if (optionsEnded || argument.empty() || argument.front() != '-')
            return argument;
    }
    return std::nullopt;
}

void SetUpApplication(QApplication& application)
{
    Q_UNUSED(application);
    QApplication::setApplicationName(QStringLiteral("Quiltview"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quiltview"));
}

}  // namespace qv
