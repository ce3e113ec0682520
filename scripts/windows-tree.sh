# shellcheck shell=bash
# shellcheck disable=SC2154  # cache is the caller's
# Shared by the scripts that provide a prebuilt tree for the Windows build
# (scripts/windows-qt, scripts/windows-fluidsynth); sourced, not run.
# The caller sets `cache` (the checkout's .cache/).

# Unpacks archive $1 (tar.zst, one top folder $2) into $cache/$2; $3 is a
# file that the tree must hold. Where a SHA256SUMS file lies beside the
# archive, the archive must match it.
unpack_tree() {
  local archive tree_name=$2 marker=$3 sums
  archive=$(realpath "$1")
  sums="$(dirname "$archive")/SHA256SUMS"
  if [ -f "$sums" ]; then
    echo "Checking $archive against $sums"
    (cd "$(dirname "$archive")" && grep -F " $(basename "$archive")" SHA256SUMS | sha256sum -c --quiet -)
  fi
  echo "Unpacking $archive into $cache"
  rm -rf "$cache/unpacking"
  mkdir "$cache/unpacking"
  tar --zstd -xf "$archive" -C "$cache/unpacking"
  [ -f "$cache/unpacking/$tree_name/$marker" ] ||
    { echo "$archive holds no $tree_name/ tree" >&2; exit 1; }
  mv "$cache/unpacking/$tree_name" "$cache/$tree_name"
  rmdir "$cache/unpacking"
}

# An apt configuration of our own under folder $1, with deb-src lines for
# the suites that follow (Debian's main; a -security suite from Debian's
# security archive), so that the system's apt state and its lock are never
# touched. Fills the array `apt_options` for apt-get.
private_apt() {
  local apt=$1 suite uri
  shift
  mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/sources.list.d"
  : >"$apt/sources.list.d/debian-src.sources"
  for suite in "$@"; do
    uri=http://deb.debian.org/debian
    [[ $suite == *-security ]] && uri=http://deb.debian.org/debian-security
    cat >>"$apt/sources.list.d/debian-src.sources" <<SOURCES
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

SOURCES
  done
  apt_options=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::State=$apt"
    -o "Dir::State::Lists=$apt/lists"
    -o "Dir::Cache=$apt"
    -o "Dir::Cache::Archives=$apt/archives"
  )
  apt-get "${apt_options[@]}" -q update
}
