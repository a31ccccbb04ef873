#ifndef qelTractFiles_h
#define qelTractFiles_h

#include "qelTractSelection.h"

#include <string>

class vtkPolyData;

namespace qel
{
namespace tract
{

/** Whether the mesh writer knows the format of a tract file name; prints why
 *  not on standard error. Programs call it before their work. */
bool
CheckTractFileName(const std::string & fileName);

/** Writes a tract file; false after a message on standard error when it was
 *  not written. */
bool
WriteTracts(vtkPolyData * tracts, const std::string & fileName);

/** The ROI image; null after a message naming the file on standard error
 *  when it cannot be read. */
LabelImageType::Pointer
ReadROI(const std::string & fileName);

/** The labels of a label list option (see ParseLabelList); false after a
 *  message on standard error when the text is no list of integers. */
bool
ReadLabelList(const std::string & text, const std::string & optionName, std::vector<long long> & labels);

} // namespace tract
} // namespace qel

#endif
