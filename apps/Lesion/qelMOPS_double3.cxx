// The lesion segmentation for double images of dimension 3: the worker, the
// lesion and population model filters and the graph-cut step.
#include "qelMOPSTool.hxx"

template class itk::PopulationModelImageFilter<double, 3>;
template class itk::MOPSImageFilter<double, 3>;
template qel::mops::LesionCutResult
qel::mops::SegmentLesionsByGraphCut<double, 3>(const itk::VectorImage<double, 3> *,
                                               const itk::Image<unsigned char, 3> *,
                                               const itk::VectorImage<double, 3> *, itk::VectorImage<double, 3> *,
                                               itk::Image<double, 3> *, itk::Image<long, 3> *,
                                               const qel::mops::LesionCutSettings &, qel::mops::SubjectModel &);
template class qel::MOPS<double, 3>;
