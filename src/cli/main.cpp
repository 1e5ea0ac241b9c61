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
    // A run's large buffers (decoder state, blocks of file bytes as they grow) come and go
    // while small records of every picture stay. glibc raises its mmap threshold as large
    // blocks are freed, after which such buffers are carved from the heap between the
    // records, and the holes they leave stay resident: the peak then grows with the number
    // of pictures. A fixed threshold keeps each in a mapping of its own; the file bytes, the
    // largest, are reused rather than mapped afresh for every picture (see TJPEGImage).
    // It lies above what a picture's tap tables, rows and thumbnails take (up to a few
    // hundred KiB each, two sets for a responsive page): those stay in the heap, and the
    // trim threshold below keeps the heap's freed memory for the next picture instead of
    // giving its top back to the system after nearly every picture, to be faulted in and
    // zeroed by the kernel again. What stays is heap the run once had in use.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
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
