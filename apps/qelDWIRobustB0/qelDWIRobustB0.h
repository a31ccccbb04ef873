/*
 * Splits the robust b=0 work into a base that knows nothing of the sample type and holds the
 * options as public fields, and a template that does the whole job in one Execute call. Execute
 * settles the output name, loads the study, gives each volume below the threshold to the robust
 * mean filter as an input of its own, and writes the images the filter yields. For a new series it
 * then joins the robust mean and the remaining volumes in one vector image, which the study writes
 * with matching gradients and b-values. The fields must be set before Execute.
 */
#ifndef qelDWIRobustB0_h
#define qelDWIRobustB0_h

#include "qelDWIStudy.h"
#include "qelFileName.h"
#include "qelRobustMeanImageFilter.h"
#include "qelVectorImageUtils.h"
#include "qelWriteImage.h"

#include <itkLightObject.h>

#include <iostream>
#include <string>

namespace qel
{
namespace DWI
{

/** \brief The parameters of the robust b=0 program, and its typed work. */
class DWIRobustB0_Base : public itk::LightObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(DWIRobustB0_Base);

  using Self = DWIRobustB0_Base;
  using Superclass = itk::LightObject;
  using Pointer = itk::SmartPointer<Self>;

  const char *
  GetNameOfClass() const override
  {
    return "DWIRobustB0_Base";
  }

  /** Runs the program on the input; 0 on success, exceptions on failure. */
  virtual int
  Execute() = 0;

  std::string m_InputFile;
  // Empty means that the name is built from m_InputFile.
  std::string m_OutputFile;
  // For this name and the next two, empty means that the output is not wanted.
  std::string m_MeanFile;
  std::string m_DiffFile;
  std::string m_NewRawFile;
  // Exclusive limit: with 10, a volume of b = 10 counts as weighted.
  float       m_B0Threshold{ 10.0f };
  int         m_NumberOfThreads{ 1 };

protected:
  // Protected, so that objects are held by ITK smart pointers and freed by reference count, not by
  // a direct delete.
  DWIRobustB0_Base() = default;
  ~DWIRobustB0_Base() override = default;
};

/** \brief The robust mean of the volumes of a series whose b-value is below
 *  the threshold, written in the series' sample type T; on request the plain
 *  mean, their difference and a new series with the one robust b=0 volume in
 *  place of all unweighted ones. */
template<class T, unsigned int VDimension>
class DWIRobustB0 : public DWIRobustB0_Base
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(DWIRobustB0);

  using Self = DWIRobustB0;
  using Superclass = DWIRobustB0_Base;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  using ScalarImageType = itk::Image<T, VDimension>;
  using VectorImageType = itk::VectorImage<T, VDimension>;

  int
  Execute() override;

protected:
  DWIRobustB0() = default;
  ~DWIRobustB0() override = default;
};

template<class T, unsigned int VDimension>
int
DWIRobustB0<T, VDimension>::Execute()
{
  // Without an output name, scan.nhdr leads to scan_B0.nrrd. The change from nhdr to nrrd also
  // applies to a name the user gave, but not to the mean and difference files, whose names are
  // used as they stand.
  FileName output(m_OutputFile);
  if (m_OutputFile.empty())
  {
    output.setCompleteFilePath(m_InputFile);
    output.addFileNameSuffix("_B0");
  }
  if (output.getExtension() == "nhdr")
  {
    output.setExtension("nrrd");
  }

  DWIStudy<T> study;
  study.LoadStudy(m_InputFile);

  auto robustMean = RobustMeanImageFilter<ScalarImageType, ScalarImageType>::New();
  robustMean->SetNumberOfWorkUnits(m_NumberOfThreads);

  std::cout << "- Extract all B=0 images..." << std::endl;
  const double threshold = m_B0Threshold;
  // Counts the filter's inputs apart from j, so that their indices have no gaps: with b-values 0,
  // 1000, 5, 1000 and threshold 10, volumes 0 and 2 become inputs 0 and 1.
  unsigned int inputs = 0;
  for (size_t j = 0; j < study.bValues.size(); ++j)
  {
    if (study.bValues[j] < threshold)
    {
      robustMean->SetInput(inputs++, ExtractComponentOfVectorImage<T, VDimension>(study.image, static_cast<int>(j)));
    }
  }

  std::cout << "- Compute robust mean..." << std::endl;
  // Both switches are set before Update, since the images they ask for are fetched from the filter
  // afterwards.
  robustMean->SetOutputMeanImage(!m_MeanFile.empty());
  robustMean->SetOutputDiffImage(!m_DiffFile.empty());
  robustMean->Update();

  // Each file is written all or nothing, compressed; the files written
  // before a failure stay.
  auto write = [](const ScalarImageType * image, const std::string & fileName) { WriteImage(image, fileName, true); };
  std::cout << "- Save robust mean in <" << output.getCompleteFilePath() << ">..." << std::endl;
  write(robustMean->GetOutput(), output.getCompleteFilePath());
  if (!m_MeanFile.empty())
  {
    std::cout << "- Save non-robust mean in <" << m_MeanFile << ">..." << std::endl;
    write(robustMean->GetMeanImage(), m_MeanFile);
  }
  if (!m_DiffFile.empty())
  {
    std::cout << "- Save diff-image in <" << m_DiffFile << ">..." << std::endl;
    write(robustMean->GetDiffImage(), m_DiffFile);
  }

  if (!m_NewRawFile.empty())
  {
    std::cout << "- Create new RAW DWI image in <" << m_NewRawFile << ">..." << std::endl;
    // Both lists start with the entry of the robust volume, which becomes component 0.
    GradientListType    gradients{ GradientType(0.0, 0.0, 0.0) };
    BValueListType      bValues{ 0.0 };
    std::vector<size_t> kept;
    for (size_t j = 0; j < study.bValues.size(); ++j)
    {
      // The exact complement of the test that chose the filter's inputs, so a volume with a
      // numeric b-value is either averaged or kept. With b-values 0, 1000, 5, 1000, kept is 1, 3
      // and bValues ends as 0, 1000, 1000.
      if (study.bValues[j] >= threshold)
      {
        gradients.push_back(study.gradients[j]);
        bValues.push_back(study.bValues[j]);
        kept.push_back(j);
      }
    }

    auto series = VectorImageType::New();
    series->SetRegions(study.image->GetLargestPossibleRegion());
    series->SetOrigin(study.image->GetOrigin());
    series->SetSpacing(study.image->GetSpacing());
    series->SetDirection(study.image->GetDirection());
    // Has to precede Allocate, because the buffer's size is the number of voxels times the number
    // of components.
    series->SetNumberOfComponentsPerPixel(static_cast<unsigned int>(gradients.size()));
    series->Allocate();

    const ScalarImageType *                        robust = robustMean->GetOutput();
    // The three iterators walk this one region in step, so at each turn they stand on the same
    // voxel.
    const auto                                     region = series->GetLargestPossibleRegion();
    itk::ImageRegionConstIterator<ScalarImageType> robustIt(robust, region);
    itk::ImageRegionConstIterator<VectorImageType> studyIt(study.image, region);
    itk::ImageRegionIterator<VectorImageType>      seriesIt(series, region);
    // One pixel is reused for the whole loop; Set copies its values into the image.
    itk::VariableLengthVector<T>                   pixel(series->GetNumberOfComponentsPerPixel());
    for (; !seriesIt.IsAtEnd(); ++robustIt, ++studyIt, ++seriesIt)
    {
      const auto & volumes = studyIt.Get();
      pixel[0] = robustIt.Get();
      for (size_t k = 0; k < kept.size(); ++k)
      {
        // Component k + 1 matches entry k + 1 of gradients and bValues, since entry 0 is the
        // robust volume's.
        pixel[k + 1] = volumes[kept[k]];
      }
      seriesIt.Set(pixel);
    }

    // The study's own lists are replaced before writing, so that they have one entry for each
    // component of the new image. From here on they no longer describe study.image.
    study.gradients = gradients;
    study.bValues = bValues;
    study.WriteStudyWithNewData(m_NewRawFile, series, false);
  }
  return 0;
}

} // namespace DWI
} // namespace qel

#endif
