// The program's workers for unsigned int and int images.
#define QEL_CHANGE_IMAGE_INFORMATION_INSTANTIATING
#include "qelChangeImageInformation.hxx"

QEL_CHANGE_IMAGE_INFORMATION(, unsigned int);
QEL_CHANGE_IMAGE_INFORMATION(, int);
