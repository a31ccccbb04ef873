// The program's workers for unsigned int and int images.
#define QEL_RELABEL_IMAGES_INSTANTIATING
#include "qelRelabelImages.hxx"

QEL_RELABEL_IMAGES(, unsigned int);
QEL_RELABEL_IMAGES(, int);
