// quiltview-cli: the page generator for scripts and large sets of pictures. The same
// engine as the window: for the same pictures, captions, texts and settings both write
// the same files.

#include "Arguments.h"
#include "Errors.h"
#include "Interrupts.h"
#include "Messages.h"
#include "Run.h"

#include <exception>
#include <iostream>

#include <malloc.h>

#ifndef QV_VERSION
#define QV_VERSION "unknown"
#endif

using namespace qvcli;

int main(int argc, char** argv)
{
    // A run's large buffers (decoder state, tap tables, blocks of file bytes as they
    // grow) come and go while small records of every picture stay. glibc raises its mmap
    // threshold as large blocks are freed, after which such buffers are carved from the
    // heap between the records, and the holes they leave stay resident: the peak then
    // grows with the number of pictures. A fixed threshold (its starting value) keeps
    // each in a mapping of its own; the file bytes, the largest, are reused rather than
    // mapped afresh for every picture (see TJPEGImage).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // With the threshold fixed, glibc also keeps its starting trim threshold (128 KiB): the
    // top of the heap went back to the system after nearly every picture, and that
    // picture's tap tables, rows and thumbnails (tens of KiB each, two sets for a
    // responsive page) came back as fresh pages, each faulted in and zeroed by the kernel.
    // What stays now is heap the run once had in use, so the peak does not move.
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);

    Arguments args;
    try {
        args = ParseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << Program << ": " << Shown(e.Reason) << '\n' << UsageText();
        return ExitUsage;
    }
    if (args.Help) {
        std::cout << UsageText() << '\n' << HelpText();
        return ExitOk;
    }
    if (args.Version) {
        std::cout << Program << ' ' << QV_VERSION << '\n';
        return ExitOk;
    }

    CatchInterrupts();
    Console console(args.Quiet);
    try {
        return Run(args, console);
    } catch (const PageRefused& e) {
        console.Error(e.Reason);
        return ExitUsage;
    } catch (const qv::EAbort&) {
        console.Error("interrupted; the page was not written");
        return ExitInterrupted;
    } catch (const std::exception& e) {
        console.Error(Describe(e));
    }
    return ExitFailed;
}
