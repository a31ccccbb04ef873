#ifndef qelVendorTagSeries_h
#define qelVendorTagSeries_h

#include "qelConvertDICOMMOSAICBase.h"
#include "qelDICOMSeriesFileNames.h"

#include <itkMetaDataDictionary.h>

#include <map>
#include <string>
#include <vector>

namespace qel
{

/** \brief What the vendor-tag worker reads of a series' DICOM attributes
 *  (all but the pixels); independent of the pixel type. */
namespace VendorTagSeries
{

/** The files of a series grouped by their volume number (2005,1413) (0 for a
 *  file without it), in ascending number. Each volume's files are ordered by
 *  their position along the slice normal, lowest first (files without a
 *  position keep their order): a vendor series repeats every position once
 *  per volume, so the series' own order may run either way. The attributes
 *  come from the generator's scan where it holds the file. */
std::map<unsigned int, std::vector<std::string>>
SplitIntoVolumes(const std::vector<std::string> & names, const DICOMSeriesFileNames & scanned);

/** Reports the tag table of a volume (Series Description, Sequence Name,
 *  Series Number, Series Time, Number of slices) from the image IO's
 *  dictionary and returns the values, sanitised for file names. */
std::vector<std::string>
ReadTagTable(const itk::MetaDataDictionary & dictionary);

/** Reports the b-value (2001,1003) and gradient (2005,10B0..10B2) of a
 *  volume's first file and sets them in the record. Returns false (with a
 *  warning) when the volume cannot be listed in a diffusion header: no
 *  b-value, or b > 0 without a gradient. Without a gradient b = 0 gives
 *  "0 0 0". */
bool
ReadDiffusion(const std::string & firstFile, const DICOMSeriesFileNames & scanned, DWIData & record);

} // namespace VendorTagSeries

} // namespace qel

#endif
