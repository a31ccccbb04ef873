// The lesion segmentation for float images of dimension 3: the worker, the
// lesion and population model filters and the graph-cut step.
#include "qelMOPSTool.hxx"

template class itk::PopulationModelImageFilter<float, 3>;
template class itk::MOPSImageFilter<float, 3>;
template qel::mops::LesionCutResult
qel::mops::SegmentLesionsByGraphCut<float, 3>(const itk::VectorImage<float, 3> *, const itk::Image<unsigned char, 3> *,
                                              const itk::VectorImage<float, 3> *, itk::VectorImage<float, 3> *,
                                              itk::Image<float, 3> *, itk::Image<long, 3> *,
                                              const qel::mops::LesionCutSettings &, qel::mops::SubjectModel &);
template class qel::MOPS<float, 3>;
