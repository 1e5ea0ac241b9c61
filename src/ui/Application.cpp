#include "Application.h"

#include <QApplication>
#include <QGuiApplication>

namespace qv {

void SetUpApplication(QApplication& application)
{
    Q_UNUSED(application);
    QApplication::setApplicationName(QStringLiteral("Quiltview"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quiltview"));
}

}  // namespace qv
