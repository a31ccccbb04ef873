// Diffusion studies of the real sample types, compiled apart to spread the build, with
// what the diffusion programs share with them (see QEL_DWI_STUDY_INSTANTIATIONS).
#include "qelDWIStudy.hxx"

QEL_DWI_STUDY_INSTANTIATIONS(float);
QEL_DWI_STUDY_INSTANTIATIONS(double);
