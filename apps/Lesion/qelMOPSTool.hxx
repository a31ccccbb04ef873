/*
 * Runs one lesion segmentation from image files to image files. Execute loads the modalities,
 * interleaves them into one vector image, loads the optional mask, configures the filter from
 * m_Parameters, updates it and writes four results under the output prefix. Headers are checked
 * before voxels are loaded, and the first modality sets the grid that the others and the mask must
 * share. PrintMOPSLines has to attach its observers before the filter's Update, because the
 * progress lines are driven by the filter's events. ITK exceptions caught while a modality is read
 * give -1; the others pass to the caller.
 */
#ifndef qelMOPSTool_hxx
#define qelMOPSTool_hxx

#include "itkMOPSImageFilter.hxx"
#include "qelMOPSImageUtils.h"
#include "qelMOPSTool.h"
#include "qelReadImage.h"
#include "qelOutputFileSet.h"

#include <itkImageFileReader.h>

#include <iostream>

namespace qel
{

/** The console lines of a MOPS run, printed on standard output as the
 *  filter reports its reading, steps and iterations. */
template<class TFilter>
void
PrintMOPSLines(const TFilter * filter)
{
  // The list's text selects the line: exactly "population feature" prints the feature list's path,
  // and any other text is taken as the label list. The path comes from the filter, not from the
  // event, so the raw filter pointer held by the callback must still be valid when the event
  // fires.
  OnEvent<ReadingImageListEvent>(
    filter,
    [filter](const ReadingImageListEvent & list)
    {
      if (list.GetText() == "population feature")
      {
        std::cout << "\tOpen Population Feature File: " << filter->GetPopulationFeatureList() << std::endl;
      }
      else
      {
        std::cout << std::endl << "\tOpen Population Label File:" << filter->GetPopulationLabelList() << std::endl;
      }
    });
  OnEvent<ReadingImageEvent>(filter,
                             [](const ReadingImageEvent & image)
                             {
                               std::cout << "\t\tLoading Input image " << static_cast<std::size_t>(image.GetNumber())
                                         << " " << image.GetText() << std::endl;
                             });
  OnEvent<DefaultComputationMaskEvent>(
    filter, [](const DefaultComputationMaskEvent &)
    { std::cout << std::endl
                << "No computation mask specified, using the whole image" << std::endl; });
  // The line is left open while the step runs, so it is flushed; otherwise the text could sit in
  // the buffer until the step is over.
  OnEvent<StepStartEvent>(filter, [](const StepStartEvent & step)
                          { std::cout << "\n"
                                      << step.GetText() << "... " << std::flush; });
  OnEvent<TimedStepEvent>(filter,
                          [](const TimedStepEvent & step)
                          {
                            // Steps are told apart by their literal text, so rewording one in the
                            // filter silently moves it to the general form below. This step only
                            // prints "Done!" and drops its seconds.
                            if (step.GetText() == "Computing Reference Population Model")
                            {
                              std::cout << "Done!" << std::endl;
                            }
                            else if (step.GetText() == "Initialize Reference Population Model")
                            {
                              std::cout << std::endl
                                        << step.GetText() << " in: " << step.GetNumber() << " seconds" << std::endl;
                            }
                            else
                            {
                              std::cout << "\t" << step.GetText() << " Step in: " << step.GetNumber() << " seconds"
                                        << std::endl;
                            }
                          });
  // The count is read from the filter when the event fires, so it is the filter's current value.
  OnEvent<itk::IterationEvent>(filter, [filter](const itk::IterationEvent &)
                               { std::cout << "Iteration: " << filter->GetNumberOfIterationsRun() << std::endl; });
  OnEvent<StepSkippedEvent>(filter,
                            [](const StepSkippedEvent & step)
                            {
                              std::cout << "\t" << step.GetText()
                                        << " Step: no voxel to estimate from, the previous parameters are kept"
                                        << std::endl;
                            });
}

// Needs at least one input path, because inputs[0] supplies the grid of the vector image.
// CreateMOPSWorker refuses zero modalities, but SetParameters does not check the list it is given.
template<class T, unsigned int VDimension>
int
MOPS<T, VDimension>::Execute()
{
  using ImageType = itk::Image<T, VDimension>;
  using VectorImageType = itk::VectorImage<T, VDimension>;
  using MaskImageType = itk::Image<unsigned char, VDimension>;
  using FilterType = itk::MOPSImageFilter<T, VDimension>;
  const MOPSParameters & p = m_Parameters;

  std::cout << "\n#### MOPS MODEL ESTIMATOR ####" << std::endl;
  // Comes before the first reader, since an ITK reader looks for its ImageIO among the registered
  // factories.
  RegisterImageIOFactories();
  std::vector<typename ImageType::Pointer> inputs;
  for (std::size_t i = 0; i < p.InputImages.size(); ++i)
  {
    std::cout << "Load Input Image " << i + 1 << ": " << p.InputImages[i] << std::endl;
    auto reader = itk::ImageFileReader<ImageType>::New();
    reader->SetFileName(p.InputImages[i]);
    // Shared by the header read and the voxel read below, so both report on standard output and
    // end the run with the same -1.
    auto readFailed = [](const itk::ExceptionObject & e)
    {
      std::cout << "ExceptionObject caught " << std::endl;
      std::cout << e << std::endl;
      return -1;
    };
    try
    {
      reader->UpdateOutputInformation();
      // A reader with a scalar pixel type would convert a multi-component file to one value per
      // voxel without complaint, so the count is taken from the file's own header.
      if (reader->GetImageIO()->GetNumberOfComponents() != 1)
      {
        mops::Fail("Input image " + std::to_string(i + 1) + " " + p.InputImages[i] + " has " +
                   std::to_string(reader->GetImageIO()->GetNumberOfComponents()) +
                   " components per voxel; each modality is a scalar image");
      }
    }
    catch (const itk::ExceptionObject & e)
    {
      return readFailed(e);
    }
    // The grids are compared from the headers, before any voxel is read.
    if (i > 0)
    {
      // Stands outside both try blocks: a grid mismatch reaches the caller as an exception and is
      // not turned into -1. The first image has nothing to be compared with.
      mops::RequireSameGrid<VDimension>(inputs[0], reader->GetOutput(),
                                        "Input image " + std::to_string(i + 1) + " " + p.InputImages[i]);
    }
    try
    {
      reader->Update();
    }
    catch (const itk::ExceptionObject & e)
    {
      return readFailed(e);
    }
    typename ImageType::Pointer image = reader->GetOutput();
    // Detaches the image from its reader, which goes out of scope at the end of this pass; the
    // smart pointer in inputs keeps the voxels.
    image->DisconnectPipeline();
    inputs.push_back(image);
  }

  std::cout << "\tBuilding Input VectorImage... ";
  const unsigned int n = static_cast<unsigned int>(inputs.size());
  auto               subject = VectorImageType::New();
  subject->SetRegions(inputs[0]->GetLargestPossibleRegion());
  subject->SetSpacing(inputs[0]->GetSpacing());
  subject->SetOrigin(inputs[0]->GetOrigin());
  subject->SetDirection(inputs[0]->GetDirection());
  // Must precede Allocate, which sizes the buffer as voxels times components.
  subject->SetNumberOfComponentsPerPixel(n);
  subject->Allocate();
  {
    const std::size_t voxels = subject->GetLargestPossibleRegion().GetNumberOfPixels();
    T *               values = subject->GetBufferPointer();
    for (unsigned int j = 0; j < n; ++j)
    {
      const T * modality = inputs[j]->GetBufferPointer();
      for (std::size_t v = 0; v < voxels; ++v)
      {
        // A vector image stores all components of a voxel side by side. With n = 2, voxel 3 of
        // modality 1 goes to values[3 * 2 + 1], that is values[7]. One index v serves all
        // modalities because their grids agree and each was read whole.
        values[v * n + j] = modality[v];
      }
    }
  }
  std::cout << "Done!\n" << std::endl;

  typename MaskImageType::Pointer mask;
  if (p.MaskGiven)
  {
    std::cout << "Load Computation Mask: " << p.MaskImage << "\n" << std::endl;
    // Tested before a reader is made, so a mask option with an empty value gets its own message.
    // No try surrounds the mask's loading, so its exceptions leave Execute.
    if (p.MaskImage.empty())
    {
      mops::Fail("The computation mask path is empty");
    }
    auto reader = itk::ImageFileReader<MaskImageType>::New();
    reader->SetFileName(p.MaskImage);
    reader->UpdateOutputInformation();
    if (reader->GetImageIO()->GetNumberOfComponents() != 1)
    {
      mops::Fail("The computation mask " + p.MaskImage + " has " +
                 std::to_string(reader->GetImageIO()->GetNumberOfComponents()) +
                 " components per voxel; it must have 1");
    }
    // The subject carries the first modality's geometry, so this holds the mask to the same grid
    // as the inputs, again before its voxels are read.
    mops::RequireSameGrid<VDimension>(subject, reader->GetOutput(), "The computation mask " + p.MaskImage);
    reader->Update();
    mask = reader->GetOutput();
    mask->DisconnectPipeline();
  }

  std::cout << "Initializing MOPS Estimator" << std::endl;
  auto filter = FilterType::New();
  // Attached before Update, during which the filter does its work; observers added afterwards
  // would miss those events.
  PrintMOPSLines(filter.GetPointer());
  filter->SetInput(subject);
  filter->SetPopulationFeatureList(p.PopulationFeatureList);
  filter->SetPopulationLabelList(p.PopulationLabelList);
  filter->SetPopulationLabelRadius(p.LabelRadius);
  filter->SetPopulationFeatureRadius(p.FeatureRadius);
  if (p.MaskGiven)
  {
    filter->SetComputationMask(mask);
  }
  // The count must not be negative here: the cast would turn -1 into 4294967295 iterations. The
  // same holds for the thread count below.
  filter->SetMaxIteration(static_cast<unsigned int>(p.MaximumIterations));
  filter->SetConvergenceThreshold(static_cast<double>(p.ConvergenceThreshold));
  filter->SetNumberOfWorkUnits(static_cast<unsigned int>(p.NumberOfThreads));
  filter->SetLesionThreshold(p.LesionThreshold);
  // Needs its own flag because modality 0 is a valid choice and cannot stand for "not given". The
  // tissue list needs none, as an empty list already means no constraint.
  if (p.ModalityConstrainGiven)
  {
    filter->SetModalityConstrain(p.ModalityConstrain);
  }
  filter->SetTissueConstrain(p.TissueConstrain);

  std::cout << "\tFeature Neighborhood radius: " << p.FeatureRadius << " voxels" << std::endl;
  std::cout << "\tLabel Neighborhood radius: " << p.LabelRadius << " voxels" << std::endl;
  std::cout << "\tMax. Iterations: " << p.MaximumIterations << std::endl;
  std::cout << "\tStopping Criteria: " << static_cast<double>(p.ConvergenceThreshold) << std::endl;
  std::cout << "\tUsed Threads: " << p.NumberOfThreads << std::endl;
  // Without the request the filter's own trimming settings stay untouched, and the proportion in
  // the parameters is neither used nor printed.
  if (p.TrimmingRequested)
  {
    filter->SetUseTrimming(true);
    filter->SetTrimmingProportion(static_cast<double>(p.TrimmingProportion));
    // For display only, so 0.8 prints as 80%; the filter receives the fraction.
    const float percent = 100.0f * p.TrimmingProportion;
    std::cout << "\tTrimming Proportion: " << static_cast<double>(percent) << "%" << std::endl;
  }

  // The whole estimation runs here, so the result getters below must come after it.
  filter->Update();

  // The posteriors are written apart from the filter, so that no pipeline
  // update can reset their component count.
  typename VectorImageType::Pointer posteriors = filter->GetOutput();
  posteriors->DisconnectPipeline();
  // The four outputs appear together or not at all.
  OutputFileSet outputs;
  WriteImage<VectorImageType>(filter->GetLesionProbabilityImage(), p.OutputPrefix + "-LesionProbability.nrrd", true,
                              outputs);
  WriteImage<ImageType>(filter->GetLesionSegmentationImage(), p.OutputPrefix + "-LesionSegmentation.nrrd", true,
                        outputs);
  WriteImage<VectorImageType>(posteriors, p.OutputPrefix + "-TissueProbability.nrrd", true, outputs);
  WriteImage<ImageType>(filter->GetClassifiedImage(), p.OutputPrefix + "-TissueSegmentation.nrrd", true, outputs);
  // Reached only when all four writes have returned. An exception from any of them skips this call
  // and leaves the set uncommitted.
  outputs.Commit();
  return 0;
}

} // namespace qel

#endif
