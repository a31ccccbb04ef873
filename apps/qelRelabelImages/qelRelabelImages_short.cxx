// The program's workers for unsigned short and short images.
#define QEL_RELABEL_IMAGES_INSTANTIATING
#include "qelRelabelImages.hxx"

QEL_RELABEL_IMAGES(, unsigned short);
QEL_RELABEL_IMAGES(, short);
