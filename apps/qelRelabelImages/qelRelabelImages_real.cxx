// The program's workers for float and double images.
#define QEL_RELABEL_IMAGES_INSTANTIATING
#include "qelRelabelImages.hxx"

QEL_RELABEL_IMAGES(, float);
QEL_RELABEL_IMAGES(, double);
