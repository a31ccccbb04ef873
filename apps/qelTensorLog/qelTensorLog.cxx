// The matrix logarithm of every tensor of a single-precision tensor image, for
// analyses in the log-Euclidean frame. The NRRD measurement frame of the input
// is carried over to the result.

#include "itkTensorLogImageFilter.h"
#include "qelImageIORegistration.h"
#include "qelSingleThread.h"
#include "qelTensorImageReader.h"
#include "qelVersion.h"
#include "qelWriteImage.h"

#include <itkMetaDataObject.h>
#include <itkMultiThreaderBase.h>
#include <tclap/CmdLine.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{

using TensorImageType = qel::FloatTensorImageType;

// The key and value type of a NRRD measurement frame in a metadata dictionary.
const char * const kMeasurementFrameKey = "NRRD_measurement frame";
using MeasurementFrameType = std::vector<std::vector<double>>;

int
reportFailure(const char * what, const itk::ExceptionObject & e)
{
  std::cerr << what << std::endl;
  std::cerr << "Exception error message is : " << e << std::endl;
  return 1;
}

} // namespace

int
main(int argc, char * argv[])
{
  const char * const purpose = "Writes the matrix logarithm of every tensor of a single-precision tensor image "
                               "(eigenvalues below 2^-23 taken as 2^-23), for log-Euclidean analyses; the NRRD "
                               "measurement frame is kept.";
  TCLAP::CmdLine     cmd(purpose, ' ', qel::VersionText);
  TCLAP::ValueArg<std::string> output("o", "outputFile", "Output Tensor File Name", true, "/dev/null",
                                      "output tensor file name", cmd);
  TCLAP::ValueArg<std::string> input("i", "inputFile", "Input Tensor File Name", true, "/dev/null",
                                     "input tensor file name", cmd);
  TCLAP::SwitchArg             compress("z", "compressOutput", "compress data in output files", cmd, false);
  cmd.parse(argc, argv);

  qel::UseOneThread();
  qel::RegisterImageIOFactories();

  const qel::FloatTensorImageType::Pointer tensors = qel::ReadFloatTensorImage(input.getValue());
  if (!tensors)
  {
    return 1;
  }
  MeasurementFrameType frame;
  const bool           hasFrame = itk::ExposeMetaData(tensors->GetMetaDataDictionary(), kMeasurementFrameKey, frame);

  auto filter = itk::TensorLogImageFilter<TensorImageType>::New();
  filter->SetInput(tensors);
  // The logarithms overwrite the tensors in their buffer: one image in memory
  // instead of two.
  filter->InPlaceOn();
  try
  {
    filter->Update();
  }
  catch (const itk::ExceptionObject & e)
  {
    return reportFailure("Failed to compute the tensor logarithm.", e);
  }

  // Only a frame the input has is carried over: an image without one (NIfTI,
  // say) gets none rather than an all-zero frame.
  TensorImageType * logImage = filter->GetOutput();
  if (hasFrame)
  {
    itk::EncapsulateMetaData(logImage->GetMetaDataDictionary(), kMeasurementFrameKey, frame);
  }

  try
  {
    qel::WriteImage(logImage, output.getValue(), compress.getValue());
  }
  catch (const itk::ExceptionObject & e)
  {
    return reportFailure("Failed to write out the image.", e);
  }
  return 0;
}
