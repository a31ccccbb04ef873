// Prints a histogram of the voxel values of an image, or of the point scalars
// of a mesh, with a given number of bins or a given bin size.

#include "qelCommandLine.h"
#include "qelReadImage.h"
#include "qelVtkMeshIO.h"

#include <itkImage.h>
#include <tclap/CmdLine.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace
{

// Most bins a histogram may have.
constexpr double kMostBins = 1e8;

/** Calls `count` with every value of the input; false after a message when
 *  the input cannot be read or has no one-component point scalars. */
using ValueVisitor = std::function<void(double)>;
using ValueSource = std::function<void(const ValueVisitor &)>;

/** \brief The range of the values other than NaN, and the number of NaNs. */
struct ValueRange
{
  double        Minimum{ std::numeric_limits<double>::infinity() };
  double        Maximum{ -std::numeric_limits<double>::infinity() };
  std::uint64_t Values{ 0 };
  std::uint64_t NaNs{ 0 };

  void
  Add(double v)
  {
    if (std::isnan(v))
    {
      ++NaNs;
      return;
    }
    ++Values;
    Minimum = std::min(Minimum, v);
    Maximum = std::max(Maximum, v);
  }
};

int
PrintHistogram(const ValueSource & values, unsigned int numberOfBins, double binSize)
{
  ValueRange range;
  values([&range](double v) { range.Add(v); });
  if (range.Values == 0)
  {
    std::cerr << "Error. The input holds no value to count." << std::endl;
    return 1;
  }

  // The bin size wins over the number of bins. All values equal: one bin
  // holds them.
  double w = binSize;
  double bins = numberOfBins;
  if (binSize != 0.0)
  {
    bins = std::ceil((range.Maximum - range.Minimum) / w);
  }
  else
  {
    w = (range.Maximum - range.Minimum) / bins;
  }
  if (range.Maximum == range.Minimum)
  {
    bins = 1;
  }
  if (!(bins <= kMostBins))
  {
    std::cerr << "Error. The histogram would need " << bins << " bins, more than " << kMostBins << "." << std::endl;
    return 1;
  }
  const auto                 b = static_cast<std::size_t>(bins);
  std::vector<std::uint64_t> counts;
  try
  {
    counts.assign(b, 0);
  }
  catch (const std::bad_alloc &)
  {
    std::cerr << "Error. Not enough memory for " << b << " bins." << std::endl;
    return 1;
  }

  std::cout << "Scalar range: " << range.Minimum << " to " << range.Maximum << std::endl;
  std::cout << "Bin size: " << w << std::endl;
  values(
    [&](double v)
    {
      if (std::isnan(v))
      {
        return;
      }
      const double k = w > 0.0 ? std::floor((v - range.Minimum) / w) : 0.0;
      // The maximum can fall one past the last bin: it is counted there.
      ++counts[k < static_cast<double>(b) ? static_cast<std::size_t>(k) : b - 1];
    });
  for (std::size_t i = 0; i < b; ++i)
  {
    std::cout << std::left << std::setw(12) << range.Minimum + static_cast<double>(i) * w << ": " << counts[i] << '\n';
  }
  if (range.NaNs > 0)
  {
    std::cout << "NaN values: " << range.NaNs << '\n';
  }
  std::cout.flush();
  return 0;
}

} // namespace

int
main(int argc, char * argv[])
{
  TCLAP::CmdLine                               cmd("Mervale", ' ', "1.6.0 (2307)");
  TCLAP::UnlabeledValueArg<std::string>        input("input", "Input file name", true, "", "Input file name", cmd);
  TCLAP::ValueArg<qel::Unsigned<unsigned int>> bins(
    "b", "bins", "An integer describing the number of bins to be generated", false, 0, "Number of bins", cmd);
  TCLAP::ValueArg<double> size("s", "size", "An integer describing the bin size", false, 0.0, "Bin size", cmd);
  TCLAP::SwitchArg        model("m", "model",
                                "If this switch is set, the input refers to a VTK model instead of an ITK image.", cmd, false);
  cmd.parse(argc, argv);

  if (bins.getValue() == 0 && size.getValue() == 0.0)
  {
    std::cout << "Either bin size or number of bins must be set." << std::endl;
    return 1;
  }
  if (size.getValue() < 0.0)
  {
    std::cerr << "Error. The bin size " << size.getValue() << " is not above 0." << std::endl;
    return 1;
  }

  if (!model.getValue())
  {
    using ImageType = itk::Image<float, 3>;
    ImageType::Pointer image;
    try
    {
      image = qel::ReadImage<ImageType>(input.getValue());
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cerr << "Error. Cannot read the image <" << input.getValue() << ">: " << e.GetDescription() << std::endl;
      return 1;
    }
    const float * const voxels = image->GetBufferPointer();
    const std::size_t   n = image->GetBufferedRegion().GetNumberOfPixels();
    return PrintHistogram(
      [&](const ValueVisitor & visit)
      {
        for (std::size_t i = 0; i < n; ++i)
        {
          visit(voxels[i]);
        }
      },
      bins.getValue(), size.getValue());
  }

  const auto mesh = vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(input.getValue()));
  if (!mesh)
  {
    return 1;
  }
  vtkDataArray * scalars = mesh->GetPointData()->GetScalars();
  if (!scalars || scalars->GetNumberOfComponents() != 1)
  {
    std::cerr << "Error. The mesh <" << input.getValue() << "> has no point scalars of one component." << std::endl;
    return 1;
  }
  return PrintHistogram(
    [&](const ValueVisitor & visit)
    {
      for (vtkIdType i = 0; i < scalars->GetNumberOfTuples(); ++i)
      {
        visit(scalars->GetComponent(i, 0));
      }
    },
    bins.getValue(), size.getValue());
}
