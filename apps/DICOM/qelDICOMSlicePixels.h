#ifndef qelDICOMSlicePixels_h
#define qelDICOMSlicePixels_h

#include <itkImageIOBase.h>

#include <cstddef>
#include <string>

namespace qel
{

/** \brief Reads the pixels of one single-frame DICOM image of one sample per
 *  pixel into `buffer` exactly as ITK's DICOM image IO reads them:
 *  the DICOM library decodes the file, and rescales the values by the file's
 *  own slope and intercept when they are not 1 and 0. The file is opened
 *  and parsed once (the image IO parses it twice per slice, for its
 *  information and for its pixels, and fills its dictionary each time).
 *
 *  Returns false, leaving the buffer undefined, when the file does not fit
 *  this path: unreadable or damaged, not `width` x `height` pixels of one
 *  frame, colour, packed or single-bit samples, or values whose type after
 *  the rescale is not `component`. The caller then reads through the image
 *  IO, which reports the file's own failure. `origin` receives the position
 *  of the file's first pixel, as the image IO reports it. */
bool
ReadDICOMSlicePixels(const std::string & fileName, itk::IOComponentEnum component, size_t width, size_t height,
                     void * buffer, double origin[3]);

} // namespace qel

#endif
