/*
 * Runs the linked GoogleTest cases once the image IO factories are registered.
 */
#include "qelImageIORegistration.h"

#include <gtest/gtest.h>

int
main(int argc, char ** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  qel::RegisterImageIOFactories();
  return RUN_ALL_TESTS();
}
