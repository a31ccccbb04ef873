#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests, the example and
# the benchmarks need. Safe to run again: apt-get skips what is present.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  libinsighttoolkit5-dev libfftw3-dev zlib1g-dev
  libvtk9-dev
  libtclap-dev
  libnlopt-dev libnlopt-cxx-dev
  libmaxflow-dev
  libroaring-dev
  qtbase5-dev qtscript5-dev
  # the viewer components: VTK's Qt widget, and a virtual X server for their tests
  libvtk9-qt-dev xvfb xauth
  libgtest-dev libgmock-dev
  # tests: independent implementations and real data
  teem-apps
  mrtrix3
  python3 python3-numpy python3-scipy python3-dipy python3-nibabel
  python3-vtk9 python3-meshio
  python3-h5py plastimatch
  mricron-data
  cmtk
  python3-pydicom dcm2niix dcmtk
  # lesion segmentation tests: the minimum cut of the numpy reading
  python3-networkx
  # benchmarks
  elastix
  python3-skimage
  time linux-perf
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
