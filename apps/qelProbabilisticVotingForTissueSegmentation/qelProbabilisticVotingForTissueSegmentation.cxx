// Segments a target image into tissue labels by voting over templates
// registered to it (a label map and its intensity image each): every template
// gives tissue-label probabilities for the target from the local intensities
// of target and template, and each voxel takes the label whose probability,
// summed over the templates, is largest.

#include "itkEstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter.h"
#include "itkProbabilisticVotingImageFilter.h"
#include "qelImageListFile.h"
#include "qelLabelFusionProgram.h"
#include "qelTemplateProgram.h"
#include "qelWriteImage.h"

#include <itkTimeProbe.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{

using ScalarImageType = itk::Image<double, 3>;
using ProbabilityImageType = itk::VectorImage<double, 3>;
using PDFFilterType =
  itk::EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter<ScalarImageType,
                                                                                   ProbabilityImageType>;
using VotingFilterType = itk::ProbabilisticVotingImageFilter<ProbabilityImageType, ScalarImageType>;

int
Run(const qel::TemplateProgramOptions & o, itk::TimeProbe & timer)
{
  std::vector<std::string> segmentations;
  if (!qel::ReadImageListOrReport(o.segmentationList, segmentations, std::cerr))
  {
    return qel::ImageListMissingStatus;
  }
  for (unsigned int i = 0; i < segmentations.size(); ++i)
  {
    std::cout << "Loading image " << i << " " << segmentations[i] << "..." << std::endl;
  }
  if (segmentations.empty())
  {
    std::cout << qel::NoImageInListMessage << std::endl;
    return 1;
  }
  std::vector<std::string> images;
  if (!qel::ReadPairedImageList(o.imageList, segmentations, images))
  {
    return qel::ImageListMissingStatus;
  }

  const ScalarImageType::Pointer target = qel::ReadImageFile<ScalarImageType>(o.target);
  auto                           voting = VotingFilterType::New();
  // The default-mask line, then the size of the voted region.
  qel::PrintLineOnEvent<qel::DefaultComputationMaskEvent>(voting, qel::WholeImageMaskLine);
  qel::PrintRegionSizeLines(voting.GetPointer());
  for (unsigned int i = 0; i < segmentations.size(); ++i)
  {
    voting->SetInput(
      i, qel::EstimateTemplateProbabilities<PDFFilterType>(o, target, nullptr, segmentations[i], images[i]));
    std::cout << "Segmentation PDF for template " << i << " is estimated." << std::endl;
  }

  std::cout << "Now we segment the image" << std::endl;
  voting->SetNumberOfWorkUnits(o.threads);
  voting->Update();
  if (!o.labelMap.empty())
  {
    qel::WriteImage(voting->GetOutput(), o.labelMap, false);
  }

  timer.Stop();
  std::cout << "Total computation time: " << timer.GetTotal() << std::endl;
  return 0;
}

} // namespace

int
main(int argc, char * argv[])
{
  qel::TemplateProgramCommandLine   commandLine("Segments a target image into tissue labels from templates registered to it "
                                              "(label maps and their intensity images, listed in two files): each voxel takes "
                                              "the label of largest probability summed over the templates.",
                                              " (accepted and passed on; the tissue probabilities use no search "
                                                  "window, so it does not change the result)");
  const qel::TemplateProgramOptions o = commandLine.Parse(argc, argv);

  itk::TimeProbe timer;
  timer.Start();

  return qel::RunReportingErrors([&] { return Run(o, timer); });
}
