#!/usr/bin/env bash
# Checks the packages as a user meets them:
#   the .deb: what dpkg-deb says it holds and depends on, lintian, the desktop entry;
#   the release archive: its layout, install.sh into a temporary HOME, the installed program;
#   an update of that per-user installation to the next version through a release service on
#   127.0.0.1 (a refused download first, then the real one): "current" switches, the new version
#   starts, the previous stays for install.sh --rollback; then install.sh --uninstall removes
#   exactly what was installed and leaves the data folder; install.sh again with a HOME holding
#   & % $ " ` \ and a blank, and XDG_DATA_HOME outside HOME: a valid Exec= line, and an uninstall
#   that leaves nothing of it anywhere but the data folder;
#   the programs: hardened as Debian's own (hardening-check, else readelf) and saying which libssh2
#   they carry (--version, embedded-libssh2).
#   check_packages.sh BUILD VERSION NEXT_VERSION ARCH NEXT_WINDOW_PROGRAM NEXT_HEADLESS_PROGRAM
set -euo pipefail
BUILD=$1 VERSION=$2 NEXT=$3 ARCH=$4 NEXT_WINDOW=$5 NEXT_HEADLESS=$6
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
W=$(mktemp -d /tmp/tarvel-packages.XXXXXX)
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$W"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }
expect_line() { grep -qxF -- "$2" "$1" || fail "$1 lacks the line: $2"; }

TGZ="$BUILD/ssh-tarvel-$VERSION-linux-$ARCH.tar.gz"
DEB="$BUILD/ssh-tarvel_${VERSION}_$(dpkg --print-architecture).deb"
[ -f "$TGZ" ] || fail "no $TGZ"
[ -f "$DEB" ] || fail "no $DEB"

step "the .deb: control data"
dpkg-deb --info "$DEB" > "$W/info"
cat "$W/info"
expect_line "$W/info" " Package: ssh-tarvel"
expect_line "$W/info" " Version: $VERSION"
expect_line "$W/info" " Architecture: $(dpkg --print-architecture)"
expect_line "$W/info" " Section: net"
depends=$(sed -n 's/^ Depends: //p' "$W/info")
# What the programs link, as dpkg-shlibdeps names it (spdlog's package name carries its fmt).
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libcurl4 libssl3 libc6 libstdc++6 libbrotli1 libspdlog; do
  case ", $depends," in *", $lib "*|*", $lib,"*|*", $lib"[0-9.-]*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done

step "the .deb: contents"
dpkg-deb --contents "$DEB" | awk '{print $6}' | sed 's|^\./|/|' > "$W/contents"
for f in /usr/bin/ssh-tarvel /usr/bin/ssh-tarvel-headless /usr/share/applications/com.sshtarvel.app.desktop \
         /usr/share/icons/hicolor/scalable/apps/com.sshtarvel.app.svg /usr/share/doc/ssh-tarvel/copyright \
         /usr/share/doc/ssh-tarvel/changelog.gz /usr/share/doc/ssh-tarvel/embedded-libssh2; do
  expect_line "$W/contents" "$f"
done
for size in 16 24 32 48 64 128 256 512; do
  expect_line "$W/contents" "/usr/share/icons/hicolor/${size}x${size}/apps/com.sshtarvel.app.png"
done
! grep -E 'install\.sh|/VERSION$' "$W/contents" || fail "the .deb holds the archive's installer"
dpkg-deb -x "$DEB" "$W/deb"
desktop-file-validate "$W/deb/usr/share/applications/com.sshtarvel.app.desktop"
grep -qxF 'Categories=Network;RemoteAccess;' "$W/deb/usr/share/applications/com.sshtarvel.app.desktop"
python3 - "$W/deb/usr/share/icons/hicolor" <<'PY'
import struct, sys, pathlib
for png in pathlib.Path(sys.argv[1]).glob("*x*/apps/com.sshtarvel.app.png"):
    w, h = struct.unpack(">II", png.read_bytes()[16:24])
    want = int(png.parts[-3].split("x")[0])
    assert (w, h) == (want, want), f"{png}: {w}x{h}"
PY

step "the .deb: lintian"
if command -v lintian >/dev/null; then
  lintian --fail-on error --suppress-tags binary-without-manpage "$DEB" | tee "$W/lintian" || fail "lintian found errors"
else
  echo "lintian is not installed: skipped"
fi

step "the archive: layout"
TOP="ssh-tarvel-$VERSION-linux-$ARCH"
tar -tzf "$TGZ" | sed 's|/$||' > "$W/tgz"
for f in install.sh VERSION embedded-libssh2 bin/ssh-tarvel bin/ssh-tarvel-headless share/applications/com.sshtarvel.app.desktop \
         share/icons/hicolor/scalable/apps/com.sshtarvel.app.svg share/icons/hicolor/48x48/apps/com.sshtarvel.app.png; do
  expect_line "$W/tgz" "$TOP/$f"
done
! grep -q "share/doc" "$W/tgz" || fail "the archive holds the .deb's documents"

step "install.sh into a temporary HOME"
export HOME="$W/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME" "$W/unpacked"
tar -xzf "$TGZ" -C "$W/unpacked"
"$W/unpacked/$TOP/install.sh"
LIB="$HOME/.local/lib/ssh-tarvel"
DATA="$HOME/.local/share/com.sshtarvel.app"
[ "$(readlink "$LIB/current")" = "$VERSION" ] || fail "current is not $VERSION"
[ "$(readlink -f "$HOME/.local/bin/ssh-tarvel")" = "$LIB/$VERSION/bin/ssh-tarvel" ] || fail "the bin link"
desktop-file-validate "$HOME/.local/share/applications/com.sshtarvel.app.desktop"
grep -qxF "Exec=\"$LIB/current/bin/ssh-tarvel\"" "$HOME/.local/share/applications/com.sshtarvel.app.desktop" || fail "Exec"
[ -f "$HOME/.local/share/icons/hicolor/256x256/apps/com.sshtarvel.app.png" ] || fail "icon"
# A second run (a reinstall) changes nothing and lists nothing twice.
"$W/unpacked/$TOP/install.sh" >/dev/null
[ "$(sort "$LIB/installed-files" | uniq -d)" = "" ] || fail "installed-files lists a file twice"

run_installed() {  # request lines on standard input; answer lines to standard output
  timeout 120 "$LIB/current/bin/ssh-tarvel-headless"
}
answer_of() {  # file id: the answer to request id, as "ok:<json>" or the error text
  python3 - "$1" "$2" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    j = json.loads(line)
    if j.get("id") == int(sys.argv[2]):
        print("ok:" + json.dumps(j["ok"]) if "ok" in j else j["err"])
PY
}
echo '{"id":1,"cmd":"get_update_status","args":{}}' | run_installed > "$W/out0"
[ "$(answer_of "$W/out0" 1)" = 'ok:{"status": "idle", "info": null, "progress": 0.0}' ] || fail "status: $(cat "$W/out0")"

step "a release service on 127.0.0.1 with the next version ($NEXT)"
NEXT_TOP="ssh-tarvel-$NEXT-linux-$ARCH"
mkdir -p "$W/next" "$W/site"
cp -a "$W/unpacked/$TOP" "$W/next/$NEXT_TOP"
cp "$NEXT_WINDOW" "$W/next/$NEXT_TOP/bin/ssh-tarvel"
cp "$NEXT_HEADLESS" "$W/next/$NEXT_TOP/bin/ssh-tarvel-headless"
echo "$NEXT" > "$W/next/$NEXT_TOP/VERSION"
tar -czf "$W/site/$NEXT_TOP.tar.gz" -C "$W/next" "$NEXT_TOP"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$W/key.pem" -out "$W/cert.pem" 2>/dev/null
PUBLIC=$("$ROOT/scripts/sign-update.sh" --new-key "$W/release.pem")
timeout 300 python3 "$ROOT/tests/support/https_files.py" --root "$W/site" --cert "$W/cert.pem" --key "$W/key.pem" \
  --log "$W/requests" --port-file "$W/port" &
SERVER_PID=$!
for _ in $(seq 100); do [ -f "$W/port" ] && break; sleep 0.1; done
BASE="https://127.0.0.1:$(cat "$W/port")"
mkdir -p "$DATA"
echo '[]' > "$DATA/sessions.json"
printf '{"updateUrl":"%s/latest.json","updatePublicKey":"%s","caFile":"%s"}' "$BASE" "$PUBLIC" "$W/cert.pem" \
  > "$DATA/backend-config.json"

# Sends request lines one at a time, each after the answer to the one before, to one run of the
# installed driver: the update steps must follow each other in one process.
drive() {  # request lines on standard input; answer lines to standard output
  python3 -c '
import json, signal, subprocess, sys
signal.alarm(120)
program = sys.argv[1]
p = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
for line in sys.stdin:
    wanted = json.loads(line)["id"]
    p.stdin.write(line)
    p.stdin.flush()
    while True:
        answer = p.stdout.readline()
        if not answer:
            sys.exit("the driver ended early")
        print(answer, end="", flush=True)
        if json.loads(answer).get("id") == wanted:
            break
p.stdin.close()
p.wait(timeout=60)
' "$LIB/current/bin/ssh-tarvel-headless"
}
STEPS='{"id":1,"cmd":"check_for_updates","args":{}}
{"id":2,"cmd":"download_update","args":{}}
{"id":3,"cmd":"install_update","args":{}}'

step "a download with a wrong hash is refused and nothing is installed"
cp "$W/site/$NEXT_TOP.tar.gz" "$W/good.tar.gz"
python3 - "$W/site/$NEXT_TOP.tar.gz" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0xFF
open(sys.argv[1], "wb").write(bytes(data))
PY
printf 'Faster SFTP\n' > "$W/notes"
"$ROOT/scripts/sign-update.sh" --key "$W/release.pem" --archive "$W/good.tar.gz" --url "$BASE/$NEXT_TOP.tar.gz" \
  --notes "$W/notes" --date 2026-12-24 --out "$W/site" >/dev/null
echo "$STEPS" | drive > "$W/out1"
[ "$(answer_of "$W/out1" 1)" = "ok:null" ] || fail "check: $(cat "$W/out1")"
[ "$(answer_of "$W/out1" 2)" = "下载更新失败: 文件校验失败（SHA-256 不符）" ] || fail "download: $(answer_of "$W/out1" 2)"
[ "$(answer_of "$W/out1" 3)" = "安装更新失败: 更新尚未下载完成" ] || fail "install: $(answer_of "$W/out1" 3)"
[ "$(readlink "$LIB/current")" = "$VERSION" ] || fail "current changed after a refused download"
[ "$(cd "$LIB" && ls -d [0-9]*)" = "$VERSION" ] || fail "a version was unpacked after a refused download"
[ -z "$(ls "$DATA/updates")" ] || fail "the refused download was kept: $(ls "$DATA/updates")"

step "the update: check, download, install; the new version starts"
cp "$W/good.tar.gz" "$W/site/$NEXT_TOP.tar.gz"
echo "$STEPS" | drive > "$W/out2"
for id in 1 2 3; do [ "$(answer_of "$W/out2" $id)" = "ok:null" ] || fail "step $id: $(cat "$W/out2")"; done
grep -q '"status":"available"' "$W/out2" || fail "no state available: $(cat "$W/out2")"
[ "$(readlink "$LIB/current")" = "$NEXT" ] || fail "current is $(readlink "$LIB/current"), not $NEXT"
[ -d "$LIB/$VERSION" ] || fail "the previous version was not kept"
[ "$(readlink -f "$HOME/.local/bin/ssh-tarvel")" = "$LIB/$NEXT/bin/ssh-tarvel" ] || fail "the bin link does not reach $NEXT"
for _ in $(seq 100); do grep -q "OmbrelSSH Tarvel $NEXT starting" "$DATA/ssh-tarvel.log" 2>/dev/null && break; sleep 0.1; done
grep -q "OmbrelSSH Tarvel $NEXT starting" "$DATA/ssh-tarvel.log" || fail "version $NEXT did not start: $(cat "$DATA/ssh-tarvel.log")"
[ -z "$(ls "$DATA/updates")" ] || fail "the installed archive was kept"
echo '{"id":1,"cmd":"check_for_updates","args":{}}' | drive > "$W/out3"
grep -q '"status":"up-to-date"' "$W/out3" || fail "the new version does not find itself up to date: $(cat "$W/out3")"

step "install.sh --rollback"
"$LIB/current/install.sh" --rollback
[ "$(readlink "$LIB/current")" = "$VERSION" ] || fail "rollback did not switch back"

step "install.sh --uninstall"
echo '{"keep": true}' > "$DATA/settings.json"
"$LIB/current/install.sh" --uninstall
[ ! -e "$LIB" ] || fail "$LIB is left"
left=$(cd "$HOME" && find . \( -type f -o -type l \) ! -path "./.local/share/com.sshtarvel.app/*" | sort)
[ -z "$left" ] || fail "left after uninstall: $left"
[ -f "$DATA/settings.json" ] && [ -f "$DATA/sessions.json" ] || fail "the data folder was touched"
left=$(find "$HOME" -type d -empty ! -path "$DATA/*")
[ -z "$left" ] || fail "empty folders left after uninstall: $left"

step "install.sh with an awkward HOME and XDG_DATA_HOME outside it"
export HOME="$W/h o&m%e\$x\\y\"q\`"
export XDG_DATA_HOME="$W/elsewhere/data" XDG_CACHE_HOME="$W/elsewhere/cache"
mkdir -p "$HOME" "$XDG_DATA_HOME/com.sshtarvel.app"
echo '{"keep": true}' > "$XDG_DATA_HOME/com.sshtarvel.app/settings.json"
"$W/unpacked/$TOP/install.sh" >/dev/null
LIB="$HOME/.local/lib/ssh-tarvel"
ENTRY="$XDG_DATA_HOME/applications/com.sshtarvel.app.desktop"
desktop-file-validate "$ENTRY" || fail "the desktop entry is not valid"
# The Exec= line as the desktop entry specification writes that path: quoted, with \ " ` $ escaped
# for the quoting, % doubled, and every backslash doubled again for the string value.
python3 - "$ENTRY" "$LIB/current/bin/ssh-tarvel" <<'PY' || fail "Exec= line: $(grep '^Exec=' "$ENTRY")"
import sys
entry, path = sys.argv[1], sys.argv[2]
quoted = "".join("\\" + c if c in '\\"`$' else c for c in path).replace("%", "%%").replace("\\", "\\\\")
lines = [l.rstrip("\n") for l in open(entry, encoding="utf-8") if l.startswith("Exec=")]
sys.exit(0 if lines == ['Exec="' + quoted + '"'] else 1)
PY
[ "$(ls "$XDG_DATA_HOME"/icons/hicolor/*/apps/com.sshtarvel.app.* | wc -l)" = 9 ] || fail "icons under XDG_DATA_HOME"
mkdir -p "$XDG_CACHE_HOME/ssh-tarvel/WebKitCache" "$XDG_DATA_HOME/ssh-tarvel/storage"  # what the web view makes
"$LIB/current/install.sh" --uninstall >/dev/null
left=$(find "$HOME" "$W/elsewhere" -mindepth 1 ! -path "$XDG_DATA_HOME/com.sshtarvel.app*" | sort)
[ "$left" = "$(printf '%s\n' "$W/elsewhere/cache" "$XDG_DATA_HOME" | sort)" ] || fail "left after uninstall: $left"
[ -f "$XDG_DATA_HOME/com.sshtarvel.app/settings.json" ] || fail "the data folder was touched"
unset XDG_DATA_HOME XDG_CACHE_HOME

step "the programs: hardening and the libssh2 inside"
for program in "$W/deb/usr/bin/ssh-tarvel" "$W/deb/usr/bin/ssh-tarvel-headless"; do
  if command -v hardening-check >/dev/null; then
    # Its exit status also counts features Debian does not turn on for these (control flow integrity
    # on amd64): the ones that matter are read from its report.
    hardening-check "$program" > "$W/hardening" || true
    cat "$W/hardening"
    for feature in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
                   "Read-only relocations" "Immediate binding"; do
      grep -q "^ $feature: yes" "$W/hardening" || fail "$program: $feature: $(grep "$feature" "$W/hardening")"
    done
  else
    echo "hardening-check (devscripts) is not installed: readelf instead"
    readelf -d "$program" | grep -q 'BIND_NOW' || fail "$program: no BIND_NOW"
    readelf -lW "$program" | grep -q 'GNU_RELRO' || fail "$program: no RELRO"
    readelf -sW --dyn-syms "$program" | grep -q '__stack_chk_fail' || fail "$program: no stack protector"
    readelf -sW --dyn-syms "$program" | grep -q '_chk@' || fail "$program: no fortified functions"
  fi
  "$program" --version > "$W/version"
  cat "$W/version"
  expect_line "$W/version" "OmbrelSSH Tarvel $VERSION"
  grep -q "^libssh2 1\.11\.1, linked in: built from Debian's source package .* with the patches libssh2-" "$W/version" \
    || fail "$program --version does not name the libssh2 inside"
done
grep -q "^  libssh2-long-packets.patch$" "$W/deb/usr/share/doc/ssh-tarvel/embedded-libssh2" || fail "embedded-libssh2"
echo "packages: all checks passed"
