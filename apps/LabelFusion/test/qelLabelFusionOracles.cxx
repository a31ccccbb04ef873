// ITK's own STAPLE filters, as independent references for the
// label-fusion tests and benchmarks.
//
//   qelLabelFusionOracles staple <posterior out> <label map>...
//       binary STAPLE (foreground 1): writes the foreground probability and
//       prints "sensitivity <r> <value>" and "specificity <r> <value>" lines
//   qelLabelFusionOracles multilabel <labels out> <label map>...
//       multi-label STAPLE run to convergence: writes the labels
//
// Both print "iterations <n>" and "seconds <time of the filter alone>".

#include "qelCommandLine.h"
#include "qelReadImage.h"
#include "qelWriteImage.h"

#include <itkMultiLabelSTAPLEImageFilter.h>
#include <itkSTAPLEImageFilter.h>
#include <itkTimeProbe.h>

#include <iomanip>
#include <iostream>
#include <string>

namespace
{

using LabelImageType = itk::Image<unsigned char, 3>;

template<class TFilter>
void
SetLabelMaps(TFilter * filter, int argc, char * argv[])
{
  for (int i = 3; i < argc; ++i)
  {
    filter->SetInput(i - 3, qel::ReadImageFile<LabelImageType>(argv[i]));
  }
}

int
RunBinary(int argc, char * argv[])
{
  using FilterType = itk::STAPLEImageFilter<LabelImageType, itk::Image<double, 3>>;
  auto filter = FilterType::New();
  SetLabelMaps(filter.GetPointer(), argc, argv);
  filter->SetForegroundValue(1);
  itk::TimeProbe probe;
  probe.Start();
  filter->Update();
  probe.Stop();
  std::cout << std::setprecision(17);
  for (int r = 0; r < argc - 3; ++r)
  {
    std::cout << "sensitivity " << r << " " << filter->GetSensitivity(r) << "\n";
    std::cout << "specificity " << r << " " << filter->GetSpecificity(r) << "\n";
  }
  std::cout << "iterations " << filter->GetElapsedIterations() << "\n";
  std::cout << "seconds " << probe.GetTotal() << std::endl;
  qel::WriteImage(filter->GetOutput(), argv[2]);
  return 0;
}

int
RunMultiLabel(int argc, char * argv[])
{
  using FilterType = itk::MultiLabelSTAPLEImageFilter<LabelImageType, LabelImageType, double>;
  auto filter = FilterType::New();
  SetLabelMaps(filter.GetPointer(), argc, argv);
  // Run to convergence: stop when no confusion-matrix entry moves by 1e-10.
  filter->SetTerminationUpdateThreshold(1e-10);
  filter->SetMaximumNumberOfIterations(1000);
  itk::TimeProbe probe;
  probe.Start();
  filter->Update();
  probe.Stop();
  std::cout << "iterations " << filter->GetElapsedNumberOfIterations() << "\n";
  std::cout << "seconds " << probe.GetTotal() << std::endl;
  qel::WriteImage(filter->GetOutput(), argv[2]);
  return 0;
}

} // namespace

int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "staple|multilabel <output> <label map>...",
                   "Runs ITK's own STAPLE filters, as independent references for the\n"
                   "label-fusion tests and benchmarks. Both modes print \"iterations <n>\" and\n"
                   "\"seconds <time of the filter alone>\".\n"
                   "\n"
                   "  staple      binary STAPLE (foreground 1): writes the foreground\n"
                   "              probability to <output> and prints \"sensitivity <r> <value>\"\n"
                   "              and \"specificity <r> <value>\" per rater\n"
                   "  multilabel  multi-label STAPLE run to convergence: writes the labels\n"
                   "  label map   one file per rater\n");
    return 0;
  }
  if (argc < 4)
  {
    std::cerr << "Usage: " << argv[0] << " staple|multilabel <output> <label map>..." << std::endl;
    return 1;
  }
  try
  {
    const std::string mode = argv[1];
    if (mode == "staple")
    {
      return RunBinary(argc, argv);
    }
    if (mode == "multilabel")
    {
      return RunMultiLabel(argc, argv);
    }
    std::cerr << "Unknown mode " << mode << std::endl;
    return 1;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return 1;
  }
}
