// Quiltview: turns JPEG photographs into one HTML page of thumbnails.

#include "Main.h"
#include "Dialogs.h"
#include "Generate.h"

#include <QApplication>

namespace {

// Every handler reports its own errors; this is the last line, so that nothing thrown
// inside an event ever unwinds through Qt.
class Application final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        bool handled = false;
        qv::Guarded(qv::Form1, [&] { handled = QApplication::notify(receiver, event); });
        return handled;
    }
};

}  // namespace

int main(int argc, char* argv[])
{
    Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quiltview"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quiltview"));

    qv::Form1 = new qv::TForm1;
    qv::GenerateForm = new qv::TGenerateForm(qv::Form1);
    qv::GenerateForm->hide();

    qv::Form1->show();
    const int result = app.exec();

    // Released in the reverse order of their creation.
    delete qv::GenerateForm;
    qv::GenerateForm = nullptr;
    delete qv::Form1;
    qv::Form1 = nullptr;
    return result;
}
