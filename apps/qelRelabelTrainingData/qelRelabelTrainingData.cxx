// Replaces one class label of a training-data map by another and writes the
// map again (without its header lines).

#include "qelCommandLine.h"
#include "qelTrainingData.h"

#include <iostream>
#include <string>

// Both labels are parsed before the input map is opened, so a mistyped label stops the run without
// reading or writing a map.
int
main(int argc, char * argv[])
{
  if (qel::HelpRequested(argc, argv))
  {
    qel::PrintHelp(argv[0], "inmapfile outmapfile inlabel outlabel",
                   R"(Replaces one class label of a training-data map by another: every sample
labelled inlabel gets outlabel. Values and voxel indices stay; the map is
written again without its header lines, the values with six significant digits.

Arguments:
  inmapfile   input map file
  outmapfile  output map file
  inlabel     label to replace, a whole number
  outlabel    label that replaces it, a whole number
)");
    return 0;
  }
  if (argc != 5)
  {
    std::cout << "Usage: " << argv[0] << " inmapfile outmapfile inlabel outlabel" << std::endl;
    return 1;
  }
  const std::string inMap = argv[1];
  const std::string outMap = argv[2];
  int               labels[2];
  const char *      names[2] = { "inlabel", "outlabel" };
  for (int i = 0; i < 2; ++i)
  {
    // The labels have no initial value; they are used only after both parses have succeeded, since
    // a failure returns at once.
    if (!qel::ParseWholeNumber(argv[3 + i], labels[i]))
    {
      std::cerr << "Error: " << names[i] << " \"" << argv[3 + i] << "\" is not a whole number." << std::endl;
      return 1;
    }
  }
  const int inLabel = labels[0];
  const int outLabel = labels[1];

  TrainingData input;
  if (!input.read(inMap))
  {
    std::cout << "Error reading input map file: " << inMap << std::endl;
    return 1;
  }
  std::cout << "Replacing " << inLabel << " by " << outLabel << std::endl;

  TrainingData output;
  // Only the samples are copied to the new object; this is how the input's header lines are left
  // behind.
  output.prototypes = input.prototypes;
  for (SamplePrototype & s : output.prototypes)
  {
    // Each sample is tested once, against its original label. Replacing 1 by 2 turns labels 1, 2,
    // 3 into 2, 2, 3, after which the two classes cannot be told apart.
    if (s.label == inLabel)
    {
      s.label = outLabel;
    }
  }
  return output.writeOrReport(outMap) ? 0 : 1;
}
