// The program's workers for unsigned char and signed char images.
#define QEL_CHANGE_IMAGE_INFORMATION_INSTANTIATING
#include "qelChangeImageInformation.hxx"

QEL_CHANGE_IMAGE_INFORMATION(, unsigned char);
QEL_CHANGE_IMAGE_INFORMATION(, signed char);
