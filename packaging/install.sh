#!/bin/sh
# Installs OmbrelSSH Tarvel for the current user, without root, from the unpacked release archive:
#   ~/.local/lib/ssh-tarvel/<version>/     this folder, whole
#   ~/.local/lib/ssh-tarvel/current        a link to the version in use (the updater switches it)
#   ~/.local/bin/ssh-tarvel                a link to current/bin/ssh-tarvel
#   $XDG_DATA_HOME (~/.local/share)        the desktop entry and the icons
# Every file placed outside ~/.local/lib/ssh-tarvel is listed in its "installed-files" and every
# folder made for them in "installed-folders"; --uninstall removes exactly those files, those folders
# once empty, that folder and the web view's own cache and storage (ssh-tarvel under
# $XDG_CACHE_HOME and $XDG_DATA_HOME). The data folder (sessions, settings, known hosts) is never
# touched.
#   install.sh              install or reinstall this version and make it current
#   install.sh --rollback   make the other kept version current again (after an update)
#   install.sh --uninstall  remove what was installed
set -eu

APP_ID=com.sshtarvel.app
LIB="$HOME/.local/lib/ssh-tarvel"
BIN_DIR="$HOME/.local/bin"
SHARE="${XDG_DATA_HOME:-$HOME/.local/share}"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}"
LIST="$LIB/installed-files"
FOLDERS="$LIB/installed-folders"

die() { echo "install.sh: $*" >&2; exit 1; }

# Replaces the link "current" in one rename, so a program starting meanwhile sees the old or the new.
switch_current() {
  ln -s "$1" "$LIB/.current-new"
  mv -T "$LIB/.current-new" "$LIB/current"
}

# Makes a folder and its missing parents, recording each one it made for --uninstall.
make_folder() {  # folder
  [ -d "$1" ] && return 0
  make_folder "$(dirname "$1")"
  mkdir "$1"
  grep -qxF "$1" "$FOLDERS" 2>/dev/null || printf '%s\n' "$1" >> "$FOLDERS"
}

# A path as one quoted argument of a desktop entry's Exec key: \ " ` $ escaped for the quoting, %
# doubled for the field codes, then every backslash doubled for the string value.
desktop_quoted() {
  printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g'
}

# Places one file outside the library folder and records it for --uninstall.
place() {  # source target
  make_folder "$(dirname "$2")"
  cp "$1" "$2.new-$$"
  mv -f "$2.new-$$" "$2"
  grep -qxF "$2" "$LIST" 2>/dev/null || printf '%s\n' "$2" >> "$LIST"
}

install_here() {
  here=$(cd "$(dirname "$0")" && pwd -P)
  version=$(cat "$here/VERSION" 2>/dev/null) || die "no VERSION file beside the installer"
  case "$version" in ''|*[!0-9.]*) die "unusable version \"$version\"" ;; esac
  [ -x "$here/bin/ssh-tarvel" ] || die "no bin/ssh-tarvel beside the installer"
  if [ -e "$BIN_DIR/ssh-tarvel" ] && [ ! -L "$BIN_DIR/ssh-tarvel" ]; then
    die "$BIN_DIR/ssh-tarvel exists and was not installed by this installer; remove it first"
  fi

  case "$HOME$SHARE" in *'
'*) die "a folder name with a line break cannot be written into the desktop entry" ;; esac
  if [ ! -d "$LIB" ]; then
    made=$(d=$LIB; while [ ! -d "$d" ]; do printf '%s\n' "$d"; d=$(dirname "$d"); done)
    mkdir -p "$LIB"
    printf '%s\n' "$made" > "$FOLDERS"
  fi
  # Left-overs of an installation or update that was stopped half-way.
  rm -rf "$LIB"/.install-* "$LIB"/.unpack-* "$LIB/.current-new"
  target="$LIB/$version"
  if [ "$here" != "$(cd "$target" 2>/dev/null && pwd -P || true)" ]; then
    staging=$(mktemp -d "$LIB/.install-XXXXXX")
    cp -R "$here/." "$staging/"
    rm -rf "$target"
    mv "$staging" "$target"
  fi
  touch "$LIST"
  switch_current "$version"

  make_folder "$BIN_DIR"
  ln -sfn "$LIB/current/bin/ssh-tarvel" "$BIN_DIR/ssh-tarvel"
  grep -qxF "$BIN_DIR/ssh-tarvel" "$LIST" || printf '%s\n' "$BIN_DIR/ssh-tarvel" >> "$LIST"

  desktop=$(mktemp)
  EXEC_LINE="Exec=\"$(desktop_quoted "$LIB/current/bin/ssh-tarvel")\"" \
    awk '/^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' "$target/share/applications/$APP_ID.desktop" > "$desktop"
  place "$desktop" "$SHARE/applications/$APP_ID.desktop"
  rm -f "$desktop"
  (cd "$target/share" && find icons -type f) | while IFS= read -r icon; do
    place "$target/share/$icon" "$SHARE/$icon"
  done
  echo "OmbrelSSH Tarvel $version installed: $BIN_DIR/ssh-tarvel"
  case ":$PATH:" in *":$BIN_DIR:"*) ;; *) echo "Note: $BIN_DIR is not on PATH; the desktop entry works without it." ;; esac
}

rollback() {
  [ -L "$LIB/current" ] || die "not installed"
  current=$(readlink "$LIB/current")
  previous=$(cd "$LIB" && ls -d [0-9]* 2>/dev/null | grep -vxF "$current" | sort -t. -k1,1n -k2,2n -k3,3n | tail -n 1)
  [ -n "$previous" ] || die "no earlier version is kept"
  switch_current "$previous"
  echo "OmbrelSSH Tarvel $previous is current again (was $current)"
}

uninstall() {
  [ -d "$LIB" ] || { echo "OmbrelSSH Tarvel is not installed for this user"; return 0; }
  # Wherever they were placed ($XDG_DATA_HOME may lie outside HOME): the list names only what this
  # installer put there.
  if [ -f "$LIST" ]; then
    while IFS= read -r f; do
      case "$f" in /*) rm -f "$f" ;; esac
    done < "$LIST"
  fi
  # The web view's own cache and storage (never the data folder, com.sshtarvel.app).
  rm -rf "$CACHE/ssh-tarvel" "$SHARE/ssh-tarvel"
  folders=$(cat "$FOLDERS" 2>/dev/null || true)
  rm -rf "$LIB"
  # The folders it made, deepest first, each only once empty.
  printf '%s\n' "$folders" | awk 'NF { print length($0) "\t" $0 }' | sort -rn | cut -f2- | while IFS= read -r d; do
    case "$d" in /*) rmdir "$d" 2>/dev/null || true ;; esac
  done
  echo "OmbrelSSH Tarvel removed (the data folder with sessions and settings is kept)"
}

main() {
  [ -n "${HOME:-}" ] || die "HOME is not set"
  case "${1:-}" in
    '') install_here ;;
    --uninstall) uninstall ;;
    --rollback) rollback ;;
    *) die "usage: install.sh [--uninstall | --rollback]" ;;
  esac
}

# The shell keeps this file open, so --uninstall may remove the copy it runs from.
main "$@"
exit 0
