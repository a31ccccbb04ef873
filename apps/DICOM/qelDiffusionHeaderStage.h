#ifndef qelDiffusionHeaderStage_h
#define qelDiffusionHeaderStage_h

#include "qelConvertDICOMMOSAICBase.h"

#include <set>
#include <string>
#include <vector>

namespace qel
{

/** \brief Writes the NRRD diffusion headers of the converted volumes: the
 *  records grouped by series key (keys in byte order), one header
 *  <prefix>diffusion<key>.nhdr per group of at least two records, listing the
 *  group's volume files with the group's largest b-value and one gradient per
 *  volume, scaled so that b = nominal * |g|^2.
 *
 *  A header describes its volumes exactly (their sample type, raw
 *  little-endian samples at the end of each file): a group whose volumes
 *  differ in sample type or size, hold no scalar samples, or lie in files of
 *  another layout than uncompressed NRRD or NIfTI gets no header, with a
 *  message. Returns 0 when every group was written or skipped as one volume,
 *  1 otherwise; a header that cannot be written ends the stage at once. The
 *  header names are added to `writtenFiles`, and a name already there is not
 *  replaced. */
int
WriteDiffusionHeaders(std::vector<DWIData> & records, const std::string & outputPrefix,
                      std::set<std::string> & writtenFiles);

} // namespace qel

#endif
