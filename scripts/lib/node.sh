# Which Node.js the web interface's tool chain runs on: the system's where ui/package-lock.json
# allows it, else one that setup took from the npm registry into .tools/node. Sourced by the scripts.

LUMARKO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
LUMARKO_NODE_DIR=$LUMARKO_ROOT/.tools/node
# The release lines fetched when the system's Node.js does not do: an LTS line and the npm it ships.
LUMARKO_NODE_LINE=24
LUMARKO_NPM_LINE=11
LUMARKO_NPM_REGISTRY=${npm_config_registry:-https://registry.npmjs.org}
LUMARKO_NPM_REGISTRY=${LUMARKO_NPM_REGISTRY%/}

# Puts the Node.js of .tools/node first on PATH when setup installed one.
lumarko_use_node() {
  [ -x "$LUMARKO_NODE_DIR/bin/node" ] || return 0
  case ":$PATH:" in
    *":$LUMARKO_NODE_DIR/bin:"*) ;;
    *) export PATH="$LUMARKO_NODE_DIR/bin:$PATH" ;;
  esac
}

# Empty when the Node.js `$1` reports a version the lock file allows, else why not.
lumarko_node_mismatch() {
  local v out rc=0
  v=$("$1" --version 2>/dev/null) || { echo "it does not start"; return; }
  out=$(python3 "$LUMARKO_ROOT/scripts/lib/node_engines.py" check "$LUMARKO_ROOT/ui/package-lock.json" "$v" 2>&1) || rc=$?
  case $rc in
    0) ;;
    3) echo "$out" ;;
    *) echo "its version could not be checked: ${out:-python3 ended with $rc}" ;;
  esac
}

# Makes sure a Node.js the lock file allows is there, and says in one line which one and why.
lumarko_ensure_node() {
  local why found v
  if [ -x "$LUMARKO_NODE_DIR/bin/node" ] && [ -z "$(lumarko_node_mismatch "$LUMARKO_NODE_DIR/bin/node")" ]; then
    echo "setup: Node.js $("$LUMARKO_NODE_DIR/bin/node" --version) from .tools/node, which an earlier setup installed because the system's did not do"
    return 0
  fi
  # The system's Node.js: the first on PATH outside our own tool folder.
  found=$(PATH=$(printf '%s' "$PATH" | tr ':' '\n' | grep -vxF "$LUMARKO_NODE_DIR/bin" | paste -sd:) command -v node || true)
  if [ -z "$found" ]; then
    why="no Node.js on PATH"
  else
    v=$("$found" --version 2>/dev/null || echo "?")
    why=$(lumarko_node_mismatch "$found")
    if [ -z "$why" ]; then
      if PATH=$(dirname "$found"):$PATH command -v npm >/dev/null; then
        echo "setup: Node.js $v ($found), because ui/package-lock.json allows it"
        return 0
      fi
      why="Node.js $v ($found) comes without npm"
    else
      why="Node.js $v ($found) does not meet ui/package-lock.json ($why)"
    fi
  fi
  lumarko_install_node "$why"
}

# Fetches Node.js and npm from the npm registry into .tools/node, checked against the registry's
# checksums; what was there before stays until the new one is complete.
lumarko_install_node() {
  local why=$1 arch tmp doc ver url sum npm_ver npm_url npm_sum
  case "$(uname -m)" in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *) echo "setup: $why, and the npm registry has no Node.js for $(uname -m); please install Node.js $LUMARKO_NODE_LINE yourself" >&2
       return 1 ;;
  esac
  mkdir -p "$LUMARKO_ROOT/.tools"
  tmp=$(mktemp -d "$LUMARKO_ROOT/.tools/node-install.XXXXXX")
  if ! (
    set -euo pipefail
    fetch() { curl -fsSL --retry 2 --connect-timeout 20 "$@"; }
    fail() { echo "setup: $*" >&2; exit 1; }
    fetch -H 'Accept: application/vnd.npm.install-v1+json' "$LUMARKO_NPM_REGISTRY/node-linux-$arch" -o "$tmp/node.json" ||
      fail "$why, and the npm registry ($LUMARKO_NPM_REGISTRY) cannot be reached for node-linux-$arch"
    read -r ver url sum < <(python3 "$LUMARKO_ROOT/scripts/lib/node_engines.py" pick-node "$LUMARKO_ROOT/ui/package-lock.json" "$LUMARKO_NODE_LINE" < "$tmp/node.json") ||
      fail "$why, and the npm registry offers no Node.js that ui/package-lock.json allows"
    echo "setup: Node.js $ver from the npm registry (node-linux-$arch) in .tools/node, because $why"
    fetch "$url" -o "$tmp/node.tgz" || fail "node-linux-$arch $ver could not be downloaded"
    python3 "$LUMARKO_ROOT/scripts/lib/node_engines.py" verify "$tmp/node.tgz" "$sum" >&2 ||
      fail "node-linux-$arch $ver: the download is damaged"
    mkdir "$tmp/node"
    # The C headers serve native add-ons only, which the page's packages do not build.
    tar -xzf "$tmp/node.tgz" -C "$tmp/node" --strip-components=1 --no-same-owner --exclude=package/include
    [ "$("$tmp/node/bin/node" --version 2>/dev/null)" = "v$ver" ] || fail "node-linux-$arch $ver does not run here"

    fetch -H 'Accept: application/vnd.npm.install-v1+json' "$LUMARKO_NPM_REGISTRY/npm" -o "$tmp/npm.json" ||
      fail "the npm registry cannot be reached for npm"
    read -r npm_ver npm_url npm_sum < <(python3 "$LUMARKO_ROOT/scripts/lib/node_engines.py" pick-npm "$ver" "$LUMARKO_NPM_LINE" < "$tmp/npm.json") ||
      fail "the npm registry offers no npm for Node.js $ver"
    fetch "$npm_url" -o "$tmp/npm.tgz" || fail "npm $npm_ver could not be downloaded"
    python3 "$LUMARKO_ROOT/scripts/lib/node_engines.py" verify "$tmp/npm.tgz" "$npm_sum" >&2 ||
      fail "npm $npm_ver: the download is damaged"
    mkdir -p "$tmp/node/lib/node_modules/npm"
    tar -xzf "$tmp/npm.tgz" -C "$tmp/node/lib/node_modules/npm" --strip-components=1 --no-same-owner
    # npm and npx run on the Node.js beside them, and so do the scripts they start.
    for tool in npm npx; do
      cat > "$tmp/node/bin/$tool" <<SH
#!/bin/sh
# $tool of Node.js $ver, set up by scripts/setup.
here=\$(cd "\$(dirname "\$0")" && pwd)
PATH="\$here:\$PATH" exec "\$here/node" "\$here/../lib/node_modules/npm/bin/$tool-cli.js" "\$@"
SH
      chmod +x "$tmp/node/bin/$tool"
    done
    "$tmp/node/bin/npm" --version >/dev/null || fail "npm $npm_ver does not run on Node.js $ver"
    rm -rf "$LUMARKO_NODE_DIR"
    mv "$tmp/node" "$LUMARKO_NODE_DIR"
  ); then
    rm -rf "$tmp"
    return 1
  fi
  rm -rf "$tmp"
}
