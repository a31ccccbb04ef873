#ifndef ImageTypeDefinitions_h
#define ImageTypeDefinitions_h

/** \brief The kinds of data, colour tables and slice orientations shared by
 *  the viewer application and its render object. */
class ImageTypeDefinitions
{
public:
  /** How an image is coloured: grey values through a window and level, a
   *  table of label colours (0 transparent), or the image's own colours. */
  enum DataType
  {
    ScalarData = 0,
    LabelData = 1,
    ColourData = 5
  };

  /** The colour table of an image: a grey ramp or label colours. */
  enum LUTType
  {
    GreyLUT = 0,
    LabelLUT = 1
  };

  /** Slice orientations; CurrentOrientation stands for the view's own in the
   *  render object's slice calls. */
  enum OrientationType
  {
    XY = 0,
    YZ = 1,
    XZ = 2,
    CurrentOrientation = 3
  };
};

#endif
