// The lesion segmentation for double images of dimension 2: the worker, the
// lesion and population model filters and the graph-cut step.
#include "qelMOPSTool.hxx"

template class itk::PopulationModelImageFilter<double, 2>;
template class itk::MOPSImageFilter<double, 2>;
template qel::mops::LesionCutResult
qel::mops::SegmentLesionsByGraphCut<double, 2>(const itk::VectorImage<double, 2> *,
                                               const itk::Image<unsigned char, 2> *,
                                               const itk::VectorImage<double, 2> *, itk::VectorImage<double, 2> *,
                                               itk::Image<double, 2> *, itk::Image<long, 2> *,
                                               const qel::mops::LesionCutSettings &, qel::mops::SubjectModel &);
template class qel::MOPS<double, 2>;
