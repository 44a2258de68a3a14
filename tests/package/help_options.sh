# Sourced by the package checks: the long options a program's --help names, leaving out
# those it names for another program ("... that vornel-cli --record keeps").
help_options() {
  OWN=$(basename "$1") perl -pe \
    's/\b(vornel(?:-[a-z]+)?)\s+--[a-z][a-z0-9-]*/$1 eq $ENV{OWN} ? $& : $1/ge' \
    < <("$1" --help 2>&1) | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u
}
