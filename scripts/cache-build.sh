# Sourced by the scripts that build libraries from Debian's own sources into a cache folder
# (CivetWeb with IPv6 here, the libraries and Qt for Windows in windows/): the folder's life
# (keyed by what was built and how, finished when its stamp holds the key), quiet steps with
# their logs, and the sources through a private apt state, so the system's apt configuration
# is left alone.
# The sourcing script sets `me` (its name, for messages) and `what` (what it builds) first.

die() { echo "$me: $*" >&2; exit 1; }
version() { dpkg-query -W -f="\${$2}" "$1" 2>/dev/null || die "package $1 is not installed"; }
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vornel

# open_prefix NAME KEY [PREFIX]: sets prefix (PREFIX, else $cache/NAME-KEY) and default_prefix,
# and work, a scratch folder. Exits the script at once when that prefix holds a finished
# build of KEY; else empties it (only a folder this recipe made, or an empty one).
open_prefix() {
  local name=$1
  key=$2
  default_prefix=$cache/$name-$key
  prefix=${3:-$default_prefix}
  mkdir -p "$prefix"
  prefix=$(cd "$prefix" && pwd)
  if [ "$(cat "$prefix/.complete" 2>/dev/null)" = "$key" ]; then
    echo "$what up to date in $prefix"
    exit 0
  fi
  if [ -n "$(ls -A "$prefix")" ] && [ ! -e "$prefix/.vornel-$name" ]; then
    die "$prefix is not empty and was not made by this script"
  fi
  find "$prefix" -mindepth 1 -delete
  touch "$prefix/.vornel-$name"
  work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-$name.XXXXXX")
  trap '[ $? -eq 0 ] || echo "$me: failed; logs and sources kept in $work" >&2' EXIT
  echo "Building $what into $prefix (key $key, work in $work)"
  start=$SECONDS
}

# close_prefix NAME: writes the stamp, last; points $cache/NAME at a default prefix.
close_prefix() {
  echo "$key" >"$prefix/.complete"
  rm -rf "$work"
  if [ "$prefix" = "$default_prefix" ]; then
    ln -sfn "$(basename "$prefix")" "$cache/$1"
  fi
  echo "$what ready in $prefix ($((SECONDS - start)) s)"
}

# run NAME COMMAND...: runs quietly into $work/NAME.log; shows the log's end if it fails.
run() {
  local log=$work/$1.log
  shift
  echo "  $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    return 1
  fi
}
step() {
  echo "== $1"
  local t=$SECONDS
  "$2"
  echo "   done in $((SECONDS - t)) s"
}

# deb-src lines for the Debian suites this machine installs from (main list and parts, one-line
# and deb822 forms), with their keyrings.
debian_source_lines() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local files=()
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk -v suite_re="^$codename(-updates|-security)?$" '
    function emit(types, uris, suites, comps, key,   t, u, s, nt, nu, ns, T, U, S, opt) {
      nt = split(types, T, " "); nu = split(uris, U, " "); ns = split(suites, S, " ")
      opt = key ~ /^\// ? "[signed-by=" key "] " : ""
      for (t = 1; t <= nt; t++) if (T[t] == "deb")
        for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) if (S[s] ~ suite_re)
          print "deb-src " opt U[u] " " S[s] " " comps
    }
    function flush() {
      if (enabled != "no" && types != "") emit(types, uris, suites, comps, key)
      types = uris = suites = comps = key = enabled = ""
    }
    FILENAME ~ /\.list$/ || FILENAME == "/etc/apt/sources.list" {
      sub(/#.*/, "")
      if ($1 != "deb") next
      key = ""
      line = $0
      if (match(line, /\[[^]]*\]/)) {
        opts = substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
        if (match(opts, /signed-by=[^ ]+/)) key = substr(opts, RSTART + 10, RLENGTH - 10)
      }
      n = split(line, F, " ")
      comps = F[4]
      for (i = 5; i <= n; i++) comps = comps " " F[i]
      emit("deb", F[2], F[3], comps, key)
      next
    }
    FNR == 1 { flush() }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[A-Za-z-]+:/ {
      field = tolower(substr($0, 1, index($0, ":") - 1))
      value = substr($0, index($0, ":") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value)
      if (field == "types") types = value
      else if (field == "uris") uris = value
      else if (field == "suites") suites = value
      else if (field == "components") comps = value
      else if (field == "signed-by") key = value
      else if (field == "enabled") enabled = tolower(value)
    }
    END { flush() }
  ' "${files[@]}" | sort -u
}

# fetch_sources SOURCE=VERSION...: apt-get source of each into $work/src.
fetch_sources() {
  mkdir -p "$work/apt/lists/partial" "$work/src"
  debian_source_lines >"$work/apt/sources.list"
  [ -s "$work/apt/sources.list" ] || die "no Debian mirror for this release in /etc/apt"
  sed 's/^/   /' "$work/apt/sources.list"
  local apt=(-o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache::pkgcache=
             -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User="$(id -un)")
  run apt apt-get "${apt[@]}" update
  echo "   $*"
  (cd "$work/src" && run apt apt-get "${apt[@]}" source "$@")
}

src_dir() { local d=("$work/src/$1"-*/); echo "${d[0]%/}"; }
