# Bad input, program by program: every case ends with a status between 1 and
# 127 (never a signal), a message, and no output file left behind; writes that
# fail (a full disk, FILE_SIZE_LIMIT, or /dev/full) leave no partial file.
# Add the cases of a new program here.

set(dwi_series "${QEL_PYTHON} @SOURCE@/apps/qelDWIRobustB0/test/make_series.py dwi.nhdr --bvals 0,0,1000,1000")
set(motion_series "${QEL_PYTHON} @SOURCE@/dti/code/test/motion_series.py series.nhdr")
set(tensor_image "${QEL_FIXTURE} tensors.nrrd --components 6 --kind 3D-symmetric-matrix --ramp --shape 8,8,8")
set(seed_image "${QEL_FIXTURE} seeds.nrrd --type uint8 --shape 8,8,8")
set(tracts qelMFMTractGenerator -i tensors.nrrd -r seeds.nrrd -l 1 -f 0 -a 80 --noprogress)
set(failed "^ITK EXCEPTION ERROR CAUGHT\n")

# ------------------------------------------------------------------ full disk

qel_add_program_test(NAME badinput_robustb0_full_disk
  SETUP ${dwi_series}
  COMMAND qelDWIRobustB0 -i dwi.nhdr -o b0.nrrd
  FILE_SIZE_LIMIT 100
  EXIT_CODE 1
  STDOUT "${failed}Could not write b0.nrrd: the file was cut short \\(is the disk full\\?\\)\nCannot continue.\n$"
  NOT_EXISTS b0.nrrd)

# The robust volume is complete and stays; the new series is not.
qel_add_program_test(NAME badinput_robustb0_series_full_disk
  SETUP ${dwi_series}
  COMMAND qelDWIRobustB0 -i dwi.nhdr -o b0.nrrd --newraw new.nhdr
  FILE_SIZE_LIMIT 500
  EXIT_CODE 1
  STDOUT "${failed}Could not write new.nhdr: File too large\nCannot continue.\n$"
  EXISTS b0.nrrd
  NOT_EXISTS new.nhdr new_0000.nrrd new_0002.nrrd)

qel_add_program_test(NAME badinput_tensormaps_full_disk
  SETUP ${tensor_image}
  COMMAND qelTensorScalarParameter tensors.nrrd -f fa.nrrd -m md.nrrd
  FILE_SIZE_LIMIT 100
  EXIT_CODE 1
  STDERR "^Failed to write out the image.\nException error message is : \n(.*\n)*Description: Could not write fa.nrrd: "
  NOT_EXISTS fa.nrrd md.nrrd)

qel_add_program_test(NAME badinput_tensorlog_full_disk
  SETUP ${tensor_image}
  COMMAND qelTensorLog -i tensors.nrrd -o log.nrrd -z
  FILE_SIZE_LIMIT 100
  EXIT_CODE 1
  STDERR "^Failed to write out the image.\nException error message is : \n(.*\n)*Description: Could not write log.nrrd: "
  NOT_EXISTS log.nrrd)

qel_add_program_test(NAME badinput_motion_full_disk
  SETUP ${motion_series}
  COMMAND qelDWIMotionCorrection -i series.nhdr -o out.nhdr --multireslevels 1 --maxiter 5 -a powell -p 1
  FILE_SIZE_LIMIT 300
  EXIT_CODE 1
  STDOUT "\nITK EXCEPTION ERROR CAUGHT\nCould not write out_0000.nrrd: .*\nCannot continue.\n$"
  NOT_EXISTS out.nhdr out_0000.nrrd)

foreach(ext vtp pvtp vtb)
  qel_add_program_test(NAME badinput_tract_${ext}_full_disk
    SETUP ${tensor_image} SETUP ${seed_image}
    COMMAND ${tracts} -o tracts.${ext}
    FILE_SIZE_LIMIT 300
    EXIT_CODE 1
    STDOUT "Writing model failed.\n$"
    STDERR "Could not write tracts.${ext}: "
    STDERR "Error. Failed to write the tracts in <tracts.${ext}>."
    NOT_EXISTS tracts.${ext} tracts_0.vtp)
endforeach()

# The tract and surface programs' meshes. case: name, set-up, command, what
# the file is called in the message
set(mesh_fixture "${QEL_PYTHON} @SOURCE@/testing/mesh_fixture.py mesh.vtk")
set(tract_fixture "${QEL_PYTHON} @SOURCE@/apps/TractTools/test/tract_fixture.py mesh.vtk roi.nrrd")
foreach(case
    "tractselector|${tract_fixture}|qelTractSelector;mesh.vtk;roi.nrrd;out.vtp|tract file"
    "trianglemodel|${QEL_FIXTURE} image.nrrd --shape 8,8,8 --ramp|qelCreateTriangleModel;image.nrrd;100;out.vtp|mesh file"
    "convertmesh|${mesh_fixture}|qelConvertGIFTI;mesh.vtk;out.vtp|mesh file")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 setup)
  list(GET fields -1 what)
  list(SUBLIST fields 2 -1 command)
  list(REMOVE_AT command -1)
  qel_add_program_test(NAME badinput_${name}_full_disk
    SETUP "${setup}"
    COMMAND ${command}
    FILE_SIZE_LIMIT 300
    EXIT_CODE 1
    STDOUT "Writing model failed.\n$"
    STDERR "Could not write out.vtp: "
    STDERR "Error. Failed to write the ${what} <out.vtp>."
    NOT_EXISTS out.vtp)
endforeach()
qel_add_program_test(NAME badinput_gmmstaple_full_disk
  SETUP "${QEL_PYTHON} @SOURCE@/apps/qelProbabilisticGMMSTAPLE/test/small_templates.py"
  COMMAND qelProbabilisticGMMSTAPLE -T target.nrrd -S seglist.txt -I imlist.txt -x 1 -y 1 -z 1 -O labels.nrrd
  FILE_SIZE_LIMIT 300
  EXIT_CODE 1
  STDERR "^Error: Could not write labels.nrrd: "
  NOT_EXISTS labels.nrrd)

# A file-size limit (ulimit -f, as batch schedulers set it), the program
# started with the default disposition of SIGXFSZ: the write fails as on a
# full disk, the program says so and leaves nothing, instead of being killed
# with its work files left behind.
set(limit_image "${QEL_FIXTURE} in.nrrd --type float32 --ramp --shape 8,8,8")
set(limit_list "${QEL_PYTHON} @SOURCE@/apps/qelProbabilisticSTAPLE/test/make_list.py list.txt in.nrrd in.nrrd")
foreach(case
    "scalaralgebra|qelScalarImageAlgebra -i in.nrrd -s v1 -o out.nrrd|STDOUT|Could not write out.nrrd: the file was cut short"
    "imagealgebra|qelImageAlgebra in.nrrd add in.nrrd out.nrrd|STDOUT|Could not write out.nrrd: the file was cut short"
    "continuousstaple|qelContinuousSTAPLE -l list.txt -o out.nrrd -i 1|STDERR|Error: Could not write out.nrrd: the file was cut short")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 command)
  list(GET case 2 stream)
  list(GET case 3 message)
  separate_arguments(command)
  qel_add_program_test(NAME badinput_${name}_file_size_limit
    SETUP ${limit_image} SETUP ${limit_list}
    COMMAND ${command}
    FILE_SIZE_LIMIT 1000
    EXIT_CODE 1
    ${stream} "${message}"
    NOT_EXISTS out.nrrd)
endforeach()

qel_add_program_test(NAME badinput_identityframe_full_device
  COMMAND qelIdentityMeasurementFrame @SOURCE@/apps/qelIdentityMeasurementFrame/test/data/identity.nhdr /dev/full
  EXIT_CODE 1
  STDERR "^Could not write /dev/full: No space left on device\n$")

# ---------------------------------------------------------- diffusion headers

# Values that are no finite numbers, or a nominal b-value below 0, would
# reach every b-value and gradient of the series.
set(header_cases
  "infinite_gradient|--gradient-text 2 \"inf 0 0\"|The gradient vector DWMRI_gradient_0002 of <dwi.nhdr> is not finite"
  "overflowing_gradient|--gradient-text 2 \"1e308 0 0\"|The b-value of DWMRI_gradient_0002 of <dwi.nhdr> .* is not finite"
  "nan_gradient|--gradient-text 3 \"0 nan 1\"|The gradient vector DWMRI_gradient_0003 of <dwi.nhdr> is not finite"
  "negative_bvalue|--nominal -1000|The nominal b-value DWMRI_b-value of <dwi.nhdr> \\(value '-1000'\\) is not a positive finite number"
  "nan_bvalue|--nominal nan|The nominal b-value DWMRI_b-value of <dwi.nhdr> \\(value 'nan'\\) is not a positive finite number")
foreach(case IN LISTS header_cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 damage)
  list(GET case 2 message)
  qel_add_program_test(NAME badinput_robustb0_${name}
    SETUP "${dwi_series} ${damage}"
    COMMAND qelDWIRobustB0 -i dwi.nhdr -o b0.nrrd
    EXIT_CODE 1
    STDOUT "${failed}Error. ${message}"
    NOT_EXISTS b0.nrrd)
  qel_add_program_test(NAME badinput_motion_${name}
    SETUP "${dwi_series} ${damage}"
    COMMAND qelDWIMotionCorrection -i dwi.nhdr -o out.nhdr
    EXIT_CODE 1
    STDOUT "${failed}Error. ${message}"
    NOT_EXISTS out.nhdr out_0000.nrrd)
endforeach()

qel_add_program_test(NAME badinput_robustb0_header_cut_before_data_file
  SETUP ${dwi_series}
  SETUP "sed -i /^data.file/d dwi.nhdr"
  COMMAND qelDWIRobustB0 -i dwi.nhdr -o b0.nrrd
  EXIT_CODE 1
  STDOUT "${failed}(.*\n)*.*no \"data file\" given\n"
  NOT_EXISTS b0.nrrd)

qel_add_program_test(NAME badinput_identityframe_header_cut_before_data_file
  SETUP ${dwi_series}
  SETUP "sed -i /^data.file/d dwi.nhdr"
  COMMAND qelIdentityMeasurementFrame dwi.nhdr out.nhdr
  EXIT_CODE 1
  STDERR "^Error. The header <dwi.nhdr> has no 'data file:' line: it is cut short or names no data.\n$"
  NOT_EXISTS out.nhdr)

qel_add_program_test(NAME badinput_identityframe_nan_frame
  SETUP ${dwi_series}
  SETUP "sed -i s/^measurement.frame:.*/measurement\\ frame:\\ (nan,0,0)\\ (0,1,0)\\ (0,0,1)/ dwi.nhdr"
  COMMAND qelIdentityMeasurementFrame dwi.nhdr out.nhdr
  EXIT_CODE 1
  STDERR "^Error. The measurement frame holds a value that is not a finite number.\n$"
  NOT_EXISTS out.nhdr)

# ------------------------------------------------------------------- options

# A negative count would wrap around to four thousand million.
foreach(option -n -s -m -p -l)
  qel_add_program_test(NAME badinput_tract_negative${option}
    COMMAND ${tracts} -o tracts.vtk ${option} -1
    EXIT_CODE 1
    STDERR "PARSE ERROR: Argument: ${option} .*\n *Couldn't read argument value from string '-1'"
    NOT_EXISTS tracts.vtk)
endforeach()

qel_add_program_test(NAME badinput_robustb0_negative_threads
  COMMAND qelDWIRobustB0 -i dwi.nhdr -p -1
  EXIT_CODE 1
  STDERR "PARSE ERROR: Argument: -p .*\n *Couldn't read argument value from string '-1'")

set(motion_option_cases
  "nmi_no_bins|--metric nmi --nbins 0|Invalid number of histogram bins \\(--nbins 0\\): the nmi metric takes at least 2"
  "mi_no_bins|--nbins 0|Invalid number of histogram bins \\(--nbins 0\\): the mi metric takes at least 5"
  "negative_bins|--nbins -3|Invalid number of histogram bins \\(--nbins -3\\)"
  "too_many_bins|--nbins 1000000|Invalid number of histogram bins \\(--nbins 1000000\\): the mi metric takes at least 5, and at most [0-9]+ for its [0-9]+ joint histograms of bins x bins to fit in the memory of this machine"
  "too_many_levels|--multireslevels 50|50 multi-resolution levels \\(--multireslevels\\) would shrink the images below one voxel: with 12 voxels along their shortest axis, at most 4 levels are possible.")
foreach(case IN LISTS motion_option_cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 options)
  list(GET case 2 message)
  separate_arguments(options)
  qel_add_program_test(NAME badinput_motion_${name}
    SETUP ${motion_series}
    COMMAND qelDWIMotionCorrection -i series.nhdr -o out.nhdr ${options}
    EXIT_CODE 1
    STDOUT "${failed}Error. ${message}"
    NOT_EXISTS out.nhdr out_0000.nrrd)
endforeach()

# ------------------------------------------------------ images of wrong shape

qel_add_program_test(NAME badinput_motion_2d_reference
  SETUP ${motion_series}
  SETUP "${QEL_FIXTURE} ref.png --type uint8 --shape 8,8 --value 100"
  COMMAND qelDWIMotionCorrection -i series.nhdr -o out.nhdr -r ref.png
  EXIT_CODE 1
  STDOUT "${failed}Error. The reference image <ref.png> is a 2-D image; 3 dimensions are expected.\n"
  NOT_EXISTS out.nhdr)

qel_add_program_test(NAME badinput_motion_2d_mask
  SETUP ${motion_series}
  SETUP "${QEL_FIXTURE} mask.nrrd --type uint8 --shape 16,16"
  COMMAND qelDWIMotionCorrection -i series.nhdr -o out.nhdr --inmask mask.nrrd
  EXIT_CODE 1
  STDOUT "${failed}Error. The input mask <mask.nrrd> is a 2-D image; 3 dimensions are expected.\n"
  NOT_EXISTS out.nhdr)

qel_add_program_test(NAME badinput_motion_2d_tensor_reference
  SETUP ${motion_series}
  SETUP "${QEL_FIXTURE} ref.nrrd --components 6 --kind 3D-symmetric-matrix --shape 16,16"
  COMMAND qelDWIMotionCorrection -i series.nhdr -o out.nhdr -r ref.nrrd
  EXIT_CODE 1
  STDOUT "${failed}Error. The tensor reference image <ref.nrrd> is a 2-D image; 3 dimensions are expected.\n"
  NOT_EXISTS out.nhdr)

# A tensor image read as labels gives labels all the same.
foreach(role "seed|-r labels.nrrd" "stop|-r seeds.nrrd --stoptracts_roi labels.nrrd"
             "selector|-r seeds.nrrd --select_roi labels.nrrd --select_touch 1")
  string(REPLACE "|" ";" role "${role}")
  list(GET role 0 name)
  list(GET role 1 options)
  separate_arguments(options)
  qel_add_program_test(NAME badinput_tract_tensor_${name}_image
    SETUP ${tensor_image} SETUP ${seed_image}
    SETUP "${QEL_FIXTURE} labels.nrrd --components 6 --kind 3D-symmetric-matrix --shape 8,8,8"
    COMMAND qelMFMTractGenerator -i tensors.nrrd -l 1 -f 0 -a 80 --noprogress -o tracts.vtk ${options}
    EXIT_CODE 1
    STDERR "^Error. The ${name} image <labels.nrrd> holds 6 components per voxel; a scalar image is expected.\n"
    NOT_EXISTS tracts.vtk)
endforeach()

# A grid that reaches beyond single precision would give streamline points
# that are no numbers in the mesh file.
qel_add_program_test(NAME badinput_tract_huge_origin
  SETUP ${tensor_image} SETUP ${seed_image}
  SETUP "sed -i \"s/^space origin:.*/space origin: (0,0,-1e308)/\" tensors.nrrd"
  COMMAND ${tracts} -o tracts.vtp
  EXIT_CODE 1
  STDERR "^Error. The image <tensors.nrrd> places its voxels nowhere: "
  NOT_EXISTS tracts.vtp)

# ------------------------------------------------ image geometry not finite

# A NIfTI header whose voxel size, quaternion or affine holds a number that is
# not finite would crash ITK's derivation of a direction from it, in
# every program, and one near the largest single-precision number would stall
# it; a NRRD header's space direction or origin of NaN would be taken for one
# not given. Refused before ITK reads them, naming the
# file. case: name | file written | damaged field and value, and layout
# options | command | exit status | stream | field as the message names it
set(geometry "${QEL_PYTHON} @SOURCE@/testing/damaged_geometry.py")
set(geometry_cases
  "imagealgebra|bad.nii|--field srow_x0 --value inf|qelImageAlgebra bad.nii add bad.nii out.nrrd|1|STDOUT|srow_x\\[0\\] = inf"
  "histogram|bad.nii.gz|--field pixdim2 --value nan|qelHistogram bad.nii.gz -b 4|1|STDERR|pixdim\\[2\\] = nan"
  "overlapstats|bad.nii|--field quatern_b --value nan --big-endian|qelOverlapStats3d bad.nii bad.nii 1|255|STDOUT|quatern_b = nan"
  "scalaralgebra|bad.nii|--field qoffset_z --value=-inf|qelScalarImageAlgebra -i bad.nii -s v1 -o out.nrrd|1|STDOUT|qoffset_z = -inf"
  "changeinformation|bad.nii.gz|--field srow_z3 --value nan --big-endian|qelChangeImageInformation -i bad.nii.gz -o out.nrrd|1|STDOUT|srow_z\\[3\\] = nan"
  "fixslicemeans|bad.nii|--field pixdim1 --value inf|qelFixSliceMeans bad.nii 0 1 out.nrrd|1|STDOUT|pixdim\\[1\\] = inf"
  "trianglemodel|bad.nii|--field srow_y1 --value nan|qelCreateTriangleModel bad.nii 0.5 out.vtk|1|STDOUT|srow_y\\[1\\] = nan"
  "relabel|bad.nii|--field quatern_d --value inf|qelRelabelImages bad.nii bad.nii 1 2 out.nrrd|255|STDOUT|quatern_d = inf"
  "sulci|bad.nii|--field pixdim3 --value nan|qelSulciDetection bad.nii 1 0 2 1 1 0 0 30 seg.nrrd lap.nrrd tan.nrrd thick.nrrd disp.nrrd|1|STDOUT|pixdim\\[3\\] = nan"
  "huge|bad.nii|--field srow_y2 --value=-3.4e38|qelImageAlgebra bad.nii add bad.nii out.nrrd|1|STDOUT|srow_y\\[2\\] = -3.4e\\+38"
  "mops|bad.nii|--field srow_x0 --value inf|qelMOPS -i bad.nii -t 1 -o out -P scans.txt -L labels.txt|1|STDOUT|srow_x\\[0\\] = inf"
  "nrrd_direction|bad.nrrd|--field direction1 --value nan|qelImageAlgebra bad.nrrd add bad.nrrd out.nrrd|1|STDOUT|space directions with a number that is not finite: \\(nan,nan,nan\\)"
  "nrrd_origin|bad.nrrd|--field origin --value nan|qelChangeImageInformation -i bad.nrrd -o out.nrrd|1|STDOUT|space origin with a number that is not finite: \\(nan,nan,nan\\)")
foreach(case IN LISTS geometry_cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 file)
  list(GET case 2 damage)
  list(GET case 3 command)
  list(GET case 4 status)
  list(GET case 5 stream)
  list(GET case 6 field)
  separate_arguments(command)
  set(header NIfTI)
  if(file MATCHES "nrrd$")
    set(header NRRD)
  endif()
  string(REPLACE "." "\\." file_pattern "${file}")
  qel_add_program_test(NAME badinput_geometry_${name}
    SETUP "${geometry} ${file} ${damage}"
    COMMAND ${command}
    EXIT_CODE ${status}
    ${stream} "Error. The ${header} header of <${file_pattern}> gives its .*${field}"
    NOT_EXISTS out.* out-* seg.nrrd)
  # Without the check a run could stall.
  set_tests_properties(badinput_geometry_${name} PROPERTIES TIMEOUT 120)
endforeach()

# ------------------------------------------------------------- damaged meshes

foreach(ext vtk vtb)
  foreach(damage negative-points flipped-cells)
    qel_add_program_test(NAME badinput_mesh_${ext}_${damage}
      SETUP "${QEL_PYTHON} @SOURCE@/testing/mesh_fixture.py mesh.${ext} --damage ${damage}"
      COMMAND $<TARGET_FILE:qelMeshIOTestTool> mesh.${ext} out.vtp
      EXIT_CODE 1
      STDOUT "^Reading model failed.\n$"
      STDERR "^ERROR. Cannot read <mesh.${ext}>: "
      NOT_EXISTS out.vtp)
  endforeach()
endforeach()

# ------------------------------------------------------- training-data maps

set(map @SOURCE@/apps/qelRelabelTrainingData/test/data/in.map)
set(three_map @SOURCE@/apps/qelOrderKVoronoiDiagram/test/data/three.map)
set(class_weights "${QEL_FIXTURE} w.nrrd --components 2 --value 0.5")

qel_add_program_test(NAME badinput_relabel_full_disk
  COMMAND qelRelabelTrainingData ${map} out.map 3 4
  FILE_SIZE_LIMIT 20
  EXIT_CODE 1
  STDERR "^Could not write out.map: "
  NOT_EXISTS out.map)

qel_add_program_test(NAME badinput_relabel_full_device
  COMMAND qelRelabelTrainingData ${map} /dev/full 3 4
  EXIT_CODE 1
  STDERR "^Could not write /dev/full: ")

qel_add_program_test(NAME badinput_orderk_full_disk
  COMMAND qelOrderKVoronoiDiagram ${three_map} 3 3 3 1 table.nrrd
  FILE_SIZE_LIMIT 100
  EXIT_CODE 1
  STDERR "^Could not write table.nrrd: .*\nAn error occurred computing and storing the class likelihoods.\n$"
  NOT_EXISTS table.nrrd)

qel_add_program_test(NAME badinput_flood_full_disk
  SETUP ${class_weights}
  COMMAND qelSpectralSpatialSegmentation @SOURCE@/apps/qelSpectralSpatialSegmentation/test/data/two.map w.nrrd seg.nrrd dist.nrrd index.nrrd
  FILE_SIZE_LIMIT 100
  EXIT_CODE 1
  STDERR "^Failed to write index volume index.nrrd\n$"
  NOT_EXISTS index.nrrd dist.nrrd seg.nrrd)

# ------------------------------------------------------------------ qelViewer

set(environment_before_viewer ${QEL_SANITIZER_ENVIRONMENT})
set(QEL_SANITIZER_ENVIRONMENT ${QEL_SANITIZER_ENVIRONMENT_WINDOWED})
set(viewer_image "${QEL_FIXTURE} image.nrrd --type uint16 --ramp --shape 8,8,8")
set(viewer_cases
  "missing_image||-i missing.nrrd --screenshot s.png|Could not read the image missing.nrrd"
  "damaged_image|truncate -s -100 image.nrrd|-i image.nrrd --screenshot s.png|Could not read the image image.nrrd: "
  "two_dimensional||-i flat.nrrd --screenshot s.png|The image flat.nrrd has 2 dimensions"
  "vector_image||-i vectors.nrrd --screenshot s.png|The image vectors.nrrd has 2 components per voxel"
  "missing_labels||-i image.nrrd --labels missing.nrrd --screenshot s.png|Could not read the image missing.nrrd"
  "unknown_orientation||-i image.nrrd --orientation AB --screenshot s.png|Unknown orientation \"AB\""
  "slice_out_of_range||-i image.nrrd --slice 8 --screenshot s.png|Slice 8 is outside the XY slices 0 to 7"
  "negative_slice||-i image.nrrd --slice -1 --screenshot s.png|read argument value from string '-1'"
  "zero_size||-i image.nrrd --size 0x10 --screenshot s.png|Bad --size \"0x10\""
  "size_without_height||-i image.nrrd --size 100 --screenshot s.png|Bad --size \"100\""
  "unwritable_screenshot||-i image.nrrd --screenshot missing/s.png|Could not write missing/s.png"
  "bad_point||-i image.nrrd --point 1,2 --screenshot s.png|Bad --point \"1,2\""
  "point_outside||-i image.nrrd --point 1,2,8 --screenshot s.png|The point 1,2,8 lies outside the image"
  "unwritable_points||-i image.nrrd --point 1,2,3 --save-points missing/p.txt|Could not write missing/p.txt"
  "missing_points||-i image.nrrd --load-points missing.txt --screenshot s.png|^Could not read the point list missing.txt.\n$"
  "empty_points|touch empty.txt|-i image.nrrd --load-points empty.txt --screenshot s.png|No point in empty.txt: "
  "plain_text_points|sh -c \"echo a note without any point > notes.txt\"|-i image.nrrd --load-points notes.txt --screenshot s.png|No point in notes.txt: ")
foreach(case IN LISTS viewer_cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 damage)
  list(GET case 2 arguments)
  list(GET case 3 message)
  separate_arguments(arguments)
  set(setup SETUP "${viewer_image}"
            SETUP "${QEL_FIXTURE} flat.nrrd --shape 8,8"
            SETUP "${QEL_FIXTURE} vectors.nrrd --shape 8,8,8 --components 2")
  if(damage)
    list(APPEND setup SETUP "${damage}")
  endif()
  qel_add_program_test(NAME badinput_viewer_${name}
    ${setup}
    COMMAND qelViewer ${arguments}
    EXIT_CODE 1
    STDERR "${message}"
    NOT_EXISTS s.png)
endforeach()

qel_add_program_test(NAME badinput_geometry_viewer
  SETUP "${QEL_PYTHON} @SOURCE@/testing/damaged_geometry.py bad.nii --field srow_x0 --value nan"
  COMMAND qelViewer -i bad.nii --screenshot s.png
  EXIT_CODE 1
  STDOUT "Error. The NIfTI header of <bad\\.nii> gives its geometry with a number that is not finite or beyond 1e18: srow_x\\[0\\] = nan"
  NOT_EXISTS s.png)

# Scene exports on a full disk: VTK's exporters do not check their
# writes; the file cut short is found, and neither it nor its materials stay.
foreach(kind obj rib)
  qel_add_program_test(NAME badinput_viewer_${kind}_full_disk
    SETUP "${viewer_image}"
    COMMAND qelViewer -i image.nrrd --point 1,2,3 --${kind} scene
    FILE_SIZE_LIMIT 1000
    EXIT_CODE 1
    STDERR "Could not write scene.${kind}: "
    NOT_EXISTS scene.${kind} scene.mtl)
endforeach()
set(QEL_SANITIZER_ENVIRONMENT ${environment_before_viewer})
