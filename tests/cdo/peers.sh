# Sourced by the peer comparisons (compare.sh, maps.sh): their arguments, the
# scratch directory and the peers installed from the distribution.
#
#   setup_peers "$@" PACKAGE...     sets nc, agree and work; installs what is missing
setup_peers() {
  [[ -n ${1:-} && -n ${2:-} ]] || { echo "usage: $0 ZOLKA_NC CDO_AGREE [WORK]" >&2; exit 2; }
  nc=$1 agree=$2
  local given=$3
  shift 3
  if [[ $given != - ]]; then
    work=$given
    rm -rf "$work"
    mkdir -p "$work"
  else
    work=$(mktemp -d)
  fi
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    echo "installing ${missing[*]}" >&2
    { "${sudo[@]}" apt-get update -q &&
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; } >&2
  fi
}
