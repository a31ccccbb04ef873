// Segments a target image by fusing templates registered to it (a label map
// and its intensity image each). Every template gives label probabilities for
// the target from its labels and the local intensities of target and template,
// estimated where the templates' label maps disagree; a two-class
// probabilistic STAPLE over the templates fuses them label by label, and each
// voxel takes the label of highest fused probability.

#include "itkEstimatePDFFromIntensityAndLabelInformationImageFilter.h"
#include "itkGenerateMaskFromInputImagesImageFilter.h"
#include "itkProbabilisticSTAPLEImageFilter.h"
#include "qelImageListFile.h"
#include "qelLabelFusionProgram.h"
#include "qelLabelFusionImageUtils.h"
#include "qelTemplateProgram.h"
#include "qelWriteImage.h"

#include <itkTimeProbe.h>

#include <algorithm>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace
{

using LabelMapType = itk::Image<unsigned int, 3>;
using MaskType = itk::Image<unsigned char, 3>;
using ScalarImageType = itk::Image<double, 3>;
using ProbabilityImageType = itk::VectorImage<double, 3>;
using MaskFilterType = itk::GenerateMaskFromInputImagesImageFilter<LabelMapType, MaskType>;
using PDFFilterType =
  itk::EstimatePDFFromIntensityAndLabelInformationImageFilter<ScalarImageType, ProbabilityImageType>;
using STAPLEFilterType = itk::ProbabilisticSTAPLEImageFilter<ProbabilityImageType>;

/** The disagreement mask of the listed label maps; names gets the list. */
MaskType::Pointer
ComputeDisagreementMask(const std::vector<std::string> & names, const std::string & listFile, unsigned int threads)
{
  // The observer is attached before the inputs and before Update, so an event raised at any point
  // of the computation still prints its line.
  auto filter = MaskFilterType::New();
  qel::PrintLineOnEvent<qel::DefaultComputationMaskEvent>(filter, qel::WholeImageMaskLine);
  LabelMapType::Pointer first;
  for (unsigned int k = 0; k < names.size(); ++k)
  {
    std::cout << "Loading image " << k << " " << names[k] << "..." << std::endl;
    const LabelMapType::Pointer labels = qel::ReadListedImage<LabelMapType>(names[k], listFile);
    // The first label map is kept as the reference grid. Every map, the first included, is
    // compared with it before it becomes an input, so one pass is enough to compare the whole
    // list, and a message can name both files involved.
    if (k == 0)
    {
      first = labels;
    }
    qel::CheckSameGrid<3>(first, "template label map " + names[0], labels, "Template label map " + names[k]);
    filter->SetInput(k, labels);
  }
  filter->SetNumberOfWorkUnits(threads);
  filter->Update();
  MaskType::Pointer mask = filter->GetOutput();
  // Cuts the tie between the mask and the filter, which goes out of scope on return. A later
  // Update further down the pipeline then treats the mask as plain data and does not try to run
  // this filter again.
  mask->DisconnectPipeline();
  return mask;
}

/** Component l of every template's probabilities fused by a two-class STAPLE:
 *  the posterior probability of class 1 is written into component l of
 *  `fused`. A template without label l gives it probability 0. */
void
FuseLabel(unsigned int l, const std::vector<ProbabilityImageType::Pointer> & templates, unsigned int threads,
          ProbabilityImageType * fused)
{
  // A new filter is made on every call, so no performance estimate or prior carries over from one
  // label to the next. The settings are fixed here; the command line has no say in them.
  auto staple = STAPLEFilterType::New();
  staple->SetPriorUpdate(false);
  staple->SetUnderflowProtection(0);
  staple->SetOverrideComputationRegion(true);
  staple->SetPriorWeighting(0.0);
  staple->SetMaximumIterations(100);
  staple->SetRelativeConvergenceThreshold(1e-8);
  staple->SetComputeIntersectionMask(true);
  for (unsigned int j = 0; j < templates.size(); ++j)
  {
    const ProbabilityImageType * source = templates[j];
    // K belongs to this template alone: templates may have different numbers of components, so it
    // is read anew for each of them.
    const unsigned int           K = source->GetNumberOfComponentsPerPixel();
    const itk::SizeValueType     n = source->GetLargestPossibleRegion().GetNumberOfPixels();
    auto                         rater = ProbabilityImageType::New();
    rater->CopyInformation(source);
    rater->SetRegions(source->GetLargestPossibleRegion());
    rater->SetNumberOfComponentsPerPixel(2);
    rater->Allocate();
    const double * p = source->GetBufferPointer();
    double *       r = rater->GetBufferPointer();
    for (itk::SizeValueType i = 0; i < n; ++i)
    {
      // Components of a voxel lie side by side: with K = 3, label 1 of voxel 2 is p[7]. The test l
      // < K matters because label 3 of voxel 2 would otherwise read p[9], which is label 0 of
      // voxel 3.
      const double value = l < K ? p[i * K + l] : 0.0;
      // The pair sums to one: a probability of 0.7 becomes (0.3, 0.7), class 0 standing for "not
      // label l" and class 1 for "label l".
      r[2 * i] = 1.0 - value;
      r[2 * i + 1] = value;
    }
    staple->SetInput(j, rater);
  }
  // The class count comes from input 0, hence the inputs are set first; it is 2 here, as every
  // rater was built with two components. The initialisation calls follow once both inputs and
  // class count are known.
  staple->SetnbClasses(staple->GetInput(0)->GetNumberOfComponentsPerPixel());
  staple->InitializeExpertParameters(0.99);
  staple->InitializePriorFromData();
  staple->SetNumberOfWorkUnits(threads);
  staple->Update();

  const unsigned int       L = fused->GetNumberOfComponentsPerPixel();
  const itk::SizeValueType n = fused->GetLargestPossibleRegion().GetNumberOfPixels();
  const double *           posterior = staple->GetOutput()->GetBufferPointer();
  double *                 f = fused->GetBufferPointer();
  for (itk::SizeValueType i = 0; i < n; ++i)
  {
    // The posterior has two components per voxel and `fused` has L. With L = 4 and l = 2, voxel 5
    // copies posterior[11] into f[22]; the other labels of that voxel stay untouched.
    f[i * L + l] = posterior[2 * i + 1];
  }
}

/** The label of the largest component at every voxel; ties go to the lower label. */
LabelMapType::Pointer
LabelOfLargest(const ProbabilityImageType * fused)
{
  auto labels = LabelMapType::New();
  labels->CopyInformation(fused);
  labels->SetRegions(fused->GetLargestPossibleRegion());
  labels->Allocate();
  const unsigned int       L = fused->GetNumberOfComponentsPerPixel();
  const itk::SizeValueType n = fused->GetLargestPossibleRegion().GetNumberOfPixels();
  const double *           f = fused->GetBufferPointer();
  unsigned int *           out = labels->GetBufferPointer();
  for (itk::SizeValueType i = 0; i < n; ++i)
  {
    const double * v = f + i * L;
    unsigned int   best = 0;
    for (unsigned int c = 1; c < L; ++c)
    {
      // The strict comparison is what keeps the lower label on a tie: (0.2, 0.5, 0.5) gives 1. A
      // voxel whose components are all equal, for instance all zero, gets label 0.
      if (v[c] > v[best])
      {
        best = c;
      }
    }
    out[i] = best;
  }
  return labels;
}

// Carries out the whole segmentation and returns the exit status: 0 on success, 1 for an empty
// list, ImageListMissingStatus when a list cannot be used. Other failures leave as exceptions for
// the wrapper in main.
int
Run(const qel::TemplateProgramOptions & o, itk::TimeProbe & timer)
{
  std::vector<std::string> segmentations;
  if (!qel::ReadImageListOrReport(o.segmentationList, segmentations, std::cerr))
  {
    return qel::ImageListMissingStatus;
  }
  // Must come before the steps below, since probabilities[0] is used further on without another
  // test.
  if (segmentations.empty())
  {
    std::cout << qel::NoImageInListMessage << std::endl;
    return 1;
  }
  MaskType::Pointer mask = ComputeDisagreementMask(segmentations, o.segmentationList, o.threads);
  std::cout << "Now we have the mask" << std::endl;

  std::vector<std::string> images;
  if (!qel::ReadPairedImageList(o.imageList, segmentations, images))
  {
    return qel::ImageListMissingStatus;
  }

  const ScalarImageType::Pointer target = qel::ReadImageFile<ScalarImageType>(o.target);
  // The mask stands in for all the label maps here: they were compared with one another while it
  // was computed, so one comparison with the target covers them all.
  qel::CheckSameGrid<3>(mask, "the template label maps", target, "The target image " + o.target);

  std::vector<ProbabilityImageType::Pointer> probabilities;
  for (unsigned int i = 0; i < segmentations.size(); ++i)
  {
    // Entry i of both lists describes the same template, so the order of the two files decides
    // which label map goes with which intensity image.
    probabilities.push_back(
      qel::EstimateTemplateProbabilities<PDFFilterType>(o, target, mask, segmentations[i], images[i]));
    std::cout << "Segmentation PDF for template " << i << " is estimated." << std::endl;
  }

  std::cout << "Now we segment the image" << std::endl;
  // Every label of any template is fused.
  unsigned int L = 0;
  // With templates of 3 and 5 components L becomes 5, and FuseLabel then gives labels 3 and 4
  // probability 0 for the first template.
  for (const auto & p : probabilities)
  {
    L = std::max(L, p->GetNumberOfComponentsPerPixel());
  }
  auto fused = ProbabilityImageType::New();
  fused->CopyInformation(probabilities[0]);
  fused->SetRegions(probabilities[0]->GetLargestPossibleRegion());
  fused->SetNumberOfComponentsPerPixel(L);
  fused->Allocate();
  std::fill(fused->GetBufferPointer(),
            fused->GetBufferPointer() + fused->GetLargestPossibleRegion().GetNumberOfPixels() * L, 0.0);
  // Each label is fused on its own against "everything else", so the L results at a voxel need not
  // sum to one. They are only compared with each other afterwards.
  for (unsigned int l = 0; l < L; ++l)
  {
    FuseLabel(l, probabilities, o.threads, fused);
    std::cout << "We are done with label " << l << std::endl;
  }

  const LabelMapType::Pointer labels = LabelOfLargest(fused);
  if (!o.labelMap.empty())
  {
    qel::WriteImage(labels.GetPointer(), o.labelMap, false);
  }

  timer.Stop();
  std::cout << "Total computation time: " << timer.GetTotal() << std::endl;
  return 0;
}

} // namespace

int
main(int argc, char * argv[])
{
  qel::TemplateProgramCommandLine   commandLine("Segments a target image by fusing templates registered to it (label maps "
                                              "and their intensity images, listed in two files): where the templates "
                                              "disagree, label probabilities from the target's intensities are fused by "
                                              "probabilistic STAPLE, and each voxel takes the most probable label.");
  const qel::TemplateProgramOptions o = commandLine.Parse(argc, argv);

  itk::TimeProbe timer;
  timer.Start();

  return qel::RunReportingErrors([&] { return Run(o, timer); });
}
