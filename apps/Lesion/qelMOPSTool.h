#ifndef qelMOPSTool_h
#define qelMOPSTool_h

#include <itkLightObject.h>
#include <itkObjectFactory.h>

#include <string>
#include <vector>

namespace qel
{

/** The parameters of a lesion segmentation run, as `main` copies them from
 *  the command line. Modality and tissue classes are counted from 0. */
struct MOPSParameters
{
  std::vector<std::string>  InputImages; // one per modality, in command-line order
  std::string               OutputPrefix;
  std::string               MaskImage;
  std::string               PopulationFeatureList;
  std::string               PopulationLabelList;
  int                       NumberOfThreads = 1;
  int                       MaximumIterations = 100;
  unsigned int              FeatureRadius = 0;
  unsigned int              LabelRadius = 0;
  float                     ConvergenceThreshold = 1e-4f;
  float                     TrimmingProportion = 0.8f;
  float                     LesionThreshold = 0.82f;
  unsigned int              ModalityConstrain = 0;
  std::vector<unsigned int> TissueConstrain;
  bool                      MaskGiven = false;
  bool                      TrimmingRequested = false;
  bool                      PopulationListGiven = false;
  bool                      PopulationLabelListGiven = false;
  bool                      ModalityConstrainGiven = false;
};

/** \brief The lesion segmentation tool: holds the run's parameters; the
 *  typed worker (`MOPS`) reads the images, runs the lesion filter and
 *  writes the results. */
class MOPSBase : public itk::LightObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MOPSBase);
  using Self = MOPSBase;
  using Superclass = itk::LightObject;
  using Pointer = itk::SmartPointer<Self>;

  itkTypeMacro(MOPSBase, LightObject);

  /** Runs the whole segmentation; 0 on success, -1 when an input image
   *  cannot be read. Other failures are raised as itk::ExceptionObject. */
  virtual int
  Execute() = 0;

  void
  SetParameters(const MOPSParameters & parameters)
  {
    m_Parameters = parameters;
  }
  const MOPSParameters &
  GetParameters() const
  {
    return m_Parameters;
  }

protected:
  MOPSBase() = default;
  ~MOPSBase() override = default;

  MOPSParameters m_Parameters;
};

/** \brief The typed worker over the component type T (float or double) and
 *  the dimension D (2 or 3); the number of modalities is that of the inputs. */
template<class T, unsigned int VDimension>
class MOPS : public MOPSBase
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MOPS);
  using Self = MOPS;
  using Superclass = MOPSBase;
  using Pointer = itk::SmartPointer<Self>;

  itkNewMacro(Self);

  int
  Execute() override;

protected:
  MOPS() = default;
  ~MOPS() override = default;
};

extern template class MOPS<float, 2>;
extern template class MOPS<float, 3>;
extern template class MOPS<double, 2>;
extern template class MOPS<double, 3>;

/** The worker for a probed image: scalar pixels of float or double, 2 or 3
 *  dimensions, 1 to 6 modalities; null for anything else. */
MOPSBase::Pointer
CreateMOPSWorker(bool scalar, bool isFloat, bool isDouble, unsigned int dimension, std::size_t modalities);

} // namespace qel

#endif
