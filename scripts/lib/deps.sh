# Checks for the Debian packages the build needs; installs the missing ones when running
# as root, otherwise prints the apt-get line and stops.
# What building the tool needs (a compiler, CMake, Ninja and the host's libcrypto; clang, lld
# and the MinGW-w64 C++ headers build the firmware images the build makes beside it), and what
# only the test suite adds (clang's sanitizer runtime, GoogleTest, the benchmark library,
# python3-pefile, which reads the images back, ovmf, whose variable store volumes are real
# inputs of the import tests, Debian's CA bundle and openssl tool, which the certificate
# tests read and compare with, and efitools, whose signed variables the authenticated-write
# tests enroll with keys openssl makes).
VARSTORE_BUILD_PACKAGES="cmake ninja-build g++ libssl-dev clang lld g++-mingw-w64-x86-64-win32"
VARSTORE_TEST_PACKAGES="libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev python3-pefile ovmf openssl
  ca-certificates efitools"
VARSTORE_PACKAGES="$VARSTORE_BUILD_PACKAGES $VARSTORE_TEST_PACKAGES"

# varstore_ensure_packages [PACKAGES]: every package by default.
varstore_ensure_packages() {
  local wanted=${1:-$VARSTORE_PACKAGES}
  local missing=""
  for pkg in $wanted; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $pkg"
    fi
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    echo "installing:$missing"
    DEBIAN_FRONTEND=noninteractive apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
  else
    echo "missing packages; install them with:"
    echo "  sudo apt-get install -y$missing"
    exit 1
  fi
}

varstore_jobs() {
  nproc 2>/dev/null || echo 2
}
