// The rules the tract programs share, on small label images and streamlines
// built here: label lists, the voxel of a point, selection, entry counting,
// cleaning (against vtkCleanPolyData) and cutting.

#include "qelStreamlineSplit.h"
#include "qelTestUtils.h"
#include "qelTractSelection.h"
#include "qelVtkMeshIO.h"

#include <gtest/gtest.h>
#include <itkMath.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCleanPolyData.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace
{

using qel::tract::LabelImageType;
using Point = std::array<double, 3>;
using Line = std::vector<Point>;
using Ids = std::vector<vtkIdType>;

// Streamlines over one point array, the points of each line in order.
vtkSmartPointer<vtkPolyData>
makeTracts(const std::vector<Line> & lines, int pointType = VTK_FLOAT)
{
  // Each point is inserted anew, even where two coincide, and ids run on from line to line: after
  // a first line of two points (ids 0 and 1) the next line starts at id 2. The cutting test relies
  // on this when it shifts its expected ids, and the cleaning test needs coincident points to
  // arrive under different ids.
  auto points = vtkSmartPointer<vtkPoints>::New();
  // The type has to be set before the first point goes in, since changing it later replaces the
  // array. The coordinates arrive as doubles and are converted to this type on insertion.
  points->SetDataType(pointType);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  for (const Line & line : lines)
  {
    // This opens a cell of a fixed size, so exactly that many InsertCellPoint calls must follow.
    // An empty line adds a cell without points, which some cases below use on purpose.
    cells->InsertNextCell(static_cast<vtkIdType>(line.size()));
    for (const Point & p : line)
    {
      cells->InsertCellPoint(points->InsertNextPoint(p.data()));
    }
  }
  auto tracts = vtkSmartPointer<vtkPolyData>::New();
  tracts->SetPoints(points);
  tracts->SetLines(cells);
  return tracts;
}

// A line through the centres of the given voxels (spacing 1, origin 0).
Line
through(const std::vector<std::array<int, 3>> & voxels)
{
  Line line;
  for (const auto & v : voxels)
  {
    line.push_back({ double(v[0]), double(v[1]), double(v[2]) });
  }
  return line;
}

// A line of `n` points along x at y = z = 2, in the voxels x = xs[k].
Line
alongX(const std::vector<int> & xs)
{
  Line line;
  for (const int x : xs)
  {
    line.push_back({ double(x), 2.0, 2.0 });
  }
  return line;
}

// Copies the point ids of each cell into plain vectors, so that two cell arrays compare with one
// EXPECT_EQ whatever their internal storage. A null array and an array without cells both give an
// empty list and so compare equal.
std::vector<Ids>
cellsOf(vtkCellArray * cells)
{
  std::vector<Ids> result;
  if (!cells)
  {
    return result;
  }
  // NewIterator hands over a reference that the caller owns; TakeSmartPointer adopts it without
  // adding another, or the iterator would leak.
  auto iter = vtk::TakeSmartPointer(cells->NewIterator());
  for (iter->GoToFirstCell(); !iter->IsDoneWithTraversal(); iter->GoToNextCell())
  {
    vtkIdType         n;
    const vtkIdType * ids;
    // The pointer belongs to the iterator or the cell array and may change when the iterator moves
    // on, so the ids are copied out at once.
    iter->GetCurrentCell(n, ids);
    result.emplace_back(ids, ids + n);
  }
  return result;
}

// A 5x5x5 ROI (spacing 1, origin 0, identity): label 3 at x = 1, label 5 at
// x = 3, label 7 at x = 4, label -2 at (0, 0, 0), background elsewhere, on
// the row y = z = 2; other rows background.
LabelImageType::Pointer
makeROI()
{
  return qel::testing::MakeImage<LabelImageType>({ { 5, 5, 5 } },
                                                 [](const LabelImageType::IndexType & i) -> short
                                                 {
                                                   // The negative label sits in a corner off the
                                                   // labelled row, so a test can ask for it without
                                                   // disturbing the lines that run along the row.
                                                   if (i[0] == 0 && i[1] == 0 && i[2] == 0)
                                                   {
                                                     return -2;
                                                   }
                                                   if (i[1] != 2 || i[2] != 2)
                                                   {
                                                     return 0;
                                                   }
                                                   const short row[5] = { 0, 3, 0, 5, 7 };
                                                   return row[i[0]];
                                                 });
}

// The streamlines the selector selects (their numbers), their entries added
// to the images given.
Ids
selectAll(qel::tract::StreamlineSelector & selector, const qel::tract::Streamlines & streamlines,
          qel::tract::DensityImageType * all = nullptr, qel::tract::DensityImageType * selected = nullptr)
{
  // The counter goes up for rejected streamlines too, so the numbers returned are positions in the
  // input. With null images the selector is asked for its decision alone, without images to add
  // entries to.
  Ids       chosen;
  vtkIdType cell = 0;
  qel::tract::ForEachStreamline(streamlines,
                                [&](const qel::tract::StreamlineView & view)
                                {
                                  if (selector.Consider(view, all, selected))
                                  {
                                    chosen.push_back(cell);
                                  }
                                  ++cell;
                                });
  return chosen;
}

// The first streamline, selected or not.
bool
firstIsSelected(qel::tract::StreamlineSelector & selector, const qel::tract::Streamlines & streamlines)
{
  // The condition calls the selector for streamline 0 alone; for later ones the answer is carried
  // through unchanged. Without a streamline the result stays false.
  bool      selected = false;
  vtkIdType cell = 0;
  qel::tract::ForEachStreamline(streamlines, [&](const qel::tract::StreamlineView & view)
                                { selected = cell++ == 0 ? selector.IsSelected(view) : selected; });
  return selected;
}

// The listed streamlines written cleaned to a binary tract file (exact
// coordinates), read back.
vtkSmartPointer<vtkPolyData>
cleanThroughFile(const qel::tract::Streamlines & streamlines, const Ids & cells, int pointType)
{
  // The directory is declared outside the inner block, so it outlives both the writer and the
  // reading of the file at the end.
  qel::testing::TemporaryDirectory dir;
  const std::string                path = dir.File("cleaned.vtb");
  {
    // The inner block ends the cleaner and then the writer before the file is read back. The
    // cleaner refers to the writer, so it has to be declared after it and goes first.
    qel::TractFileWriter          writer(path, pointType);
    qel::tract::StreamlineCleaner cleaner(writer);
    vtkIdType                     cell = 0;
    qel::tract::ForEachStreamline(streamlines,
                                  [&](const qel::tract::StreamlineView & view)
                                  {
                                    // The streamlines are added in input order, whatever the order
                                    // of the list, and a number listed twice adds its streamline
                                    // once. The counter must advance for each streamline, which is
                                    // why the increment sits inside the search.
                                    if (std::find(cells.begin(), cells.end(), cell++) != cells.end())
                                    {
                                      cleaner.Add(view);
                                    }
                                  });
    // A failed commit is recorded as a test failure but does not stop the helper, so the caller
    // still has to check the mesh it gets.
    EXPECT_TRUE(writer.Commit());
  }
  // Take adopts the reference that ReadMesh returns, without raising its count. A null mesh would
  // give a null smart pointer, which the cleaning test catches with ASSERT_TRUE.
  return vtkSmartPointer<vtkPolyData>::Take(qelVtkMeshIO::ReadMesh(path));
}

} // namespace

// ---------------------------------------------------------------------------
// Label lists

TEST(TractLabelList, ReadsIntegersAndRefusesOtherText)
{
  const struct
  {
    // Blank text is a valid list of no labels, tabs separate as well as spaces, and either sign
    // may lead a number. Order and repetitions are kept, so "5 5" gives two entries; dropping the
    // repetition is left to the selector. The last entry holds both ends of the 32-bit range.
    const char *           text;
    std::vector<long long> labels;
  } accepted[] = {
    { "", {} },
    { "   \t ", {} },
    { "3", { 3 } },
    { " 12\t41 ", { 12, 41 } },
    { "-4 +7", { -4, 7 } },
    { "70000", { 70000 } },
    { "5 5", { 5, 5 } },
    { "2147483647 -2147483648", { 2147483647, -2147483648LL } },
  };
  for (const auto & c : accepted)
  {
    EXPECT_EQ(qel::tract::ParseLabelList(c.text, "touch"), c.labels) << '"' << c.text << '"';
  }
  // A word must be an integer as a whole: "12abc" may not pass as 12, nor "0x10" as 0. One bad
  // word refuses the whole list, so "3 5;" fails although its first label is good.
  for (const char * text : { "3,5", "12abc", "3 x 5", "abc", "-", "+", "0x10", "1.5", "3 5;" })
  {
    const std::string error =
      qel::testing::ExceptionDescription([&] { qel::tract::ParseLabelList(text, "donttouch"); });
    // The message has to name the option that was passed in and quote the full text, not just the
    // bad word, so that a user with several lists can tell which one failed.
    EXPECT_NE(error.find("option donttouch"), std::string::npos) << '"' << text << "\": " << error;
    EXPECT_NE(error.find(text), std::string::npos) << error;
    EXPECT_NE(error.find("no integer label"), std::string::npos) << error;
  }
  // Labels are 32-bit integers: a larger number would wrap around.
  for (const char * text : { "2147483648", "-2147483649", "5 99999999999", "99999999999999999999" })
  {
    // The first two texts lie one step beyond each end of the range. The last one does not fit 64
    // bits either, so a parser that converts to a 64-bit number and compares afterwards must also
    // notice the failed conversion.
    const std::string error = qel::testing::ExceptionDescription([&] { qel::tract::ParseLabelList(text, "touch"); });
    EXPECT_NE(error.find("beyond the range of 32-bit integers"), std::string::npos) << '"' << text << "\": " << error;
  }
}

// ---------------------------------------------------------------------------
// The voxel of a point

TEST(TractVoxelGrid, AgreesWithTheToolkitOnAnObliqueGrid)
{
  auto                       image = LabelImageType::New();
  LabelImageType::RegionType region;
  // The region starts away from zero, with a negative index on y, while offsets count from the
  // start of the buffer. Sizes and spacings differ on each axis, so axes that were mixed up would
  // show in the offsets.
  region.SetIndex({ { 1, -2, 3 } });
  region.SetSize({ { 7, 5, 6 } });
  image->SetRegions(region);
  const double spacing[3] = { 0.9, 1.7, 2.3 };
  image->SetSpacing(spacing);
  const double origin[3] = { -3.0, 12.5, 7.25 };
  image->SetOrigin(origin);
  // A rotation of 30 degrees about (1, 2, 2)/3, times a flip of x.
  LabelImageType::DirectionType direction;
  const double                  c = std::cos(M_PI / 6), s = std::sin(M_PI / 6), u[3] = { 1 / 3.0, 2 / 3.0, 2 / 3.0 };
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
    {
      // Rodrigues' formula: c on the diagonal, (1 - c) times u u^T, and s times the cross-product
      // matrix of u. Off the diagonal, k is the axis that is neither i nor j: for i = 0, j = 1 it
      // is 2, and the entry is -u[2].
      double cross = 0;
      if (i != j)
      {
        const int k = 3 - i - j;
        cross = ((j == (i + 1) % 3) ? -1 : 1) * u[k];
      }
      direction(i, j) = (i == j ? c : 0) + (1 - c) * u[i] * u[j] + s * cross;
      // Negating the first column turns the rotation into a left-handed frame with determinant -1.
      // The matrix stays orthonormal, so its inverse is still its transpose.
      direction(i, j) *= (j == 0 ? -1 : 1);
    }
  }
  image->SetDirection(direction);
  image->Allocate();

  const qel::tract::VoxelGrid grid(image);
  // The seed is fixed, so a failure shows up again with the same points on the next run.
  std::mt19937                random(7);
  // Continuous indices from two voxels before the grid to two after it.
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  int                                    inside = 0;
  for (int k = 0; k < 20000; ++k)
  {
    itk::ContinuousIndex<double, 3> c;
    for (unsigned int i = 0; i < 3; ++i)
    {
      // On x the region holds voxels 1 to 7, and the index drawn runs from 1 - 2 = -1 to -1 + 10 =
      // 9, which gives points on both sides of each border.
      c[i] = region.GetIndex(i) - 2.0 + fraction(random) * (region.GetSize(i) + 3.0);
    }
    LabelImageType::PointType point;
    image->TransformContinuousIndexToPhysicalPoint(c, point);
    const double                    p[3] = { point[0], point[1], point[2] };
    const LabelImageType::IndexType index = image->TransformPhysicalPointToIndex(point);
    const itk::OffsetValueType      offset = grid.GetOffset(p);
    // The toolkit's own transform decides what is inside. There the offsets must be equal;
    // outside, the grid has to answer -1.
    if (region.IsInside(index))
    {
      ++inside;
      EXPECT_EQ(offset, image->ComputeOffset(index)) << point;
    }
    else
    {
      EXPECT_EQ(offset, -1) << point;
    }
  }
  // The grid covers 7/10 * 5/8 * 6/9, about 29 percent, of the box drawn from, so some 5800 of the
  // 20000 points should fall inside. The bound makes sure the inside branch has really been
  // tested.
  EXPECT_GT(inside, 5000);
}

// With 5 voxels per axis the offset is x + 5y + 25z, so (4.49, 4, 4) is the last voxel, 4 + 20 +
// 100 = 124. A half goes up: -0.5 still belongs to voxel 0, while 4.5 becomes 5 and leaves the
// grid. Neither nan nor 1e300 has a usable integer value, yet both must give -1.
TEST(TractVoxelGrid, RoundsHalvesUpAndKeepsToTheGrid)
{
  const auto                  roi = makeROI();
  const qel::tract::VoxelGrid grid(roi);
  const double                nan = std::numeric_limits<double>::quiet_NaN();
  const struct
  {
    Point                p;
    itk::OffsetValueType offset;
  } cases[] = {
    { { 2.5, 0, 0 }, 3 },
    { { 2.49, 0, 0 }, 2 },
    { { -0.5, 0, 0 }, 0 },
    { { -0.51, 0, 0 }, -1 },
    { { 4.49, 4, 4 }, 124 },
    { { 4.5, 0, 0 }, -1 },
    { { 0, 1.5, 1.5 }, 5 * 2 + 25 * 2 },
    { { nan, 0, 0 }, -1 },
    { { 0, 0, 1e300 }, -1 },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(grid.GetOffset(c.p.data()), c.offset) << c.p[0] << " " << c.p[1] << " " << c.p[2];
  }
}

// ---------------------------------------------------------------------------
// Selection

TEST(TractSelection, FollowsTheLabelLengthAndEndRules)
{
  using R = qel::tract::SelectionRules;
  // Starts from the default rules and lets the case change what it needs, so each entry below
  // shows just the rules it is about.
  auto rules = [](auto && set)
  {
    R r;
    set(r);
    return r;
  };
  // Voxels along the labelled row: x = 0 background, 1 label 3, 2 background,
  // 3 label 5, 4 label 7.
  const struct
  {
    const char * name;
    // Labels in the rules are wider than those of the image. 4294967299 is 2^32 + 3: cut to 32
    // bits it would become label 3, which the line of that case does meet, and the streamline
    // would be selected by mistake.
    R            rules;
    // Length is a number of points, not a distance, so ten points in one voxel meet a minimum of
    // 10. Points outside the image carry no label, not even background: the line through x = -3, 1
    // and 9 neither satisfies a touch of 0 nor breaks a donttouch of 0.
    Line         line;
    bool         selected;
  } cases[] = {
    { "no rule", R{}, alongX({ 0, 1, 2 }), true },
    { "minimum met", rules([](R & r) { r.MinimumLength = 10; }), alongX({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }), true },
    { "minimum missed", rules([](R & r) { r.MinimumLength = 10; }), alongX({ 0, 0, 0, 0, 0, 0, 0, 0, 0 }), false },
    { "maximum is exclusive", rules([](R & r) { r.MaximumLength = 10; }), alongX({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }),
      false },
    { "below the maximum", rules([](R & r) { r.MaximumLength = 10; }), alongX({ 0, 0, 0, 0, 0, 0, 0, 0, 0 }), true },
    { "both bounds equal",
      rules(
        [](R & r)
        {
          // The minimum is inclusive and the maximum exclusive, so equal bounds leave no length
          // that passes: 10 points reach the minimum but are not below the maximum.
          r.MinimumLength = 10;
          r.MaximumLength = 10;
        }),
      alongX({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }), false },
    { "touch both in any order",
      rules(
        [](R & r) {
          // The line meets label 5 (x = 3) before label 3 (x = 1), the reverse of the list.
          r.Touch = { 3, 5 };
        }),
      alongX({ 3, 2, 1, 0 }), true },
    { "touch one of two",
      rules(
        [](R & r) {
          // Label 3 is met at x = 1 but 5 is not, and a touch list asks for all of its labels.
          r.Touch = { 3, 5 };
        }),
      alongX({ 0, 1, 2 }), false },
    { "donttouch one point",
      rules(
        [](R & r)
        {
          // The touch rule is satisfied four times over, yet the single last point in label 7 is
          // enough to reject the streamline.
          r.Touch = { 3 };
          r.DontTouch = { 7 };
        }),
      alongX({ 1, 1, 1, 1, 2, 3, 4 }), false },
    { "touch background", rules([](R & r) { r.Touch = { 0 }; }), alongX({ 1, 2, 3 }), true },
    { "touch background missed", rules([](R & r) { r.Touch = { 0 }; }), alongX({ 1, 1, 3 }), false },
    { "outside points have no label", rules([](R & r) { r.Touch = { 0 }; }),
      Line{ { -3, 2, 2 }, { 1, 2, 2 }, { 9, 2, 2 } }, false },
    { "outside points meet no donttouch", rules([](R & r) { r.DontTouch = { 0 }; }),
      Line{ { -3, 2, 2 }, { 1, 2, 2 }, { 9, 2, 2 } }, true },
    { "label beyond 16 bits", rules([](R & r) { r.Touch = { 70000 }; }), alongX({ 0, 1, 2, 3, 4 }), false },
    { "label beyond 32 bits", rules([](R & r) { r.Touch = { 4294967299LL }; }), alongX({ 0, 1, 2, 3, 4 }), false },
    { "negative label", rules([](R & r) { r.Touch = { -2 }; }), through({ { 0, 0, 0 }, { 1, 1, 1 } }), true },
    { "repeated touch is one label",
      rules(
        [](R & r) {
          // If labels met were counted against the length of the list, the second 3 could never be
          // reached; the list must count as one label.
          r.Touch = { 3, 3 };
        }),
      alongX({ 0, 1 }), true },
    { "repeated donttouch is one label",
      rules(
        [](R & r) {
          r.DontTouch = { 7, 7 };
        }),
      alongX({ 0, 1 }), true },
    { "endpoint at both ends", rules([](R & r) { r.Endpoint = { 5 }; }), alongX({ 3, 2, 1, 2, 3 }), true },
    { "endpoint at one end", rules([](R & r) { r.Endpoint = { 5 }; }), alongX({ 3, 2, 1, 2, 2 }), false },
    { "startpoint at one end", rules([](R & r) { r.Startpoint = { 5 }; }), alongX({ 2, 2, 1, 2, 3 }), true },
    { "startpoint in the middle", rules([](R & r) { r.Startpoint = { 5 }; }), alongX({ 2, 3, 3, 3, 2 }), false },
    { "middle label counts for touch", rules([](R & r) { r.Touch = { 5 }; }), alongX({ 2, 3, 3, 3, 2 }), true },
    { "end window of 2 reaches index 2",
      rules(
        [](R & r)
        {
          // A distance of 2 opens a window of three points at each end, indices 0 to 2 and 7 to 9
          // of these ten. Label 5 lies at index 2 and at index 9, just within both.
          r.Endpoint = { 5 };
          r.EndDistance = 2;
        }),
      alongX({ 0, 0, 3, 0, 0, 0, 0, 0, 0, 3 }), true },
    { "end window of 2 misses index 3",
      rules(
        [](R & r)
        {
          // The last window still holds label 5 at index 9, but the first label 5 is now at index
          // 3, one past its window. A single endpoint label is needed at both ends.
          r.Endpoint = { 5 };
          r.EndDistance = 2;
        }),
      alongX({ 0, 0, 0, 3, 0, 0, 0, 0, 0, 3 }), false },
    { "endpoints 5 and 7 at the two ends",
      rules(
        [](R & r) {
          // Two endpoint labels are split between the ends: the line starts in 5 (x = 3) and
          // finishes in 7 (x = 4).
          r.Endpoint = { 5, 7 };
        }),
      alongX({ 3, 2, 4 }), true },
    { "endpoints 5 and 7, 5 at both ends",
      rules(
        [](R & r) {
          // Both ends lie in label 5. Label 7 is met at index 1, which the default window of the
          // end point alone does not reach.
          r.Endpoint = { 5, 7 };
        }),
      alongX({ 3, 4, 2, 3 }), false },
    { "endpoints 5 and 7 in one window",
      rules(
        [](R & r)
        {
          // The first window, indices 0 and 1, holds both 5 and 7; the last, indices 4 and 5,
          // holds background and 5. Taking 7 from the first and 5 from the last satisfies the
          // rule.
          r.Endpoint = { 5, 7 };
          r.EndDistance = 1;
        }),
      alongX({ 3, 4, 2, 2, 0, 3 }), true },
    { "short line lies in both windows",
      rules(
        [](R & r)
        {
          // With three points each window covers the whole line, so the one labelled point in the
          // middle counts for both ends.
          r.Endpoint = { 5 };
          r.EndDistance = 2;
        }),
      alongX({ 2, 3, 2 }), true },
    { "repeated endpoint is one label",
      rules(
        [](R & r) {
          // A list of 5 and 5 follows the rule for one label, 5 at both ends, and not the one for
          // a pair.
          r.Endpoint = { 5, 5 };
        }),
      alongX({ 3, 3 }), true },
  };
  // The image is shared by the cases, but the selector is built anew for each, so nothing it keeps
  // can pass from one case to the next.
  const auto roi = makeROI();
  for (const auto & c : cases)
  {
    const auto                     tracts = makeTracts({ c.line });
    const qel::tract::Streamlines  streamlines(tracts);
    qel::tract::StreamlineSelector selector(roi, c.rules);
    EXPECT_EQ(firstIsSelected(selector, streamlines), c.selected) << c.name;
  }
}

// The second line jumps from x = 0 to x = 2 and is not selected: the voxels of the points count,
// not those the segment between them crosses.
TEST(TractSelection, KeepsInputOrder)
{
  const auto tracts = makeTracts({ alongX({ 1, 2 }), alongX({ 0, 2 }), alongX({ 2, 1, 0 }), alongX({ 1 }) });
  const qel::tract::Streamlines streamlines(tracts);
  qel::tract::SelectionRules    rules;
  rules.Touch = { 3 };
  qel::tract::StreamlineSelector selector(makeROI(), rules);
  EXPECT_EQ(selectAll(selector, streamlines), (Ids{ 0, 2, 3 }));
}

TEST(TractStreamlines, RefusesIdsBeyondThePointsAndDamagedCells)
{
  // The four points have ids 0 to 3, so the id 4 put into the second cell is the first one beyond
  // the array.
  auto tracts = makeTracts({ alongX({ 0, 1 }), alongX({ 2, 3 }) });
  tracts->GetLines()->ReplaceCellAtId(1, { 2, 4 });
  const auto                     roi = makeROI();
  // Building the view of the streamlines stands outside any expectation, so a wrong id must not be
  // refused here but at the time the streamline is used.
  const qel::tract::Streamlines  streamlines(tracts);
  qel::tract::StreamlineSelector selector(roi, {});
  const auto                     labels =
    qel::testing::MakeImage<qel::tract::CutLabelImageType>({ { 5, 5, 5 } }, [](const auto &) { return 0; });
  const qel::tract::CutLabels              cutLabels(labels, {});
  // The same refusal is asked of selecting, cleaning and cutting. Cleaning is given streamline 1,
  // the one with the wrong id; streamline 0 alone would pass.
  const std::vector<std::function<void()>> uses = {
    [&] { selectAll(selector, streamlines); },
    [&] { cleanThroughFile(streamlines, { 1 }, VTK_FLOAT); },
    [&]
    {
      qel::tract::ForEachStreamline(streamlines, [&](const qel::tract::StreamlineView & view)
                                    { qel::tract::CutStreamline(view, cutLabels, [](vtkIdType, vtkIdType) {}); });
    },
  };
  for (const auto & use : uses)
  {
    EXPECT_NE(qel::testing::ExceptionDescription(use).find("point id outside its 4 points"), std::string::npos);
  }

  // Offsets must not decrease. Here they go from 2 back to 1, which would give the second cell -1
  // points. Unlike a wrong id, this has to be refused when the Streamlines object is built, before
  // any cell is read.
  auto offsets = vtkSmartPointer<vtkIdTypeArray>::New();
  auto ids = vtkSmartPointer<vtkIdTypeArray>::New();
  for (const vtkIdType offset : { 0, 2, 1, 3 })
  {
    offsets->InsertNextValue(offset);
  }
  for (const vtkIdType id : { 0, 1, 2 })
  {
    ids->InsertNextValue(id);
  }
  tracts->GetLines()->SetData(offsets.Get(), ids.Get());
  EXPECT_NE(qel::testing::ExceptionDescription([&] { qel::tract::Streamlines s(tracts); }).find("damaged"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Entry counting

TEST(TractEntries, CountsEveryEntryOnce)
{
  // An entry is a point inside the grid whose predecessor is missing or lies in another voxel. The
  // path 0, 1, 0 therefore counts 2 at x = 0 and 1 at x = 1, and a detour outside the grid makes
  // the return to x = 0 a second entry.
  const struct
  {
    const char *       name;
    std::vector<Line>  lines;
    std::vector<float> row; // expected counts of the labelled row, x = 0 ... 4
  } cases[] = {
    { "run in one voxel counts once", { alongX({ 1, 1, 1, 1 }) }, { 0, 1, 0, 0, 0 } },
    { "coming back counts again", { alongX({ 0, 1, 0 }) }, { 2, 1, 0, 0, 0 } },
    { "outside counts nowhere, leaving and coming back is an entry",
      { Line{ { 0, 2, 2 }, { -1, 2, 2 }, { -2, 2, 2 }, { 0, 2, 2 }, { 7, 2, 2 } } },
      { 2, 0, 0, 0, 0 } },
    { "streamlines add up", { alongX({ 0, 1 }), alongX({ 1, 2 }), alongX({ 4 }) }, { 1, 2, 1, 0, 1 } },
  };
  const auto roi = makeROI();
  for (const auto & c : cases)
  {
    const auto                     tracts = makeTracts(c.lines);
    const qel::tract::Streamlines  streamlines(tracts);
    const auto                     counts = qel::tract::MakeDensityImage(roi);
    qel::tract::StreamlineSelector selector(roi, {});
    selectAll(selector, streamlines, counts);
    // The sum over the whole image must equal the sum over the labelled row, which shows that no
    // count has landed in a voxel the expected values do not cover.
    double total = 0, row = 0;
    for (itk::ImageRegionConstIterator<qel::tract::DensityImageType> it(counts, counts->GetLargestPossibleRegion());
         !it.IsAtEnd(); ++it)
    {
      total += it.Get();
    }
    for (int x = 0; x < 5; ++x)
    {
      const float value = counts->GetPixel({ { x, 2, 2 } });
      EXPECT_EQ(value, c.row[x]) << c.name << " x=" << x;
      row += value;
    }
    EXPECT_EQ(total, row) << c.name;
  }
}

// Both images are filled in the same pass over the streamlines, one with what was considered and
// one with what was chosen.
TEST(TractEntries, CountsAllAndSelectedStreamlines)
{
  // Only the third is long enough and touches label 5; the other two still
  // count among all.
  const auto                    tracts = makeTracts({ alongX({ 0, 1 }), alongX({ 1, 2 }), alongX({ 3, 1, 3 }) });
  const qel::tract::Streamlines streamlines(tracts);
  const auto                    roi = makeROI();
  const auto                    all = qel::tract::MakeDensityImage(roi);
  const auto                    selected = qel::tract::MakeDensityImage(roi);
  qel::tract::SelectionRules    rules;
  rules.Touch = { 5 };
  rules.MinimumLength = 3;
  qel::tract::StreamlineSelector selector(roi, rules);
  EXPECT_EQ(selectAll(selector, streamlines, all, selected), Ids{ 2 });
  // The third line, 3, 1, 3, gives two entries at x = 3 and one at x = 1. It jumps over x = 2,
  // whose single count comes from the second line.
  const float expectedAll[5] = { 1, 3, 1, 2, 0 };
  const float expectedSelected[5] = { 0, 1, 0, 2, 0 };
  for (int x = 0; x < 5; ++x)
  {
    EXPECT_EQ(all->GetPixel({ { x, 2, 2 } }), expectedAll[x]) << x;
    EXPECT_EQ(selected->GetPixel({ { x, 2, 2 } }), expectedSelected[x]) << x;
  }
}

// ---------------------------------------------------------------------------
// Cleaning: the same as vtkCleanPolyData at tolerance 0

TEST(TractCleaning, EqualsTheToolkitsCleaner)
{
  // Minus zero equals zero but has other bits, so a table that hashed the raw bytes would keep two
  // points where the toolkit keeps one.
  const double nz = -0.0;
  // 1 million points on a grid of 200^3 positions: 940,000 distinct, a table
  // that grows past its first million slots, and points met again after it
  // grew.
  std::vector<Line> many(10000);
  std::mt19937      random(3);
  for (Line & line : many)
  {
    for (int j = 0; j < 100; ++j)
    {
      // A braced list is evaluated from left to right and the generator's output is fixed by the
      // standard, so the same points arise on each platform. Drawing 1 million times from 8
      // million positions leaves about 8 million * (1 - e^(-1/8)), or 940,000, distinct ones.
      line.push_back({ double(random() % 200), double(random() % 200), double(random() % 200) });
    }
  }
  Ids all(many.size());
  std::iota(all.begin(), all.end(), vtkIdType(0));
  const struct
  {
    const char *      name;
    std::vector<Line> lines;
    // The numbers must ascend without repetition: the reference below inserts cells in the order
    // of this list, while cleanThroughFile adds them in input order.
    Ids               selected;
    // The type matters to what coincides: 1 + 1e-12 is 1 as a float but a point of its own as a
    // double, so that case must keep three points, not two.
    int               pointType;
  } cases[] = {
    { "no duplicates", { alongX({ 0, 1, 2 }), alongX({ 3, 4 }) }, { 0, 1 }, VTK_FLOAT },
    { "coincident point of two streamlines", { alongX({ 0, 1, 2 }), alongX({ 3, 1, 4 }) }, { 0, 1 }, VTK_FLOAT },
    { "repeated consecutive point dropped", { alongX({ 0, 1, 1, 1, 2 }) }, { 0 }, VTK_FLOAT },
    { "returning point kept", { alongX({ 0, 1, 0, 0, 1 }) }, { 0 }, VTK_FLOAT },
    { "collapsed streamline becomes a vertex",
      { alongX({ 0, 1 }), alongX({ 2, 2, 2 }), alongX({ 3, 4 }) },
      { 0, 1, 2 },
      VTK_FLOAT },
    { "one point and no point", { alongX({ 3 }), Line{}, alongX({ 0, 1 }) }, { 0, 1, 2 }, VTK_FLOAT },
    { "unselected points dropped, order of first use",
      { alongX({ 0, 1 }), alongX({ 2, 3 }), alongX({ 4, 2, 0 }) },
      { 0, 2 },
      VTK_FLOAT },
    { "nothing selected", { alongX({ 0, 1 }) }, {}, VTK_FLOAT },
    { "minus zero is zero",
      { Line{ { 0, 0, 0 }, { 1, 1, 1 } }, Line{ { nz, 0, nz }, { 2, 2, 2 } } },
      { 0, 1 },
      VTK_FLOAT },
    { "double points differing beyond float precision",
      { Line{ { 1, 1, 1 }, { 1 + 1e-12, 1, 1 }, { 1, 1, 1 }, { 2, 2, 2 } } },
      { 0 },
      VTK_DOUBLE },
    { "integer points", { alongX({ 0, 1, 1, 2 }), alongX({ 2, 3 }) }, { 0, 1 }, VTK_INT },
    { "a table that grows", many, all, VTK_FLOAT },

  };
  for (const auto & c : cases)
  {
    const auto tracts = makeTracts(c.lines, c.pointType);

    auto selectedTracts = vtkSmartPointer<vtkPolyData>::New();
    auto lines = vtkSmartPointer<vtkCellArray>::New();
    // The reference gets the selected cells alone, but still over the full point array;
    // vtkCleanPolyData then drops the points no cell uses, as the streaming cleaner has to do on
    // its own.
    for (const vtkIdType cell : c.selected)
    {
      vtkIdType         n;
      const vtkIdType * ids;
      tracts->GetLines()->GetCellAtId(cell, n, ids);
      lines->InsertNextCell(n, ids);
    }
    selectedTracts->SetPoints(tracts->GetPoints());
    selectedTracts->SetLines(lines);
    vtkNew<vtkCleanPolyData> cleaner;
    cleaner->SetInputData(selectedTracts);
    cleaner->SetTolerance(0.0);
    cleaner->Update();
    vtkPolyData * expected = cleaner->GetOutput();

    const qel::tract::Streamlines streamlines(tracts);
    const auto                    cleaned = cleanThroughFile(streamlines, c.selected, c.pointType);
    // The mesh is dereferenced from here on, so a failure must end the test. The same goes for the
    // number of points, because the loop reads both meshes by one index.
    ASSERT_TRUE(cleaned) << c.name;

    ASSERT_EQ(cleaned->GetNumberOfPoints(), expected->GetNumberOfPoints()) << c.name;
    EXPECT_EQ(cleaned->GetPoints()->GetDataType(), expected->GetPoints()->GetDataType()) << c.name;
    for (vtkIdType i = 0; i < expected->GetNumberOfPoints(); ++i)
    {
      double a[3], b[3];
      cleaned->GetPoint(i, a);
      expected->GetPoint(i, b);
      // Coordinates are compared exactly, with no tolerance, which the binary file allows. The
      // comparison takes 0 and -0 as equal, so the sign of a merged zero is not tested.
      EXPECT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << c.name << " point " << i;
    }
    EXPECT_EQ(cellsOf(cleaned->GetLines()), cellsOf(expected->GetLines())) << c.name;
    // By default vtkCleanPolyData turns a line that shrinks to one point into a vertex, so the
    // collapsed streamlines have to be looked for here and not among the lines.
    EXPECT_EQ(cellsOf(cleaned->GetVerts()), cellsOf(expected->GetVerts())) << c.name;
    EXPECT_EQ(cleaned->GetNumberOfPolys() + cleaned->GetNumberOfStrips(), 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Cutting

TEST(TractKnife, CutsInTheMiddleOfEveryLabelledStretch)
{
  // Labels along x on a 16x1x1 image; the streamlines run along x, one point
  // per voxel (x = -1 and x = 16 lie outside).
  const std::vector<unsigned short> row = { 0, 3, 3, 3, 5, 5, 0, 0, 9, 0, 5, 5, 0, 3, 3, 0 };
  const auto                        labels = qel::testing::MakeImage<qel::tract::CutLabelImageType>(
    { { 16, 1, 1 } }, [&](const qel::tract::CutLabelImageType::IndexType & i) { return row[i[0]]; });
  // The image is one voxel thick, so these lines run at y = z = 0; the points of alongX, at y = z
  // = 2, would all lie outside it.
  auto line = [](std::vector<int> xs)
  {
    Line l;
    for (const int x : xs)
    {
      l.push_back({ double(x), 0.0, 0.0 });
    }
    return l;
  };
  const struct
  {
    const char *              name;
    // An empty list makes all labels but background count. Otherwise a label not listed is treated
    // as background, so with 5 alone the stretch of 3 causes no cut. 65536 + 9 would become 9 if
    // it were cut to 16 bits, and then match at x = 8.
    std::vector<unsigned int> selected;
    Line                      line;
    // Neighbouring pieces share the cut point. In the first case label 3 covers indices 1 to 3 and
    // is cut at 2; label 5 covers 4 and 5 and is cut at 5, the second of two. Labelled points that
    // reach the start or end of the line, with no background beyond them, cause no cut.
    std::vector<Ids>          pieces; // point indices along the streamline
  } cases[] = {
    { "background, 3, on into 5, background: two cuts",
      {},
      line({ 0, 1, 2, 3, 4, 5, 6, 7 }),
      { { 0, 1, 2 }, { 2, 3, 4, 5 }, { 5, 6, 7 } } },
    { "label 5 alone: 3 is background",
      { 5 },
      line({ 0, 1, 2, 3, 4, 5, 6, 7 }),
      { { 0, 1, 2, 3, 4, 5 }, { 5, 6, 7 } } },
    { "one labelled point is the cut", {}, line({ 7, 8, 9 }), { { 0, 1 }, { 1, 2 } } },
    { "two labelled points cut at the second", {}, line({ 9, 10, 11, 12 }), { { 0, 1, 2 }, { 2, 3 } } },
    { "three labelled points cut at the middle", {}, line({ 0, 1, 2, 3, 6 }), { { 0, 1, 2 }, { 2, 3, 4 } } },
    { "first stretch never cut", {}, line({ 1, 2, 3, 4, 6, 7 }), { { 0, 1, 2, 3, 4, 5 } } },
    { "first stretch of two labels never cut", {}, line({ 3, 4, 6, 8, 9 }), { { 0, 1, 2, 3 }, { 3, 4 } } },
    { "last stretch never cut", {}, line({ 6, 7, 8, 9, 10, 11 }), { { 0, 1, 2 }, { 2, 3, 4, 5 } } },
    { "no label met: one piece", {}, line({ 6, 7, 6 }), { { 0, 1, 2 } } },
    { "one point: no piece", {}, line({ 6 }), {} },
    { "no point: no piece", {}, Line{}, {} },
    { "outside is unlabelled", {}, line({ -1, 8, 16 }), { { 0, 1 }, { 1, 2 } } },
    { "label beyond 16 bits never matches", { 65536 + 9 }, line({ 7, 8, 9 }), { { 0, 1, 2 } } },
    { "going back and forth", {}, line({ 0, 1, 0, 1, 0 }), { { 0, 1 }, { 1, 2, 3 }, { 3, 4 } } },
  };
  for (const auto & c : cases)
  {
    // Two streamlines: one without a point first, so that ids do not start
    // at 0.
    const auto                    tracts = makeTracts({ line({ 6, 6 }), c.line });
    const qel::tract::Streamlines streamlines(tracts);
    const qel::tract::CutLabels   cutLabels(labels, c.selected);
    std::vector<Ids>              pieces;
    qel::tract::ForEachStreamline(streamlines,
                                  [&](const qel::tract::StreamlineView & view)
                                  {
                                    qel::tract::CutStreamline(view, cutLabels,
                                                              [&](vtkIdType first, vtkIdType last)
                                                              {
                                                                pieces.emplace_back();
                                                                // Both positions are inclusive and count within the
                                                                // streamline; Id turns them into ids of the shared
                                                                // point array.
                                                                for (vtkIdType j = first; j <= last; ++j)
                                                                {
                                                                  pieces.back().push_back(view.Id(j));
                                                                }
                                                              });
                                  });
    // The leading streamline has two points in background, so it comes out whole as the piece of
    // ids 0 and 1 ahead of those of the case.
    std::vector<Ids> expected{ { 0, 1 } };
    for (Ids piece : c.pieces)
    {
      for (vtkIdType & id : piece)
      {
        // The two points of the leading streamline take ids 0 and 1, so position 0 of the tested
        // line has id 2. Code that mixed up positions and ids would fail here.
        id += 2;
      }
      expected.push_back(piece);
    }
    EXPECT_EQ(pieces, expected) << c.name;
  }
}
