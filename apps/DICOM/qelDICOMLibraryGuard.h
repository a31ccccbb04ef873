#ifndef qelDICOMLibraryGuard_h
#define qelDICOMLibraryGuard_h

namespace qel
{

/** The DICOM library stops the process by a failed internal check on some
 *  damaged files (an abort). After this call such a stop prints a message on
 *  standard error and ends the process with status 1 instead. */
void
ReportDICOMLibraryStops();

} // namespace qel

#endif
