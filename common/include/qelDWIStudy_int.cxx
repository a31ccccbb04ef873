// Diffusion studies of the int sample types, compiled apart to spread the build, with
// what the diffusion programs share with them (see QEL_DWI_STUDY_INSTANTIATIONS).
#include "qelDWIStudy.hxx"

QEL_DWI_STUDY_INSTANTIATIONS(int);
QEL_DWI_STUDY_INSTANTIATIONS(unsigned int);
