#!/usr/bin/env bash
# The set-up's choice of Node.js: the system's where ui/package-lock.json allows it, else one from
# the npm registry (here a local stand-in answering through a fake curl) in .tools/node.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "${LUMARKO_TEST_SUPPORT:?}/script.sh"

# The versions the real lock file allows.
check() { python3 "$repo/scripts/lib/node_engines.py" check "$repo/ui/package-lock.json" "$1" >/dev/null; }
for v in v20.19.0 v22.13.0 v24.0.0 v24.24.0; do check "$v" || fail "$v refused"; done
for v in v18.20.4 v20.18.1 v21.7.0 v22.12.0 v23.0.0; do check "$v" && fail "$v allowed"; done

# Tools without any Node.js, so PATH holds exactly the Node.js each case puts there.
mkdir -p "$tmp/tools"
for t in bash sh tar gzip mktemp mkdir rm mv cat chmod dirname uname tr grep paste cp head env; do
  ln -s "$(command -v "$t")" "$tmp/tools/$t"
done
# Debian's interpreter, not a version manager's shim that looks for more on PATH.
if [ -x /usr/bin/python3 ]; then ln -s /usr/bin/python3 "$tmp/tools/python3"; else ln -s "$(command -v python3)" "$tmp/tools/python3"; fi

# The registry: documents and tarballs under $reg, served by a curl that logs every address.
case "$(uname -m)" in x86_64) arch=x64 ;; aarch64) arch=arm64 ;; *) echo "SKIP: no registry Node.js for $(uname -m)"; exit 0 ;; esac
reg=$tmp/registry
mkdir -p "$reg/pkg/node/package/bin" "$reg/pkg/npm/package/bin" "$tmp/fake"
cat > "$reg/pkg/node/package/bin/node" <<'SH'
#!/bin/sh
case "$1" in
  --version) echo v24.9.0 ;;
  *npm-cli.js) shift; echo "npm 11.9.0 $*" ;;
  *npx-cli.js) shift; echo "npx 11.9.0 $*" ;;
  *) exit 1 ;;
esac
SH
chmod +x "$reg/pkg/node/package/bin/node"
mkdir -p "$reg/pkg/node/package/include/node"
echo '// header' > "$reg/pkg/node/package/include/node/node.h"
echo '// npm' > "$reg/pkg/npm/package/bin/npm-cli.js"
echo '// npx' > "$reg/pkg/npm/package/bin/npx-cli.js"
tar -czf "$reg/node.tgz" -C "$reg/pkg/node" package
tar -czf "$reg/npm.tgz" -C "$reg/pkg/npm" package
sri() { echo "sha512-$(python3 -c 'import base64,hashlib,sys; print(base64.b64encode(hashlib.sha512(open(sys.argv[1],"rb").read()).digest()).decode())' "$1")"; }
node_sri=$(sri "$reg/node.tgz")
npm_sri=$(sri "$reg/npm.tgz")
R=https://registry.test
dist() { echo "{\"tarball\":\"$R/$1\",\"integrity\":\"$2\"}"; }
# 24.9.0 is the newest of the preferred line the lock file allows; 22.11.0 is too old, 26.1.0 of another line.
cat > "$reg/doc-node" <<JSON
{"name":"node-linux-$arch","versions":{
 "22.11.0":{"dist":$(dist node-22.tgz "$node_sri")},
 "24.8.0":{"dist":$(dist node-24.8.tgz "$node_sri")},
 "24.9.0":{"dist":$(dist node.tgz "$node_sri")},
 "26.1.0":{"dist":$(dist node-26.tgz "$node_sri")}}}
JSON
# npm 12 does not run on Node.js 24 here; 11.9.0 is the newest of its line that does.
cat > "$reg/doc-npm" <<JSON
{"name":"npm","dist-tags":{"latest":"12.0.0"},"versions":{
 "11.8.0":{"engines":{"node":"^20.17.0 || >=22.9.0"},"dist":$(dist npm-old.tgz "$npm_sri")},
 "11.9.0":{"engines":{"node":"^20.17.0 || >=22.9.0"},"dist":$(dist npm.tgz "$npm_sri")},
 "12.0.0":{"engines":{"node":">=26.0.0"},"dist":$(dist npm-12.tgz "$npm_sri")}}}
JSON
cat > "$tmp/fake/curl" <<SH
#!/bin/sh
# Serves $R from $reg; "down" in $tmp/offline makes the registry unreachable.
out=; url=
while [ \$# -gt 0 ]; do
  case "\$1" in -o) out=\$2; shift ;; -H|--retry|--connect-timeout) shift ;; $R/*) url=\$1 ;; esac
  shift
done
echo "\$url" >> "$tmp/curl.log"
[ -f "$tmp/offline" ] && { echo "curl: (6) Could not resolve host" >&2; exit 6; }
case "\$url" in
  $R/node-linux-$arch) src=$reg/doc-node ;;
  $R/npm) src=$reg/doc-npm ;;
  $R/node.tgz) src=$reg/node.tgz ;;
  $R/npm.tgz) src=$reg/npm.tgz ;;
  *) echo "curl: (22) 404 \$url" >&2; exit 22 ;;
esac
cat "\$src" > "\$out"
SH
chmod +x "$tmp/fake/curl"
export npm_config_registry=$R/

# Each case runs the set-up's Node.js step in a root of its own with the given PATH.
root() {
  rm -rf "$tmp/root" "$tmp/curl.log" "$tmp/offline"
  mkdir -p "$tmp/root/scripts" "$tmp/root/ui"
  cp -r "$repo/scripts/lib" "$tmp/root/scripts/"
  cp "$repo/ui/package-lock.json" "$tmp/root/ui/"
}
ensure() {
  set +e
  out=$(cd "$tmp/root" && PATH="$1" bash -c '. scripts/lib/node.sh; lumarko_ensure_node && lumarko_use_node && command -v node npm && node --version && npm --version' 2>&1)
  rc=$?
  set -e
}
installed() {
  [ "$rc" -eq 0 ] || fail "$1: setup failed: $out"
  [ "$(grep -c '^setup: ' <<<"$out")" -eq 1 ] || fail "$1: not one line: $out"
  grep -qF "setup: Node.js 24.9.0 from the npm registry (node-linux-$arch) in .tools/node, because $2" <<<"$out" || fail "$1: line: $out"
  grep -qxF "$tmp/root/.tools/node/bin/node" <<<"$out" || fail "$1: node not first on PATH: $out"
  grep -qxF "$tmp/root/.tools/node/bin/npm" <<<"$out" || fail "$1: npm not first on PATH: $out"
  grep -qxF "v24.9.0" <<<"$out" || fail "$1: node version: $out"
  grep -qF "npm 11.9.0 --version" <<<"$out" || fail "$1: npm does not run on the new node: $out"
  [ -d "$tmp/root/.tools/node/include" ] && fail "$1: headers unpacked"
  [ "$(ls "$tmp/root/.tools")" = node ] || fail "$1: leftovers: $(ls "$tmp/root/.tools")"
  true
}
stand_in() {  # a Node.js that reports $2, in folder $1, with npm beside it unless $3 is "bare"
  mkdir -p "$1"
  printf '#!/bin/sh\necho %s\n' "$2" > "$1/node"
  chmod +x "$1/node"
  if [ "${3:-}" != bare ]; then printf '#!/bin/sh\necho 9.2.0\n' > "$1/npm"; chmod +x "$1/npm"; fi
}

# Debian 12's own Node.js first on PATH.
root
stand_in "$tmp/debian" v18.20.4
ensure "$tmp/fake:$tmp/debian:$tmp/tools"
installed "Debian's 18" "Node.js v18.20.4 ($tmp/debian/node) does not meet ui/package-lock.json ("
# A second run keeps what the first installed and fetches nothing.
: > "$tmp/curl.log"
ensure "$tmp/fake:$tmp/debian:$tmp/tools"
[ "$rc" -eq 0 ] || fail "second run: $out"
grep -qF "setup: Node.js v24.9.0 from .tools/node" <<<"$out" || fail "second run line: $out"
[ -s "$tmp/curl.log" ] && fail "second run fetched: $(cat "$tmp/curl.log")"

# No Node.js at all.
root
ensure "$tmp/fake:$tmp/tools"
installed "no node" "no Node.js on PATH"

# An allowed Node.js without npm is not enough.
root
stand_in "$tmp/bare" v22.13.0 bare
ensure "$tmp/fake:$tmp/bare:$tmp/tools"
installed "no npm" "Node.js v22.13.0 ($tmp/bare/node) comes without npm"

# An allowed Node.js with npm is used as it is.
root
stand_in "$tmp/good" v22.13.0
ensure "$tmp/fake:$tmp/good:$tmp/tools"
[ "$rc" -eq 0 ] || fail "allowed node: $out"
grep -qxF "setup: Node.js v22.13.0 ($tmp/good/node), because ui/package-lock.json allows it" <<<"$out" || fail "allowed node line: $out"
[ -e "$tmp/root/.tools" ] && fail "allowed node: something was installed"
[ -e "$tmp/curl.log" ] && fail "allowed node: the registry was asked"

# A damaged download installs nothing and leaves nothing behind.
root
cp "$reg/npm.tgz" "$reg/npm.good"
echo broken >> "$reg/npm.tgz"
ensure "$tmp/fake:$tmp/debian:$tmp/tools"
[ "$rc" -ne 0 ] || fail "damaged npm accepted: $out"
grep -qF "npm 11.9.0: the download is damaged" <<<"$out" || fail "damaged text: $out"
[ -z "$(ls -A "$tmp/root/.tools")" ] || fail "damaged: leftovers: $(ls -A "$tmp/root/.tools")"
mv "$reg/npm.good" "$reg/npm.tgz"

# Without the registry the reason and the address are named.
root
touch "$tmp/offline"
ensure "$tmp/fake:$tmp/debian:$tmp/tools"
[ "$rc" -ne 0 ] || fail "offline accepted: $out"
grep -qF "setup: Node.js v18.20.4 ($tmp/debian/node) does not meet ui/package-lock.json (" <<<"$out" || fail "offline reason: $out"
grep -qF "and the npm registry ($R) cannot be reached for node-linux-$arch" <<<"$out" || fail "offline text: $out"
echo OK
