/*
 * Moves training-data samples from a displacement field's grid to a geometry image's grid, as a
 * complete command-line run. The run reads the map, the field and the geometry image in that order
 * and gives up with status 1 at the first that fails. Each sample inside the field then goes
 * through WarpedVoxel, and those that land in the geometry image are collected and written as a
 * new map. With a fifth argument, the same voxel mapping is run over the whole field grid to pull
 * the geometry image back onto it, so that image shows the mapping the samples went through.
 */
#include "qelWarpTrainingData.h"

#include "qelCommandLine.h"
#include "qelImageIORegistration.h"
#include "qelReadImage.h"
#include "qelTrainingData.h"
#include "qelWriteImage.h"

#include <itkImageRegionIteratorWithIndex.h>

#include <cmath>
#include <iostream>

namespace qel
{

// The index must lie in the field's buffered region, since GetPixel does no bounds check; callers
// test or iterate within that region first. On false, `warped` may be partly filled, because axes
// are written one by one until one fails, so it is to be used only after true.
bool
WarpedVoxel(const DisplacementFieldType * field, const DisplacementFieldType::IndexType & index,
            const GeometryImageType * geometry, GeometryImageType::IndexType & warped)
{
  DisplacementFieldType::PointType p;
  field->TransformIndexToPhysicalPoint(index, p);
  const DisplacementFieldType::PixelType & d = field->GetPixel(index);
  const auto &                             origin = geometry->GetOrigin();
  const auto &                             inverseDirection = geometry->GetInverseDirection();
  const auto &                             spacing = geometry->GetSpacing();
  const auto &                             region = geometry->GetBufferedRegion();
  double                                   q[3];
  for (unsigned int j = 0; j < 3; ++j)
  {
    // The displacement is in physical units, so it is added to the physical point before anything
    // is converted to voxels of the geometry image.
    q[j] = p[j] + static_cast<double>(d[j]) - origin[j];
  }
  // Undoes the index-to-point mapping in reverse order: the origin is already off, then the
  // rotation, then the spacing. With origin 10, spacing 2 and an identity direction, a point at 13
  // displaced by 2 gives q = 5, c = 2.5 and voxel 3.
  for (unsigned int i = 0; i < 3; ++i)
  {
    double c = 0.0;
    for (unsigned int j = 0; j < 3; ++j)
    {
      c += inverseDirection[i][j] * q[j];
    }
    c /= spacing[i];
    // Half up; compared as a floating value first, so that a displacement
    // far outside (or not a number) never goes through an integer.
    const double r = std::floor(c + 0.5);
    const double start = static_cast<double>(region.GetIndex(i));
    // Written as a negated range test because each comparison with not-a-number is false, which
    // makes the whole test reject it. The region's start counts too: start 0 and size 4 accept 0
    // to 3.
    if (!(r >= start && r < start + static_cast<double>(region.GetSize(i))))
    {
      return false;
    }
    warped[i] = static_cast<itk::IndexValueType>(r);
  }
  return true;
}

namespace
{

void
printUsage(const char * program)
{
  std::cerr << "usage: " << program << std::endl
            << " in-mapfile deform-nrrd out-geometry out-mapfile [debug-output-geom-image]" << std::endl
            << "This has been re-written and now assumes that the deform file is from" << std::endl
            << "registering a target subject to the atlas subject. So, deform-nrrd" << std::endl
            << "is in the source (in-mapfile) space not the final (out-mapfile) space." << std::endl
            << "For debugging purposes, the geometry image can be resampled to the space" << std::endl
            << "of the atlas subject if a final argument is specified as an output filename." << std::endl;
}

// Turns a reader's ITK exception into a message and a null pointer, so that the caller needs only
// a null test; other kinds of exception pass through.
template<class TImage>
typename TImage::Pointer
readOrReport(const char * what, const std::string & fileName)
{
  try
  {
    return qel::ReadImage<TImage>(fileName);
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << what << fileName << std::endl << e.GetDescription() << std::endl << "[FAILED]" << std::endl;
    return nullptr;
  }
}

// A displacement field holds three values per voxel; the reader would spread
// a scalar image over all three without a word.
bool
isDisplacementField(const std::string & fileName)
{
  RegisterImageIOFactories();
  auto reader = itk::ImageFileReader<DisplacementFieldType>::New();
  reader->SetFileName(fileName);
  SelectImageIOForReading(reader.GetPointer());
  try
  {
    // Reads only the image's header information, which is enough to know the component count
    // before the voxels are loaded.
    reader->UpdateOutputInformation();
  }
  catch (const itk::ExceptionObject &)
  {
    // Letting the file pass here leaves the failure to readOrReport, which opens it again and
    // prints the message once.
    return true; // the reader reports it
  }
  const unsigned int n = reader->GetImageIO()->GetNumberOfComponents();
  if (n != 3)
  {
    std::cerr << "Error while reading the deformation file " << fileName << std::endl
              << "It holds " << n << " values per voxel, not the 3 of a displacement field." << std::endl
              << "[FAILED]" << std::endl;
    return false;
  }
  return true;
}

} // namespace

int
WarpTrainingDataMain(int argc, char * argv[], SampleOutsideField outside)
{
  if (HelpRequested(argc, argv))
  {
    PrintHelp(argv[0], "in-mapfile deform-nrrd out-geometry out-mapfile [debug-output-geom-image]",
              std::string(R"(Carries the samples of a training-data map from the grid of one subject onto the
grid of another image through a displacement field defined on the map's own
grid (the result of registering a target subject to the atlas subject). Each
sample's voxel goes to its physical point plus the displacement stored there,
then to the nearest voxel of the geometry image (halves rounded up). Labels are
kept; the values of every sample become a single 0. A sample that lands outside
the geometry image is reported and left out.
)") +
                (outside == SampleOutsideField::Stop
                   ? "A sample outside the displacement field ends the run with status 1;\nnothing is written."
                   : "A sample outside the displacement field is reported and left out.") +
                R"(

Arguments:
  in-mapfile               training-data map file to carry
  deform-nrrd              displacement field, 3 values per voxel in physical
                           units, on the grid of in-mapfile
  out-geometry             image whose grid (origin, spacing, direction, size)
                           receives the samples
  out-mapfile              output map file, written without header lines
  debug-output-geom-image  optional, none by default: the geometry image pulled
                           back onto the field's grid (0 where a voxel lands
                           outside it)
)");
    return 0;
  }
  // The program name counts as one: 5 is the four required arguments, 6 adds the debug image.
  if (argc != 5 && argc != 6)
  {
    printUsage(argv[0]);
    return 1;
  }
  RegisterImageIOFactories();
  // Transform files are not read here; their formats are registered all the same.
  RegisterTransformIOFactories();
  const std::string inMap = argv[1];
  const std::string fieldName = argv[2];
  const std::string geometryName = argv[3];
  const std::string outMap = argv[4];

  TrainingData input;
  if (!input.read(inMap))
  {
    std::cerr << "Error reading map file from: " << inMap << std::endl;
    return 1;
  }
  // Must come before the field is read, since after reading, a scalar file can no longer be told
  // from a real field.
  if (!isDisplacementField(fieldName))
  {
    return 1;
  }
  const auto field = readOrReport<DisplacementFieldType>("Error while reading the deformation file ", fieldName);
  if (!field)
  {
    return 1;
  }
  const auto geometry = readOrReport<GeometryImageType>("Error while reading geometry example file ", geometryName);
  if (!geometry)
  {
    return 1;
  }

  TrainingData output;
  output.prototypes.reserve(input.prototypes.size());
  const auto & fieldRegion = field->GetBufferedRegion();
  for (const SamplePrototype & s : input.prototypes)
  {
    const int                              x = s.index[0], y = s.index[1], z = s.index[2];
    const DisplacementFieldType::IndexType index = { { x, y, z } };
    // This test guards the unchecked pixel access in WarpedVoxel, so it has to stay ahead of that
    // call.
    if (!fieldRegion.IsInside(index))
    {
      if (outside == SampleOutsideField::Stop)
      {
        std::cerr << "prototype file contains point outside of source image: " << x << "," << y << "," << z << std::endl
                  << "..exiting." << std::endl;
        // Leaves before the map is written, so samples already collected are dropped with it.
        return 1;
      }
      std::cerr << "MAPFILE DOESN'T MATCH SOURCE IMAGE: point outside of source image: " << x << "," << y << "," << z
                << std::endl;
      continue;
    }
    GeometryImageType::IndexType warped;
    if (!WarpedVoxel(field, index, geometry, warped))
    {
      std::cerr << "point skipped, mapped outside: (orig) " << x << "," << y << "," << z << std::endl;
      // Landing outside the geometry image only skips the sample, even when `outside` is Stop.
      continue;
    }
    SamplePrototype mapped;
    mapped.label = s.label;
    mapped.values.assign(1, 0.0f);
    mapped.index = { { static_cast<int>(warped[0]), static_cast<int>(warped[1]), static_cast<int>(warped[2]) } };
    output.prototypes.push_back(std::move(mapped));
  }

  // The map is written before the debug image is made, so a failure there returns 1 with the
  // output map already on disk.
  if (!output.writeOrReport(outMap))
  {
    return 1;
  }

  if (argc == 6)
  {
    const std::string debugName = argv[5];
    auto              debug = GeometryImageType::New();
    debug->CopyInformation(field);
    debug->SetRegions(fieldRegion);
    // Zero-fills the buffer; voxels that land outside the geometry image are not set below and
    // keep that 0.
    debug->Allocate(true);
    itk::ImageRegionIteratorWithIndex<GeometryImageType> it(debug, fieldRegion);
    for (; !it.IsAtEnd(); ++it)
    {
      GeometryImageType::IndexType warped;
      if (WarpedVoxel(field, it.GetIndex(), geometry, warped))
      {
        it.Set(geometry->GetPixel(warped));
      }
    }
    try
    {
      qel::WriteImage(debug.GetPointer(), debugName);
    }
    catch (const itk::ExceptionObject & e)
    {
      std::cerr << "error writing test output file: " << debugName << e.GetDescription() << std::endl;
      return 1;
    }
  }
  return 0;
}

} // namespace qel
