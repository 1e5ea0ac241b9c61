#pragma once
// Everything the engine's test suites share: scratch folders and files, test pictures,
// the reference programs, child processes and failures.

#include "ErrorOf.h"
#include "Files.h"
#include "Pictures.h"
#include "Processes.h"
#include "Tools.h"
