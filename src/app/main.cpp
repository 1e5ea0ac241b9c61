// Quiltview: turns JPEG photographs into one HTML page of thumbnails.

#include "Main.h"
#include "Application.h"
#include "Dialogs.h"
#include "Generate.h"
#include "TemporaryFiles.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#ifndef QV_VERSION
#define QV_VERSION "unknown"
#endif

namespace {

const char* const HelpText = "usage: quiltview [--help] [--version] [PAGE]\n"
                             "\n"
                             "Shows the Quiltview window: pick JPEG photographs, give them captions and write\n"
                             "them as one HTML page of thumbnails. quiltview-cli writes the same page from the\n"
                             "command line.\n"
                             "\n"
                             "  PAGE                   a page Quiltview wrote, opened as Open page does\n"
                             "  --help                 show this text\n"
                             "  --version              show the version\n";

// Answered before QApplication looks for a display, so that both work in a plain
// terminal. Every other argument is left to Qt, as before.
std::optional<int> AnswerInformationOption(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quiltview %s\n", QV_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(HelpText, stdout);
            return 0;
        }
    }
    return std::nullopt;
}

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
    if (const std::optional<int> answered = AnswerInformationOption(argc, argv))
        return *answered;

    // A window killed while it writes a page leaves no hidden temporary file behind.
    qv::RemoveTemporaryFilesOnSignals();
    Application app(argc, argv);
    qv::SetUpApplication(app);

    qv::Form1 = new qv::TForm1;
    qv::GenerateForm = new qv::TGenerateForm(qv::Form1);
    qv::GenerateForm->hide();

    qv::Form1->show();
    // Once the window is on the screen, so that a page that cannot be read is reported
    // over it.
    if (const std::optional<std::string> page = qv::PageArgument(std::vector<std::string>(argv, argv + argc)))
        QTimer::singleShot(0, qv::Form1, [page] { qv::Form1->OpenPage(*page); });
    const int result = app.exec();

    // Released in the reverse order of their creation.
    delete qv::GenerateForm;
    qv::GenerateForm = nullptr;
    delete qv::Form1;
    qv::Form1 = nullptr;
    return result;
}
