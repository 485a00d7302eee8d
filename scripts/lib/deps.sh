# Checks for the Debian packages the build needs; installs the missing ones when running
# as root, otherwise prints the apt-get line and stops.
# clang, lld and the MinGW-w64 C++ headers build the firmware images; python3-pefile reads them back.
# ovmf's variable store volumes are real inputs of the import tests.
# The certificate tests read Debian's CA bundle and compare with what the openssl tool prints.
VARSTORE_PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  lld g++-mingw-w64-x86-64-win32 python3-pefile ovmf openssl ca-certificates"

varstore_ensure_packages() {
  local missing=""
  for pkg in $VARSTORE_PACKAGES; do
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
