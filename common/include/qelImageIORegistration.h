#ifndef qelImageIORegistration_h
#define qelImageIORegistration_h

namespace qel
{

/** Registers the image file format factories in the system's fixed order,
 *  NIfTI first: NIfTI, NRRD, GIPL, HDF5, JPEG, GDCM, BMP, LSM, PNG, TIFF, VTK,
 *  Stimulate, BioRad, MetaImage, MRC, GE4, GE5. The toolkit's automatic
 *  registration is off in this project, so a reader or writer chooses among
 *  exactly these, in this order. Calling it again does nothing. */
void
RegisterImageIOFactories();

/** Registers the toolkit's transform file formats: MATLAB, HDF5 and text.
 *  Calling it again does nothing. */
void
RegisterTransformIOFactories();

} // namespace qel

#endif
