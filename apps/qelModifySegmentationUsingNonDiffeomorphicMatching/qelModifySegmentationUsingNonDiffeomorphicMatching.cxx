// Relabels a segmentation of a target image by block matching against an
// atlas: every voxel takes the segmentation's label at the position of a
// search window whose atlas block correlates best with the target's block.

#include "itkModifySegmentationUsingNonDiffeomorphicMatchingImageFilter.h"
#include "qelCommandLine.h"
#include "qelLabelFusionProgram.h"
#include "qelOutputFileSet.h"
#include "qelReadImage.h"

#include <itkTimeProbe.h>
#include <tclap/CmdLine.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <string>

namespace
{

using ImageType = itk::Image<double, 3>;
using MaskType = itk::Image<unsigned char, 3>;
using FilterType = itk::ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<ImageType, ImageType>;

/** A half size for the filter: values past the largest int mean the same as
 *  any size beyond the grid, as reads beyond it are clamped. */
int
HalfSize(unsigned int value)
{
  return static_cast<int>(std::min<unsigned int>(value, INT_MAX));
}

} // namespace

int
main(int argc, char * argv[])
{
  using UnsignedArg = TCLAP::ValueArg<qel::Unsigned<unsigned int>>;
  TCLAP::CmdLine               cmd("Relabels a segmentation of a target image by block matching against an atlas: every "
                                   "voxel takes the segmentation's label where the atlas block correlates best "
                                   "with the target's block; writes the label map and the best correlations.",
                                   ' ', "1.0");
  TCLAP::ValueArg<std::string> segmentation("L", "segmentation", "Segmentation Image", true, "", "Segmentation Image",
                                            cmd);
  TCLAP::ValueArg<std::string> target("T", "target", "Target Image", true, "", "target image", cmd);
  TCLAP::ValueArg<std::string> atlas("A", "atlas", "Atlas Image", true, "", "atlas image", cmd);
  TCLAP::ValueArg<std::string> mask("m", "maskimage", "Mask Image", false, "", "Mask Image", cmd);
  TCLAP::ValueArg<std::string> result("o", "outputname", "Result image", false, "", "result image", cmd);
  TCLAP::ValueArg<std::string> labelMap("O", "OutputLabelMap", "Outputs the classification as a label map", true, "",
                                        "output label map", cmd);
  UnsignedArg                  blockX("x", "blockhalfsizex", "Block half size in X direction (default: 2)", false, 2u,
                                      "block half size X", cmd);
  UnsignedArg                  blockY("y", "blockhalfsizey", "Block half size in Y direction (default: 2)", false, 2u,
                                      "block half size Y", cmd);
  UnsignedArg                  blockZ("z", "blockhalfsizez", "Block half size in Z direction (default: 2)", false, 2u,
                                      "block half size Z", cmd);
  UnsignedArg searchX("X", "searchhalfsizex", "Search half size in X direction (default: 2)", false, 2u,
                      "search half size X", cmd);
  UnsignedArg searchY("Y", "searchhalfsizey", "Search half size in Y direction (default: 2)", false, 2u,
                      "search half size Y", cmd);
  // The long name is spelled this way, unlike those of -X and -Y.
  UnsignedArg searchZ("Z", "serachhalfsizez", "Search half size in Z direction (default: 2)", false, 2u,
                      "search half size Z", cmd);
  UnsignedArg threads("p", "numberofthreads", "Number of threads to run on (default : 1)", false, 1u,
                      "number of threads", cmd);
  cmd.parse(argc, argv);

  itk::TimeProbe timer;
  timer.Start();

  return qel::RunReportingErrors(
    [&]
    {
      auto filter = FilterType::New();
      qel::PrintLineOnEvent<qel::DefaultComputationMaskEvent>(filter, qel::WholeImageMaskLine);
      filter->SetInput(0, qel::ReadImageFile<ImageType>(target.getValue()));
      filter->SetInput(1, qel::ReadImageFile<ImageType>(segmentation.getValue()));
      filter->SetInput(2, qel::ReadImageFile<ImageType>(atlas.getValue()));
      if (!mask.getValue().empty())
      {
        filter->SetComputationMask(qel::ReadImageFile<MaskType>(mask.getValue()));
      }
      filter->SetBlockHalfSizeX(HalfSize(blockX.getValue()));
      filter->SetBlockHalfSizeY(HalfSize(blockY.getValue()));
      filter->SetBlockHalfSizeZ(HalfSize(blockZ.getValue()));
      filter->SetSearchHalfSizeX(HalfSize(searchX.getValue()));
      filter->SetSearchHalfSizeY(HalfSize(searchY.getValue()));
      filter->SetSearchHalfSizeZ(HalfSize(searchZ.getValue()));
      filter->SetNumberOfWorkUnits(threads.getValue());
      filter->Update();

      // The result image (unless -o is empty), then the label map, put in
      // place together or not at all.
      qel::OutputFileSet outputs;
      if (!result.getValue().empty())
      {
        qel::WriteImage(filter->GetOutput(), result.getValue(), false, outputs);
      }
      qel::WriteImage(filter->GetLabelMap(), labelMap.getValue(), false, outputs);
      outputs.Commit();

      timer.Stop();
      std::cout << "Total computation time: " << timer.GetTotal() << std::endl;
      return 0;
    });
}
