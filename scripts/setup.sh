#!/usr/bin/env bash
# Installs everything the build, the program and the test suite need. Idempotent and non-interactive:
# a second run only checks what the first one did.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEPS="$ROOT/.deps"
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  build-essential cmake pkg-config dpkg-dev ca-certificates ccache
  # the fuzz targets (clang with libFuzzer) and the C++ layout check
  clang libclang-rt-dev clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libspdlog-dev nlohmann-json3-dev
  libsecret-1-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libgtest-dev
  # Argon2 for PuTTY key files of version 3 (OpenSSL 3.0 has none); puttygen makes the test suite's .ppk files
  libargon2-dev putty-tools
  xvfb xauth webkit2gtk-driver xclip
  # the terminal's default fonts: Latin at a fixed cell width, CJK at two cells (Noto Sans Mono CJK)
  fonts-dejavu-core fonts-liberation2 fonts-noto-cjk
  openssh-server openssh-client dropbear-bin python3-asyncssh tinysshd gnome-keyring libsecret-tools dbus socat procps iproute2
  # a server that offers SFTP only and refuses terminals
  proftpd-core proftpd-mod-crypto
  openssl python3 patch
  desktop-file-utils lintian librsvg2-bin
  python3-dbus python3-gi gir1.2-gtk-3.0 xdotool fonts-noto-color-emoji
  # the terminal's emulation is compared with vttest's screens
  vttest
  # the window benchmarks: urxvt is their native peer, xdotool presses keys, X11 for the screen watcher
  rxvt-unicode libx11-dev libxdamage-dev
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The image may bring its own Node.js (which ships npm); Debian's is the fallback.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get -o DPkg::Lock::Timeout=600 update -q
  as_root apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# libssh2 1.11.1 from Debian's own source package: Debian 12 ships 1.10, which cannot sign with
# rsa-sha2-256/512, so current OpenSSH servers refuse RSA user keys. Patches of ours: libssh2 en- and
# decrypts AES packets one 16-byte block per cipher call (runs of whole blocks go in one call); and an
# SFTP channel that ends in the middle of a packet (the server's SFTP process died) made libssh2 loop
# for ever inside one call; and with AES-GCM every key exchange lost the two MAC keys it made (48 bytes
# each), as the integrated MAC keeps no key and never gave them back; and an SFTP session lost the
# handles still open when it was shut down (a transfer whose file service died cannot close them), and
# all of its state when its channel was freed without a completed close (the connection was gone);
# and a server whose server-sig-algs names an algorithm twice overran the buffer of signature
# algorithms in a public-key login (upstream's fix); and a refused channel open kept only its reason
# code, dropping the text the server sent with it; and a channel write given up half-way (a cancelled
# transfer) can finish the packet it had begun, which otherwise blocks every other packet of the session;
# and a keep-alive read nothing, so a connection that reads no channel (one without a shell) never
# answered the server's own keep-alives; and a packet from the server longer than 40000
# bytes ended the connection, though OpenSSH's sshd sends them (it answers each write to a terminal
# with echo off with an ignored message as long as the write, up to its 2 MiB window: a large paste
# into a password prompt or `wc`), so packets up to 4 MiB are taken, with any cipher.
LIBSSH2_VERSION=1.11.1-1+deb13u2
LIBSSH2_PATCHES=("$ROOT/scripts/patches/libssh2-whole-block-crypt.patch"
                 "$ROOT/scripts/patches/libssh2-sftp-end-in-packet.patch"
                 "$ROOT/scripts/patches/libssh2-integrated-mac-key.patch"
                 "$ROOT/scripts/patches/libssh2-sftp-release-on-shutdown.patch"
                 "$ROOT/scripts/patches/libssh2-sign-algs-buffer.patch"
                 "$ROOT/scripts/patches/libssh2-open-failure-reason.patch"
                 "$ROOT/scripts/patches/libssh2-channel-finish-send.patch"
                 "$ROOT/scripts/patches/libssh2-keepalive-reads.patch"
                 "$ROOT/scripts/patches/libssh2-long-packets.patch")
# Built with the hardening flags of Debian's own packages, as the programs it is linked into are
# (only the hardening flags: -ffile-prefix-map and the like would name this folder).
LIBSSH2_CFLAGS=$(for kind in CPPFLAGS CFLAGS; do DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $kind; done |
  tr ' ' '\n' | grep -E '^-(fstack-protector|fstack-clash-protection|fcf-protection|D_FORTIFY_SOURCE|Wformat|Werror=format-security)' |
  tr '\n' ' ')
LIBSSH2_BUILD="$LIBSSH2_VERSION $( (cat "${LIBSSH2_PATCHES[@]}"; echo "$LIBSSH2_CFLAGS") | sha256sum | cut -c1-16)"
PREFIX="$DEPS/libssh2"
if [ ! -f "$PREFIX/.version" ] || [ "$(cat "$PREFIX/.version")" != "$LIBSSH2_BUILD" ]; then
  W="$DEPS/libssh2-src"
  rm -rf "$W" "$PREFIX"
  mkdir -p "$W/lists/partial"
  URI=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$URI" ] || URI=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list)
  echo "deb-src $URI trixie main" > "$W/sources.list"
  APT=(-o Dir::Etc::SourceList="$W/sources.list" -o Dir::Etc::SourceParts=/dev/null
       -o Dir::State::Lists="$W/lists" -o Debug::NoLocking=1)
  apt-get "${APT[@]}" update -q
  (cd "$W" && apt-get "${APT[@]}" source --download-only "libssh2=$LIBSSH2_VERSION")
  dpkg-source -x "$W/libssh2_$LIBSSH2_VERSION.dsc" "$W/src"
  for p in "${LIBSSH2_PATCHES[@]}"; do patch -p1 -d "$W/src" < "$p"; done
  CFLAGS="$LIBSSH2_CFLAGS" cmake -S "$W/src" -B "$W/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DCRYPTO_BACKEND=OpenSSL -DENABLE_ZLIB_COMPRESSION=ON \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$PREFIX"
  cmake --build "$W/build" -j"$(nproc)"
  cmake --install "$W/build"
  echo "$LIBSSH2_BUILD" > "$PREFIX/.version"
  rm -rf "$W"
fi

# The interface's npm packages, exactly as locked.
if [ ! -d "$ROOT/ui/node_modules" ] || [ "$ROOT/ui/package-lock.json" -nt "$ROOT/ui/node_modules/.package-lock.json" ]; then
  (cd "$ROOT/ui" && npm ci --no-audit --no-fund)
fi
