#!/usr/bin/env bash
# Set-up, build, then the main job on a bundled real diffusion series (dipy's
# 10x10x10-voxel, 65-volume sample): motion and eddy-current correction of the
# series and its robust b=0 volume, a tensor image fitted with mrtrix3's
# dwi2tensor, its scalar maps, and streamlines traced through it from the
# voxels of high anisotropy. Results land in build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
bin=$PWD/build/bin
out=$PWD/build/example
rm -rf "$out"

mkdir -p "$out/components" "$out/corrected"
cd "$out"

echo "- Fitting a tensor image to the sample diffusion series"
/usr/bin/python3 ../../testing/make_testdata.py "$out/data" > /dev/null
tensors=$out/data/tensor.nrrd

# Ten voxels a side leave no room for a resolution pyramid: one level.
echo "- Motion and eddy-current correction of $out/data/dwi.nhdr (report in corrected/motion.log)"
"$bin/qelDWIMotionCorrection" -i "$out/data/dwi.nhdr" -o corrected/dwi.nhdr --multireslevels 1 \
  > corrected/motion.log
echo "  Corrected series: $out/corrected/dwi.nhdr (one file per volume beside it)"

echo "- Robust b=0 volume of the corrected series"
"$bin/qelDWIRobustB0" -i corrected/dwi.nhdr -o corrected/b0.nrrd -p "$(nproc)" > /dev/null
echo "  Robust b=0 volume: $out/corrected/b0.nrrd"

echo "- Scalar maps of $tensors"
"$bin/qelTensorScalarParameter" "$tensors" \
  -f fa.nrrd -m md.nrrd -a ad.nrrd -r rd.nrrd -1 ev1.nrrd -2 ev2.nrrd -3 ev3.nrrd \
  -s cs.nrrd -l cl.nrrd -p cp.nrrd -n norm.nrrd -c components/tensor

echo "- Tensor logarithms of $tensors"
"$bin/qelTensorLog" -i "$tensors" -o log.nrrd

echo "- Seeds where the fractional anisotropy exceeds 0.4"
PYTHONPATH=../../testing /usr/bin/python3 - fa.nrrd seeds.nrrd <<'EOF'
import sys
import numpy as np
import qeltest
fa, header = qeltest.read_nrrd(sys.argv[1])
axes = np.array(qeltest.nrrd_vectors(header["space directions"]))
spacing = np.linalg.norm(axes, axis=1)
qeltest.write_nrrd(sys.argv[2], (np.nan_to_num(fa) > 0.4).astype(np.uint8), spacing=spacing,
                   directions=axes / spacing[:, None], origin=qeltest.nrrd_vectors(header["space origin"])[0])
EOF

echo "- Tractography through the tensors from the seeds"
"$bin/qelMFMTractGenerator" -i "$tensors" -r seeds.nrrd -l 1 -f 0.15 -a 60 -n 10 \
  --interp euclidean -p "$(nproc)" -o tracts.vtp --noprogress

echo "- Robust b=0 volume of the series with b below 400 (dipy's small_101D)"
"$bin/qelDWIRobustB0" -i "$out/data/dwi101.nhdr" --b0threshold 400 -o b0.nrrd --newraw dwi_b0.nhdr > /dev/null
"$bin/qelIdentityMeasurementFrame" dwi_b0.nhdr dwi_b0_world.nhdr

echo "Done. Maps are in $out: fa.nrrd md.nrrd ad.nrrd rd.nrrd ev1.nrrd ev2.nrrd ev3.nrrd cs.nrrd cl.nrrd cp.nrrd norm.nrrd, components/ and the tensor logarithms log.nrrd"
echo "Streamlines are in $out/tracts.vtp"
echo "The robust b=0 volume is $out/b0.nrrd, its series dwi_b0.nhdr (dwi_b0_world.nhdr with an identity frame)"
