#pragma once
// SIGINT, SIGTERM and SIGHUP in the batch tool. The first one asks the run to stop at
// the next picture, so that every file written is whole and no temporary file is left;
// a second one ends the process at once, after removing the temporary file it was
// writing.

namespace qvcli {

void CatchInterrupts();
bool Interrupted();

}  // namespace qvcli
