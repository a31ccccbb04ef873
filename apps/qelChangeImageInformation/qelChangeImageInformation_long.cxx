// The program's workers for unsigned long and long images.
#define QEL_CHANGE_IMAGE_INFORMATION_INSTANTIATING
#include "qelChangeImageInformation.hxx"

QEL_CHANGE_IMAGE_INFORMATION(, unsigned long);
QEL_CHANGE_IMAGE_INFORMATION(, long);
