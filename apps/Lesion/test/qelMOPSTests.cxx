// Unit tests of the lesion segmentation's model arithmetic, its graph cut and
// its population model filter. Expected values are worked by hand or taken
// from numpy (noted at each case).

#include "itkMOPSImageFilter.h"
#include "qelLesionGraph.h"
#include "qelMOPSModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

using namespace qel::mops;
const double inf = std::numeric_limits<double>::infinity();

TEST(MOPSModel, PackedCovarianceIsTheUpperTriangleRowByRow)
{
  const double packed[6] = { 1, 2, 3, 4, 5, 6 };
  double       full[9];
  UnpackCovariance(packed, 3, full);
  const double expected[9] = { 1, 2, 3, 2, 4, 5, 3, 5, 6 };
  for (int e = 0; e < 9; ++e)
  {
    EXPECT_EQ(full[e], expected[e]) << e;
  }
}

TEST(MOPSModel, GaussianOfAFullCovariance)
{
  // numpy.linalg.inv and the closed-form density of [[4,1,.5],[1,3,.2],[.5,.2,2]].
  const double packed[6] = { 4, 1, 0.5, 3, 0.2, 2 };
  const double inverse[6] = { 0.27994363550962892, -0.089243776420854862, -0.061061531235321737,
                              0.36402066697980273, -0.014091122592766557, 0.51667449506810703 };
  const auto   g = MakeGaussian(packed, 3);
  EXPECT_FALSE(g.Regularised);
  EXPECT_NEAR(g.Determinant, 21.29, 1e-12); // elimination of a well-conditioned 3x3 matrix: a few ulps
  for (int e = 0; e < 6; ++e)
  {
    EXPECT_NEAR(g.Inverse[e], inverse[e], 1e-14) << e; // Jacobi rotations converge to round-off
  }
  const double d[3] = { 1.0, -2.0, 0.5 };
  EXPECT_NEAR(Evaluate(g, d, 3), 0.0046051514922254245, 1e-16);
  // sqrt(2 pi)^6, by repeated multiplication.
  EXPECT_DOUBLE_EQ(SqrtTwoPiPower(6), 248.05021344239842);
}

struct FloorCase
{
  double Variance;
  bool   Replaced;
};
class MOPSDeterminantFloor : public ::testing::TestWithParam<FloorCase>
{
};
TEST_P(MOPSDeterminantFloor, OnlyDeterminantsBelowTheFloorAreReplaced)
{
  const auto c = GetParam();
  const auto g = MakeGaussian(&c.Variance, 1);
  EXPECT_EQ(g.Regularised, c.Replaced);
  if (c.Replaced)
  {
    EXPECT_EQ(g.Inverse[0], 1e4);
    EXPECT_EQ(g.Determinant, 1e-4);
  }
  else
  {
    EXPECT_DOUBLE_EQ(g.Inverse[0], 1.0 / c.Variance);
    EXPECT_EQ(g.Determinant, c.Variance);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, MOPSDeterminantFloor,
                         ::testing::Values(FloorCase{ 1e-12, false }, FloorCase{ 0.99e-12, true },
                                           FloorCase{ 0.0, true }, FloorCase{ -1.0, true }, FloorCase{ 2.5, false }));

TEST(MOPSModel, TwoDimensionalFloorUsesTheIdentityScaledBy1e4)
{
  const double packed[3] = { 1.0, 1.0, 1.0 }; // singular
  const auto   g = MakeGaussian(packed, 2);
  EXPECT_TRUE(g.Regularised);
  EXPECT_DOUBLE_EQ(g.Determinant, 1e-8);
  EXPECT_EQ(g.Inverse[0], 1e4);
  EXPECT_EQ(g.Inverse[1], 0.0);
  EXPECT_EQ(g.Inverse[2], 1e4);
}

TEST(MOPSModel, IndefiniteCovarianceWithAPositiveDeterminantIsReplaced)
{
  // diag(4, -1e-3, -1e-3): determinant 4e-6 passes the floor, yet the
  // exponent would grow without bound along the two negative axes.
  const double packed[6] = { 4, 0, 0, -1e-3, 0, -1e-3 };
  const auto   g = MakeGaussian(packed, 3);
  EXPECT_TRUE(g.Regularised);
  EXPECT_DOUBLE_EQ(g.Determinant, 1e-12);
  EXPECT_EQ(g.Inverse[3], 1e4);
}

TEST(MOPSModel, ClassMeansAndCovariancesAreDividedByTheClassWeight)
{
  // One value of 10 in class 0 and one of 20 in class 1: means 10 and 20,
  // covariances 0, class weights 1/2 each.
  SubjectModel model;
  model.Resize(1, 2);
  ModelEstimator e(1, 2);
  const float    x[2] = { 10.0f, 20.0f };
  const double   w[2][2] = { { 1, 0 }, { 0, 1 } };
  for (int pass = 0; pass < 2; ++pass)
  {
    for (int v = 0; v < 2; ++v)
    {
      for (unsigned int k = 0; k < 2; ++k)
      {
        if (pass == 0)
        {
          e.AddTotal(w[v][k]);
          e.AddMean(&x[v], k, w[v][k]);
        }
        else
        {
          e.AddCovariance(&x[v], k, w[v][k]);
        }
      }
    }
    if (pass == 0)
    {
      e.FinishMeans();
    }
  }
  e.Finish(model);
  EXPECT_EQ(model.Weights[0], 0.5);
  EXPECT_EQ(model.Weights[1], 0.5);
  EXPECT_EQ(model.Mean(0)[0], 10.0);
  EXPECT_EQ(model.Mean(1)[0], 20.0);
  EXPECT_EQ(model.Covariance(0)[0], 0.0);
  EXPECT_EQ(model.Covariance(1)[0], 0.0);
}

TEST(MOPSModel, AClassWithoutWeightKeepsItsParameters)
{
  SubjectModel model;
  model.Resize(1, 2);
  model.Mean(1)[0] = 7.0;
  model.Covariance(1)[0] = 3.0;
  ModelEstimator e(1, 2);
  const double   x = 4.0;
  e.AddTotal(2.0);
  e.AddMean(&x, 0, 1.0);
  e.FinishMeans();
  e.AddCovariance(&x, 0, 1.0);
  e.Finish(model);
  EXPECT_EQ(model.Weights[0], 0.5);
  EXPECT_EQ(model.Weights[1], 0.0);
  EXPECT_EQ(model.Mean(0)[0], 4.0);
  EXPECT_EQ(model.Mean(1)[0], 7.0);
  EXPECT_EQ(model.Covariance(1)[0], 3.0);
}

// The E-step at a voxel of one modality, both Gaussians standard normal
// around the values given.
struct VoxelCase
{
  float               X;
  std::vector<double> GlobalMeans;
  std::vector<float>  Mixture;
  std::vector<float>  Posterior;
  std::vector<bool>   Term; // whether the class has a term
};
class MOPSExpectationVoxel : public ::testing::TestWithParam<VoxelCase>
{
};
TEST_P(MOPSExpectationVoxel, PosteriorsAndTerms)
{
  const auto &       c = GetParam();
  const unsigned int k = static_cast<unsigned int>(c.Mixture.size());
  SubjectModel       model;
  model.Resize(1, k);
  std::vector<Gaussian>      global;
  std::vector<double>        population;
  std::vector<float>         localMeans(k, c.X);
  std::vector<const float *> means;
  const double               one = 1.0;
  for (unsigned int j = 0; j < k; ++j)
  {
    model.Weights[j] = 1.0;
    model.Mean(j)[0] = c.GlobalMeans[j];
    model.Covariance(j)[0] = 1.0;
    global.push_back(MakeGaussian(&one, 1));
    population.resize(population.size() + 2);
    StoreGaussian(MakeGaussian(&one, 1), 1, &population[population.size() - 2]);
    means.push_back(&localMeans[j]);
  }
  std::vector<float> gamma(k);
  std::vector<float> terms(k);
  ExpectationAtVoxel(&c.X, 1, k, c.Mixture.data(), means.data(), population.data(), global.data(), model, gamma.data(),
                     terms.data());
  for (unsigned int j = 0; j < k; ++j)
  {
    EXPECT_NEAR(gamma[j], c.Posterior[j], 1e-6) << j; // float posteriors
    EXPECT_EQ(terms[j] != 0.0f, c.Term[j]) << j;
  }
}
// Mixture (0.5, 0.5), the voxel on both global means: equal products.
// A class 100 standard deviations away underflows: it gets 0 and no term,
// the other class takes the whole posterior. When every product vanishes the
// label mixture is the posterior.
INSTANTIATE_TEST_SUITE_P(
  Cases, MOPSExpectationVoxel,
  ::testing::Values(
    VoxelCase{ 0.0f, { 0.0, 0.0 }, { 0.5f, 0.5f }, { 0.5f, 0.5f }, { true, true } },
    VoxelCase{ 0.0f, { 0.0, 100.0 }, { 0.5f, 0.5f }, { 1.0f, 0.0f }, { true, false } },
    VoxelCase{ 0.0f, { 100.0, 100.0, 100.0 }, { 0.2f, 0.3f, 0.5f }, { 0.2f, 0.3f, 0.5f }, { false, false, false } },
    VoxelCase{ 0.0f, { 100.0, 100.0 }, { 0.0f, 0.0f }, { 0.0f, 0.0f }, { false, false } }));

TEST(MOPSModel, ExpectationTermIsTheAbsoluteReciprocalLogarithm)
{
  // One class, standard normal at its mean, mixture 1: product 1/(2 pi),
  // term |1 / ln(1/(2 pi))| (hand calculation).
  SubjectModel model;
  model.Resize(1, 1);
  model.Weights[0] = 1.0;
  model.Covariance(0)[0] = 1.0;
  const double   one = 1.0;
  const Gaussian g = MakeGaussian(&one, 1);
  double         stored[2];
  StoreGaussian(g, 1, stored);
  const double   x = 0.0;
  const double   mixture = 1.0;
  const double * mean = &x;
  double         gamma = 0.0;
  double         term = 0.0;
  const double   sum = ExpectationAtVoxel(&x, 1, 1, &mixture, &mean, stored, &g, model, &gamma, &term);
  const double   product = 1.0 / (2.0 * M_PI);
  EXPECT_NEAR(term, std::abs(1.0 / std::log(product)), 1e-15);
  EXPECT_EQ(sum, term);
  EXPECT_EQ(gamma, 1.0);
}

TEST(MOPSModel, TrimmingCutRank)
{
  EXPECT_EQ(TrimmingCutIndex(1000, 0.8), 800u);
  EXPECT_EQ(TrimmingCutIndex(10, 0.0), 0u);
  EXPECT_EQ(TrimmingCutIndex(3, 0.5), 1u); // 1.5 truncated
  std::vector<double> values(1000);
  for (int i = 0; i < 1000; ++i)
  {
    values[i] = i;
  }
  std::shuffle(values.begin(), values.end(), std::mt19937(3));
  EXPECT_EQ(TrimmingCut(values, 0.8), 800.0);
}

TEST(MOPSModel, MostProbableClassTiesGoToTheLowerClass)
{
  const float tie[3] = { 0.2f, 0.4f, 0.4f };
  const float zero[3] = { 0.0f, 0.0f, 0.0f };
  const float first[3] = { 0.5f, 0.25f, 0.25f };
  EXPECT_EQ(MostProbableClass(tie, 3), 2u);
  EXPECT_EQ(MostProbableClass(zero, 3), 0u);
  EXPECT_EQ(MostProbableClass(first, 3), 1u);
}

TEST(MOPSModel, TissueSumOfExactlyTheThreshold)
{
  // Classes 0 and 2 summing to exactly the threshold (0.9 in float, as the
  // filter holds it): the lesion probability is cleared, yet a lesion label
  // is still allowed.
  const std::vector<unsigned int> classes = { 0, 2 };
  const double                    threshold = static_cast<double>(0.9f);
  const float                     gamma[3] = { 0.9f, 0.1f, 0.0f };
  EXPECT_FALSE(TissueKeepsLesionProbability(gamma, classes, threshold));
  EXPECT_TRUE(TissueAllowsLesionLabel(gamma, classes, threshold));
  const float below[3] = { 0.5f, 0.1f, 0.39f };
  EXPECT_FALSE(TissueAllowsLesionLabel(below, classes, threshold));
  const float nan[3] = { std::nanf(""), 0.0f, 0.0f };
  EXPECT_TRUE(TissueAllowsLesionLabel(nan, classes, threshold));
  EXPECT_TRUE(TissueAllowsLesionLabel(below, {}, threshold));
}

struct ParseCase
{
  const char *              Value;
  std::vector<unsigned int> Classes;
};
class MOPSTissueConstrainParse : public ::testing::TestWithParam<ParseCase>
{
};
TEST_P(MOPSTissueConstrainParse, CountedFromOne)
{
  EXPECT_EQ(ParseTissueConstrain(GetParam().Value), GetParam().Classes);
}
INSTANTIATE_TEST_SUITE_P(Cases, MOPSTissueConstrainParse,
                         ::testing::Values(ParseCase{ "1 3", { 0, 2 } }, ParseCase{ "2  3", { 1, 2 } },
                                           ParseCase{ "x 2", { 1 } }, ParseCase{ "3x 1", { 2, 0 } },
                                           ParseCase{ "", {} }, ParseCase{ "0", { 4294967295u } }));

TEST(MOPSGraph, NodeProbabilitiesAndCapacities)
{
  // p = 0.9, L0 = 1, L1 = 3: a = 0.675, b = (1 - a) / 4 (hand calculation).
  const auto ab = NodeProbabilities(0.9, 1.0, 3.0, true);
  EXPECT_EQ(ab.first, 0.675f);
  EXPECT_EQ(ab.second, static_cast<float>((1.0 - static_cast<double>(0.675f)) * 0.25));
  // Without a model, or with both likelihoods 0, the probability is kept.
  EXPECT_EQ(NodeProbabilities(0.9, 0.0, 0.0, true).first, 0.9f);
  EXPECT_EQ(NodeProbabilities(0.9, 1.0, 3.0, false).second, 0.1f);

  const auto c = TerminalCapacities<double>(0.5f, 0.25f, 0.4);
  EXPECT_EQ(c.first, -0.1 * static_cast<double>(std::log(0.25f)));
  EXPECT_EQ(c.second, -0.1 * static_cast<double>(std::log(0.5f)));
  // Below the threshold: a_t = 0, an infinite sink capacity.
  EXPECT_EQ(TerminalCapacities<double>(0.3f, 0.25f, 0.4).second, inf);
  // b = 0: an infinite source capacity.
  EXPECT_EQ(TerminalCapacities<float>(1.0f, 0.0f, 0.4).first, std::numeric_limits<float>::infinity());
  // Both: the threshold wins, the node cannot be a lesion.
  const auto both = TerminalCapacities<double>(0.3f, 0.0f, 0.4);
  EXPECT_EQ(both.first, 0.0);
  EXPECT_EQ(both.second, inf);
}

TEST(MOPSGraph, HardConstraintsHoldWhateverTheNeighbours)
{
  // Node 0 below the threshold between two sure lesions tied by heavy edges;
  // node 3 with b = 0 between two sure non-lesions.
  LesionGraph<double> g(6, 26);
  const double        big = 1e6;
  g.SetTerminalCapacities(0, 0.0, inf);
  g.SetTerminalCapacities(1, inf, 0.0);
  g.SetTerminalCapacities(2, inf, 0.0);
  g.AddEdgePair(0, 1, big);
  g.AddEdgePair(0, 2, big);
  g.SetTerminalCapacities(3, inf, 0.0);
  g.SetTerminalCapacities(4, 0.0, inf);
  g.SetTerminalCapacities(5, 0.0, inf);
  g.AddEdgePair(3, 4, big);
  g.AddEdgePair(3, 5, big);
  g.Cut();
  EXPECT_FALSE(g.IsLesion(0));
  EXPECT_TRUE(g.IsLesion(1));
  EXPECT_TRUE(g.IsLesion(3));
  EXPECT_FALSE(g.IsLesion(4));
}

TEST(MOPSGraph, NoGraphWithoutNodes)
{
  EXPECT_THROW(LesionGraph<float>(0, 26), itk::ExceptionObject);
}

// The energy of a labelling (true = source side = lesion): the source
// capacities of the sink-side nodes, the sink capacities of the source-side
// nodes and the pairs cut between them.
struct Edge
{
  int    V;
  int    U;
  double W;
};
double
Energy(const std::vector<bool> & lesion, const std::vector<double> & source, const std::vector<double> & sink,
       const std::vector<Edge> & edges)
{
  double e = 0.0;
  for (std::size_t v = 0; v < lesion.size(); ++v)
  {
    e += lesion[v] ? sink[v] : source[v];
  }
  for (const auto & edge : edges)
  {
    if (lesion[edge.V] != lesion[edge.U])
    {
      e += edge.W;
    }
  }
  return e;
}

template<class T>
void
CompareWithBruteForce(unsigned int seed)
{
  std::mt19937                           rng(seed);
  std::uniform_int_distribution<int>     nodes(1, 12);
  std::uniform_real_distribution<double> capacity(0.0, 2.0);
  std::uniform_int_distribution<int>     kind(0, 9);
  const int                              n = nodes(rng);
  std::vector<double>                    source(n);
  std::vector<double>                    sink(n);
  LesionGraph<T>                         g(n, 26);
  for (int v = 0; v < n; ++v)
  {
    // Capacities as the graph holds them (rounded to T); now and then an
    // infinite one or a 0, never both infinite.
    const int k = kind(rng);
    source[v] = k == 0 ? inf : (k == 1 ? 0.0 : static_cast<double>(static_cast<T>(capacity(rng))));
    sink[v] = k == 2 ? inf : (k == 3 ? 0.0 : static_cast<double>(static_cast<T>(capacity(rng))));
    g.SetTerminalCapacities(v, static_cast<T>(source[v]), static_cast<T>(sink[v]));
  }
  std::vector<Edge>                  edges;
  std::uniform_int_distribution<int> node(0, n - 1);
  const int                          pairs = n * 3;
  for (int i = 0; n > 1 && i < pairs; ++i)
  {
    const int v = node(rng);
    const int u = node(rng);
    if (u == v)
    {
      continue;
    }
    // exp(a - q) with a, q in [0, 1]: capacities between 1/e and e; pairs repeat.
    const double w = static_cast<double>(static_cast<T>(std::exp(capacity(rng) / 2.0 - 0.5)));
    edges.push_back({ v, u, w });
    g.AddEdgePair(v, u, static_cast<T>(w));
  }
  g.Cut();
  std::vector<bool> cut(n);
  for (int v = 0; v < n; ++v)
  {
    cut[v] = g.IsLesion(v);
  }
  double best = inf;
  for (unsigned long mask = 0; mask < (1ul << n); ++mask)
  {
    std::vector<bool> lesion(n);
    for (int v = 0; v < n; ++v)
    {
      lesion[v] = (mask >> v) & 1u;
    }
    best = std::min(best, Energy(lesion, source, sink, edges));
  }
  // The flow is summed in T: float keeps about 7 digits of energies near 10-50.
  const double tolerance = std::is_same<T, float>::value ? 1e-4 : 1e-10;
  EXPECT_NEAR(Energy(cut, source, sink, edges), best, tolerance * std::max(1.0, best)) << "seed " << seed;
}

TEST(MOPSGraph, CutEqualsTheBruteForceMinimum)
{
  for (unsigned int seed = 0; seed < 300; ++seed)
  {
    CompareWithBruteForce<double>(seed);
    CompareWithBruteForce<float>(seed + 1000);
  }
}

// The population model on a 10 x 1 image whose scans have the subject's
// histogram, so that histogram matching leaves them as they are: scan 0 holds
// the subject's values, scan 1 the same values reversed.
template<class T>
void
PopulationExample(unsigned char labelValue)
{
  using FilterType = itk::PopulationModelImageFilter<T, 2>;
  using VectorImageType = typename FilterType::VectorImageType;
  using LabelImageType = typename FilterType::LabelImageType;
  typename VectorImageType::RegionType region({ { 0, 0 } }, { { 10, 1 } });
  auto                                 make = [&region](unsigned int components)
  {
    auto image = VectorImageType::New();
    image->SetRegions(region);
    image->SetNumberOfComponentsPerPixel(components);
    image->Allocate();
    return image;
  };
  auto subject = make(1);
  auto scan0 = make(1);
  auto scan1 = make(1);
  auto label0 = LabelImageType::New();
  auto label1 = LabelImageType::New();
  for (auto l : { label0, label1 })
  {
    l->SetRegions(region);
    l->SetNumberOfComponentsPerPixel(2);
    l->Allocate();
  }
  for (int v = 0; v < 10; ++v)
  {
    subject->GetBufferPointer()[v] = static_cast<T>(10 + 10 * v);
    scan0->GetBufferPointer()[v] = static_cast<T>(10 + 10 * v);
    scan1->GetBufferPointer()[v] = static_cast<T>(100 - 10 * v);
    // Scan 0 labelled class 0 everywhere, scan 1 class 1.
    label0->GetBufferPointer()[2 * v] = labelValue;
    label0->GetBufferPointer()[2 * v + 1] = 0;
    label1->GetBufferPointer()[2 * v] = 0;
    label1->GetBufferPointer()[2 * v + 1] = labelValue;
  }
  auto filter = FilterType::New();
  filter->SetPopulationLabelMixtureImage(VectorImageType::New());
  filter->SetPopulationFeatureMeanImage({ VectorImageType::New(), VectorImageType::New() });
  filter->SetPopulationFeatureCovarianceImage({ VectorImageType::New(), VectorImageType::New() });
  filter->SetInput(subject);
  filter->SetPopulationFeatureImageVector({ scan0, scan1 });
  filter->SetPopulationLabelImageVector({ label0, label1 });
  filter->Update();

  // Matching keeps the values (same histogram): at voxel 0, scan 0 holds 10
  // (class 0) and scan 1 holds 100 (class 1).
  const double matching = 1e-3; // piecewise-linear quantile matching of equal histograms: round-off only
  EXPECT_NEAR(scan0->GetBufferPointer()[0], 10.0, matching);
  EXPECT_NEAR(scan1->GetBufferPointer()[0], 100.0, matching);
  const T * mixture = filter->GetPopulationLabelMixtureImage()->GetBufferPointer();
  EXPECT_EQ(mixture[0], T(0.5));
  EXPECT_EQ(mixture[1], T(0.5));
  const auto means = filter->GetPopulationFeatureMeanImage();
  const auto covariances = filter->GetPopulationFeatureCovarianceImage();
  EXPECT_NEAR(means[0]->GetBufferPointer()[0], 10.0, matching);
  EXPECT_NEAR(means[1]->GetBufferPointer()[0], 100.0, matching);
  EXPECT_NEAR(covariances[0]->GetBufferPointer()[0], 0.0, matching);
  EXPECT_NEAR(covariances[1]->GetBufferPointer()[0], 0.0, matching);

  // Radius 1 at voxel 0 (clipped box of voxels 0 and 1): class 0 holds 10 and
  // 20, mean 15, variance 25; class 1 holds 100 and 90, mean 95, variance 25.
  filter->SetFeatureRadius(1);
  filter->SetPopulationFeatureImageVector({ scan0, scan1 });
  filter->Update();
  const auto means1 = filter->GetPopulationFeatureMeanImage();
  const auto covariances1 = filter->GetPopulationFeatureCovarianceImage();
  EXPECT_NEAR(means1[0]->GetBufferPointer()[0], 15.0, matching);
  EXPECT_NEAR(means1[1]->GetBufferPointer()[0], 95.0, matching);
  EXPECT_NEAR(covariances1[0]->GetBufferPointer()[0], 25.0, 20 * matching);
  EXPECT_NEAR(covariances1[1]->GetBufferPointer()[0], 25.0, 20 * matching);
}

TEST(MOPSPopulationModel, ClassMeansOfTheirOwnLabels)
{
  PopulationExample<float>(1);
  PopulationExample<double>(255); // the label scale cancels
}

} // namespace
