#!/usr/bin/env bash
# The steps of the example on a bundled real diffusion series (dipy's
# 10x10x10-voxel, 65-volume sample), run by scripts/example.sh after the build
# and by the test suite (example_pipeline), so that the two run the same
# command lines: motion and eddy-current correction of the series, its robust
# b=0 volume, a tensor image fitted to the corrected series with mrtrix3's
# dwi2tensor, the tensors' scalar maps and logarithms, and streamlines traced
# through them from the voxels of high anisotropy.
#
#   example-steps.sh <folder of the programs> <output folder>
#
# The output folder is made afresh (anything in it is removed).
set -euo pipefail
bin=$(cd "$1" && pwd)
out=$2
testing=$(cd "$(dirname "$0")/../testing" && pwd)
rm -rf "$out"
mkdir -p "$out/components" "$out/corrected"
cd "$out"
out=$PWD

echo "- The sample diffusion series as a NRRD diffusion header"
/usr/bin/python3 "$testing/make_testdata.py" "$out/data" > /dev/null
series=$out/data/dwi.nhdr

# Ten voxels a side leave no room for a resolution pyramid: one level. The
# metric takes every one of the thousand voxels (-n 1) instead of a random half
# drawn afresh at each run: on so few samples, a random draw now and then
# leads the affine registration of a volume off the image, where it fails.
echo "- Motion and eddy-current correction of $series (report in corrected/motion.log)"
"$bin/qelDWIMotionCorrection" -i "$series" -o corrected/dwi.nhdr --multireslevels 1 -n 1 > corrected/motion.log
echo "  Corrected series: $out/corrected/dwi.nhdr (one file per volume beside it)"

echo "- Robust b=0 volume of the corrected series"
"$bin/qelDWIRobustB0" -i corrected/dwi.nhdr -o corrected/b0.nrrd -p "$(nproc)" > /dev/null
echo "  Robust b=0 volume: $out/corrected/b0.nrrd"

echo "- Tensor image fitted to the corrected series (mrtrix3's dwi2tensor)"
/usr/bin/python3 "$testing/fit_tensors.py" corrected/dwi.nhdr tensor.nrrd

echo "- Scalar maps and tensor logarithms"
"$bin/qelTensorScalarParameter" tensor.nrrd \
  -f fa.nrrd -m md.nrrd -a ad.nrrd -r rd.nrrd -1 ev1.nrrd -2 ev2.nrrd -3 ev3.nrrd \
  -s cs.nrrd -l cl.nrrd -p cp.nrrd -n norm.nrrd -c components/tensor > /dev/null
"$bin/qelTensorLog" -i tensor.nrrd -o log.nrrd

echo "- Seeds where the fractional anisotropy exceeds 0.4"
PYTHONPATH=$testing /usr/bin/python3 - fa.nrrd seeds.nrrd <<'PY'
import sys
import numpy as np
import qeltest
fa, header = qeltest.read_nrrd(sys.argv[1])
axes = np.array(qeltest.nrrd_vectors(header["space directions"]))
spacing = np.linalg.norm(axes, axis=1)
qeltest.write_nrrd(sys.argv[2], (np.nan_to_num(fa) > 0.4).astype(np.uint8), spacing=spacing,
                   directions=axes / spacing[:, None], origin=qeltest.nrrd_vectors(header["space origin"])[0])
PY

echo "- Tractography through the tensors from the seeds"
"$bin/qelMFMTractGenerator" -i tensor.nrrd -r seeds.nrrd -l 1 -f 0.15 -a 60 -n 10 \
  --interp euclidean -p "$(nproc)" -o tracts.vtp --noprogress > tractography.log
