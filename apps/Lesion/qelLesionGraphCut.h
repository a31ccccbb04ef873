#ifndef qelLesionGraphCut_h
#define qelLesionGraphCut_h

#include "qelMOPSModel.h"

#include <itkImage.h>
#include <itkVectorImage.h>

#include <vector>

namespace qel
{
namespace mops
{

/** What the graph-cut step reads besides the images. */
struct LesionCutSettings
{
  double                    LesionThreshold = 0.82;
  unsigned int              Modality = 0; // component of the subject image that is thresholded
  std::vector<unsigned int> TissueConstrain;
  double                    TissueThreshold = 0.9;
  double                    DeterminantFloor = mops::DeterminantFloor;
};

/** What the graph-cut step found. */
struct LesionCutResult
{
  std::vector<double> Thresholds;           // of the Otsu filter; empty without candidates
  bool                ModelDefined = false; // both classes had weight
  long long           Nodes = 0;
  long long           EdgePairs = 0;
};

/** \brief The lesion segmentation by a graph cut over the candidates (voxels
 *  whose lesion probability reaches the threshold).
 *
 *  An Otsu threshold (one threshold, 128 bins, bin midpoints) on the chosen
 *  modality of the candidates inside the mask, non-candidates counting as 0,
 *  splits them into a non-lesion class (weight 1 - p) and a lesion class
 *  (weight p); each class gets a Gaussian (mean and packed covariance divided
 *  by the class's weight, accumulated into `lesionModel`, whose two classes
 *  must start at 0). Each candidate's probability is rewritten from the two
 *  likelihoods (kept when a class has no weight or both likelihoods vanish);
 *  the candidates become the nodes of a graph (26 neighbours in 3-D; in 2-D
 *  each of the 8 in-plane neighbours linked three times per visit) that is
 *  cut: the source side is lesion. A lesion voxel also needs the posteriors
 *  of the listed tissue classes to sum to at least the tissue threshold. */
template<class T, unsigned int VDimension>
LesionCutResult
SegmentLesionsByGraphCut(const itk::VectorImage<T, VDimension> *       subject,
                         const itk::Image<unsigned char, VDimension> * mask,
                         const itk::VectorImage<T, VDimension> *       posteriors,
                         itk::VectorImage<T, VDimension> * lesionProbability, itk::Image<T, VDimension> * segmentation,
                         itk::Image<long, VDimension> * nodeNumbers, const LesionCutSettings & settings,
                         SubjectModel & lesionModel);

extern template LesionCutResult
SegmentLesionsByGraphCut<float, 2>(const itk::VectorImage<float, 2> *, const itk::Image<unsigned char, 2> *,
                                   const itk::VectorImage<float, 2> *, itk::VectorImage<float, 2> *,
                                   itk::Image<float, 2> *, itk::Image<long, 2> *, const LesionCutSettings &,
                                   SubjectModel &);
extern template LesionCutResult
SegmentLesionsByGraphCut<float, 3>(const itk::VectorImage<float, 3> *, const itk::Image<unsigned char, 3> *,
                                   const itk::VectorImage<float, 3> *, itk::VectorImage<float, 3> *,
                                   itk::Image<float, 3> *, itk::Image<long, 3> *, const LesionCutSettings &,
                                   SubjectModel &);
extern template LesionCutResult
SegmentLesionsByGraphCut<double, 2>(const itk::VectorImage<double, 2> *, const itk::Image<unsigned char, 2> *,
                                    const itk::VectorImage<double, 2> *, itk::VectorImage<double, 2> *,
                                    itk::Image<double, 2> *, itk::Image<long, 2> *, const LesionCutSettings &,
                                    SubjectModel &);
extern template LesionCutResult
SegmentLesionsByGraphCut<double, 3>(const itk::VectorImage<double, 3> *, const itk::Image<unsigned char, 3> *,
                                    const itk::VectorImage<double, 3> *, itk::VectorImage<double, 3> *,
                                    itk::Image<double, 3> *, itk::Image<long, 3> *, const LesionCutSettings &,
                                    SubjectModel &);

} // namespace mops
} // namespace qel

#endif
