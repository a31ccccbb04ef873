// The program's workers for unsigned long and long images.
#define QEL_RELABEL_IMAGES_INSTANTIATING
#include "qelRelabelImages.hxx"

QEL_RELABEL_IMAGES(, unsigned long);
QEL_RELABEL_IMAGES(, long);
