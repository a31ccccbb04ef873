/*
 * Installs a SIGABRT handler that writes a fixed message and leaves through _exit, so neither
 * atexit handlers nor static destructors run in the aborting process.
 */
#include "qelDICOMLibraryGuard.h"

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace
{

extern "C" void
onAbort(int)
{
  // Only async-signal-safe calls here.
  static const char message[] =
    "\nError: the DICOM library stopped on a damaged file (see the line above); the run ends here.\n";
  // Less one, so the terminating NUL is not written.
  const ssize_t written = ::write(STDERR_FILENO, message, sizeof(message) - 1);
  (void)written;
  ::_exit(1);
}

} // namespace

namespace qel
{

void
ReportDICOMLibraryStops()
{
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = onAbort;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, nullptr);
}

} // namespace qel
