#!/usr/bin/env bash
# Starts (or stops) the servers the test suite talks to, all on 127.0.0.1 only: a private OpenSSH sshd,
# a second one for keyboard-interactive logins, a third that refuses TCP forwards, one that refuses
# terminals (PermitTTY no), four that each offer only algorithms of one kind this client lacks, a
# Dropbear server, an asyncssh server, tinysshd and ProFTPD's SFTP-only server, with a dedicated test
# user that has a password, an ed25519 key, an RSA key and a pass-phrase-protected key (and PuTTY key
# files, keys that only certificates of a user CA the sshds trust admit, and key files no login can
# use); and an HTTPS server with a
# self-signed certificate that records the reports it receives. Everything lives in DIR; DIR/env tells the tests where to look.
# Each server ends by itself after a bounded time even if nobody stops it.
#   test-servers.sh start DIR     test-servers.sh stop DIR
set -euo pipefail
cmd=${1:?start or stop}
DIR=$(mkdir -p "${2:?directory}" && cd "$2" && pwd)
# One test user per server folder: two suites on one machine never reset each other's password, and a
# test that ends every process of its user ends only its own suite's sessions.
TEST_USER=tarvel-$(printf '%s' "$DIR" | sha256sum | cut -c1-10)
LIFETIME=${TARVEL_TEST_SERVER_LIFETIME:-100m}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
random_text() { head -c 18 /dev/urandom | base64 | tr -d '/+='; }

stop() {
  for pidfile in "$DIR"/*.run.pid; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$pidfile"
  done
  # The folder's own user goes with its servers (its sessions were ended with them).
  if [ "$cmd" = stop ] && id -u "$TEST_USER" >/dev/null 2>&1; then
    pkill -KILL -u "$TEST_USER" 2>/dev/null || true
    userdel -r -f "$TEST_USER" 2>/dev/null || true
  fi
}

wait_listening() {
  for _ in $(seq 100); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $1), 1)" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "server on port $1 did not start" >&2
  return 1
}

start() {
  stop
  rm -rf "$DIR/keys" "$DIR/sshd" "$DIR/dropbear" "$DIR/https" "$DIR/asyncssh" "$DIR/tinyssh" "$DIR/proftpd"
  mkdir -p "$DIR/keys" "$DIR/sshd" "$DIR/dropbear" "$DIR/https" "$DIR/asyncssh" "$DIR/tinyssh" "$DIR/proftpd"
  local password passphrase
  password=$(random_text)
  passphrase=$(random_text)

  id -u "$TEST_USER" >/dev/null 2>&1 || useradd -m -s /bin/bash "$TEST_USER"
  echo "$TEST_USER:$password" | chpasswd
  local home
  home=$(getent passwd "$TEST_USER" | cut -d: -f6)

  ssh-keygen -q -N '' -t ed25519 -f "$DIR/keys/id_ed25519" -C tarvel-ed25519
  ssh-keygen -q -N '' -t rsa -b 3072 -f "$DIR/keys/id_rsa" -C tarvel-rsa
  ssh-keygen -q -N "$passphrase" -t ed25519 -f "$DIR/keys/id_encrypted" -C tarvel-encrypted
  ssh-keygen -q -N '' -t ed25519 -f "$DIR/keys/not_authorized" -C tarvel-stranger
  ssh-keygen -q -N '' -t ed25519 -f "$DIR/keys/other_host_key" -C other-host
  install -d -m 700 -o "$TEST_USER" -g "$TEST_USER" "$home/.ssh"
  cat "$DIR/keys/id_ed25519.pub" "$DIR/keys/id_rsa.pub" "$DIR/keys/id_encrypted.pub" > "$home/.ssh/authorized_keys"

  # A user CA that the sshds trust, and keys that log in only through their certificates (their
  # public halves are not in authorized_keys): an Ed25519 and an RSA key with the certificate beside
  # them, and one whose certificate lies elsewhere. And a key the server knows whose certificate
  # names another user: the key itself has to log in after the certificate is refused.
  ssh-keygen -q -N '' -t ed25519 -f "$DIR/keys/user_ca" -C tarvel-user-ca
  ssh-keygen -q -N '' -t ed25519 -f "$DIR/keys/id_certified" -C tarvel-certified
  ssh-keygen -q -N '' -t rsa -b 3072 -f "$DIR/keys/id_certified_rsa" -C tarvel-certified-rsa
  ssh-keygen -q -N '' -t ed25519 -f "$DIR/keys/id_certified_apart" -C tarvel-certified-apart
  ssh-keygen -q -N '' -t ed25519 -f "$DIR/keys/id_other_principal" -C tarvel-other-principal
  for k in id_certified id_certified_rsa id_certified_apart; do
    ssh-keygen -q -s "$DIR/keys/user_ca" -I "tarvel-$k" -n "$TEST_USER" "$DIR/keys/$k.pub"
  done
  mkdir -p "$DIR/keys/certificates"
  mv "$DIR/keys/id_certified_apart-cert.pub" "$DIR/keys/certificates/apart.pub"
  ssh-keygen -q -s "$DIR/keys/user_ca" -I tarvel-other -n "not-$TEST_USER" "$DIR/keys/id_other_principal.pub"
  cat "$DIR/keys/id_other_principal.pub" >> "$home/.ssh/authorized_keys"

  # PuTTY key files (.ppk) of each kind, versions 2 and 3, plain and locked with the pass phrase, made
  # by puttygen; their public halves are authorized.
  mkdir -p "$DIR/keys/putty"
  printf '%s\n' "$passphrase" > "$DIR/keys/passphrase"
  chmod 600 "$DIR/keys/passphrase"
  for t in rsa ed25519 ecdsa; do
    local base="$DIR/keys/putty/$t"
    case $t in rsa) puttygen -q -t rsa -b 2048 -C "tarvel-putty-$t" -o "$base-v3.ppk" --new-passphrase /dev/null ;;
               ecdsa) puttygen -q -t ecdsa -b 256 -C "tarvel-putty-$t" -o "$base-v3.ppk" --new-passphrase /dev/null ;;
               *) puttygen -q -t "$t" -C "tarvel-putty-$t" -o "$base-v3.ppk" --new-passphrase /dev/null ;; esac
    puttygen "$base-v3.ppk" -O private -o "$base-v2.ppk" --ppk-param version=2 --reencrypt
    puttygen "$base-v3.ppk" -O private -o "$base-v3-locked.ppk" -P --new-passphrase "$DIR/keys/passphrase"
    puttygen "$base-v3.ppk" -O private -o "$base-v2-locked.ppk" --ppk-param version=2 -P --new-passphrase "$DIR/keys/passphrase"
    puttygen "$base-v3.ppk" -O public-openssh >> "$home/.ssh/authorized_keys"
  done
  for kdf in argon2i argon2d; do
    puttygen "$DIR/keys/putty/ed25519-v3.ppk" -O private -o "$DIR/keys/putty/ed25519-v3-$kdf-locked.ppk" -P \
      --ppk-param "kdf=$kdf,memory=4096,passes=3,parallelism=2" --new-passphrase "$DIR/keys/passphrase"
  done

  # Locked keys in the PEM and PKCS#8 forms.
  ssh-keygen -q -N "$passphrase" -t ecdsa -m PEM -f "$DIR/keys/id_pem_locked" -C tarvel-pem
  ssh-keygen -q -N "$passphrase" -t rsa -b 3072 -m PKCS8 -f "$DIR/keys/id_pkcs8_locked" -C tarvel-pkcs8
  cat "$DIR/keys/id_pem_locked.pub" "$DIR/keys/id_pkcs8_locked.pub" >> "$home/.ssh/authorized_keys"

  # Key files that cannot log in, each for its own reason: DSA keys (OpenSSH's format, PEM and
  # PuTTY's), an Ed25519 key in PKCS#8, a .ppk whose MAC does not match its content, and no key at all.
  mkdir -p "$DIR/keys/bad"
  ssh-keygen -q -N '' -t dsa -f "$DIR/keys/bad/dsa" -C tarvel-dsa
  ssh-keygen -q -N '' -t dsa -m PEM -f "$DIR/keys/bad/dsa.pem" -C tarvel-dsa-pem
  puttygen -q -t dsa -b 1024 -o "$DIR/keys/bad/dsa.ppk" --new-passphrase /dev/null 2>/dev/null
  openssl genpkey -algorithm ed25519 -out "$DIR/keys/bad/ed25519-pkcs8.pem" 2>/dev/null
  cp "$DIR/keys/putty/ed25519-v3.ppk" "$DIR/keys/bad/bad-mac.ppk"
  python3 -c 'import sys; b=open(sys.argv[1]).read(); i=b.index("Private-MAC: ")+13; open(sys.argv[1],"w").write(b[:i]+("0" if b[i]!="0" else "1")+b[i+1:])' "$DIR/keys/bad/bad-mac.ppk"
  head -c 3000 /dev/urandom > "$DIR/keys/bad/garbage"
  chown "$TEST_USER:$TEST_USER" "$home/.ssh/authorized_keys"
  chmod 600 "$home/.ssh/authorized_keys"

  # OpenSSH
  local sshd_port
  sshd_port=$(free_port)
  for t in ed25519 ecdsa; do ssh-keygen -q -N '' -t $t -f "$DIR/sshd/ssh_host_${t}_key"; done
  ssh-keygen -q -N '' -t rsa -b 3072 -f "$DIR/sshd/ssh_host_rsa_key"
  cat > "$DIR/sshd/sshd_config" <<CFG
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $DIR/sshd/ssh_host_ed25519_key
HostKey $DIR/sshd/ssh_host_rsa_key
HostKey $DIR/sshd/ssh_host_ecdsa_key
PidFile $DIR/sshd/sshd.pid
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication yes
PubkeyAuthentication yes
AuthorizedKeysFile .ssh/authorized_keys
TrustedUserCAKeys $DIR/keys/user_ca.pub
PermitRootLogin no
AllowTcpForwarding yes
GatewayPorts clientspecified
PermitTTY yes
MaxStartups 100:30:200
LogLevel VERBOSE
Subsystem sftp internal-sftp
CFG
  mkdir -p /run/sshd && chmod 755 /run/sshd
  /usr/sbin/sshd -t -f "$DIR/sshd/sshd_config"
  timeout "$LIFETIME" /usr/sbin/sshd -D -e -f "$DIR/sshd/sshd_config" > "$DIR/sshd.log" 2>&1 &
  echo $! > "$DIR/sshd.run.pid"

  # A second sshd that takes passwords only through keyboard-interactive prompts (PAM), and logs at
  # debug level so that tests can see what the client sent.
  local kbd_port
  kbd_port=$(free_port)
  sed -e "s/^Port .*/Port $kbd_port/" -e "s|^PidFile .*|PidFile $DIR/sshd/sshd-kbd.pid|" \
      -e "s/^UsePAM .*/UsePAM yes/" -e "s/^PasswordAuthentication .*/PasswordAuthentication no/" \
      -e "s/^LogLevel .*/LogLevel DEBUG1/" "$DIR/sshd/sshd_config" > "$DIR/sshd/sshd_kbd_config"
  /usr/sbin/sshd -t -f "$DIR/sshd/sshd_kbd_config"
  timeout "$LIFETIME" /usr/sbin/sshd -D -e -f "$DIR/sshd/sshd_kbd_config" > "$DIR/sshd-kbd.log" 2>&1 &
  echo $! > "$DIR/sshd-kbd.run.pid"

  # A third sshd that refuses every TCP forward, as servers locked down by their administrators do.
  local nofwd_port
  nofwd_port=$(free_port)
  sed -e "s/^Port .*/Port $nofwd_port/" -e "s|^PidFile .*|PidFile $DIR/sshd/sshd-nofwd.pid|" \
      -e "s/^AllowTcpForwarding .*/AllowTcpForwarding no/" "$DIR/sshd/sshd_config" > "$DIR/sshd/sshd_nofwd_config"
  # It also listens on ::1 and shows a login banner.
  printf 'Tarvel test banner\nsecond line\n' > "$DIR/sshd/banner.txt"
  printf 'ListenAddress ::1\nBanner %s\n' "$DIR/sshd/banner.txt" >> "$DIR/sshd/sshd_nofwd_config"
  /usr/sbin/sshd -t -f "$DIR/sshd/sshd_nofwd_config"
  timeout "$LIFETIME" /usr/sbin/sshd -D -e -f "$DIR/sshd/sshd_nofwd_config" > "$DIR/sshd-nofwd.log" 2>&1 &
  echo $! > "$DIR/sshd-nofwd.run.pid"

  # A fourth that refuses terminals, as for accounts meant for SFTP and forwards only; like many such
  # servers it drops a client that leaves three of its keep-alives, a second apart, unanswered.
  local notty_port
  notty_port=$(free_port)
  sed -e "s/^Port .*/Port $notty_port/" -e "s|^PidFile .*|PidFile $DIR/sshd/sshd-notty.pid|" \
      -e "s/^PermitTTY .*/PermitTTY no/" "$DIR/sshd/sshd_config" > "$DIR/sshd/sshd_notty_config"
  printf 'ClientAliveInterval 1\nClientAliveCountMax 3\n' >> "$DIR/sshd/sshd_notty_config"
  /usr/sbin/sshd -t -f "$DIR/sshd/sshd_notty_config"
  timeout "$LIFETIME" /usr/sbin/sshd -D -e -f "$DIR/sshd/sshd_notty_config" > "$DIR/sshd-notty.log" 2>&1 &
  echo $! > "$DIR/sshd-notty.run.pid"

  # ProFTPD's mod_sftp: SFTP only (no FTP, no terminal), the test user by password or key.
  local proftpd_port
  proftpd_port=$(free_port)
  ssh-keygen -q -N '' -m PEM -t rsa -b 3072 -f "$DIR/proftpd/host_rsa_key"
  ssh-keygen -q -N '' -m PEM -t ecdsa -f "$DIR/proftpd/host_ecdsa_key"
  # It reads user keys in RFC 4716 form.
  for k in id_ed25519 id_rsa id_encrypted; do ssh-keygen -e -f "$DIR/keys/$k.pub"; done > "$DIR/proftpd/authorized_keys"
  cat > "$DIR/proftpd/proftpd.conf" <<CFG
ServerType standalone
ServerName "tarvel test"
Port $proftpd_port
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
UseReverseDNS off
User nobody
Group nogroup
PidFile $DIR/proftpd/proftpd.pid
ScoreboardFile $DIR/proftpd/proftpd.scoreboard
SystemLog $DIR/proftpd/proftpd.log
TransferLog none
WtmpLog off
AuthPAM off
AuthOrder mod_auth_unix.c
DelayEngine off
ControlsEngine off
MaxInstances 100
<Limit LOGIN>
  AllowUser $TEST_USER
  DenyAll
</Limit>
<IfModule mod_dso.c>
  ModulePath /usr/lib/proftpd
  LoadModule mod_sftp.c
</IfModule>
<IfModule mod_sftp.c>
  SFTPEngine on
  SFTPLog $DIR/proftpd/sftp.log
  SFTPHostKey $DIR/proftpd/host_rsa_key
  SFTPHostKey $DIR/proftpd/host_ecdsa_key
  SFTPAuthMethods publickey password
  SFTPAuthorizedUserKeys file:$DIR/proftpd/authorized_keys
</IfModule>
CFG
  proftpd -t -c "$DIR/proftpd/proftpd.conf" > "$DIR/proftpd-check.log" 2>&1 || { cat "$DIR/proftpd-check.log" >&2; exit 1; }
  timeout "$LIFETIME" proftpd -n -c "$DIR/proftpd/proftpd.conf" > "$DIR/proftpd.log" 2>&1 &
  echo $! > "$DIR/proftpd.run.pid"

  # sshds that each offer only algorithms of one kind that this client lacks: a key exchange, a host
  # key type (a host certificate), a cipher, a MAC.
  ssh-keygen -q -N '' -t ed25519 -f "$DIR/sshd/host_ca" -C tarvel-host-ca
  ssh-keygen -q -s "$DIR/sshd/host_ca" -I tarvel-host -h -n 127.0.0.1 "$DIR/sshd/ssh_host_ed25519_key.pub"
  local only_kex only_hostkey only_cipher only_mac
  only_kex=$(free_port); only_hostkey=$(free_port); only_cipher=$(free_port); only_mac=$(free_port)
  for only in "kex $only_kex KexAlgorithms sntrup761x25519-sha512@openssh.com" \
              "hostkey $only_hostkey HostKeyAlgorithms ssh-ed25519-cert-v01@openssh.com" \
              "cipher $only_cipher Ciphers 3des-cbc" \
              "mac $only_mac Ciphers aes128-ctr" ; do
    set -- $only
    sed -e "s/^Port .*/Port $2/" -e "s|^PidFile .*|PidFile $DIR/sshd/sshd-only-$1.pid|" \
        "$DIR/sshd/sshd_config" > "$DIR/sshd/sshd_only_$1_config"
    echo "$3 $4" >> "$DIR/sshd/sshd_only_$1_config"
    [ "$1" = hostkey ] && echo "HostCertificate $DIR/sshd/ssh_host_ed25519_key-cert.pub" >> "$DIR/sshd/sshd_only_$1_config"
    [ "$1" = mac ] && echo "MACs umac-64@openssh.com" >> "$DIR/sshd/sshd_only_$1_config"
    /usr/sbin/sshd -t -f "$DIR/sshd/sshd_only_$1_config"
    timeout "$LIFETIME" /usr/sbin/sshd -D -e -f "$DIR/sshd/sshd_only_$1_config" > "$DIR/sshd-only-$1.log" 2>&1 &
    echo $! > "$DIR/sshd-only-$1.run.pid"
  done

  # An sshd that offers ChaCha20-Poly1305 only: the cipher whose packets libssh2 collects whole
  # before it decrypts them (the others are decrypted as they arrive).
  local chacha_port
  chacha_port=$(free_port)
  sed -e "s/^Port .*/Port $chacha_port/" -e "s|^PidFile .*|PidFile $DIR/sshd/sshd-chacha.pid|" \
      "$DIR/sshd/sshd_config" > "$DIR/sshd/sshd_chacha_config"
  echo "Ciphers chacha20-poly1305@openssh.com" >> "$DIR/sshd/sshd_chacha_config"
  /usr/sbin/sshd -t -f "$DIR/sshd/sshd_chacha_config"
  timeout "$LIFETIME" /usr/sbin/sshd -D -e -f "$DIR/sshd/sshd_chacha_config" > "$DIR/sshd-chacha.log" 2>&1 &
  echo $! > "$DIR/sshd-chacha.run.pid"

  # Servers of other implementations: asyncssh (Python), and tinysshd, which allows one session
  # channel per connection, never answers a tcpip-forward request and is started per connection.
  local asyncssh_port tinyssh_port
  asyncssh_port=$(free_port)
  ssh-keygen -q -N '' -t ed25519 -f "$DIR/asyncssh/host_key"
  printf '%s\n' "$password" > "$DIR/asyncssh/password"
  chmod 600 "$DIR/asyncssh/password"
  timeout "$LIFETIME" /usr/bin/python3 -W ignore "$(dirname "$0")/../tests/support/asyncssh_server.py" \
    --port "$asyncssh_port" --user "$TEST_USER" --password-file "$DIR/asyncssh/password" \
    --authorized-keys "$home/.ssh/authorized_keys" --host-key "$DIR/asyncssh/host_key" > "$DIR/asyncssh.log" 2>&1 &
  echo $! > "$DIR/asyncssh.run.pid"
  tinyssh_port=$(free_port)
  tinysshd-makekey "$DIR/tinyssh/keys" >/dev/null
  timeout "$LIFETIME" socat "TCP-LISTEN:$tinyssh_port,bind=127.0.0.1,reuseaddr,fork" \
    EXEC:"/usr/sbin/tinysshd -v $DIR/tinyssh/keys" > "$DIR/tinyssh.log" 2>&1 &
  echo $! > "$DIR/tinyssh.run.pid"

  # Dropbear
  local dropbear_port
  dropbear_port=$(free_port)
  dropbearkey -t ed25519 -f "$DIR/dropbear/ed25519_host_key" >/dev/null 2>&1
  dropbearkey -t rsa -s 3072 -f "$DIR/dropbear/rsa_host_key" >/dev/null 2>&1
  dropbearkey -t ecdsa -s 256 -f "$DIR/dropbear/ecdsa_host_key" >/dev/null 2>&1
  timeout "$LIFETIME" dropbear -F -E -w -m -p "127.0.0.1:$dropbear_port" -r "$DIR/dropbear/ed25519_host_key" \
    -r "$DIR/dropbear/rsa_host_key" -r "$DIR/dropbear/ecdsa_host_key" -P "$DIR/dropbear/dropbear.pid" \
    > "$DIR/dropbear.log" 2>&1 &
  echo $! > "$DIR/dropbear.run.pid"

  # The reporting service
  local https_port report_secret
  https_port=$(free_port)
  report_secret=$(random_text)
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$DIR/https/key.pem" -out "$DIR/https/cert.pem" 2>/dev/null
  : > "$DIR/https/requests.jsonl"
  timeout "$LIFETIME" python3 "$(dirname "$0")/../tests/support/https_recorder.py" --port "$https_port" \
    --cert "$DIR/https/cert.pem" --key "$DIR/https/key.pem" --log "$DIR/https/requests.jsonl" \
    --secret "$report_secret" > "$DIR/https.log" 2>&1 &
  echo $! > "$DIR/https.run.pid"

  wait_listening "$sshd_port"
  wait_listening "$dropbear_port"
  wait_listening "$kbd_port"
  wait_listening "$https_port"
  wait_listening "$nofwd_port"
  wait_listening "$notty_port"
  wait_listening "$proftpd_port"
  for p in "$only_kex" "$only_hostkey" "$only_cipher" "$only_mac"; do wait_listening "$p"; done
  wait_listening "$chacha_port"
  wait_listening "$asyncssh_port"
  wait_listening "$tinyssh_port"
  : > "$DIR/https/requests.jsonl"  # without the probe's connection
  cat > "$DIR/env" <<ENV
USER=$TEST_USER
PASSWORD=$password
PASSPHRASE=$passphrase
SSHD_PORT=$sshd_port
DROPBEAR_PORT=$dropbear_port
KBD_PORT=$kbd_port
KBD_LOG=$DIR/sshd-kbd.log
DROPBEAR_PIDFILE=$DIR/dropbear/dropbear.pid
KEY_ED25519=$DIR/keys/id_ed25519
KEY_RSA=$DIR/keys/id_rsa
KEY_ENCRYPTED=$DIR/keys/id_encrypted
KEY_NOT_AUTHORIZED=$DIR/keys/not_authorized
KEY_CERTIFIED=$DIR/keys/id_certified
KEY_CERTIFIED_RSA=$DIR/keys/id_certified_rsa
KEY_CERTIFIED_APART=$DIR/keys/id_certified_apart
CERTIFICATE_APART=$DIR/keys/certificates/apart.pub
KEY_OTHER_PRINCIPAL=$DIR/keys/id_other_principal
KEY_PEM_LOCKED=$DIR/keys/id_pem_locked
KEY_PKCS8_LOCKED=$DIR/keys/id_pkcs8_locked
PUTTY_KEYS=$DIR/keys/putty
BAD_KEYS=$DIR/keys/bad
OTHER_HOST_KEY_PUB=$DIR/keys/other_host_key.pub
SSHD_LOG=$DIR/sshd.log
NOFWD_PORT=$nofwd_port
NOTTY_PORT=$notty_port
PROFTPD_PORT=$proftpd_port
ONLY_KEX_PORT=$only_kex
ONLY_HOSTKEY_PORT=$only_hostkey
ONLY_CIPHER_PORT=$only_cipher
ONLY_MAC_PORT=$only_mac
CHACHA_PORT=$chacha_port
ASYNCSSH_PORT=$asyncssh_port
TINYSSH_PORT=$tinyssh_port
HTTPS_PORT=$https_port
HTTPS_CA=$DIR/https/cert.pem
HTTPS_LOG=$DIR/https/requests.jsonl
REPORT_SECRET=$report_secret
ENV
  chmod 600 "$DIR/env"
  echo "test servers: sshd on 127.0.0.1:$sshd_port, keyboard-interactive sshd on 127.0.0.1:$kbd_port," \
       "dropbear on 127.0.0.1:$dropbear_port, sshd refusing forwards on 127.0.0.1:$nofwd_port," \
       "sshd refusing terminals on 127.0.0.1:$notty_port, ProFTPD (SFTP only) on 127.0.0.1:$proftpd_port," \
       "sshd with ChaCha20-Poly1305 only on 127.0.0.1:$chacha_port," \
       "asyncssh on 127.0.0.1:$asyncssh_port, tinysshd on 127.0.0.1:$tinyssh_port," \
       "reporting service on https://127.0.0.1:$https_port"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
