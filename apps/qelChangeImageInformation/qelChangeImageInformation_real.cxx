// The program's workers for float and double images.
#define QEL_CHANGE_IMAGE_INFORMATION_INSTANTIATING
#include "qelChangeImageInformation.hxx"

QEL_CHANGE_IMAGE_INFORMATION(, float);
QEL_CHANGE_IMAGE_INFORMATION(, double);
