// The program's workers for unsigned char and signed char images.
#define QEL_RELABEL_IMAGES_INSTANTIATING
#include "qelRelabelImages.hxx"

QEL_RELABEL_IMAGES(, unsigned char);
QEL_RELABEL_IMAGES(, signed char);
