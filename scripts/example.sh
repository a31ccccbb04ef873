#!/usr/bin/env bash
# Set-up, build, then the main job on a bundled real diffusion series (dipy's
# 10x10x10-voxel, 65-volume sample): motion and eddy-current correction of the
# series, its robust b=0 volume, a tensor image fitted to the corrected series
# with mrtrix3's dwi2tensor, the tensors' scalar maps and logarithms, and
# streamlines traced through them from the voxels of high anisotropy
# (scripts/example-steps.sh, which the test suite runs as well).
# Results land in build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
out=$PWD/build/example
./scripts/example-steps.sh build/bin "$out"

echo "Done. In $out:"
echo "  corrected/dwi.nhdr   the corrected series; corrected/b0.nrrd its robust b=0 volume"
echo "  tensor.nrrd          the tensors; fa.nrrd md.nrrd ad.nrrd rd.nrrd ev1.nrrd ev2.nrrd ev3.nrrd"
echo "                       cs.nrrd cl.nrrd cp.nrrd norm.nrrd their maps, components/ their components,"
echo "                       log.nrrd their logarithms"
echo "  tracts.vtp           the streamlines, one polyline each (VTK XML)"
