/*
 * Turns the records of converted volumes into detached NRRD headers, one per series. Each group of
 * two or more has its gradients scaled in place, is then checked, and only then has its header
 * text built in memory and written. The scaling comes before the check, so the caller's records
 * change even for a group that is refused. A refused group lets the next series go on, while a
 * failed write ends the loop.
 */
#include "qelDiffusionHeaderStage.h"

#include "qelConvertedVolumeOutput.h"
#include "qelOutputFile.h"

#include <itkMacro.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace qel
{

namespace
{

bool
endsWith(const std::string & text, const std::string & end)
{
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Why the group's volumes cannot be listed in one header, or empty.
std::string
whyNotDescribable(const std::vector<const DWIData *> & group)
{
  // The group must not be empty. Comparing each record with the first is enough to prove them all
  // alike.
  const DWIData & first = *group.front();
  for (const DWIData * r : group)
  {
    if (r->sampleType != first.sampleType || r->sizes != first.sizes)
    {
      return "its volumes differ in sample type or size (" + first.fileName + ": " + first.sampleType + " " +
             first.sizes + ", " + r->fileName + ": " + r->sampleType + " " + r->sizes + ").";
    }
  }
  // The sample types are known to be equal here, so the first one speaks for the whole group.
  if (first.sampleType.empty())
  {
    return "its volumes hold no scalar samples.";
  }
  for (const DWIData * r : group)
  {
    // The header reaches the samples by "byte skip: -1": they must end the
    // file, uncompressed.
    if (!endsWith(r->fileName, ".nrrd") && !endsWith(r->fileName, ".nii"))
    {
      return "the volume file " + r->fileName +
             " does not end in its raw samples (only .nrrd and .nii volumes can be listed).";
    }
  }
  return std::string();
}

// Multiplies the three components by `scale`, so "1 0 0" with 0.5 becomes "0.5 0 0". A text that
// does not parse is returned as it is.
std::string
scaledGradient(const std::string & gradient, double scale)
{
  double g[3];
  if (!ParseGradient(gradient, g))
  {
    return gradient;
  }
  std::ostringstream out;
  out << g[0] * scale << " " << g[1] * scale << " " << g[2] * scale;
  return out.str();
}

} // namespace

int
WriteDiffusionHeaders(std::vector<DWIData> & records, const std::string & outputPrefix,
                      std::set<std::string> & writtenFiles)
{
  // The set drops repeated keys and fixes the order in which the headers are written.
  std::set<std::string> keys;
  for (const auto & r : records)
  {
    keys.insert(r.seriesKey);
  }
  std::cout << "Found " << keys.size() << " DTI series." << std::endl;

  int status = 0;
  for (const auto & key : keys)
  {
    std::vector<DWIData *> group;
    for (auto & r : records)
    {
      if (r.seriesKey == key)
      {
        // Pointers into `records`, so the scaled gradients reach the caller; they stay valid
        // because the vector is not resized here.
        group.push_back(&r);
      }
    }
    if (group.size() < 2)
    {
      std::cout << "Not writing a diffusion header for series " << key << ": it holds one volume only ("
                << group.front()->fileName << ", written as it is)." << std::endl;
      continue;
    }
    unsigned int maximum = 0;
    for (const DWIData * r : group)
    {
      maximum = std::max(maximum, r->bValue);
    }
    for (DWIData * r : group)
    {
      // The strict comparison also rules out a division by zero, since a maximum of 0 has nothing
      // below it. With b = 250 and a maximum of 1000 the factor is sqrt(0.25) = 0.5, and a unit
      // gradient then gives 1000 * 0.5^2 = 250. Volumes at the maximum keep their text untouched.
      if (r->bValue < maximum)
      {
        r->gradient = scaledGradient(r->gradient, std::sqrt(static_cast<double>(r->bValue) / maximum));
      }
    }
    const std::string why = whyNotDescribable(std::vector<const DWIData *>(group.begin(), group.end()));
    if (!why.empty())
    {
      std::cout << "Not writing a diffusion header for series " << key << ": " << why << std::endl;
      // Remembered for the return value while the remaining series are still handled.
      status = 1;
      continue;
    }

    const DWIData &    first = *group.front();
    const DWIData &    last = *group.back();
    std::ostringstream text;
    // The group size becomes the fourth axis: sizes "128 128 60" with 31 volumes read "128 128 60
    // 31", in step with "dimension: 4" and the fourth entries "none" and "list". Directions and
    // origin are those of the group's last volume.
    text << "NRRD0005\n"
         << "# Complete NRRD file format specification at:\n"
         << "# http://teem.sourceforge.net/nrrd/format.html\n"
         << "content: epi-dti-asset\n"
         << "dimension: 4\n"
         << "sizes: " << first.sizes << " " << group.size() << "\n"
         << "type: " << first.sampleType << "\n"
         << "encoding: raw\n"
         << "endian: little\n"
         << "byte skip: -1\n"
         << "space: left-posterior-superior\n"
         << "centers: cell cell cell none\n"
         << "space directions: " << last.spaceDirections << " none\n"
         << "space units: \" mm\" \"mm\" \"mm\"\n";
    if (!last.spaceOrigin.empty())
    {
      text << "space origin: " << last.spaceOrigin << "\n";
    }
    text << "kinds: space space space list\n"
         << "measurement frame: (1,0,0) (0,1,0) (0,0,1)\n"
         << "modality:=DWMRI\n"
         << "DWMRI_b-value:=" << maximum << "\n";
    // Gradient numbers follow the group's order, as does the file list below, so gradient i
    // belongs to the i-th file. The width lasts for one output only and is set again each time;
    // index 7 prints as 0007.
    for (size_t i = 0; i < group.size(); ++i)
    {
      text << "DWMRI_gradient_" << std::setw(4) << std::setfill('0') << i << ":= " << group[i]->gradient << "\n";
    }
    // This must stay the last field, because NRRD takes every line after LIST as a file name.
    text << "data file: LIST\n";
    for (const DWIData * r : group)
    {
      text << r->fileName << "\n";
    }

    const std::string headerName = outputPrefix + "diffusion" + key + ".nhdr";
    try
    {
      // The name is claimed before the file is opened. A name already in the set raises the
      // exception caught below, so the earlier file is left alone and the stage ends with 1.
      if (!writtenFiles.insert(headerName).second)
      {
        itkGenericExceptionMacro(<< "Could not write " << headerName
                                 << ": this run has written a file of that name already; it is not replaced.");
      }
      WriteTextFile(headerName, text.str());
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cout << "Failed writing diffusion header file." << std::endl << e.GetDescription() << std::endl;
      return 1;
    }
  }
  return status;
}

} // namespace qel
