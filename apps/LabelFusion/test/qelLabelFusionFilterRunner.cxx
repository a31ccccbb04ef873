// Runs one filter of the label-fusion folder on image files, for the script
// tests and benchmarks that compare it with other implementations.
//
//   qelLabelFusionFilterRunner pdf <out> <target> <label map> <intensity>
//       [mask=<file>] [block=x,y,z] [search=x,y,z] [threshold=t] [threads=p]
//       the template label-probability filter (vector image of doubles out)
//   qelLabelFusionFilterRunner tissue <out> <target> <label map> <intensity> [...]
//       the tissue label-probability filter, with the settings of pdf
//   qelLabelFusionFilterRunner match <out> <target> <segmentation> <atlas>
//       [mask=<file>] [block=x,y,z] [search=x,y,z] [threads=p]
//       the block-matching relabelling filter (the label map out)
//   qelLabelFusionFilterRunner mask <out> <label map>... [mask=<file>] [threads=p]
//       the disagreement mask filter (label maps read as unsigned 32-bit)
//
// All print "seconds <time of the filter's update alone>".

#include "itkEstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter.h"
#include "itkEstimatePDFFromIntensityAndLabelInformationImageFilter.h"
#include "itkGenerateMaskFromInputImagesImageFilter.h"
#include "itkModifySegmentationUsingNonDiffeomorphicMatchingImageFilter.h"
#include "qelCommandLine.h"
#include "qelReadImage.h"
#include "qelWriteImage.h"

#include <itkTimeProbe.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using ScalarImageType = itk::Image<double, 3>;
using MaskType = itk::Image<unsigned char, 3>;

/** Positional arguments and key=value settings. */
struct Arguments
{
  // The first entry is the output path and the rest are the inputs in command-line order, so input
  // n of a filter comes from entry n + 1.
  std::vector<std::string>           files;
  // A repeated key keeps its last value. A key that no runner looks up has no effect and gives no
  // message.
  std::map<std::string, std::string> settings;

  // Parses the setting `key` as "x,y,z", starting from `value` on all three axes. With a default
  // of 2, "1,0,3" gives 1, 0, 3, and an absent key gives 2, 2, 2.
  std::vector<int>
  Triple(const std::string & key, int value) const
  {
    std::vector<int> v(3, value);
    const auto       it = settings.find(key);
    if (it != settings.end())
    {
      // A failed extraction stops the later ones, so axes missing at the end keep the default: "3"
      // with default 2 gives 3, 2, 2.
      std::istringstream in(it->second);
      char               comma;
      in >> v[0] >> comma >> v[1] >> comma >> v[2];
    }
    return v;
  }
};

// Applies the settings shared by all modes: the optional mask and the number of work units, 1 if
// not given. It must run before Update. A thread count that is not a number makes std::stoi throw,
// which main reports.
template<class TFilter>
void
Configure(TFilter * filter, const Arguments & a)
{
  if (a.settings.count("mask"))
  {
    filter->SetComputationMask(qel::ReadImageFile<MaskType>(a.settings.at("mask")));
  }
  filter->SetNumberOfWorkUnits(a.settings.count("threads") ? std::stoi(a.settings.at("threads")) : 1);
}

/** The block and search half sizes (default 2). */
template<class TFilter>
void
SetHalfSizes(TFilter * filter, const Arguments & a)
{
  const std::vector<int> block = a.Triple("block", 2);
  const std::vector<int> search = a.Triple("search", 2);
  filter->SetBlockHalfSizeX(block[0]);
  filter->SetBlockHalfSizeY(block[1]);
  filter->SetBlockHalfSizeZ(block[2]);
  filter->SetSearchHalfSizeX(search[0]);
  filter->SetSearchHalfSizeY(search[1]);
  filter->SetSearchHalfSizeZ(search[2]);
}

// Times the filter's Update alone. The callers load the inputs before this call and write the
// result after it, so neither counts. Seventeen significant digits let a reader recover the exact
// double. If the filter throws, no "seconds" line is printed.
template<class TFilter>
void
Update(TFilter * filter)
{
  itk::TimeProbe probe;
  probe.Start();
  filter->Update();
  probe.Stop();
  std::cout << std::setprecision(17) << "seconds " << probe.GetTotal() << std::endl;
}

// Serves both pdf and tissue, which differ only in the filter type passed by main. All three
// inputs, the label map included, are read as double images.
template<class FilterType>
int
RunPDF(const Arguments & a)
{
  auto filter = FilterType::New();
  for (unsigned int i = 0; i < 3; ++i)
  {
    // The + 1 skips the output path. With fewer than three inputs, at() throws and main turns that
    // into an error message; further files are ignored.
    filter->SetInput(i, qel::ReadImageFile<ScalarImageType>(a.files.at(i + 1)));
  }
  Configure(filter.GetPointer(), a);
  SetHalfSizes(filter.GetPointer(), a);
  // Set only on request, so that the filter's own default threshold stays in force otherwise.
  if (a.settings.count("threshold"))
  {
    filter->SetThreshold(std::stod(a.settings.at("threshold")));
  }
  Update(filter.GetPointer());
  qel::WriteImage(filter->GetOutput(), a.files.at(0));
  return 0;
}

// Same sequence as RunPDF, but a threshold setting is not read here.
int
RunMatch(const Arguments & a)
{
  using FilterType = itk::ModifySegmentationUsingNonDiffeomorphicMatchingImageFilter<ScalarImageType, ScalarImageType>;
  auto filter = FilterType::New();
  for (unsigned int i = 0; i < 3; ++i)
  {
    filter->SetInput(i, qel::ReadImageFile<ScalarImageType>(a.files.at(i + 1)));
  }
  Configure(filter.GetPointer(), a);
  SetHalfSizes(filter.GetPointer(), a);
  Update(filter.GetPointer());
  // The relabelled segmentation is fetched through GetLabelMap, not GetOutput as in the other
  // runners.
  qel::WriteImage(filter->GetLabelMap(), a.files.at(0));
  return 0;
}

// Takes a variable number of label maps, and of the settings only mask and threads.
int
RunMask(const Arguments & a)
{
  using FilterType = itk::GenerateMaskFromInputImagesImageFilter<itk::Image<unsigned int, 3>, MaskType>;
  auto filter = FilterType::New();
  // Starts at 1 to pass over the output path: files out, a, b become inputs 0 = a and 1 = b.
  for (unsigned int i = 1; i < a.files.size(); ++i)
  {
    filter->SetInput(i - 1, qel::ReadImageFile<itk::Image<unsigned int, 3>>(a.files[i]));
  }
  Configure(filter.GetPointer(), a);
  Update(filter.GetPointer());
  qel::WriteImage(filter->GetOutput(), a.files.at(0));
  return 0;
}

} // namespace

int
main(int argc, char * argv[])
{
  // Tested before the argument count, so that asking for help needs no other arguments.
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "pdf|tissue|match|mask <out> <inputs...> [key=value...]",
                   "Runs one filter of the label-fusion folder on image files, for the script\n"
                   "tests and benchmarks that compare it with other implementations, and prints\n"
                   "\"seconds <time of the filter's update alone>\".\n"
                   "\n"
                   "  pdf <out> <target> <label map> <intensity>\n"
                   "      the template label-probability filter (vector image of doubles out);\n"
                   "      keys mask=<file>, block=x,y,z, search=x,y,z, threshold=t, threads=p\n"
                   "  tissue <out> <target> <label map> <intensity>\n"
                   "      the tissue label-probability filter, with the keys of pdf\n"
                   "  match <out> <target> <segmentation> <atlas>\n"
                   "      the block-matching relabelling filter (the label map out); keys mask,\n"
                   "      block, search, threads\n"
                   "  mask <out> <label map>...\n"
                   "      the disagreement mask filter (label maps read as unsigned 32-bit);\n"
                   "      keys mask, threads\n"
                   "Block and search half sizes default to 2,2,2, threads to 1; the other keys\n"
                   "not given keep the filter's defaults.\n");
    return 0;
  }
  if (argc < 3)
  {
    std::cerr << "usage: qelLabelFusionFilterRunner pdf|tissue|match|mask <out> <inputs...> [key=value...]"
              << std::endl;
    return 1;
  }
  Arguments a;
  // Files and settings may be mixed in any order; only the order among the files matters.
  for (int i = 2; i < argc; ++i)
  {
    const std::string arg = argv[i];
    // Any argument containing '=' counts as a setting, so a positional path cannot contain one.
    // The split is at the first '=', hence "mask=a=b.nii" gives key "mask" and value "a=b.nii".
    const auto        eq = arg.find('=');
    if (eq == std::string::npos)
    {
      a.files.push_back(arg);
    }
    else
    {
      a.settings[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
  }
  // Missing files, malformed numbers and ITK's exceptions all derive from std::exception, so each
  // ends as one error line and exit status 1.
  try
  {
    const std::string mode = argv[1];
    if (mode == "pdf")
    {
      return RunPDF<
        itk::EstimatePDFFromIntensityAndLabelInformationImageFilter<ScalarImageType, itk::VectorImage<double, 3>>>(a);
    }
    if (mode == "tissue")
    {
      return RunPDF<itk::EstimatePDFFromIntensityAndLabelInformationForTissueSegmentationImageFilter<
        ScalarImageType, itk::VectorImage<double, 3>>>(a);
    }
    if (mode == "match")
    {
      return RunMatch(a);
    }
    return RunMask(a);
  }
  catch (const std::exception & e)
  {
    std::cerr << "Error: " << e.what() << std::endl;
    return 1;
  }
}
