// The program's workers for unsigned short and short images.
#define QEL_CHANGE_IMAGE_INFORMATION_INSTANTIATING
#include "qelChangeImageInformation.hxx"

QEL_CHANGE_IMAGE_INFORMATION(, unsigned short);
QEL_CHANGE_IMAGE_INFORMATION(, short);
