#ifndef qelTemplateProgram_h
#define qelTemplateProgram_h

/** \file
 *  What the programs that segment a target from registered templates share:
 *  their command line (target, paired segmentation and image lists, label
 *  map, threads, block and search half sizes, threshold), the pairing of the
 *  two lists and the label probabilities of one template. */

#include "qelCommandLine.h"
#include "qelImageListFile.h"
#include "qelLabelFusionImageUtils.h"
#include "qelLabelFusionProgram.h"

#include <itkImage.h>
#include <itkVectorImage.h>
#include <tclap/CmdLine.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <string>
#include <vector>

namespace qel
{

/** The command line's values. */
struct TemplateProgramOptions
{
  std::string  target;
  std::string  segmentationList;
  std::string  imageList;
  std::string  labelMap;
  unsigned int threads = 1;
  int          block[3] = { 5, 5, 5 };
  int          search[3] = { 1, 1, 1 };
  double       threshold = 4.0;
};

/** \brief The command line of a template program (version 1.0).
 *  `purpose` is what the program does, for its help; `searchNote` is added to
 *  the help of the search half sizes and the threshold (for a program that
 *  does not use them). */
class TemplateProgramCommandLine
{
public:
  explicit TemplateProgramCommandLine(const std::string & purpose, const std::string & searchNote = "")
    : m_Command(purpose, ' ', "1.0")
    , m_SearchX("X", "searchhalfsizex", "Search half size in X direction (default: 1)" + searchNote, false, 1u,
                "search half size X", m_Command)
    , m_SearchY("Y", "searchhalfsizey", "Search half size in Y direction (default: 1)" + searchNote, false, 1u,
                "search half size Y", m_Command)
    // The long name is spelled this way, unlike those of -X and -Y.
    , m_SearchZ("Z", "serachhalfsizez", "Search half size in Z direction (default: 1)" + searchNote, false, 1u,
                "search half size Z", m_Command)
    , m_Threshold("t", "threshold", "Threshold (default: 4)" + searchNote, false, 4.0, "threshold", m_Command)
  {
  }

  /** Parses the command line; a parse error ends the program with status 1
   *  (the parser's own exit). */
  TemplateProgramOptions
  Parse(int argc, const char * const * argv)
  {
    m_Command.parse(argc, argv);
    TemplateProgramOptions o;
    o.target = m_Target.getValue();
    o.segmentationList = m_SegmentationList.getValue();
    o.imageList = m_ImageList.getValue();
    o.labelMap = m_LabelMap.getValue();
    o.threads = m_Threads.getValue();
    const UnsignedArg * block[] = { &m_BlockX, &m_BlockY, &m_BlockZ };
    const UnsignedArg * search[] = { &m_SearchX, &m_SearchY, &m_SearchZ };
    for (unsigned int a = 0; a < 3; ++a)
    {
      o.block[a] = HalfSize(block[a]->getValue());
      o.search[a] = HalfSize(search[a]->getValue());
    }
    o.threshold = m_Threshold.getValue();
    return o;
  }

private:
  using UnsignedArg = TCLAP::ValueArg<Unsigned<unsigned int>>;

  /** A half size for the filters: values past the largest int mean the same
   *  as any size beyond the grid, as windows and blocks end at its borders. */
  static int
  HalfSize(unsigned int value)
  {
    return static_cast<int>(std::min<unsigned int>(value, INT_MAX));
  }

  // Declared in the order of the usage text; the parser outlives its arguments.
  TCLAP::CmdLine               m_Command;
  TCLAP::ValueArg<std::string> m_Target{ "T", "target", "Target Image", true, "", "target image", m_Command };
  TCLAP::ValueArg<std::string> m_SegmentationList{ "S",      "seglist", "File containing a list of segmentations",
                                                   true,     "",        "segmentation list",
                                                   m_Command };
  TCLAP::ValueArg<std::string> m_ImageList{ "I",          "imlist", "File containing a list of images", true, "",
                                            "image list", m_Command };
  TCLAP::ValueArg<std::string> m_LabelMap{
    "O", "outputlabelmap", "Outputs the classification as a label map", false, "", "output label map", m_Command
  };
  UnsignedArg m_Threads{
    "p", "numberofthreads", "Number of threads to run on (default : 1)", false, 1u, "number of threads", m_Command
  };
  UnsignedArg m_BlockX{
    "x", "blockhalfsizex", "Block half size in X direction (default: 5)", false, 5u, "block half size X", m_Command
  };
  UnsignedArg m_BlockY{
    "y", "blockhalfsizey", "Block half size in Y direction (default: 5)", false, 5u, "block half size Y", m_Command
  };
  UnsignedArg m_BlockZ{
    "z", "blockhalfsizez", "Block half size in Z direction (default: 5)", false, 5u, "block half size Z", m_Command
  };
  UnsignedArg             m_SearchX;
  UnsignedArg             m_SearchY;
  UnsignedArg             m_SearchZ;
  TCLAP::ValueArg<double> m_Threshold;
};

/** Reads the image list paired with `segmentations` (the list of images, one
 *  per segmentation): false, with the message printed on the error stream,
 *  when it cannot be opened or its length differs. */
inline bool
ReadPairedImageList(const std::string & fileName, const std::vector<std::string> & segmentations,
                    std::vector<std::string> & images)
{
  if (!ReadImageListOrReport(fileName, images, std::cerr))
  {
    return false;
  }
  if (images.size() != segmentations.size())
  {
    std::cerr << ImageListsDifferMessage << std::endl;
    return false;
  }
  return true;
}

/** The label probabilities of one template (label map and intensity image,
 *  read from the lists) for `target`, by a label-probability filter of type
 *  `TFilter` configured from the options; `mask` may be null. */
template<class TFilter>
itk::VectorImage<double, 3>::Pointer
EstimateTemplateProbabilities(const TemplateProgramOptions & o, const itk::Image<double, 3> * target,
                              MaskImage<3> * mask, const std::string & labelName, const std::string & intensityName)
{
  using ScalarImageType = itk::Image<double, 3>;
  const ScalarImageType::Pointer labels = ReadListedImage<ScalarImageType>(labelName, o.segmentationList);
  const ScalarImageType::Pointer intensities = ReadListedImage<ScalarImageType>(intensityName, o.imageList);
  CheckSameGrid<3>(target, "the target image " + o.target, labels, "Template label map " + labelName);
  CheckSameGrid<3>(target, "the target image " + o.target, intensities, "Template image " + intensityName);

  auto filter = TFilter::New();
  PrintLineOnEvent<DefaultComputationMaskEvent>(filter, WholeImageMaskLine);
  filter->SetInput(0, target);
  filter->SetInput(1, labels);
  filter->SetInput(2, intensities);
  if (mask)
  {
    filter->SetComputationMask(mask);
  }
  filter->SetBlockHalfSizeX(o.block[0]);
  filter->SetBlockHalfSizeY(o.block[1]);
  filter->SetBlockHalfSizeZ(o.block[2]);
  filter->SetSearchHalfSizeX(o.search[0]);
  filter->SetSearchHalfSizeY(o.search[1]);
  filter->SetSearchHalfSizeZ(o.search[2]);
  filter->SetNumberOfWorkUnits(o.threads);
  filter->SetThreshold(o.threshold);
  filter->Update();
  itk::VectorImage<double, 3>::Pointer probabilities = filter->GetOutput();
  probabilities->DisconnectPipeline();
  return probabilities;
}

} // namespace qel

#endif
