#!/usr/bin/env bash
# Set-up, build, then the main job on a bundled real diffusion series (dipy's
# 10x10x10-voxel, 65-volume sample): a tensor image fitted with mrtrix3's
# dwi2tensor, and its scalar maps. Results land in build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
bin=$PWD/build/bin
out=$PWD/build/example
rm -rf "$out"

mkdir -p "$out/components"
cd "$out"

echo "- Fitting a tensor image to the sample diffusion series"
/usr/bin/python3 ../../testing/make_testdata.py "$out/data" > /dev/null
tensors=$out/data/tensor.nrrd

echo "- Scalar maps of $tensors"
"$bin/qelTensorScalarParameter" "$tensors" \
  -f fa.nrrd -m md.nrrd -a ad.nrrd -r rd.nrrd -1 ev1.nrrd -2 ev2.nrrd -3 ev3.nrrd \
  -s cs.nrrd -l cl.nrrd -p cp.nrrd -n norm.nrrd -c components/tensor

echo "- Tensor logarithms of $tensors"
"$bin/qelTensorLog" -i "$tensors" -o log.nrrd

echo "Done. Maps are in $out: fa.nrrd md.nrrd ad.nrrd rd.nrrd ev1.nrrd ev2.nrrd ev3.nrrd cs.nrrd cl.nrrd cp.nrrd norm.nrrd, components/ and the tensor logarithms log.nrrd"
