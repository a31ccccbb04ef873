// The lesion segmentation for float images of dimension 2: the worker, the
// lesion and population model filters and the graph-cut step.
#include "qelMOPSTool.hxx"

template class itk::PopulationModelImageFilter<float, 2>;
template class itk::MOPSImageFilter<float, 2>;
template qel::mops::LesionCutResult
qel::mops::SegmentLesionsByGraphCut<float, 2>(const itk::VectorImage<float, 2> *, const itk::Image<unsigned char, 2> *,
                                              const itk::VectorImage<float, 2> *, itk::VectorImage<float, 2> *,
                                              itk::Image<float, 2> *, itk::Image<long, 2> *,
                                              const qel::mops::LesionCutSettings &, qel::mops::SubjectModel &);
template class qel::MOPS<float, 2>;
