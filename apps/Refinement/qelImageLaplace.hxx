/*
 * Grows cortex labels layer by layer into a solve region and, for each layer grown in the
 * iterations, measures thickness from a potential solved between the inner and outer labels.
 * Execute drives the steps: AddLayer relabels, SolveLaplace fills the potential, ComputeGradient
 * turns it into unit tangents, SolveYezziPrince adds up lengths along them and CheckThicknesses
 * relabels by the result. Each step reads the images written before it, so their order is fixed.
 * The solvers rebuild their voxel lists from the label image at every call, and the same label
 * rules must hold in SolveLaplace and FindSolvedVoxels.
 */
#ifndef qelImageLaplace_hxx
#define qelImageLaplace_hxx

#include "qelImageLaplace.h"
#include "qelReadImage.h"
#include "qelWriteImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>

// The images are created without buffers. AddLayer and the solvers write through raw pointers, so
// InitializeImages has to run once a label image is set and before any of them.
template<unsigned int VDimension, class T>
qelImageLaplace<VDimension, T>::qelImageLaplace()
  : m_LabelImage(ImageType::New())
  , m_TangentField(VectorImageType::New())
  , m_LaplaceSolution(ImageType::New())
  , m_ThicknessImage(ImageType::New())
  , m_L0Image(ImageType::New())
  , m_L1Image(ImageType::New())
  , m_ScratchLabelImage(ImageType::New())
{
}

template<unsigned int VDimension, class T>
template<class TOutputImage, class TInputImage, class TPixel, class TRegion>
void
qelImageLaplace<VDimension, T>::InitializeImage(TOutputImage * output, const TInputImage * input, const TPixel & value,
                                                TRegion region)
{
  // The value passed in is replaced by the input's largest region, which is why callers can hand
  // over a default-constructed one.
  region = input->GetLargestPossibleRegion();
  output->SetSpacing(input->GetSpacing());
  output->SetOrigin(input->GetOrigin());
  output->SetDirection(input->GetDirection());
  output->SetRegions(region);
  output->Allocate();
  output->FillBuffer(value);
}

template<unsigned int VDimension, class T>
void
qelImageLaplace<VDimension, T>::SetWorkingLabels()
{
  // Starting at 0 keeps the working labels positive even when the image holds only negative
  // labels.
  double            largest = 0.0;
  const T *         labels = m_LabelImage->GetBufferPointer();
  const std::size_t count = m_LabelImage->GetBufferedRegion().GetNumberOfPixels();
  for (std::size_t o = 0; o < count; ++o)
  {
    if (labels[o] > largest)
    {
      largest = labels[o];
    }
  }
  // The five values lie above every label in the image, so they cannot collide with an existing
  // one. A largest label of 3 gives new 4, checked 5, sulcal 6, temporary 7 and rejected 8.
  m_NewCorticalLabel = largest + 1;
  m_CheckedCorticalLabel = largest + 2;
  m_SulcalLabel = largest + 3;
  m_TemporaryLabel = largest + 4;
  m_RejectedLabel = largest + 5;
  Report("Setting New Segment Labels  \n");
  Report("         New Cortical Layers: ", m_NewCorticalLabel, '\n');
  Report("     Checked Cortical Layers: ", m_CheckedCorticalLabel, '\n');
  Report("               Sulcal Layers: ", m_SulcalLabel, '\n');
  Report("            Temporary Layers: ", m_TemporaryLabel, '\n');
}

template<unsigned int VDimension, class T>
void
qelImageLaplace<VDimension, T>::InitializeImages()
{
  typename ImageType::RegionType region;
  Report("Initializing Laplace Solution Image\n");
  // The Laplace image takes its geometry from the label image and the images below copy it from
  // there, so this call has to come first.
  InitializeImage(m_LaplaceSolution.GetPointer(), m_LabelImage.GetPointer(), T{}, region);
  Report("Initializing Thickness Image\n");
  InitializeImage(m_ThicknessImage.GetPointer(), m_LaplaceSolution.GetPointer(), T{}, region);
  Report("Initializing Temporary Label Image\n");
  InitializeImage(m_ScratchLabelImage.GetPointer(), m_LaplaceSolution.GetPointer(), T{}, region);
  Report("Initializing L0 Image\n");
  InitializeImage(m_L0Image.GetPointer(), m_LaplaceSolution.GetPointer(), T{}, region);
  Report("Initializing L1 Image\n");
  InitializeImage(m_L1Image.GetPointer(), m_LaplaceSolution.GetPointer(), T{}, region);
  VectorType zero;
  zero.Fill(0.0f);
  InitializeImage(m_TangentField.GetPointer(), m_LaplaceSolution.GetPointer(), zero, region);
}

template<unsigned int VDimension, class T>
int
qelImageLaplace<VDimension, T>::Execute()
{
  try
  {
    // Replaces any image set earlier. The working labels and the work images depend on it and are
    // set up right after.
    m_LabelImage = qel::ReadImage<ImageType>(m_LabelImageFileName);
  }
  catch (const itk::ExceptionObject & e)
  {
    ReportError("Failed to read image ", m_LabelImageFileName, "\nException caught !\n", e, '\n');
    return 1;
  }
  Report("Successfully read segmentation image\n");

  SetWorkingLabels();
  InitializeImages();

  Report("Computing expected thicknesses for each cortical layer\n");
  double spacing[VDimension];
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    spacing[i] = m_LabelImage->GetSpacing()[i];
  }
  double t1 = 0.0;
  double t2 = 0.0;
  ExpectedLayerThicknesses(spacing, VDimension, t1, t2);
  Report(" Thickness #1: ", t1, " Thickness #2: ", t2, '\n');
  // The expected thickness starts at t2 and grows with each layer. For a 3D image of unit spacing
  // t1 is about 1.41 and t2 is 1: it starts at 1, is 2.41 after the first layer, 3.41 after a
  // second one grown over faces, and 4.83 after the next.
  double expected = t2;

  // Layers past the one that finds the region full only write stage files
  // that repeat it: a count beyond that is refused before anything is
  // written.
  if (m_NumberOfInitialCorticalLayers > 1)
  {
    // This is a trial run on the real label image, which the call restores before it returns.
    const int growing = CountGrowingInitialLayers(m_NumberOfInitialCorticalLayers);
    // One layer beyond the last growing one is still accepted. If 3 layers grow, a request for 4
    // passes and a request for 5 is refused.
    if (m_NumberOfInitialCorticalLayers > growing + 1)
    {
      ReportError("numIniticalCortialLayers ", m_NumberOfInitialCorticalLayers,
                  " is more than the solve region (label ", m_SolveRegionLabel, ") takes: it is full after ", growing,
                  growing == 1 ? " layer" : " layers", " grown from the inner label (", m_InnerLabel, "), so at most ",
                  growing + 1, " initial layers can be asked for, the last one adding nothing\n");
      return 1;
    }
  }

  // Initial layers, measured only once the iterations start.
  int  number = 0;
  // True stands for face and edge neighbours. The first layer uses it, and each later layer flips
  // it before growing, so the two neighbourhoods take turns across both the initial layers and the
  // iterations.
  bool alternate = true;
  bool added = false;
  if (m_NumberOfInitialCorticalLayers >= 1)
  {
    Report("Adding Initial Cortical Gray Matter Layer... ");
    // The first layer starts from the inner label, and its voxels are labelled as checked at once.
    // The later layers then grow from the checked label.
    added = AddLayer(m_InnerLabel, m_SolveRegionLabel, m_CheckedCorticalLabel, true);
    if (added)
    {
      Report("... Layer Successfully Added\n");
      expected = t2 + t1;
    }
    --m_NumberOfInitialCorticalLayers;
    number = 1;
    SaveSol(2, number);
  }
  else
  {
    SaveSol(2, number);
  }
  while (m_NumberOfInitialCorticalLayers > 0)
  {
    Report(m_NumberOfInitialCorticalLayers, " Layers Remain to be Added ...");
    alternate = !alternate;
    added = AddLayer(m_CheckedCorticalLabel, m_SolveRegionLabel, m_CheckedCorticalLabel, alternate);
    if (added)
    {
      Report(" ... Layer Successfully Added\n");
      // The expectation rises only when the layer added voxels, by the amount that matches the
      // neighbourhood it was grown with.
      expected += alternate ? t1 : t2;
    }
    --m_NumberOfInitialCorticalLayers;
    ++number;
    SaveSol(2, number);
  }

  Report("Starting iterative addition of cortical layers\n");
  // Here `added` tells whether the last initial layer changed anything. Without such a layer there
  // is no front to grow from, and the run goes straight to the final labelling.
  if (added && m_MaximumNumberOfIterations > 1)
  {
    // Counting from 1 means at most one iteration fewer than the maximum: a maximum of 5 allows up
    // to 4 measured layers.
    for (int iteration = 1; iteration < m_MaximumNumberOfIterations; ++iteration)
    {
      Report("\n Starting Iteration ", number, '\n');
      Report("  Adding Graymatter Layer Number ", number + 1, '\n');
      ++number;
      // Set before the event is raised so that an observer reads the number of the layer about to
      // be grown.
      m_LayerNumber = number;
      InvokeEvent(itk::IterationEvent());
      alternate = !alternate;
      // Grown voxels get the new label, not the checked one, so that CheckThicknesses can tell
      // them from the cortex accepted earlier.
      const bool grown = AddLayer(m_CheckedCorticalLabel, m_SolveRegionLabel, m_NewCorticalLabel, alternate);
      if (m_ExpandSulci)
      {
        // Runs after the cortex has grown, so a region voxel next to both cortex and sulcus goes
        // to the cortex.
        AddLayer(m_SulcalLabel, m_SolveRegionLabel, m_SulcalLabel, alternate);
      }
      if (!grown)
      {
        // A cortex layer that adds nothing ends the iterations before any stage file is written
        // for it, even if the sulci have just expanded.
        break;
      }
      // Includes the layer just grown, because the thickness measured below covers that layer as
      // well.
      const double stageExpected = expected + (alternate ? t1 : t2);

      SaveSol(2, number);
      Report("  Solving Laplace's Equation On New Layer\n");
      SolveLaplace();
      SaveSol(1, number);
      Report("  Computing Tangent Field to Streamlines\n");
      ComputeGradient();
      SaveSol(4, number);
      Report("  Computing Thickness Using Yezzi-Prince Approach\n");
      SolveYezziPrince();
      SaveSol(3, number);
      Report("  Checking Thicknesses and labeling sulcal voxels\n");
      CheckThicknesses(stageExpected, alternate);
      expected = stageExpected;
    }
  }

  // Whatever of the region the layers did not reach is sulcal.
  {
    const T           region = static_cast<T>(m_SolveRegionLabel);
    const T           sulcal = static_cast<T>(m_SulcalLabel);
    T *               labels = m_LabelImage->GetBufferPointer();
    const std::size_t count = m_LabelImage->GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t o = 0; o < count; ++o)
    {
      if (labels[o] == region)
      {
        labels[o] = sulcal;
      }
    }
  }
  // From here on sulcal voxels are no longer solved: they are held at the outer potential, and
  // their tangents and thickness come out as 0. The three solver calls then recompute the images
  // written below for the cortex alone.
  m_ExcludeSulci = true;
  SolveLaplace();
  ComputeGradient();
  SolveYezziPrince();

  // The final outputs; the first that cannot be written ends the run.
  auto write = [this](const auto * image, const std::string & fileName, bool compress)
  {
    try
    {
      qel::WriteImage(image, fileName, compress);
      return true;
    }
    catch (const itk::ExceptionObject & e)
    {
      ReportError("error writing output file: ", fileName, ": ", e, '\n');
      return false;
    }
  };
  Report("  Writing final segmentation as ", m_OutputSegmentationFileName, '\n');
  if (!write(m_LabelImage.GetPointer(), m_OutputSegmentationFileName, true))
  {
    return 1;
  }
  Report("  Writing final Thickness measures as ", m_ThicknessImageFileName, '\n');
  // The tests stop at the first failure, so the images after a failed one are not written. The
  // tangent field is the one output passed with compression off.
  if (!write(m_ThicknessImage.GetPointer(), m_ThicknessImageFileName, true) ||
      !write(m_LaplaceSolution.GetPointer(), m_OutputLaplaceImageFileName, true) ||
      !write(m_TangentField.GetPointer(), m_OutputTangentFieldFileName, false))
  {
    return 1;
  }
  Report("Successfully Completed Running qelImageLaplace_kv\n");
  return 0;
}

template<unsigned int VDimension, class T>
void
qelImageLaplace<VDimension, T>::SaveSol(int kind, int number)
{
  static const char * const prefixes[] = { "LapSol", "NewSeg", "ThickSol", "TanSol" };
  static const char * const messages[] = { "  Writing intermediate solution to Laplace's Equation as ",
                                           "  Writing intermediate segmentation as ",
                                           "  Writing intermediate Thickness measures as ",
                                           "  Writing intermediate Tangent Field as " };
  // Keeps `kind - 1` inside the two tables below, which have four entries each.
  if (kind < 1 || kind > 4)
  {
    return;
  }
  // Kind 2 with number 3 gives NewSeg3.nrrd. The name depends on nothing else, so a later run in
  // the same directory uses the same names.
  const std::string fileName = prefixes[kind - 1] + stringify(number) + ".nrrd";
  Report(messages[kind - 1], fileName, '\n');
  try
  {
    switch (kind)
    {
      case 1:
        qel::WriteImage(m_LaplaceSolution.GetPointer(), fileName, true);
        break;
      case 2:
        qel::WriteImage(m_LabelImage.GetPointer(), fileName, true);
        break;
      case 3:
        qel::WriteImage(m_ThicknessImage.GetPointer(), fileName, true);
        break;
      default:
        qel::WriteImage(m_TangentField.GetPointer(), fileName, true);
        break;
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    // The error goes no further than this report, unlike a failed final output, which ends Execute
    // with 1.
    ReportError("error writing output file: ", fileName, ": ", e, '\n');
  }
}

template<unsigned int VDimension, class T>
bool
qelImageLaplace<VDimension, T>::AddLayer(double from, double region, double to, bool alternate)
{
  const T fromLabel = static_cast<T>(from);
  const T regionLabel = static_cast<T>(region);
  const T toLabel = static_cast<T>(to);

  const auto        size = m_LabelImage->GetBufferedRegion().GetSize();
  const std::size_t count = m_LabelImage->GetBufferedRegion().GetNumberOfPixels();
  const auto &      strides = m_LabelImage->GetOffsetTable();
  const T *         labels = m_LabelImage->GetBufferPointer();
  T *               scratch = m_ScratchLabelImage->GetBufferPointer();
  // Growth is decided on the unchanged labels and written to the scratch copy. Otherwise, when
  // `from` and `to` are the same label, a voxel added early in the scan would spread again within
  // the same call and the layer would be thicker than one step.
  std::copy(labels, labels + count, scratch);

  // The face neighbours, then the neighbours one step along exactly two axes.
  std::vector<std::array<int, VDimension>> steps;
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    for (int d : { 1, -1 })
    {
      std::array<int, VDimension> step{};
      step[i] = d;
      steps.push_back(step);
    }
  }
  // In 3D this adds 12 edge steps to the 6 face steps, in 2D 4 to 4. Steps along three axes at
  // once are not included.
  if (alternate)
  {
    for (unsigned int i = 0; i < VDimension; ++i)
    {
      for (unsigned int j = i + 1; j < VDimension; ++j)
      {
        for (int di : { 1, -1 })
        {
          for (int dj : { 1, -1 })
          {
            std::array<int, VDimension> step{};
            step[i] = di;
            step[j] = dj;
            steps.push_back(step);
          }
        }
      }
    }
  }
  std::vector<std::ptrdiff_t> offsets;
  for (const auto & step : steps)
  {
    std::ptrdiff_t offset = 0;
    for (unsigned int i = 0; i < VDimension; ++i)
    {
      // Turns a step into a buffer offset. In an image 10 voxels wide the step (-1, +1) becomes -1
      // + 10 = 9.
      offset += step[i] * static_cast<std::ptrdiff_t>(strides[i]);
    }
    offsets.push_back(offset);
  }

  bool                                       changed = false;
  // The coordinates of voxel `o`, advanced together with it at the end of the loop body so that no
  // division is needed.
  std::array<itk::SizeValueType, VDimension> c{};
  for (std::size_t o = 0; o < count; ++o)
  {
    if (labels[o] == fromLabel)
    {
      for (std::size_t k = 0; k < steps.size(); ++k)
      {
        bool inside = true;
        for (unsigned int i = 0; i < VDimension; ++i)
        {
          const int d = steps[k][i];
          // The test uses coordinates because a buffer offset alone cannot show a border: one step
          // past the end of a row is a valid offset that belongs to the next row.
          if ((d < 0 && c[i] == 0) || (d > 0 && c[i] + 1 == size[i]))
          {
            inside = false;
          }
        }
        if (!inside)
        {
          continue;
        }
        const std::size_t n = o + offsets[k];
        // Several front voxels can reach the same neighbour; the second test lets only the first
        // of them write it.
        if (labels[n] == regionLabel && scratch[n] != toLabel)
        {
          scratch[n] = toLabel;
          changed = true;
        }
      }
    }
    // Advances like an odometer: the first axis counts up, and an axis that reaches its size
    // returns to 0 and carries into the next.
    for (unsigned int i = 0; i < VDimension; ++i)
    {
      if (++c[i] < size[i])
      {
        break;
      }
      c[i] = 0;
    }
  }
  std::copy(scratch, scratch + count, m_LabelImage->GetBufferPointer());
  return changed;
}

template<unsigned int VDimension, class T>
int
qelImageLaplace<VDimension, T>::CountGrowingInitialLayers(int limit)
{
  const std::size_t    count = m_LabelImage->GetBufferedRegion().GetNumberOfPixels();
  T *                  labels = m_LabelImage->GetBufferPointer();
  // AddLayer relabels the image in place, so the original labels are kept here and put back before
  // the return. The scratch image needs no such care, since AddLayer overwrites it at the start of
  // each call.
  const std::vector<T> saved(labels, labels + count);
  int                  growing = 0;
  bool                 alternate = true;
  if (limit >= 1 && AddLayer(m_InnerLabel, m_SolveRegionLabel, m_CheckedCorticalLabel, true))
  {
    growing = 1;
    while (growing < limit)
    {
      // Must follow the same alternation as the initial layers in Execute, or the count would not
      // predict how many of them grow.
      alternate = !alternate;
      if (!AddLayer(m_CheckedCorticalLabel, m_SolveRegionLabel, m_CheckedCorticalLabel, alternate))
      {
        break;
      }
      ++growing;
    }
  }
  std::copy(saved.begin(), saved.end(), labels);
  return growing;
}

template<unsigned int VDimension, class T>
bool
qelImageLaplace<VDimension, T>::CheckLocalTopology6(const BlockIndexType & index, double accepted, double candidate)
{
  // The flag selects the 6 face seeds and the face neighbour table.
  return CheckLocalTopology(index, accepted, candidate, true);
}

template<unsigned int VDimension, class T>
bool
qelImageLaplace<VDimension, T>::CheckLocalTopology18(const BlockIndexType & index, double accepted, double candidate)
{
  // The flag selects the 18 face and edge seeds and their table.
  return CheckLocalTopology(index, accepted, candidate, false);
}

// Labels connected pieces of accepted voxels in the block by breadth-first search from the
// centre's neighbours. The neighbour tables must have been filled by FillNeighbourTables first:
// they start as zeros, and with those each accepted seed would count as a piece of its own.
template<unsigned int VDimension, class T>
bool
qelImageLaplace<VDimension, T>::CheckLocalTopology(const BlockIndexType & index, double accepted, double candidate,
                                                   bool faces)
{
  if constexpr (VDimension != 3)
  {
    // The block lookup uses a three-dimensional index, so the other branch is compiled for 3D
    // only, and a 2D worker with the topology check on ends up here.
    itkExceptionMacro("The local topology test needs a three-dimensional image");
  }
  else
  {
    // Block positions around the centre, 2 + 5 * 2 + 25 * 2 = 62. The face neighbours are 62 - 1
    // and 62 + 1 along x, 57 and 67 along y, 37 and 87 along z.
    static constexpr int faceSeeds[] = { 37, 57, 61, 63, 67, 87 };
    static constexpr int edgeSeeds[] = { 32, 36, 37, 38, 42, 56, 57, 58, 61, 63, 66, 67, 68, 82, 86, 87, 88, 92 };
    const T              acceptedLabel = static_cast<T>(accepted);
    const T              candidateLabel = static_cast<T>(candidate);

    // The block, positions outside the image taking the nearest voxel's value.
    const auto & region = m_ScratchLabelImage->GetBufferedRegion();
    T            block[BlockSize];
    for (int z = 0; z < 5; ++z)
    {
      for (int y = 0; y < 5; ++y)
      {
        for (int x = 0; x < 5; ++x)
        {
          BlockIndexType p;
          const int      d[3] = { x - 2, y - 2, z - 2 };
          for (unsigned int i = 0; i < 3; ++i)
          {
            const itk::IndexValueType first = region.GetIndex()[i];
            const itk::IndexValueType last = first + static_cast<itk::IndexValueType>(region.GetSize()[i]) - 1;
            // At the image border the nearest voxel is repeated: for index 0 the offsets -2, -1
            // and 0 all read the voxel at 0.
            p[i] = std::min(std::max(index[i] + d[i], first), last);
          }
          block[x + 5 * y + 25 * z] = m_ScratchLabelImage->GetPixel(p);
        }
      }
    }

    int          components[BlockSize] = {};
    int          numberOfComponents = 0;
    // A position is marked before it is queued and marked ones are skipped, so none enters twice
    // and the block size is enough room.
    int          queue[BlockSize];
    const int *  seeds = faces ? faceSeeds : edgeSeeds;
    const int    numberOfSeeds = faces ? 6 : 18;
    const auto * table = faces ? &m_Neighbours6[0][0] : &m_Neighbours18[0][0];
    const int    width = faces ? 1 + 6 : 1 + 18;
    for (int s = 0; s < numberOfSeeds; ++s)
    {
      const int seed = seeds[s];
      // A seed that already has a number was reached from an earlier seed and belongs to that
      // piece. The path between them may run through the outer shell of the block.
      if (components[seed] != 0 || block[seed] != acceptedLabel)
      {
        continue;
      }
      ++numberOfComponents;
      components[seed] = numberOfComponents;
      int head = 0;
      int tail = 0;
      queue[tail++] = seed;
      while (head < tail)
      {
        const int * entry = table + width * queue[head++];
        for (int j = 1; j <= entry[0]; ++j)
        {
          const int q = entry[j];
          if (components[q] != 0)
          {
            continue;
          }
          if (block[q] == acceptedLabel)
          {
            components[q] = numberOfComponents;
            queue[tail++] = q;
          }
          else if (block[q] == candidateLabel)
          {
            // Candidates are marked as touched but not queued, so two accepted pieces that meet
            // only through a candidate still count as two.
            components[q] = numberOfComponents;
          }
        }
      }
    }

    // No accepted neighbour at all also passes this test; the loop below then fails the voxel if
    // it has a candidate beside it.
    bool result = numberOfComponents < 2;
    if (result)
    {
      // Every candidate among the 18 neighbours must touch the accepted piece. This check covers
      // all 18 positions for both kinds of connectivity.
      for (int p : edgeSeeds)
      {
        if (block[p] == candidateLabel && components[p] == 0)
        {
          result = false;
          break;
        }
      }
    }

    // Prints the component numbers beside the block labels for a single position. The result is
    // already settled and is not changed by it.
    if (index[0] == 127 && index[1] == 119 && index[2] == 129)
    {
      std::ostringstream trace;
      trace << "Found Voxel " << (result ? 1 : 0) << "\nCompLabels\n";
      for (int z = 0; z < 5; ++z)
      {
        for (int y = 0; y < 5; ++y)
        {
          for (int x = 0; x < 5; ++x)
          {
            trace << std::setw(2) << components[x + 5 * y + 25 * z] << " ";
          }
          trace << "    ";
          for (int x = 0; x < 5; ++x)
          {
            trace << std::setw(2) << block[x + 5 * y + 25 * z] << " ";
          }
          trace << '\n';
        }
        trace << '\n';
      }
      Report(trace.str());
    }
    return result;
  }
}

template<unsigned int VDimension, class T>
void
qelImageLaplace<VDimension, T>::FindSolvedVoxels()
{
  m_Raster.Offsets.clear();
  m_Raster.Borders.clear();
  const auto        size = m_LabelImage->GetBufferedRegion().GetSize();
  const std::size_t count = m_LabelImage->GetBufferedRegion().GetNumberOfPixels();
  const T *         labels = m_LabelImage->GetBufferPointer();
  const T           newLabel = static_cast<T>(m_NewCorticalLabel);
  const T           checkedLabel = static_cast<T>(m_CheckedCorticalLabel);
  const T           temporaryLabel = static_cast<T>(m_TemporaryLabel);
  const T           sulcalLabel = static_cast<T>(m_SulcalLabel);
  // Mirrors the choice in SolveLaplace: voxels started at the middle potential there are the ones
  // listed here, leaving aside labels that coincide with the inner or outer one. The two must
  // change together.
  const bool        withSulci = !m_ExcludeSulci;

  // Row by row (the voxels along the first axis).
  const std::size_t                          length = size[0];
  std::array<itk::SizeValueType, VDimension> c{};
  for (std::size_t start = 0; start < count; start += length)
  {
    // The border bits of the axes other than the first are the same for a whole row, so they are
    // worked out once per row.
    std::uint8_t rowBorders = 0;
    for (unsigned int i = 1; i < VDimension; ++i)
    {
      if (c[i] == 0)
      {
        // Two bits per axis: for axis 1 the previous side is 4 and the next side 8. The voxel at x
        // = 0 in the first row of a 2D image with several rows and columns gets 4 | 1 = 5.
        rowBorders |= static_cast<std::uint8_t>(1u << (2 * i));
      }
      if (c[i] + 1 == size[i])
      {
        rowBorders |= static_cast<std::uint8_t>(2u << (2 * i));
      }
    }
    const T * row = labels + start;
    for (std::size_t x = 0; x < length; ++x)
    {
      const T label = row[x];
      if (label == newLabel || label == checkedLabel ||
          (withSulci && (label == temporaryLabel || label == sulcalLabel)))
      {
        m_Raster.Offsets.push_back(start + x);
        m_Raster.Borders.push_back(
          static_cast<std::uint8_t>(rowBorders | (x == 0 ? 1u : 0u) | (x + 1 == length ? 2u : 0u)));
      }
    }
    // Moves on to the next row; axis 0 is left out because the inner loop has covered it.
    for (unsigned int i = 1; i < VDimension; ++i)
    {
      if (++c[i] < size[i])
      {
        break;
      }
      c[i] = 0;
    }
  }
}

template<unsigned int VDimension, class T>
void
qelImageLaplace<VDimension, T>::FindSweepOrder()
{
  FindSolvedVoxels();
  const std::size_t n = m_Raster.Offsets.size();
  const auto        size = m_LabelImage->GetBufferedRegion().GetSize();

  // The voxels by the sum of their coordinates, in raster order within one
  // sum (a counting sort).
  std::size_t levels = 1;
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    // Coordinate sums run from 0 to the sum of (size - 1), so a 3 by 2 image has 4 of them, 0 to
    // 3.
    levels += size[i] - 1;
  }
  std::vector<std::size_t> first(levels + 1, 0);
  m_Levels.resize(n);
  for (std::size_t k = 0; k < n; ++k)
  {
    // Recovers the coordinates from the offset, fastest axis first. In a 3 by 2 image offset 4
    // gives 4 % 3 = 1 and 4 / 3 = 1, a sum of 2.
    std::size_t rest = m_Raster.Offsets[k];
    std::size_t sum = 0;
    for (unsigned int i = 0; i < VDimension; ++i)
    {
      sum += rest % size[i];
      rest /= size[i];
    }
    m_Levels[k] = static_cast<std::uint32_t>(sum);
    // Counted one place further on, so that the running total below leaves the start of each sum
    // in its own entry: 2 voxels of sum 0 and 3 of sum 1 give starts 0 and 2.
    ++first[sum + 1];
  }
  for (std::size_t l = 1; l <= levels; ++l)
  {
    first[l] += first[l - 1];
  }
  m_Order.Offsets.resize(n);
  m_Order.Borders.resize(n);
  for (std::size_t k = 0; k < n; ++k)
  {
    // Takes the next free place of this sum. Since the voxels are visited in raster order, they
    // stay in that order within it.
    const std::size_t position = first[m_Levels[k]]++;
    m_Order.Offsets[position] = m_Raster.Offsets[k];
    m_Order.Borders[position] = m_Raster.Borders[k];
  }
}

template<unsigned int VDimension, class T>
void
qelImageLaplace<VDimension, T>::FindNeighbours()
{
  const std::size_t n = m_Order.Offsets.size();
  // Keeps every position in the order well below the two marks, so that a test such as `entry < n`
  // separates solved neighbours from marked ones. It comes before the position table is touched,
  // which therefore still holds only `Fixed` when this throws.
  if (n >= Fixed / 2)
  {
    itkExceptionMacro("Too many voxels to solve for: " << n);
  }
  const std::size_t count = m_LabelImage->GetBufferedRegion().GetNumberOfPixels();
  std::ptrdiff_t    stride[VDimension];
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    stride[i] = static_cast<std::ptrdiff_t>(m_LabelImage->GetOffsetTable()[i]);
  }
  // The table is filled in full only when the number of voxels changes. Otherwise it relies on the
  // clean-up at the end of the previous call.
  if (m_Position.size() != count)
  {
    m_Position.assign(count, Fixed);
  }
  for (std::size_t k = 0; k < n; ++k)
  {
    m_Position[m_Order.Offsets[k]] = static_cast<std::uint32_t>(k);
  }
  m_Neighbours.resize(2 * VDimension * n);
  for (std::size_t k = 0; k < n; ++k)
  {
    const std::size_t o = m_Order.Offsets[k];
    const unsigned    b = m_Order.Borders[k];
    std::uint32_t *   entry = &m_Neighbours[2 * VDimension * k];
    for (unsigned int i = 0; i < VDimension; ++i)
    {
      // The border bit is tested first, so the table is not read at an offset outside the image or
      // in a neighbouring row.
      entry[2 * i] = (b & (1u << (2 * i))) ? Outside : m_Position[o - stride[i]];
      entry[2 * i + 1] = (b & (2u << (2 * i))) ? Outside : m_Position[o + stride[i]];
    }
  }
  for (std::size_t k = 0; k < n; ++k)
  {
    // Resets just the entries set above, which is cheaper than refilling the table when few voxels
    // are solved. Skipping it would make voxels of this call look solved in the next.
    m_Position[m_Order.Offsets[k]] = Fixed;
  }
}

namespace qelImageLaplaceDetail
{

// Whether the update of a value from `old` to `value` counts as a relative
// change above the tolerance; an update to 0 does not count.
inline bool
exceedsTolerance(double value, double old, double tolerance)
{
  // The change is measured against the new value: from 500 to 501 it is about 0.002 and exceeds
  // 0.001, from 500 to 500.4 it is about 0.0008 and does not. Testing for 0 first avoids a
  // division by zero.
  return value != 0.0 && std::abs((value - old) / value) > tolerance;
}

// Whether updating a value that was computed as `value` and stored as
// `stored` once more from the same inputs would count as a relative change
// above the tolerance: exceedsTolerance(value, stored, tolerance), mostly
// without dividing. Rounding to a normal number of type T changes a value by
// a relative 2^-(digits of T) at most, and the difference of the two is
// exact, so such a change exceeds no tolerance of that size or more.
template<class T>
inline bool
storedChangeExceeds(double value, T stored, double tolerance)
{
  const double back = static_cast<double>(stored);
  // For float the bound is 2^-24, about 6e-8, so a tolerance of 0.001 takes this shortcut. Values
  // that overflowed to infinity or lie near the smallest normal number can be off by more than
  // rounding and go through the full test.
  if (back != value && tolerance >= std::ldexp(1.0, -std::numeric_limits<T>::digits) && std::isfinite(back) &&
      std::abs(back) > 2 * static_cast<double>(std::numeric_limits<T>::min()))
  {
    return false;
  }
  return exceedsTolerance(value, back, tolerance);
}

// The first voxel from k on (n when none) whose inputs changed since its last
// update; notes in `exceeded` whether one passed by would count as a change
// above the tolerance.
inline std::size_t
nextStale(const std::uint8_t * stale, const std::uint8_t * exceeds, std::size_t k, std::size_t n, bool & exceeded)
{
  // Tests eight flags at a time, because most voxels are settled in late sweeps. The copy into a
  // word avoids any alignment demand on the flag arrays.
  for (; k + 8 <= n; k += 8)
  {
    std::uint64_t word;
    std::memcpy(&word, stale + k, sizeof(word));
    if (word != 0)
    {
      break;
    }
    if (!exceeded)
    {
      std::memcpy(&word, exceeds + k, sizeof(word));
      exceeded = word != 0;
    }
  }
  // Finds the exact voxel inside the word that stopped the loop above, or walks the last few flags
  // when fewer than eight remain.
  for (; k < n && !stale[k]; ++k)
  {
    exceeded = exceeded || exceeds[k];
  }
  return k;
}

// Whether two stored values are the same bits.
template<class T>
inline bool
sameBits(const T & a, const T & b)
{
  // Unlike ==, this finds a NaN equal to an identical NaN, so such a voxel stops marking its
  // neighbours, while 0 and -0 count as different.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

} // namespace qelImageLaplaceDetail

template<unsigned int VDimension, class T>
int
qelImageLaplace<VDimension, T>::SolveLaplace()
{
  using qelImageLaplaceDetail::exceedsTolerance;

  const std::size_t count = m_LabelImage->GetBufferedRegion().GetNumberOfPixels();
  const T *         labels = m_LabelImage->GetBufferPointer();
  T *               u = m_LaplaceSolution->GetBufferPointer();
  std::fill(u, u + count, T{});
  Report("    Initializing Solution to Laplace's Equation\n");

  const T inner = static_cast<T>(m_InnerLabel);
  const T outer = static_cast<T>(m_OuterLabel);
  const T newLabel = static_cast<T>(m_NewCorticalLabel);
  const T checkedLabel = static_cast<T>(m_CheckedCorticalLabel);
  const T temporaryLabel = static_cast<T>(m_TemporaryLabel);
  const T sulcalLabel = static_cast<T>(m_SulcalLabel);
  const T innerValue = static_cast<T>(m_InnerPotential);
  const T outerValue = static_cast<T>(m_OuterPotential);
  // Solved voxels start halfway, at 500 with the default potentials of 1000 and 0.
  const T middleValue = static_cast<T>((m_InnerPotential + m_OuterPotential) / 2.0);
  for (std::size_t o = 0; o < count; ++o)
  {
    const T label = labels[o];
    if (label == inner)
    {
      u[o] = innerValue;
    }
    else if (label == outer)
    {
      u[o] = outerValue;
    }
    else if (label == newLabel || label == checkedLabel)
    {
      u[o] = middleValue;
    }
    else if (m_ExcludeSulci)
    {
      // With sulci excluded, all remaining labels are held at the outer potential, the temporary
      // and sulcal ones included.
      u[o] = outerValue;
    }
    else if (label == temporaryLabel || label == sulcalLabel)
    {
      u[o] = middleValue;
    }
    else
    {
      u[o] = outerValue;
    }
  }

  double         w[VDimension];
  std::ptrdiff_t stride[VDimension];
  double         sum = 0.0;
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    const double s = m_LaplaceSolution->GetSpacing()[i];
    // Each axis weighs its two neighbours by 1 / spacing squared. Spacings 1, 1 and 2 give weights
    // 1, 1 and 0.25, a sum of 4.5, and so a factor of 1 / 4.5 for the weighted total.
    w[i] = 1.0 / (s * s);
    sum += 2.0 * w[i];
    stride[i] = static_cast<std::ptrdiff_t>(m_LaplaceSolution->GetOffsetTable()[i]);
  }
  const double normaliser = 1.0 / sum;

  Report("    Solving Using Gauss-Seidel\n");
  // FindNeighbours stores positions in this order, so the order has to be built first.
  FindSweepOrder();
  FindNeighbours();
  const std::size_t n = m_Order.Offsets.size();

  // The values of the solved voxels, then one slot per neighbour that is
  // fixed and keeps its value. A neighbour outside the image supplies the
  // voxel's own value: it points at the voxel itself.
  std::vector<T> & values = m_Values0;
  // Also drops the slots that the previous call appended after its solved voxels.
  values.resize(n);
  for (std::size_t k = 0; k < n; ++k)
  {
    values[k] = u[m_Order.Offsets[k]];
  }
  for (std::size_t k = 0; k < n; ++k)
  {
    const std::size_t o = m_Order.Offsets[k];
    std::uint32_t *   entry = &m_Neighbours[2 * VDimension * k];
    for (unsigned int j = 0; j < 2 * VDimension; ++j)
    {
      if (entry[j] == Outside)
      {
        entry[j] = static_cast<std::uint32_t>(k);
      }
      else if (entry[j] == Fixed)
      {
        const std::ptrdiff_t step = (j % 2 == 0) ? -stride[j / 2] : stride[j / 2];
        // The entry takes the index that the value is about to get. A fixed voxel shared by
        // several solved ones gets a slot for each, which is harmless because these slots are
        // never written.
        entry[j] = static_cast<std::uint32_t>(values.size());
        values.push_back(u[o + step]);
      }
    }
  }
  // Taken only now: the appends above can move the array.
  T *                   v = values.data();
  const std::uint32_t * neighbours = m_Neighbours.data();
  const double          tolerance = m_ConvergenceTolerance;

  // A sweep goes on as long as the largest relative change of the last one
  // exceeds the tolerance; before the first it counts as 1. Whether some
  // change exceeds it is all that decides, so the changes are no longer
  // looked at once one has.
  bool exceeded = 1.0 > tolerance;
  int  sweeps = 0;
  while (exceeded && sweeps < m_MaximumNumberOfSweeps)
  {
    exceeded = false;
    for (std::size_t k = 0; k < n; ++k)
    {
      const std::uint32_t * entry = neighbours + 2 * VDimension * k;
      double                total = 0.0;
      for (unsigned int i = 0; i < VDimension; ++i)
      {
        total += w[i] * (static_cast<double>(v[entry[2 * i + 1]]) + static_cast<double>(v[entry[2 * i]]));
      }
      const double value = normaliser * total;
      exceeded = exceeded || exceedsTolerance(value, static_cast<double>(v[k]), tolerance);
      // Stored at once, so voxels later in the order already use the new value in this sweep. The
      // change has to be tested before this line, while the old value is still there.
      v[k] = static_cast<T>(value);
    }
    ++sweeps;
  }
  for (std::size_t k = 0; k < n; ++k)
  {
    u[m_Order.Offsets[k]] = v[k];
  }
  m_LaplaceSweeps = sweeps;
  Report("    Completed Gauss-Seidel Solution in ", sweeps, " iterations.\n");
  return 1;
}

template<unsigned int VDimension, class T>
int
qelImageLaplace<VDimension, T>::ComputeGradient()
{
  Report("    Reinitializing tangent image\n");
  VectorType zero;
  zero.Fill(0.0f);
  // Voxels that were solved in an earlier call but are not now would otherwise keep their old
  // tangents.
  m_TangentField->FillBuffer(zero);

  Report("    Computing normalized tangent vectors\n");
  // Only the raster list is needed: each tangent depends on the potential alone, so the order of
  // the voxels does not matter.
  FindSolvedVoxels();
  const T *      u = m_LaplaceSolution->GetBufferPointer();
  VectorType *   tangents = m_TangentField->GetBufferPointer();
  double         spacing[VDimension];
  std::ptrdiff_t stride[VDimension];
  for (unsigned int i = 0; i < VDimension; ++i)
  {
    spacing[i] = m_LaplaceSolution->GetSpacing()[i];
    stride[i] = static_cast<std::ptrdiff_t>(m_LaplaceSolution->GetOffsetTable()[i]);
  }

  bool nonZero = false;
  for (std::size_t k = 0; k < m_Raster.Offsets.size(); ++k)
  {
    const std::size_t o = m_Raster.Offsets[k];
    const unsigned    b = m_Raster.Borders[k];
    const T *         p = u + o;
    VectorType        g;
    for (unsigned int i = 0; i < VDimension; ++i)
    {
      const bool hasPrevious = !(b & (1u << (2 * i)));
      const bool hasNext = !(b & (2u << (2 * i)));
      // Central difference inside the image, one-sided at its border, and 0 along an axis that is
      // one voxel long. Neighbours of 200 and 800 at spacing 0.5 give 600 / 1.0 = 600.
      double     d = 0.0;
      if (hasPrevious && hasNext)
      {
        d = (static_cast<double>(p[stride[i]]) - static_cast<double>(p[-stride[i]])) / (2.0 * spacing[i]);
      }
      else if (hasNext)
      {
        d = (static_cast<double>(p[stride[i]]) - static_cast<double>(*p)) / spacing[i];
      }
      else if (hasPrevious)
      {
        d = (static_cast<double>(*p) - static_cast<double>(p[-stride[i]])) / spacing[i];
      }
      g[i] = static_cast<float>(d);
    }
    double squared = 0.0;
    for (unsigned int i = 0; i < VDimension; ++i)
    {
      squared += static_cast<double>(g[i]) * static_cast<double>(g[i]);
    }
    const double length = std::sqrt(squared);
    // A flat potential has no direction; its tangent stays zero, and SolveYezziPrince then gives
    // the voxel lengths of 0.
    if (length != 0.0)
    {
      for (unsigned int i = 0; i < VDimension; ++i)
      {
        g[i] = static_cast<float>(static_cast<double>(g[i]) / length);
      }
    }
    tangents[o] = g;
    if (g.GetSquaredNorm() > 0.0)
    {
      nonZero = true;
    }
  }
  if (nonZero)
  {
    Report("    Successfully completed computation of tangent vectors\n");
    return 1;
  }
  Report("All Tangent Vectors Have Magnitude Zero!!!!\n");
  return 0;
}

template<unsigned int VDimension, class T>
int
qelImageLaplace<VDimension, T>::SolveYezziPrince()
{
  using qelImageLaplaceDetail::exceedsTolerance;
  using qelImageLaplaceDetail::nextStale;
  using qelImageLaplaceDetail::sameBits;
  using qelImageLaplaceDetail::storedChangeExceeds;

  const std::size_t count = m_LabelImage->GetBufferedRegion().GetNumberOfPixels();
  T *               l0 = m_L0Image->GetBufferPointer();
  T *               l1 = m_L1Image->GetBufferPointer();
  // Voxels that are not solved keep this 0, and so end up with thickness 0.
  std::fill(l0, l0 + count, T{});
  std::fill(l1, l1 + count, T{});

  FindSweepOrder();
  // Has to be called again although SolveLaplace did so before: that solver overwrites the marks
  // in the table with slot numbers.
  FindNeighbours();
  const std::size_t n = m_Order.Offsets.size();

  // L0 comes from against the tangent, L1 from along it. Fixed voxels hold
  // L0 = L1 = 0 and a neighbour outside the image adds nothing: both point at
  // one slot holding 0 after the solved voxels, and a_i * 0 added to a sum of
  // at least 1 leaves it as it is.
  const VectorType * tangents = m_TangentField->GetBufferPointer();
  m_LengthUpdates.resize(n);
  for (std::size_t k = 0; k < n; ++k)
  {
    const VectorType &    t = tangents[m_Order.Offsets[k]];
    const std::uint32_t * entry = &m_Neighbours[2 * VDimension * k];
    LengthUpdate &        update = m_LengthUpdates[k];
    for (unsigned int i = 0; i < VDimension; ++i)
    {
      update.A[i] = std::abs(static_cast<double>(t[i])) / m_L0Image->GetSpacing()[i];
      // Both marks are at least `Fixed`, so one comparison sends them to the extra slot at
      // position n.
      const std::uint32_t previous = entry[2 * i] >= Fixed ? static_cast<std::uint32_t>(n) : entry[2 * i];
      const std::uint32_t next = entry[2 * i + 1] >= Fixed ? static_cast<std::uint32_t>(n) : entry[2 * i + 1];
      // For a tangent component that is not negative, the previous voxel supplies L0 and the next
      // one L1; for a negative one they swap.
      update.Upwind[i] = t[i] >= 0.0f ? previous : next;
      update.Downwind[i] = t[i] >= 0.0f ? next : previous;
    }
  }
  // One entry more than there are solved voxels. The last holds the shared 0 and is never written,
  // since the sweeps stop before n.
  m_Values0.assign(n + 1, T{});
  m_Values1.assign(n + 1, T{});
  T *                   v0 = m_Values0.data();
  T *                   v1 = m_Values1.data();
  const LengthUpdate *  updates = m_LengthUpdates.data();
  const std::uint32_t * neighbours = m_Neighbours.data();
  const double          tolerance = m_ConvergenceTolerance;
  // Every voxel starts as stale, so the first sweep updates them all.
  m_Stale.assign(n, 1);
  m_Exceeds.assign(n, 0);
  std::uint8_t * stale = m_Stale.data();
  std::uint8_t * exceeds = m_Exceeds.data();

  // The sweeps stop as in SolveLaplace. Most lengths settle within a few
  // dozen sweeps while a few may grow for good: a voxel none of whose inputs
  // changed since its last update would get the value it got then, and is
  // passed by. The change it would report, between that value and the value
  // it was stored as, was noted at its last update. A voxel whose stored
  // lengths change marks its face neighbours, which include its readers.
  bool exceeded = 1.0 > tolerance;
  int  sweeps = 0;
  while (exceeded && sweeps < m_MaximumNumberOfSweeps)
  {
    exceeded = false;
    // The search also reports, through `exceeded`, voxels it passes by, so the number of sweeps is
    // the same as if each of them had been updated.
    for (std::size_t k = nextStale(stale, exceeds, 0, n, exceeded); k < n;
         k = nextStale(stale, exceeds, k + 1, n, exceeded))
    {
      // A change in a neighbour later in this sweep sets the flag again, and the voxel is then
      // taken up in the next sweep.
      stale[k] = 0;
      const LengthUpdate & update = updates[k];
      double               s0 = 1.0;
      double               s1 = 1.0;
      double               a = 0.0;
      for (unsigned int i = 0; i < VDimension; ++i)
      {
        s0 += update.A[i] * static_cast<double>(v0[update.Upwind[i]]);
        s1 += update.A[i] * static_cast<double>(v1[update.Downwind[i]]);
        a += update.A[i];
      }
      // Solves sum of a_i * (L - L_i) = 1 for L. With the tangent along one axis and spacing 0.5,
      // a is 2: a voxel next to a fixed one gets (1 + 0) / 2 = 0.5 and the one after it (1 + 2 *
      // 0.5) / 2 = 1.
      const double new0 = a != 0.0 ? s0 / a : 0.0;
      const double new1 = a != 0.0 ? s1 / a : 0.0;
      const T      stored0 = static_cast<T>(new0);
      const T      stored1 = static_cast<T>(new1);
      exceeded = exceeded || exceedsTolerance(new0, static_cast<double>(v0[k]), tolerance) ||
                 exceedsTolerance(new1, static_cast<double>(v1[k]), tolerance);
      // Kept for the sweeps that pass this voxel by: it tells whether repeating the update from
      // the same inputs would still count as a change, caused by rounding to T alone.
      exceeds[k] = storedChangeExceeds(new0, stored0, tolerance) || storedChangeExceeds(new1, stored1, tolerance);
      // If both stored values are bit for bit the same, no reader can compute anything new, and no
      // neighbour needs marking.
      if (!sameBits(stored0, v0[k]) || !sameBits(stored1, v1[k]))
      {
        v0[k] = stored0;
        v1[k] = stored1;
        const std::uint32_t * entry = neighbours + 2 * VDimension * k;
        for (unsigned int j = 0; j < 2 * VDimension; ++j)
        {
          // Leaves out the marks for fixed and outside neighbours, which have no flag of their
          // own.
          if (entry[j] < n)
          {
            stale[entry[j]] = 1;
          }
        }
      }
    }
    ++sweeps;
  }
  for (std::size_t k = 0; k < n; ++k)
  {
    l0[m_Order.Offsets[k]] = v0[k];
    l1[m_Order.Offsets[k]] = v1[k];
  }
  m_YezziPrinceSweeps = sweeps;
  Report("    Completed Yezzi-Prince Computations in ", sweeps, " iterations\n");

  Report("    Computing tissue thicknesses\n");
  T * thickness = m_ThicknessImage->GetBufferPointer();
  // Covers the whole image, not just the solved voxels, so no thickness of an earlier call
  // remains.
  for (std::size_t o = 0; o < count; ++o)
  {
    thickness[o] = static_cast<T>(static_cast<double>(l0[o]) + static_cast<double>(l1[o]));
  }
  Report("    Completed thickness computations\n");
  return 1;
}

template<unsigned int VDimension, class T>
void
qelImageLaplace<VDimension, T>::CheckThicknesses(double expected, bool alternate)
{
  Report("    Expected Thickness is: ", expected, '\n');
  const std::size_t count = m_LabelImage->GetBufferedRegion().GetNumberOfPixels();
  T *               labels = m_LabelImage->GetBufferPointer();
  const T *         thickness = m_ThicknessImage->GetBufferPointer();
  const T           newLabel = static_cast<T>(m_NewCorticalLabel);
  const T           checkedLabel = static_cast<T>(m_CheckedCorticalLabel);
  const T           sulcalLabel = static_cast<T>(m_SulcalLabel);
  const T           temporaryLabel = static_cast<T>(m_TemporaryLabel);
  const T           rejectedLabel = static_cast<T>(m_RejectedLabel);

  // Gathered before any relabelling: the loop below can turn new voxels into checked ones, which
  // would mix them into the average of the earlier cortex.
  double      testedSum = 0.0;
  std::size_t testedCount = 0;
  for (std::size_t o = 0; o < count; ++o)
  {
    if (labels[o] == checkedLabel)
    {
      testedSum += thickness[o];
      ++testedCount;
    }
  }

  double      totalSum = 0.0;
  std::size_t positiveCount = 0;
  double      newSum = 0.0;
  std::size_t confirmed = 0;
  std::size_t sulcal = 0;
  for (std::size_t o = 0; o < count; ++o)
  {
    const double t = thickness[o];
    if (t > 0.0)
    {
      ++positiveCount;
    }
    totalSum += t;
    if (labels[o] == newLabel)
    {
      newSum += t;
      // Strictly greater, so a voxel exactly as thick as expected stays cortex.
      if (t > expected)
      {
        labels[o] = sulcalLabel;
        ++sulcal;
      }
      else
      {
        ++confirmed;
        // With the topology check on, the voxel only becomes a candidate here. It is already
        // counted as confirmed, even if the check rejects it later.
        labels[o] = m_CheckTopology ? temporaryLabel : checkedLabel;
      }
    }
  }

  if (m_CheckTopology)
  {
    // The tests read this snapshot while the results go into the label image. Accepting one
    // candidate therefore does not influence the test of the next, and the outcome does not depend
    // on the order of the voxels.
    std::copy(labels, labels + count, m_ScratchLabelImage->GetBufferPointer());
    Report("    Checking Topology\n");
    std::size_t accepted = 0;
    std::size_t rejected = 0;
    for (std::size_t o = 0; o < count; ++o)
    {
      if (labels[o] != temporaryLabel)
      {
        continue;
      }
      const auto     index = m_LabelImage->ComputeIndex(static_cast<typename ImageType::OffsetValueType>(o));
      BlockIndexType blockIndex;
      blockIndex.Fill(0);
      for (unsigned int i = 0; i < std::min(VDimension, 3u); ++i)
      {
        blockIndex[i] = index[i];
      }
      // Uses the connectivity the layer was grown with: face and edge neighbours when `alternate`
      // is true, face neighbours otherwise.
      const bool result = alternate ? CheckLocalTopology18(blockIndex, m_CheckedCorticalLabel, m_TemporaryLabel)
                                    : CheckLocalTopology6(blockIndex, m_CheckedCorticalLabel, m_TemporaryLabel);
      if (blockIndex[0] == 127 && blockIndex[1] == 119 && blockIndex[2] == 129)
      {
        Report("Test Returned ", (result ? 1 : 0), '\n');
      }
      if (result)
      {
        labels[o] = checkedLabel;
        ++accepted;
      }
      else
      {
        // Neither the solvers nor AddLayer, as Execute calls it, picks up the rejected label, so
        // the voxel stays out of the cortex from now on.
        labels[o] = rejectedLabel;
        ++rejected;
      }
    }
    Report("      Found ", accepted, " valid additions and ", rejected, " topology violations\n");
  }

  // Only voxels of positive thickness enter this average, so the many unsolved voxels holding 0 do
  // not pull it down.
  Report("    Average cortical thickness at this stage: ", totalSum / static_cast<double>(positiveCount), '\n');
  Report("    Average thickness for new cortical voxels: ", newSum / static_cast<double>(confirmed + sulcal), '\n');
  Report("    Average thickness for tested cortical voxels: ", testedSum / static_cast<double>(testedCount), '\n');
  Report("    Confirmed ", confirmed, " cortical voxels and identified ", sulcal, " sulcal voxels.\n");
}

#endif
