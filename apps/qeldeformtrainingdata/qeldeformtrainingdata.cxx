// Carries the samples of a training-data map through a displacement field
// defined on the map's own grid onto the grid of another image. A sample
// outside the displacement field is reported and left out.

#include "qelWarpTrainingData.h"

int
main(int argc, char * argv[])
{
  return qel::WarpTrainingDataMain(argc, argv, qel::SampleOutsideField::Skip);
}
